// Test helper for tests that drive the 5631 capture engines without the
// driver's clock manager: programs the clock tree as the engines need it
// (ClockTree5631.h): the four PLLs and direct clock 0 running, domains 4, 8,
// 13 and 14 at full rate on their sources (15 PLL B1, 18 direct clock 0,
// 11 PLL A1, 12 PLL B0).
#pragma once

#include <cstdint>

#include "sim/bridge/5631/GlobalControlBlock5631.h"

namespace ocq::sim {

inline void RunCaptureClocks5631(GlobalControlBlock5631& global) {
    auto write = [&](uint32_t offset, uint32_t value) { global.Write(offset, AccessWidth::Dword, value); };
    const uint32_t pllWord1 = (32u << 5 | 15u) << 17; // both output dividers set
    for (uint32_t pll : {0x020u, 0x030u}) {
        write(pll + 4, pllWord1);
        write(pll, 0xF10);
    }
    write(0x040, 0x800);
    write(0x048, 0x800);
    write(0x04C, 0x9350C);
    const struct {
        unsigned domain;
        uint32_t source;
    } kDomains[] = {{4, 15}, {8, 18}, {13, 11}, {14, 12}};
    for (const auto& d : kDomains) write(GlobalControlBlock5631::DomainOffset(d.domain), d.source << 24 | 0x800);
}

} // namespace ocq::sim
