#include "driver/components/infrared/InfraredRegisters.h"

namespace {
constexpr ULONG B = CInfraredRegisters::BASE;
constexpr ULONG R = REGISTER_READ_ONLY;
constexpr ULONG W = REGISTER_WRITE_ONLY;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

CInfraredRegisters::CInfraredRegisters(CBusInterface* bus)
    : CRegisterFile(bus),
      RxControl0(bus, B + 0x000, RW),
      RxControl1(bus, B + 0x004, RW),
      TxControl0(bus, B + 0x800, RW),
      TxControl1(bus, B + 0x804, RW),
      TxLevel(bus, B + 0x880, R),
      InterruptStatus(bus, B + 0xFE0, R),
      InterruptClear(bus, B + 0xFE8, W),
      InterruptSet(bus, B + 0xFEC, W),
      ModuleId(bus, B + 0xFFC, R) {
    if (!bus) return;
    // 0x008 then 0x010..0x01C: a run of five read-only words with 0x00C
    // (entry 1) not part of the layout; entry i is at 0x008 + 4 i except 1.
    NoteAllocation(RxState.Build(bus, B + 0x008, 6, R));
    NoteAllocation(RxConfig.Build(bus, B + 0x020, 17, RW));
    NoteAllocation(TxState.Build(bus, B + 0x808, 6, R));
    NoteAllocation(TxConfig.Build(bus, B + 0x840, 9, RW));
}
