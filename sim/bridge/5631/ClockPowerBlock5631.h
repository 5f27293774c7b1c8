// The clock and power block of bridge model 5631 (BAR0 + 0x10E000).
//   0x100, 0x104  reset strobes (write-only: a 1 holds the parts of the chip
//                 that the bit names in reset; each 1 -> 0 change of a bit is
//                 one reset pulse, counted per bit)
//   0x110-0x118   stored
//   0x150, 0x154  state of the parts behind the two strobes (read-only): a
//                 bit reads 1 while its part runs, that is while the strobe
//                 does not hold it (every strobe write sets the state to
//                 NOT the bits it holds; 0 until the first write)
//   0x200-0x218, 0x400-0x4B4, 0x500, 0xFF8  stored
//   0xFFC         module identification.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class ClockPowerBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x10E000;
    static constexpr uint32_t kStrobe1 = 0x100;
    static constexpr uint32_t kStrobe2 = 0x104;
    static constexpr uint32_t kState1 = 0x150;
    static constexpr uint32_t kState2 = 0x154;
    static constexpr uint32_t kModuleId = 0xFFC;

    ClockPowerBlock5631();

    // Reset pulses seen on a bit of strobe 0 (0x100) or 1 (0x104).
    unsigned Pulses(unsigned strobe, unsigned bit) const;
    // Sets a state word directly (until the strobe's next write).
    void SetState(unsigned strobe, uint32_t value) { Reg(strobe == 0 ? kState1 : kState2).Set(value); }
    // Told of every write of a strobe (0 or 1) with the bits it now holds.
    void SetStrobeObserver(std::function<void(unsigned strobe, uint32_t held)> observer);

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    mutable std::mutex mutex_;
    std::array<uint32_t, 2> held_{};
    std::array<std::array<unsigned, 32>, 2> pulses_{};
    std::function<void(unsigned, uint32_t)> observer_;
};

} // namespace ocq::sim
