/*
 * Binds the registers of the global control block to their bus addresses and builds its runs as
 * tables. Some addresses are mapped twice, once in the Config run and once in the clock tables, so
 * a write through either view reaches the same hardware register.
 */
#include "driver/bridge/5631/GlobalControlRegisters.h"

namespace {
constexpr ULONG B = CGlobalControlRegisters::BASE;
constexpr ULONG R = REGISTER_READ_ONLY;
constexpr ULONG W = REGISTER_WRITE_ONLY;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

CGlobalControlRegisters::CGlobalControlRegisters(CBusInterface* bus)
    : CRegisterFile(bus),
      Control014(bus, B + 0x014, RW),
      State018(bus, B + 0x018, R),
      State01C(bus, B + 0x01C, R),
      Control020(bus, B + 0x020, RW),
      Control024(bus, B + 0x024, RW),
      Control028(bus, B + 0x028, RW),
      State02C(bus, B + 0x02C, R),
      Control030(bus, B + 0x030, RW),
      Control034(bus, B + 0x034, RW),
      Control038(bus, B + 0x038, RW),
      State03C(bus, B + 0x03C, R),
      Control040(bus, B + 0x040, RW),
      State044(bus, B + 0x044, R),
      StateD00(bus, B + 0xD00, R),
      StateD04(bus, B + 0xD04, R),
      WriteFC0(bus, B + 0xFC0, W),
      WriteFC4(bus, B + 0xFC4, W),
      StateFC8(bus, B + 0xFC8, R),
      StateFCC(bus, B + 0xFCC, R),
      StatusFE0(bus, B + 0xFE0, R),
      StatusFE4(bus, B + 0xFE4, R),
      WriteFE8(bus, B + 0xFE8, W),
      WriteFEC(bus, B + 0xFEC, W),
      ControlFF4(bus, B + 0xFF4, RW),
      ControlFF8(bus, B + 0xFF8, RW),
      ModuleId(bus, B + 0xFFC, R) {
    if (!bus) return;
    NoteAllocation(Identity.Build(bus, B + 0x000, 4, R));
    // 31 entries from 0x048 reach 0x0C0, which takes in both clock runs built below.
    NoteAllocation(Config.Build(bus, B + 0x048, 31, RW));
    NoteAllocation(Routing.Build(bus, B + 0xD08, 12, RW));
    NoteAllocation(WriteFD0.Build(bus, B + 0xFD0, 4, W));
    // Entry 14 lies at 0x090. The tree setup registers at 0x094 to 0x0B0 follow, so the clock view
    // needs a second table, whose entry 0 is clock entry 15.
    NoteAllocation(m_clockLow.Build(bus, B + 0x058, 15, RW));
    NoteAllocation(m_clockHigh.Build(bus, B + 0x0B4, 4, RW));
}
