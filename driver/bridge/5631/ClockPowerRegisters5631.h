// Register file of the 5631 clock and power block (0x10E000), used by the
// clock manager (reset strobes 0x100/0x104 and their states 0x150/0x154),
// the transfer unit (request selects 0x20C, 0x210) and the infrared unit.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CClockPowerRegisters5631 : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x10E000;

    explicit CClockPowerRegisters5631(CBusInterface* bus);
    ~CClockPowerRegisters5631() override = default;

    CRegister Strobe1;           // 0x100 W
    CRegister Strobe2;           // 0x104 W
    CRegisterTable Control110;   // 0x110 to 0x118, 3 RW
    CRegister State1;            // 0x150 RW
    CRegister State2;            // 0x154 RW
    CRegister Control500;        // 0x500 RW
    CRegister ControlFF8;        // 0xFF8 RW
    CRegister ModuleId;          // 0xFFC R
    CRegisterTable RequestSelect; // 0x200 to 0x218, 7 RW (0x20C is entry 3, 0x210 entry 4)

    static constexpr ULONG REQUEST_SELECT_FIRST = 0x200;
    static constexpr ULONG INFRARED_CLOCK = 0x208; // the infrared unit's clock control, in that run
    CRegister* InfraredClock() const { return RequestSelect.At((INFRARED_CLOCK - REQUEST_SELECT_FIRST) / 4); }
    CRegisterTable Config400;    // 0x400 to 0x4B4, 46 RW
};
