/*
 * Maps the clock block's registers into tables and ten separately allocated set-up registers,
 * which the destructor frees. A failed allocation is noted in the file status.
 */
#include "driver/bridge/550x/ClockRegisters550x.h"

namespace {

const ULONG kSetupOffsets[CClockRegisters550x::SETUP_REGISTERS] = {0x0C, 0x10, 0x14, 0x18, 0x1C,
                                                                   0x24, 0x2C, 0x34, 0x38, 0x40};

} // namespace

CClockRegisters550x::CClockRegisters550x(CBusInterface* bus) : CRegisterFile(bus) {
    const ULONG k0 = FIRST_PORT_CLOCK;
    NoteAllocation(Divider.Build(bus, BASE + 0x218, CLOCKS, REGISTER_READ_WRITE));
    // Entry 0 is clock 5, so this table starts at 0x13014 and Source at 0x1304C.
    NoteAllocation(Selector.Build(bus, BASE + 4 * k0, PORT_CLOCKS, REGISTER_READ_WRITE));
    NoteAllocation(Source.Build(bus, BASE + 0x038 + 4 * k0, PORT_CLOCKS, REGISTER_READ_WRITE));
    NoteAllocation(Enable1.Build(bus, BASE + 0x124, PORT_CLOCKS, REGISTER_READ_WRITE));
    NoteAllocation(Enable2.Build(bus, BASE + 0x1F4, PORT_CLOCKS, REGISTER_READ_WRITE));
    if (!bus) return;
    for (ULONG i = 0; i < SETUP_REGISTERS; ++i) {
        Setup[i] = new CRegister(bus, BASE + 0x0E0 + kSetupOffsets[i], REGISTER_READ_WRITE);
        // Stopping here leaves this and the later entries null, which the destructor's delete
        // accepts.
        if (!Setup[i]) {
            NoteAllocation(RES_NO_MEMORY);
            return;
        }
    }
}

CClockRegisters550x::~CClockRegisters550x() {
    for (CRegister*& r : Setup) {
        delete r;
        r = nullptr;
    }
}
