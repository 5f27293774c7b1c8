// The clock tree of bridge model 5631, decoded from the global control
// block's registers (GlobalControlBlock5631) with the chip's own wiring:
//   PLL A0, A1   control 0x020 / 0x030, words 0x024-0x028 / 0x034-0x038.
//                Runs while the control word holds bit 4 and bits 8-11 with
//                bit 0 (reset) clear (0xF10) and word 1 names both output
//                dividers (bits 17-21 and 22-27 not 0); 0xF11 or a control
//                word of 0 holds it stopped.
//   PLL B0, B1   0x040 / 0x048: runs while bit 11 (enable) is set and bit 0
//                (reset) is clear.
//   direct clocks 0x04C, 0x050, 0x054: run while their word is not 0.
//   clock domains 0x058-0x090 (0-14), 0x0B4-0x0C0 (15-18): a domain gives a
//                clock while bit 0 (gate) is clear, bit 11 is set and the
//                root its source field (bits 24-31) names runs; the divider
//                (bits 2-4) divides the root by divider + 1.
// Domain sources (the root each source number selects): 0 the reference
// crystal (always running), 10 PLL A0, 11 PLL A1, 12 PLL B0, 15 PLL B1,
// 18 direct clock 0; any other number selects nothing.
// What the domains clock (the board's capture side): domain 13 the video and
// raw-sample (VBI) capture engines of ports 0, 2, 4 and 5; domain 8 the
// audio engines of ports 6 and 7; domain 4 the transport-stream engines of
// ports 8 and 9; domain 14 those of ports 10 to 12 and the transport-stream
// output reader (port 13). An engine needs its domain at full rate (divider
// 0): a gated domain, a stopped root or a slower clock loses its input.
#pragma once

#include <cstdint>

#include "sim/bridge/5631/GlobalControlBlock5631.h"

namespace ocq::sim {

class ClockTree5631 {
public:
    static constexpr unsigned kPlls = 4; // A0, A1, B0, B1
    static constexpr unsigned kDirectClocks = 3;
    static constexpr unsigned kOutputPort = 13;
    static constexpr unsigned kNoDomain = 0xFF;

    explicit ClockTree5631(const GlobalControlBlock5631& registers) : registers_(registers) {}

    bool PllRunning(unsigned pll) const;
    bool DirectRunning(unsigned n) const;
    // Whether the root a domain source number selects runs.
    bool SourceRunning(uint32_t source) const;
    // Whether the domain gives a clock now, and its divider field.
    bool DomainRunning(unsigned domain) const;
    unsigned DomainDivider(unsigned domain) const;
    // The domain that clocks a capture port's engine (kOutputPort: the
    // transport-stream output reader); kNoDomain for a port without one.
    static unsigned PortDomain(unsigned port);
    // Whether the port's engine is clocked at its full rate now.
    bool PortClocked(unsigned port) const;

private:
    const GlobalControlBlock5631& registers_;
};

} // namespace ocq::sim
