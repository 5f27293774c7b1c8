/*
 * Gives each register of one 550x audio input block its bus address, as an offset from the block's
 * base, and its access; only ModuleId is read-only.
 */
#include "driver/bridge/550x/AudioInputRegisters550x.h"

namespace {
constexpr ULONG RW = REGISTER_READ_WRITE;
}

CAudioInputRegisters550x::CAudioInputRegisters550x(CBusInterface* bus, ULONG base)
    : CRegisterFile(bus),
      Control(bus, base + 0x04, RW),
      Word08(bus, base + 0x08, RW),
      Word0C(bus, base + 0x0C, RW),
      DmaBase0(bus, base + 0x14, RW),
      DmaBase1(bus, base + 0x18, RW),
      Length(bus, base + 0x1C, RW),
      Acknowledge(bus, base + 0x20, RW),
      ModuleId(bus, base + 0xFFC, REGISTER_READ_ONLY) {}
