/*
 * Binds the registers of one transport-stream input block to bus addresses relative to the base
 * the caller passes, so one class serves the four identical blocks. With base 0x3000, the second
 * block, Status is at 0x3FE0.
 */
#include "driver/bridge/550x/TsInputRegisters550x.h"

namespace {
constexpr ULONG RW = REGISTER_READ_WRITE;
}

CTsInputRegisters550x::CTsInputRegisters550x(CBusInterface* bus, ULONG base)
    : CRegisterFile(bus),
      Control(bus, base + 0x00, RW),
      FirstBase(bus, base + 0x04, RW),
      SecondBase(bus, base + 0x08, RW),
      Lines(bus, base + 0x0C, RW),
      LineBytes(bus, base + 0x10, RW),
      Pitch(bus, base + 0x14, RW),
      VideoMode(bus, base + 0x28, RW),
      VideoSize(bus, base + 0x2C, RW),
      Status(bus, base + 0xFE0, REGISTER_READ_ONLY),
      InterruptEnable(bus, base + 0xFE4, RW),
      StatusClear(bus, base + 0xFE8, RW),
      Reset(bus, base + 0xFF0, RW),
      Idle(bus, base + 0xFF4, RW),
      ModuleId(bus, base + 0xFFC, REGISTER_READ_ONLY) {}
