// The register map of the bridge's on-chip analog IF demodulator: 83
// registers of 32 bits in the bridge's register space, 0x203600 to
// 0x2037A0. Read-only: 0x203690 to 0x2036A4 and 0x203704; the others are
// read-write. The driver uses the registers named below; the roles of the
// others are not known.
#pragma once

#include "driver/demods/RegisterMap.h"

enum : ULONG {
    ONCHIP_IF_STANDARD = 0x203600,        // standard code, 0x80 for FM
    ONCHIP_IF_RESET = 0x203604,           // 1, then 0, after every standard or mode change
    ONCHIP_IF_NCO_LOW = 0x203624,         // NCO word bits 0-7
    ONCHIP_IF_NCO_MIDDLE = 0x203628,      // bits 8-15
    ONCHIP_IF_NCO_HIGH = 0x20362C,        // bits 16-23
    ONCHIP_IF_BANDWIDTH = 0x20363C,       // bits 0-4: 1 (6 MHz), 2 (7 MHz), 4 (8 MHz)
    ONCHIP_IF_STANDARD_FLAGS = 0x203640,  // bit 5 set after every standard change
    ONCHIP_IF_FILTER_A_MODE = 0x203644,   // 48 before the first filter's coefficients
    ONCHIP_IF_FILTER_B_MODE = 0x203674,   // 9 before the second filter's coefficients
    ONCHIP_IF_STANDARD_CONFIRM = 0x20367C,// 4 after every standard change
    ONCHIP_IF_LOCK_STATUS = 0x203698,     // read-only; bit 0 vision carrier locked
    ONCHIP_IF_OUTPUT_SELECT = 0x2036C0,   // 0 selects the demodulator's output, 1 not
    // First filter: coefficient n (0-3) as high byte at FILTER_A_FIRST + 8n
    // and low byte at FILTER_A_FIRST + 8n + 4 (0x20370C to 0x203728).
    ONCHIP_IF_FILTER_A_FIRST = 0x20370C,
    // Second filter: coefficient n (0-5) as low byte at FILTER_B_FIRST + 8n
    // and high byte at FILTER_B_FIRST + 8n + 4 (0x20372C to 0x203758).
    ONCHIP_IF_FILTER_B_FIRST = 0x20372C,
};

constexpr ULONG ONCHIP_IF_LOCK_BIT = 0x1;
constexpr ULONG ONCHIP_IF_STANDARD_FLAG = 0x20;
constexpr ULONG ONCHIP_IF_REGISTER_COUNT = 83;

class COnChipIfDemodRegisters : public CRegisterMap {
public:
    // Over the component's register bus; RES_NOT_INITIALIZED without one (see CRegisterMap).
    explicit COnChipIfDemodRegisters(CBusInterface* bus);
};
