// Register file of the 5631 infrared block (0x10D000), used by the infrared
// transceiver.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CInfraredRegisters : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x10D000;

    explicit CInfraredRegisters(CBusInterface* bus);
    ~CInfraredRegisters() override = default;

    CRegister RxControl0;        // 0x000 RW
    CRegister RxControl1;        // 0x004 RW
    CRegisterTable RxState;      // 0x008, 0x010, 0x014, 0x018, 0x01C R (entry 1 unused)
    CRegisterTable RxConfig;     // 0x020 to 0x060, 17 RW
    CRegister TxControl0;        // 0x800 RW
    CRegister TxControl1;        // 0x804 RW
    CRegisterTable TxState;      // 0x808, 0x810, 0x814, 0x818, 0x81C R (entry 1 unused)
    CRegisterTable TxConfig;     // 0x840 to 0x860, 9 RW
    CRegister TxLevel;           // 0x880 R
    CRegister InterruptStatus;   // 0xFE0 R
    CRegister InterruptClear;    // 0xFE8 W
    CRegister InterruptSet;      // 0xFEC W
    CRegister ModuleId;          // 0xFFC R
};
