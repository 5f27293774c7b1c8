/*
 * Places the registers of the 5631 interrupt block on the bus. Single registers get their address
 * and access mode in the initialiser list, while the larger tables are built in the constructor
 * body, each passing its result to NoteAllocation.
 */
#include "driver/bridge/5631/InterruptRegisters5631.h"

namespace {
constexpr ULONG B = CInterruptRegisters5631::BASE;
constexpr ULONG R = REGISTER_READ_ONLY;
constexpr ULONG W = REGISTER_WRITE_ONLY;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

CInterruptRegisters5631::CInterruptRegisters5631(CBusInterface* bus)
    : CRegisterFile(bus),
      ControlA(bus, B + 0x000, RW),
      ControlB(bus, B + 0x004, RW),
      Config500(bus, B + 0x500, RW),
      Status{{bus, B + 0xF80, R}, {bus, B + 0xF84, R}, {bus, B + 0xF88, R}, {bus, B + 0xF8C, R}},
      StatusClear{{bus, B + 0xF90, W}, {bus, B + 0xF94, W}, {bus, B + 0xF98, W}, {bus, B + 0xF9C, W}},
      StatusSet{{bus, B + 0xFA0, W}, {bus, B + 0xFA4, W}, {bus, B + 0xFA8, W}, {bus, B + 0xFAC, W}},
      Enables{{bus, B + 0xFB0, R}, {bus, B + 0xFB4, R}, {bus, B + 0xFB8, R}, {bus, B + 0xFBC, R}},
      EnableClear{{bus, B + 0xFC0, W}, {bus, B + 0xFC4, W}, {bus, B + 0xFC8, W}, {bus, B + 0xFCC, W}},
      EnableSet{{bus, B + 0xFD0, W}, {bus, B + 0xFD4, W}, {bus, B + 0xFD8, W}, {bus, B + 0xFDC, W}},
      Reset(bus, B + 0xFF0, RW),
      ModuleId(bus, B + 0xFFC, R) {
    // Without a bus the tables stay unbuilt.
    if (!bus) return;
    // Entries are 4 bytes apart, so vector 127 sits at 0x204, right below RouteA at 0x208.
    NoteAllocation(VectorConfig.Build(bus, B + 0x008, VECTORS, RW));
    NoteAllocation(RouteA.Build(bus, B + 0x208, 16, RW));
    NoteAllocation(RouteB.Build(bus, B + 0x248, 16, RW));
    NoteAllocation(RouteStatus.Build(bus, B + 0x400, 16, R));
}
