// Register file of the 550x clock generation block (0x13000), used by
// CClockUnit550x: the fourteen divider registers, the selector, source and
// two enables of the port clocks 5 to 12, and the ten set-up registers.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CClockRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x13000;
    static constexpr ULONG CLOCKS = 14;
    static constexpr ULONG FIRST_PORT_CLOCK = 5;
    static constexpr ULONG PORT_CLOCKS = 8; // clocks 5 to 12
    static constexpr ULONG SETUP_REGISTERS = 10;

    explicit CClockRegisters550x(CBusInterface* bus);
    ~CClockRegisters550x() override;

    CRegisterTable Divider;   // 0x218 + 4n, n = 0..13
    CRegisterTable Selector;  // 0x000 + 4k, k = 5..12 (entry k - 5)
    CRegisterTable Source;    // 0x038 + 4k
    CRegisterTable Enable1;   // 0x124 + 4(k - 5)
    CRegisterTable Enable2;   // 0x1F4 + 4(k - 5)
    // Set-up registers at 0x0E0 + 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x24, 0x2C,
    // 0x34, 0x38, 0x40 (entries 0 to 9; null when not allocated).
    CRegister* Setup[SETUP_REGISTERS] = {};
};
