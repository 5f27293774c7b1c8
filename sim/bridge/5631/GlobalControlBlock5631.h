// The global control block of bridge model 5631 (BAR0 + 0x180000): the clock
// tree and the input routing.
//   0x020/0x024/0x028, 0x030/0x034/0x038  PLL A0 and A1 (control, words 1, 2)
//   0x040, 0x048                         PLL B0, PLL B1
//   0x04C, 0x050, 0x054                  direct clock registers
//   0x058-0x090, 0x0B4-0x0C0             clock domains 0-14 and 15-18:
//                                        source bits 24-31, bit 11, divider
//                                        bits 2-4, bit 0 gated
//   0x094-0x0B0                          eight clock set-up words
//   0xD0C, 0xD14                         input routing (bits 24-28)
//   0xD24                                clock multiplexers 0-2 (2 bits each)
// The other registers of the block are read-only or stored, as the chip's
// register map has them. The block keeps the values; the input router
// (InputRouter5631) and the clock tree (ClockTree5631) decode them.
#pragma once

#include <cstdint>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class GlobalControlBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x180000;
    static constexpr uint32_t kPllA0Control = 0x020;
    static constexpr uint32_t kPllA1Control = 0x030;
    static constexpr uint32_t kPllB0 = 0x040;
    static constexpr uint32_t kPllB1 = 0x048;
    static constexpr uint32_t kDirect0 = 0x04C;
    static constexpr uint32_t kRouteA = 0xD0C;
    static constexpr uint32_t kRouteB = 0xD14;
    static constexpr uint32_t kMultiplexers = 0xD24;
    static constexpr uint32_t kModuleId = 0xFFC;
    static constexpr unsigned kDomains = 19;

    GlobalControlBlock5631();

    static uint32_t DomainOffset(unsigned domain) {
        return domain < 15 ? 0x058 + 4 * domain : 0x0B4 + 4 * (domain - 15);
    }
    uint32_t Value(uint32_t offset) const { return Reg(offset).Value(); }
    void SetValue(uint32_t offset, uint32_t value) { Reg(offset).Set(value); }
    uint32_t Domain(unsigned domain) const { return Value(DomainOffset(domain)); }
    bool DomainGated(unsigned domain) const { return (Domain(domain) & 1u) != 0; }
    uint32_t Multiplexer(unsigned n) const { return (Value(kMultiplexers) >> (2 * n)) & 3u; }
};

} // namespace ocq::sim
