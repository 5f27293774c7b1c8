// Register file of the 5631 SPI block (0x106000), used by CSpiMaster5631.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CSpiRegisters5631 : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x106000;

    explicit CSpiRegisters5631(CBusInterface* bus);
    ~CSpiRegisters5631() override = default;

    CRegister Control;      // 0x000 RW: 0x01 start, 0x02, 0x40, 0x80 set-up bits
    CRegister Config;       // 0x004 RW
    CRegister Write008;     // 0x008 W
    CRegister Data;         // 0x00C RW: write pushes a byte, read pops one
    CRegister Write010;     // 0x010 W
    CRegister Control014;   // 0x014 RW
    CRegister Control018;   // 0x018 RW
    CRegister Status;       // 0x01C R: 0x02 transmit full, 0x04 receive empty
    CRegister FifoDepths;   // 0x020 R: bits 0-7 / 8-15 depth minus one
    CRegister Timing1;      // 0x024 RW
    CRegisterTable Control028; // 0x028 to 0x040, 7 RW (entry 0 is 0x028)
    CRegister Module0FD4;   // 0xFD4 R
    CRegister EnableClear;  // 0xFD8 W
    CRegister EnableSet;    // 0xFDC W
    CRegister EventStatus;  // 0xFE0 R
    CRegister Enables;      // 0xFE4 R
    CRegister StatusClear;  // 0xFE8 W
    CRegister ModuleId;     // 0xFFC R
};
