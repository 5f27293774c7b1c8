/*
 * Gives each infrared register object its bus address, an offset from BASE, and its access mode
 * when the block is constructed.
 */
#include "driver/components/infrared/InfraredControlRegisters.h"

namespace {
constexpr ULONG B = CInfraredControlRegisters::BASE;
constexpr ULONG R = REGISTER_READ_ONLY;
constexpr ULONG W = REGISTER_WRITE_ONLY;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

// EnableClear and StatusClear are write-only, so read-modify-write doesn't fit them; current
// values come from Enables and InterruptStatus. Offsets have gaps, as from 0x018 to 0x024.
CInfraredControlRegisters::CInfraredControlRegisters(CBusInterface* bus)
    : CRegisterFile(bus),
      Control(bus, B + 0x000, RW),
      Counter(bus, B + 0x004, R),
      Word008(bus, B + 0x008, RW),
      Word00C(bus, B + 0x00C, RW),
      Output(bus, B + 0x010, RW),
      Compare0(bus, B + 0x014, RW),
      Compare1(bus, B + 0x018, RW),
      ReceiveSetup(bus, B + 0x024, RW),
      Capture(bus, B + 0x034, R),
      EnableClear(bus, B + 0xFD8, W),
      InterruptStatus(bus, B + 0xFE0, R),
      Enables(bus, B + 0xFE4, RW),
      StatusClear(bus, B + 0xFE8, W) {}
