/*
 * Binds the registers of one transport-stream output block to the bus with their access modes.
 * Nothing is read or written during construction; the port that uses the block programs it.
 */
#include "driver/bridge/5631/TsOutputRegisters5631.h"

namespace {
constexpr ULONG R = REGISTER_READ_ONLY;
constexpr ULONG W = REGISTER_WRITE_ONLY;
constexpr ULONG RW = REGISTER_READ_WRITE;
} // namespace

// The base is a parameter because two blocks share this layout. Interrupt enables and status each
// have separate set and clear words, so single bits change without a read-modify-write.
CTsOutputRegisters5631::CTsOutputRegisters5631(CBusInterface* bus, ULONG base)
    : CRegisterFile(bus),
      Control(bus, base + 0x008, RW),
      Configuration(bus, base + 0x010, RW),
      PacketSize(bus, base + 0x018, RW),
      Reserved020(bus, base + 0x020, RW),
      RingStart(bus, base + 0x028, RW),
      RingEnd(bus, base + 0x030, RW),
      WritePointer(bus, base + 0x038, RW),
      FillValid(bus, base + 0x040, R),
      FillLevel(bus, base + 0x048, R),
      Reserved050(bus, base + 0x050, RW),
      State058(bus, base + 0x058, R),
      Reserved060(bus, base + 0x060, RW),
      Reserved068(bus, base + 0x068, RW),
      State070(bus, base + 0x070, R),
      InterruptEnableClear(bus, base + 0x7D8, W),
      InterruptEnableSet(bus, base + 0x7DC, W),
      InterruptEnable(bus, base + 0x7E0, R),
      InterruptStatus(bus, base + 0x7E4, R),
      InterruptStatusClear(bus, base + 0x7E8, W),
      InterruptStatusSet(bus, base + 0x7EC, W),
      TableRebuild(bus, base + 0x7F4, W),
      TableRebuildGuard(bus, base + 0x7F8, RW) {}
