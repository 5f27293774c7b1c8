/*
 * Lays out the buffer-address block as twelve sets that the block file creates and owns.
 * Allocation results are noted in the file status, so a failed set marks the whole block.
 */
#include "driver/bridge/550x/BufferAddressRegisters550x.h"

CBufferAddressSetRegisters550x::CBufferAddressSetRegisters550x(CBusInterface* bus, ULONG blockBase, ULONG set)
    : CRegisterFile(bus),
      Control(bus, blockBase + CBufferAddressRegisters550x::SET_STRIDE * set, REGISTER_READ_WRITE) {
    if (!bus) return;
    // Set 2 has its control word at 0x8048 and its offsets at 0x804C to 0x8068; 4 + 8 * 4 bytes
    // make the stride of 36.
    NoteAllocation(Offset.Build(bus, blockBase + CBufferAddressRegisters550x::SET_STRIDE * set + 4, BUFFERS,
                                REGISTER_READ_WRITE));
}

CBufferAddressRegisters550x::CBufferAddressRegisters550x(CBusInterface* bus)
    : CRegisterFile(bus),
      Reset(bus, BASE + 0xFF0, REGISTER_WRITE_ONLY),
      ModuleId(bus, BASE + 0xFFC, REGISTER_READ_ONLY) {
    if (!bus) return;
    for (ULONG j = 0; j < SETS; ++j) {
        m_sets[j] = new CBufferAddressSetRegisters550x(bus, BASE, j);
        NoteAllocation(m_sets[j] && m_sets[j]->FileStatus() == RES_OK ? RES_OK : RES_NO_MEMORY);
    }
}

CBufferAddressRegisters550x::~CBufferAddressRegisters550x() {
    for (ULONG j = 0; j < SETS; ++j) {
        delete m_sets[j];
        m_sets[j] = nullptr;
    }
}
