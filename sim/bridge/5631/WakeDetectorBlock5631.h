// The infrared wake detector block of bridge model 5631 (BAR0 + 0x10D000):
// configuration 0x000 and timing 0x004, pattern words 0x020-0x02C, mask words
// 0x030-0x03C, 0x040 armed (1) or off (0), emitter outputs 0x044 and 0x844,
// further stored words up to 0x060 and 0x840-0x860; wake status at 0xFE0
// (bit 0: a received frame matched while armed) cleared through 0xFE8.
// SignalWake is the test's matching frame.
#pragma once

#include <cstdint>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class WakeDetectorBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x10D000;
    static constexpr uint32_t kArmed = 0x040;
    static constexpr uint32_t kStatus = 0xFE0;
    static constexpr uint32_t kStatusClear = 0xFE8;

    WakeDetectorBlock5631();

    // A frame that matches the programmed pattern: sets status bit 0 when armed.
    void SignalWake();
    uint32_t Word(uint32_t offset) const { return Reg(offset).Value(); }

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;
};

} // namespace ocq::sim
