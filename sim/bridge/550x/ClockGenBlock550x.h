// The clock generation block of bridge family 550x (BAR0 + 0x13000).
//   0x218 + 4n   divider of clock n (0-13): bits 11-18 (-N) mod 256, bits
//                3-10 (M - N) mod 256, bits 0-2 a range code; the clock runs
//                at kUnit x N / M. Writing bit 1 starts an update: the bit
//                reads 1 until the divider has settled (kSettleNs later; never
//                with the never-settles switch) and 0 after
//   0x000 + 4k, 0x038 + 4k, 0x124 + 4(k-5), 0x1F4 + 4(k-5)   selector,
//                source and the two enables of port clock k (5-12)
//   0x0EC-0x120  set-up words
//   0xFFC        module identification.
// A port clock runs unless its second enable is 1. An input block samples
// its input only while its port clock runs at kCaptureMinimum or above: a
// clock parked below it (the unit's lowest rates) loses the input.
#pragma once

#include <cstdint>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class ClockGenBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x13000;
    static constexpr unsigned kClocks = 14;
    static constexpr uint32_t kUnit = 2500;
    static constexpr uint32_t kUpdateBit = 0x2;
    static constexpr uint64_t kSettleNs = 30'000;
    // N = 1, M = 10: a tenth of the unit.
    static constexpr uint32_t kDefaultDivider = (0xFFu << 11) | (9u << 3) | 5u;
    static constexpr uint32_t kModuleId = 0xFFC;
    // The lowest rate at which an input block still samples its input.
    static constexpr uint32_t kCaptureMinimum = kUnit / 25;

    ClockGenBlock550x();

    static uint32_t DividerOffset(unsigned clock) { return 0x218 + 4 * clock; }
    static uint32_t SelectorOffset(unsigned k) { return 4 * k; }
    static uint32_t SourceOffset(unsigned k) { return 0x038 + 4 * k; }
    static uint32_t Enable1Offset(unsigned k) { return 0x124 + 4 * (k - 5); }
    static uint32_t Enable2Offset(unsigned k) { return 0x1F4 + 4 * (k - 5); }

    uint32_t Divider(unsigned clock) const { return Reg(DividerOffset(clock)).Value(); }
    void SetDivider(unsigned clock, uint32_t value) { Reg(DividerOffset(clock)).Set(value); }
    // Frequency of the clock from its divider (0 when M is 0).
    uint32_t Frequency(unsigned clock) const;
    bool PortClockGated(unsigned k) const { return Reg(Enable2Offset(k)).Value() == 1; }
    // Whether port clock k runs at a rate its input block captures at.
    bool PortClockCaptures(unsigned k) const { return !PortClockGated(k) && Frequency(k) >= kCaptureMinimum; }
    uint32_t Value(uint32_t offset) const { return Reg(offset).Value(); }
    void SetNeverSettles(bool never);
};

} // namespace ocq::sim
