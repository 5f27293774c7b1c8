/*
 * Lays out the page-table unit block in two layers. The unit file maps the block registers and
 * creates sixteen set files, which it owns and deletes; a failed set turns into its own allocation
 * status. Without a bus neither layer builds anything.
 */
#include "driver/bridge/550x/PageTableRegisters550x.h"

CPageTableSetRegisters550x::CPageTableSetRegisters550x(CBusInterface* bus, ULONG blockBase, ULONG unit)
    : CRegisterFile(bus), Control(bus, blockBase + 0x004 + 4 * unit, REGISTER_READ_WRITE) {
    if (!bus) return;
    // Low and high words interleave, hence stride 8: unit 2, table 3 has its low word at 0x9000 +
    // 0x044 + 128 + 24 = 0x90DC.
    NoteAllocation(TableLow.Build(bus, blockBase + 0x044 + 64 * unit, TABLES, REGISTER_READ_WRITE, 8));
    NoteAllocation(TableHigh.Build(bus, blockBase + 0x048 + 64 * unit, TABLES, REGISTER_READ_WRITE, 8));
}

CPageTableUnitRegisters550x::CPageTableUnitRegisters550x(CBusInterface* bus)
    : CRegisterFile(bus),
      Block(bus, BASE, REGISTER_READ_WRITE),
      Reset(bus, BASE + 0xFF0, REGISTER_WRITE_ONLY),
      ModuleId(bus, BASE + 0xFFC, REGISTER_READ_ONLY) {
    if (!bus) return;
    for (ULONG u = 0; u < UNITS; ++u) {
        m_units[u] = new CPageTableSetRegisters550x(bus, BASE, u);
        NoteAllocation(m_units[u] && m_units[u]->FileStatus() == RES_OK ? RES_OK : RES_NO_MEMORY);
    }
}

CPageTableUnitRegisters550x::~CPageTableUnitRegisters550x() {
    for (ULONG u = 0; u < UNITS; ++u) {
        delete m_units[u];
        m_units[u] = nullptr;
    }
}
