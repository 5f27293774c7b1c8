// Register file of the system control block (5631: 0x100000, 550x: 0x14000).
#pragma once

#include "driver/bridge/RegisterFile.h"

class CSystemControlRegisters : public CRegisterFile {
public:
    static constexpr ULONG BASE_5631 = 0x100000;
    static constexpr ULONG BASE_550X = 0x14000;

    CSystemControlRegisters(CBusInterface* bus, ULONG base);
    ~CSystemControlRegisters() override = default;

    CRegister Control;     // 0x000 RW
    CRegister EventInfo;   // 0x00C R: read when the block's interrupt is acknowledged
    CRegister Info010;     // 0x010 R
    CRegister Info040;     // 0x040 R
    CRegister Config100;   // 0x100 RW
    CRegister EnableClear; // 0xFD8 W
    CRegister EnableSet;   // 0xFDC W
    CRegister Status;      // 0xFE0 R
    CRegister Enables;     // 0xFE4 R
    CRegister StatusClear; // 0xFE8 W
    CRegister StatusSet;   // 0xFEC W
    CRegister ModuleId;    // 0xFFC R
};
