// The device-specific configuration registers of bridge family 550x: the
// error-reporting control dword 0x58 (bit 1 writable) and the power
// management control and status register 0x78 (bits 0-1 the power state
// D0 to D3, writable; cleared at reset).
#pragma once

#include <cstdint>

namespace ocq::sim {

class PciFunction;

struct PciConfig550x {
    static constexpr uint32_t kErrorControl = 0x58;
    static constexpr uint32_t kErrorControlWritable = 0x2;
    static constexpr uint32_t kPowerControl = 0x78;
    static constexpr uint32_t kPowerStateMask = 0x3;

    // Lays the registers out in the function's configuration space.
    static void Define(PciFunction& function);
    // The power state the host last wrote (0 to 3).
    static unsigned PowerState(const PciFunction& function);
};

} // namespace ocq::sim
