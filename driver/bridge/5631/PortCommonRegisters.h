// Register file of the 5631 port common block (0x141000): the sixteen
// page-table units that translate the DMA ports' device-side addresses.
// Unit u has a control register at 0x080 + 4u (bit 6 restarts the unit, bit 7
// reads 1 when it is ready) and eight table-address pairs at 0x300 + 64u + 8k
// (physical address low word) and 0x304 + 64u + 8k (high word), k = 0..7 --
// the layout the ports program.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CPageTableUnitRegisters : public CRegisterFile {
public:
    static constexpr ULONG TABLES = 8;

    CPageTableUnitRegisters(CBusInterface* bus, ULONG controlAddress, ULONG tableAddress);
    ~CPageTableUnitRegisters() override = default;

    CRegister Control;        // 0x080 + 4u RW
    CRegisterTable TableLow;  // 0x300 + 64u + 8k RW
    CRegisterTable TableHigh; // 0x304 + 64u + 8k RW
};

class CPortCommonRegisters : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x141000;
    static constexpr ULONG UNITS = 16;

    explicit CPortCommonRegisters(CBusInterface* bus);
    ~CPortCommonRegisters() override;

    CRegister Control0; // 0x000 RW
    CRegister Control4; // 0x004 RW
    CRegister Reset;    // 0xFF0 RW
    CRegister ModuleId; // 0xFFC R
    CPageTableUnitRegisters* Unit[UNITS] = {};
};
