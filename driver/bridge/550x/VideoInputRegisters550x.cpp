/*
 * Binds the registers of one video input block, shared by its video and VBI paths, to bus offsets
 * counted from the block's base, so one class serves every input.
 */
#include "driver/bridge/550x/VideoInputRegisters550x.h"

namespace {
// Both directions are needed: the VBI port's Stop reads twenty of these words before a block reset
// and writes them back after it.
constexpr ULONG RW = REGISTER_READ_WRITE;
}

// With base 0x1000, VbiStart lands at 0x1180. Status is read-only and StatusClear write-only, so a
// clear writes a whole mask, not a read-modify-write.
CVideoInputRegisters550x::CVideoInputRegisters550x(CBusInterface* bus, ULONG base)
    : CRegisterFile(bus),
      Control(bus, base + 0x000, RW),
      Word020(bus, base + 0x020, RW),
      Word024(bus, base + 0x024, RW),
      Word040(bus, base + 0x040, RW),
      Mode(bus, base + 0x100, RW),
      VideoStart(bus, base + 0x140, RW),
      VideoEnd(bus, base + 0x144, RW),
      Word160(bus, base + 0x160, RW),
      Word164(bus, base + 0x164, RW),
      Word284(bus, base + 0x284, RW),
      VbiStart(bus, base + 0x180, RW),
      VbiEnd(bus, base + 0x184, RW),
      OutputFormat(bus, base + 0x300, RW),
      VideoSize(bus, base + 0x304, RW),
      VideoBase(bus, base + 0x340, RW),
      VideoPitch(bus, base + 0x344, RW),
      Word348(bus, base + 0x348, RW),
      Word34C(bus, base + 0x34C, RW),
      Word350(bus, base + 0x350, RW),
      SecondBase(bus, base + 0x354, RW),
      Word358(bus, base + 0x358, RW),
      Word35C(bus, base + 0x35C, RW),
      Vbi380(bus, base + 0x380, RW),
      VbiBase(bus, base + 0x390, RW),
      VbiPitch(bus, base + 0x394, RW),
      Status(bus, base + 0xFE0, REGISTER_READ_ONLY),
      InterruptEnable(bus, base + 0xFE4, RW),
      StatusClear(bus, base + 0xFE8, REGISTER_WRITE_ONLY),
      Word0FF4(bus, base + 0xFF4, RW),
      ModuleId(bus, base + 0xFFC, REGISTER_READ_ONLY) {}
