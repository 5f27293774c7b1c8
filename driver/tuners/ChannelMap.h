// Channel-number conversion shared by the silicon tuner drivers: moves an
// ATSC or digital-cable request to the centre of its channel. Modulation
// codes are the BDA ModulationType values: 23 (8VSB) reads the broadcast
// table, 2, 3 and 11 (32/64/256-QAM) the cable table.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

enum : LONG {
    CHANNEL_MAP_MODULATION_32QAM = 2,
    CHANNEL_MAP_MODULATION_64QAM = 3,
    CHANNEL_MAP_MODULATION_256QAM = 11,
    CHANNEL_MAP_MODULATION_8VSB = 23,
};

constexpr ULONG CHANNEL_MAP_MIN_FREQUENCY = 55000000;
constexpr ULONG CHANNEL_MAP_MAX_FREQUENCY = 803000000;
constexpr ULONG CHANNEL_MAP_MATCH_WINDOW = 4000000;  // a channel matches from below only

class CChannelMap : public CPoolObject {
public:
    ~CChannelMap() override = default;

    // The first channel (ascending) whose table frequency f' lies at or above
    // the frequency and less than 4 MHz above it: its number and f'. 17 for a
    // null output, RES_INVALID_ARG for a frequency outside 55..803 MHz (outputs untouched),
    // 9 with channel 0 when nothing matches (the frequency output then holds
    // the last channel's table value). Uses the object's own
    // ChannelToFrequency.
    virtual RESULT FrequencyToChannel(ULONG frequencyHz, LONG modulation, ULONG* channel,
                                      ULONG* channelFrequencyHz, UCHAR column);
    // The table frequency of a channel: RES_NOT_INITIALIZED for a null output or an unknown
    // modulation, RES_INVALID_ARG for a channel outside the table (2..69 broadcast, 1..125
    // cable). The output is 0 first. Cable columns 0..4, any other reads
    // column 1; broadcast column 1 reads column 1, any other column 0.
    virtual RESULT ChannelToFrequency(ULONG channel, LONG modulation, ULONG* frequencyHz,
                                      UCHAR column);

protected:
    CChannelMap() = default;
};
