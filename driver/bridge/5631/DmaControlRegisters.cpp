/*
 * Binds the registers of the DMA control block to their bus addresses, single ones in the
 * initialiser list and runs as tables in the constructor body.
 */
#include "driver/bridge/5631/DmaControlRegisters.h"

namespace {
constexpr ULONG B = CDmaControlRegisters::BASE;
constexpr ULONG R = REGISTER_READ_ONLY;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

CDmaControlRegisters::CDmaControlRegisters(CBusInterface* bus)
    : CRegisterFile(bus),
      Control0(bus, B + 0x000, RW),
      Control1(bus, B + 0x004, RW),
      State400(bus, B + 0x400, R),
      Config800(bus, B + 0x800, RW) {
    // With a null bus the tables stay unbuilt, though the single registers are still constructed.
    if (!bus) return;
    NoteAllocation(ChannelSetup.Build(bus, B + 0x080, 13, RW));
    NoteAllocation(GroupA.Build(bus, B + 0x100, 4, RW));
    NoteAllocation(GroupAState.Build(bus, B + 0x110, 8, R));
    NoteAllocation(GroupB.Build(bus, B + 0x180, 4, RW));
    NoteAllocation(GroupBState.Build(bus, B + 0x190, 8, R));
    NoteAllocation(Arbiter.Build(bus, B + 0x200, 5, RW));
}
