// Register file of the 5631 infrared wake-detector block (0x10D000), laid by
// the infrared transceiver over the register window its bridge lends it.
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

    // Registers of the configuration runs used one by one, by offset.
    static constexpr ULONG RX_CONFIG_FIRST = 0x020;
    static constexpr ULONG WAKE_PATTERN0 = 0x020; // four words 0x020..0x02C
    static constexpr ULONG WAKE_MASK0 = 0x030;    // four words 0x030..0x03C
    static constexpr ULONG WAKE_WORDS = 4;
    static constexpr ULONG WAKE_ARMED = 0x040;
    static constexpr ULONG OUTPUT0 = 0x044;       // transmit output 0
    static constexpr ULONG TX_CONFIG_FIRST = 0x840;
    static constexpr ULONG OUTPUT1 = 0x844;       // transmit output 1

    CRegister* WakePattern(ULONG n) const { return n < WAKE_WORDS ? RxAt(WAKE_PATTERN0 + 4 * n) : nullptr; }
    CRegister* WakeMask(ULONG n) const { return n < WAKE_WORDS ? RxAt(WAKE_MASK0 + 4 * n) : nullptr; }
    CRegister* WakeArmed() const { return RxAt(WAKE_ARMED); }
    CRegister* Output0() const { return RxAt(OUTPUT0); }
    CRegister* Output1() const { return TxConfig.At((OUTPUT1 - TX_CONFIG_FIRST) / 4); }

private:
    CRegister* RxAt(ULONG offset) const { return RxConfig.At((offset - RX_CONFIG_FIRST) / 4); }
};
