// Register file of the 5631 global control block (0x180000), used by the
// clock manager and the input router. ClockEntry(i) is the indexed view of
// 19 of its registers: 0x058 to 0x090 (entries 0 to 14) and 0x0B4 to 0x0C0
// (entries 15 to 18), second views of registers of the Config run.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CGlobalControlRegisters : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x180000;
    static constexpr ULONG CLOCK_ENTRIES = 19;

    explicit CGlobalControlRegisters(CBusInterface* bus);
    ~CGlobalControlRegisters() override = default;

    CRegisterTable Identity;   // 0x000 to 0x00C, 4 R
    CRegister Control014;      // 0x014 RW
    CRegister State018;        // 0x018 R
    CRegister State01C;        // 0x01C R
    CRegister Control020;      // 0x020 RW
    CRegister Control024;      // 0x024 RW
    CRegister Control028;      // 0x028 RW
    CRegister State02C;        // 0x02C R
    CRegister Control030;      // 0x030 RW
    CRegister Control034;      // 0x034 RW
    CRegister Control038;      // 0x038 RW
    CRegister State03C;        // 0x03C R
    CRegister Control040;      // 0x040 RW
    CRegister State044;        // 0x044 R
    CRegisterTable Config;     // 0x048 to 0x0C0, 31 RW
    CRegister StateD00;        // 0xD00 R
    CRegister StateD04;        // 0xD04 R
    CRegisterTable Routing;    // 0xD08 to 0xD34, 12 RW
    CRegister WriteFC0;        // 0xFC0 W
    CRegister WriteFC4;        // 0xFC4 W
    CRegister StateFC8;        // 0xFC8 R
    CRegister StateFCC;        // 0xFCC R
    CRegisterTable WriteFD0;   // 0xFD0 to 0xFDC, 4 W
    CRegister StatusFE0;       // 0xFE0 R
    CRegister StatusFE4;       // 0xFE4 R
    CRegister WriteFE8;        // 0xFE8 W
    CRegister WriteFEC;        // 0xFEC W
    CRegister ControlFF4;      // 0xFF4 RW
    CRegister ControlFF8;      // 0xFF8 RW
    CRegister ModuleId;        // 0xFFC R

    // Registers of the Config and Routing runs used one by one, by offset.
    static constexpr ULONG CONFIG_FIRST = 0x048;
    static constexpr ULONG PLL_B1 = 0x048;        // PLL B1 (PLL B0 is Control040)
    static constexpr ULONG DIRECT_CLOCK0 = 0x04C; // direct clocks 0..2 at 0x04C, 0x050, 0x054
    static constexpr ULONG DIRECT_CLOCKS = 3;
    static constexpr ULONG TREE_SETUP0 = 0x094;   // eight registers 0x094..0x0B0, 29 at tree reset
    static constexpr ULONG TREE_SETUPS = 8;
    static constexpr ULONG ROUTING_FIRST = 0xD08;
    static constexpr ULONG ROUTE_A = 0xD0C;       // input router
    static constexpr ULONG ROUTE_B = 0xD14;       // input router; bits 24-25 cleared at tree reset
    static constexpr ULONG CLOCK_MUX = 0xD24;     // clock multiplexers 0..2 in bit pairs

    CRegister* PllB1() const { return ConfigAt(PLL_B1); }
    CRegister* DirectClock(ULONG n) const { return n < DIRECT_CLOCKS ? ConfigAt(DIRECT_CLOCK0 + 4 * n) : nullptr; }
    CRegister* TreeSetup(ULONG n) const { return n < TREE_SETUPS ? ConfigAt(TREE_SETUP0 + 4 * n) : nullptr; }
    CRegister* RouteA() const { return Routing.At((ROUTE_A - ROUTING_FIRST) / 4); }
    CRegister* RouteB() const { return Routing.At((ROUTE_B - ROUTING_FIRST) / 4); }
    CRegister* ClockMux() const { return Routing.At((CLOCK_MUX - ROUTING_FIRST) / 4); }

    // The indexed clock view; null beyond 18 or when not allocated.
    CRegister* ClockEntry(ULONG index) const {
        return index < 15 ? m_clockLow.At(index) : m_clockHigh.At(index - 15);
    }

private:
    CRegister* ConfigAt(ULONG offset) const { return Config.At((offset - CONFIG_FIRST) / 4); }

    CRegisterTable m_clockLow;  // 0x058 to 0x090
    CRegisterTable m_clockHigh; // 0x0B4 to 0x0C0
};
