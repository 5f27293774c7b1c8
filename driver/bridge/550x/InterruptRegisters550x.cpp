/*
 * Lays out the interrupt block: status and enable words come in pairs, one per group of 32
 * vectors. Enables are read from one word and changed through separate write-only set and clear
 * words, so one vector can be switched without a read-modify-write.
 */
#include "driver/bridge/550x/InterruptRegisters550x.h"

namespace {
constexpr ULONG B = CInterruptRegisters550x::BASE;
constexpr ULONG R = REGISTER_READ_ONLY;
constexpr ULONG W = REGISTER_WRITE_ONLY;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

CInterruptRegisters550x::CInterruptRegisters550x(CBusInterface* bus)
    : CRegisterFile(bus),
      ControlA(bus, B + 0x000, W),
      ControlB(bus, B + 0x004, RW),
      Status{{bus, B + 0xFC0, R}, {bus, B + 0xFC4, R}},
      StatusClear{{bus, B + 0xFC8, W}, {bus, B + 0xFCC, W}},
      StatusSet{{bus, B + 0xFD0, W}, {bus, B + 0xFD4, W}},
      Enables{{bus, B + 0xFD8, R}, {bus, B + 0xFDC, R}},
      EnableClear{{bus, B + 0xFE0, W}, {bus, B + 0xFE4, W}},
      EnableSet{{bus, B + 0xFE8, W}, {bus, B + 0xFEC, W}},
      Reset(bus, B + 0xFF0, RW),
      ModuleId(bus, B + 0xFFC, R) {
    if (!bus) {
        m_status = RES_INVALID_ARG;
        return;
    }
    // One word per vector: vector 48 sits at 0x008 + 48 * 4 = 0x0C8.
    NoteAllocation(VectorConfig.Build(bus, B + 0x008, VECTORS, RW));
}
