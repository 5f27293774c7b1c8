/*
 * Binds the registers of the clock and power block to their bus addresses and access modes; runs
 * of equal registers become tables, whose build results go to NoteAllocation.
 */
#include "driver/bridge/5631/ClockPowerRegisters5631.h"

CClockPowerRegisters5631::CClockPowerRegisters5631(CBusInterface* bus)
    : CRegisterFile(bus),
      Strobe1(bus, BASE + 0x100, REGISTER_WRITE_ONLY),
      Strobe2(bus, BASE + 0x104, REGISTER_WRITE_ONLY),
      State1(bus, BASE + 0x150, REGISTER_READ_WRITE),
      State2(bus, BASE + 0x154, REGISTER_READ_WRITE),
      Control500(bus, BASE + 0x500, REGISTER_READ_WRITE),
      ControlFF8(bus, BASE + 0xFF8, REGISTER_READ_WRITE),
      ModuleId(bus, BASE + 0xFFC, REGISTER_READ_ONLY) {
    // Counts are registers four bytes apart: 3 entries from 0x110 end at 0x118.
    NoteAllocation(Control110.Build(bus, BASE + 0x110, 3, REGISTER_READ_WRITE));
    NoteAllocation(RequestSelect.Build(bus, BASE + 0x200, 7, REGISTER_READ_WRITE));
    NoteAllocation(Config400.Build(bus, BASE + 0x400, 46, REGISTER_READ_WRITE));
}
