// Register files of the 550x page-table unit block (0x9000): sixteen units,
// each translating device addresses port << 21 + offset through eight tables
// (one per hardware buffer) of 512 entries.
//
//   0x9000              block register (the bridge writes 20)
//   0x9004 + 4 u        unit control: bit 6 start, bit 7 ready, 7 when programmed
//   0x9044 + 64 u + 8 k table k of unit u: physical address low word
//   0x9048 + 64 u + 8 k high word
//   0x9FF0 (W)          reset; 0x9FFC (R) module identification
#pragma once

#include "driver/bridge/RegisterFile.h"

class CPageTableSetRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG TABLES = 8;

    CPageTableSetRegisters550x(CBusInterface* bus, ULONG blockBase, ULONG unit);
    ~CPageTableSetRegisters550x() override = default;

    CRegister Control;
    CRegisterTable TableLow;  // entry k: table k, low word
    CRegisterTable TableHigh; // entry k: table k, high word
};

class CPageTableUnitRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x9000;
    static constexpr ULONG UNITS = 16;
    static constexpr ULONG CONTROL_START = 0x40;
    static constexpr ULONG CONTROL_READY = 0x80;
    static constexpr ULONG CONTROL_PROGRAMMED = 7;
    static constexpr ULONG BLOCK_VALUE = 20;

    explicit CPageTableUnitRegisters550x(CBusInterface* bus);
    ~CPageTableUnitRegisters550x() override;

    // The unit's file, or null beyond 15 or when it was not allocated.
    CPageTableSetRegisters550x* Unit(ULONG unit) const { return unit < UNITS ? m_units[unit] : nullptr; }

    CRegister Block;    // 0x9000
    CRegister Reset;    // 0x9FF0 W
    CRegister ModuleId; // 0x9FFC R

private:
    CPageTableSetRegisters550x* m_units[UNITS] = {};
};
