/*
 * Converts between channel numbers and frequencies by reading the constant broadcast and cable
 * tables. The modulation picks the table and the column picks the frequency plan within it. The
 * reverse direction searches the channel range through the virtual forward conversion, so an
 * override of that one changes both. Neither method stores anything in the object, so calls need
 * no order.
 */
#include "driver/tuners/ChannelMap.h"

#include "driver/tuners/ChannelTables.h"

namespace {
bool IsCableModulation(LONG modulation) {
    return modulation == CHANNEL_MAP_MODULATION_32QAM ||
           modulation == CHANNEL_MAP_MODULATION_64QAM ||
           modulation == CHANNEL_MAP_MODULATION_256QAM;
}
} // namespace

RESULT CChannelMap::ChannelToFrequency(ULONG channel, LONG modulation, ULONG* frequencyHz,
                                       UCHAR column) {
    if (!frequencyHz) return RES_NOT_INITIALIZED;
    *frequencyHz = 0;
    if (IsCableModulation(modulation)) {
        if (channel < CABLE_FIRST_CHANNEL || channel > CABLE_LAST_CHANNEL) return RES_INVALID_ARG;
        const ULONG col = column < CABLE_COLUMNS ? column : 1;
        *frequencyHz = CABLE_CHANNEL_TABLE.Rows[channel][col];
        return RES_OK;
    }
    if (modulation == CHANNEL_MAP_MODULATION_8VSB) {
        if (channel < BROADCAST_FIRST_CHANNEL || channel > BROADCAST_LAST_CHANNEL)
            return RES_INVALID_ARG;
        const ULONG col = column == 1 ? 1 : 0;
        *frequencyHz = BROADCAST_CHANNEL_TABLE.Rows[channel][col];
        return RES_OK;
    }
    return RES_NOT_INITIALIZED;
}

RESULT CChannelMap::FrequencyToChannel(ULONG frequencyHz, LONG modulation, ULONG* channel,
                                       ULONG* channelFrequencyHz, UCHAR column) {
    if (!channel || !channelFrequencyHz) return RES_NOT_INITIALIZED;
    if (frequencyHz < CHANNEL_MAP_MIN_FREQUENCY || frequencyHz > CHANNEL_MAP_MAX_FREQUENCY)
        return RES_INVALID_ARG;
    *channel = 0;
    *channelFrequencyHz = 0;
    const bool broadcast = modulation == CHANNEL_MAP_MODULATION_8VSB;
    const ULONG first = broadcast ? BROADCAST_FIRST_CHANNEL : CABLE_FIRST_CHANNEL;
    const ULONG last = broadcast ? BROADCAST_LAST_CHANNEL : CABLE_LAST_CHANNEL;
    for (ULONG candidate = first; candidate <= last; ++candidate) {
        ULONG f = 0;
        // The status can be dropped: a failed table lookup leaves f at 0, below the 55 MHz floor
        // checked above, so it cannot match.
        ChannelToFrequency(candidate, modulation, &f, column);
        *channelFrequencyHz = f;
        // Testing f >= frequencyHz first keeps the unsigned difference from wrapping. For
        // 59,000,001 Hz, channel 3 at 63 MHz lies 3,999,999 above and matches; for 59,000,000 Hz
        // it lies exactly 4,000,000 above and does not.
        if (f >= frequencyHz && f - frequencyHz < CHANNEL_MAP_MATCH_WINDOW) {
            *channel = candidate;
            return RES_OK;
        }
    }
    return RES_INVALID_ARG;
}
