// The input router of bridge model 5631: three channels that switch the
// board's tuner-side inputs into the chip, set by two registers of the global
// control block (0x180D0C and 0x180D14). The model decodes the registers with
// its own table and answers which sources a channel lets through; the chip's
// parts behind a channel (the transport-stream inputs, the channel decoder's
// cores) deliver only what the channel routes.
//   0x180D14 bits 24-28: lane gates, a set bit closes the lane: bits 24 and
//                        25 lanes 0 and 1 of channel 0, bits 27 and 26 lanes
//                        0 and 1 of channel 1, bit 28 channel 2;
//   0x180D0C bits 24-25: channel 1's input group, bits 26-27 channel 0's.
// Sources are the bits the chip names its inputs by: group 0x007 (bits 0 and
// 2 on the lanes, bit 1 a group selector), group 0x700 (bits 8 and 10 on the
// lanes, bit 9 a group selector) and 0x10000 on channel 2.
//   channel 0, group 0: lane 0 = 0x001, lane 1 = 0x004 (bit 1 not wired);
//              group 1: 0x200 with lane 0 = 0x400, lane 1 = 0x100;
//              group 2: lane 0 = 0x100, lane 1 = 0x400;
//   channel 1, group 0: lane 0 = 0x100, lane 1 = 0x400 (bit 9 not wired);
//              group 1: 0x002 with lane 0 = 0x001, lane 1 = 0x004;
//              group 2: lane 0 = 0x004, lane 1 = 0x001;
//   group 3 routes nothing. A group selector bit counts as routed while one
// of its lanes is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bridge/5631/GlobalControlBlock5631.h"
#include "sim/source/StreamFeed.h"

namespace ocq::sim {

class InputRouter5631 {
public:
    static constexpr unsigned kChannels = 3;

    explicit InputRouter5631(const GlobalControlBlock5631& registers) : registers_(registers) {}

    // The sources the channel lets through now (0 for a channel of 3 or more).
    uint32_t Routed(unsigned channel) const;
    // True when every bit of the source reaches the channel's output.
    bool Passes(unsigned channel, uint32_t source) const {
        return source != 0 && (Routed(channel) & source) == source;
    }

private:
    const GlobalControlBlock5631& registers_;
};

// A board input wired through one router channel: the inner feed's bytes
// reach the bridge only while the channel routes the source.
class RoutedStreamFeed : public StreamFeed {
public:
    RoutedStreamFeed(const InputRouter5631& router, unsigned channel, uint32_t source, StreamFeed& inner)
        : router_(router), channel_(channel), source_(source), inner_(inner) {}

    bool Produce(size_t bytes, std::vector<uint8_t>& out) override {
        return router_.Passes(channel_, source_) && inner_.Produce(bytes, out);
    }
    uint64_t BitRate() const override { return router_.Passes(channel_, source_) ? inner_.BitRate() : 0; }

private:
    const InputRouter5631& router_;
    const unsigned channel_;
    const uint32_t source_;
    StreamFeed& inner_;
};

} // namespace ocq::sim
