// The identity a PCI function shows in its configuration header.
#pragma once

#include <cstdint>

namespace ocq::sim {

struct PciIds {
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint8_t revision = 0;
    uint32_t classCode = 0;          // 24 bits: base class, sub-class, programming interface
    uint16_t subsystemVendorId = 0;  // offset 0x2C
    uint16_t subsystemId = 0;        // offset 0x2E
    uint8_t interruptPin = 1;        // 1 = INTA#, 0 = no interrupt
};

} // namespace ocq::sim
