/*
 * Lays out the transfer unit's registers as objects bound to one bus, each with an access mode.
 * Offset 0x008 appears twice, once write-only and once read-only, so commands and state go through
 * separate views. Single words are members, runs of words are tables, and channel blocks are heap
 * objects owned here.
 */
#include "driver/bridge/5631/TransferUnitRegisters.h"

namespace {
constexpr ULONG B = CTransferUnitRegisters::BASE;
constexpr ULONG R = REGISTER_READ_ONLY;
constexpr ULONG W = REGISTER_WRITE_ONLY;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

CTransferChannelRegisters::CTransferChannelRegisters(CBusInterface* bus, ULONG base)
    : CRegisterFile(bus),
      Word00(bus, base + 0x00, RW),
      Word04(bus, base + 0x04, RW),
      Word08(bus, base + 0x08, RW),
      Word0C(bus, base + 0x0C, RW),
      Word10(bus, base + 0x10, RW) {}

CTransferUnitRegisters::CTransferUnitRegisters(CBusInterface* bus)
    : CRegisterFile(bus),
      Info000(bus, B + 0x000, R),
      Info004(bus, B + 0x004, R),
      Command(bus, B + 0x008, W),
      CommandState(bus, B + 0x008, R),
      Trigger(bus, B + 0x010, W),
      Info014(bus, B + 0x014, R),
      Info018(bus, B + 0x018, R),
      Info01C(bus, B + 0x01C, R) {
    // Without a bus the tables stay unbuilt and the channel pointers null, which the destructor
    // accepts.
    if (!bus) return;
    NoteAllocation(Control.Build(bus, B + 0x020, 6, RW));
    NoteAllocation(Window.Build(bus, B + 0x500, 4, RW));
    NoteAllocation(EndBlock.Build(bus, B + 0xFE0, 8, R));
    for (ULONG c = 0; c < CHANNELS; ++c) {
        // Channel 7, for example, starts at 0x107000 + 0x100 + 0xE0 = 0x1071E0.
        Channel[c] = new CTransferChannelRegisters(bus, B + 0x100 + 0x20 * c);
        if (!Channel[c]) {
            NoteAllocation(RES_NO_MEMORY);
            return;
        }
    }
}

CTransferUnitRegisters::~CTransferUnitRegisters() {
    for (ULONG c = 0; c < CHANNELS; ++c) {
        delete Channel[c];
        Channel[c] = nullptr;
    }
}
