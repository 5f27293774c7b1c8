/*
 * Builds the port common block's registers and its page-table units, each unit a register file of
 * its own that the block owns and deletes.
 */
#include "driver/bridge/5631/PortCommonRegisters.h"

CPageTableUnitRegisters::CPageTableUnitRegisters(CBusInterface* bus, ULONG controlAddress, ULONG tableAddress)
    : CRegisterFile(bus), Control(bus, controlAddress, REGISTER_READ_WRITE) {
    // A stride of 8 interleaves the tables: pair 1 has its low word at +8 and its high word at
    // +12.
    NoteAllocation(TableLow.Build(bus, tableAddress, TABLES, REGISTER_READ_WRITE, 8));
    NoteAllocation(TableHigh.Build(bus, tableAddress + 4, TABLES, REGISTER_READ_WRITE, 8));
}

CPortCommonRegisters::CPortCommonRegisters(CBusInterface* bus)
    : CRegisterFile(bus),
      Control0(bus, BASE + 0x000, REGISTER_READ_WRITE),
      Control4(bus, BASE + 0x004, REGISTER_READ_WRITE),
      Reset(bus, BASE + 0xFF0, REGISTER_READ_WRITE),
      ModuleId(bus, BASE + 0xFFC, REGISTER_READ_ONLY) {
    if (!bus) return;
    for (ULONG u = 0; u < UNITS; ++u) {
        // Unit 2, for example, gets control 0x088 and tables from 0x380.
        Unit[u] = new CPageTableUnitRegisters(bus, BASE + 0x080 + 4 * u, BASE + 0x300 + 64 * u);
        // A unit that failed to build stays in the array for the destructor to delete.
        if (!Unit[u] || Unit[u]->FileStatus() != RES_OK) {
            NoteAllocation(RES_NO_MEMORY);
            return;
        }
    }
}

CPortCommonRegisters::~CPortCommonRegisters() {
    for (CPageTableUnitRegisters*& unit : Unit) {
        delete unit;
        unit = nullptr;
    }
}
