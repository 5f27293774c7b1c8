/*
 * Binds each register of one I2C block to the bus at the block's base plus a fixed offset, with
 * its access mode. The block is chosen by the base alone, so one class serves them all.
 */
#include "driver/bridge/I2cRegisters.h"

// With base 0x109000, EventStatus lands at 0x109FE0, while Receive and Transmit both land at
// 0x109000 and differ only in access mode.
CI2cRegisters::CI2cRegisters(CBusInterface* bus, ULONG base)
    : CRegisterFile(bus),
      Receive(bus, base + 0x000, REGISTER_READ_ONLY),
      Transmit(bus, base + 0x000, REGISTER_WRITE_ONLY),
      Status(bus, base + 0x008, REGISTER_READ_ONLY),
      Control(bus, base + 0x00C, REGISTER_READ_WRITE),
      ClockCountA(bus, base + 0x010, REGISTER_READ_WRITE),
      ClockCountB(bus, base + 0x014, REGISTER_READ_WRITE),
      Info01C(bus, base + 0x01C, REGISTER_READ_ONLY),
      Info020(bus, base + 0x020, REGISTER_READ_ONLY),
      HoldCount(bus, base + 0x028, REGISTER_READ_WRITE),
      InfoFD4(bus, base + 0xFD4, REGISTER_READ_ONLY),
      EventEnableClear(bus, base + 0xFD8, REGISTER_WRITE_ONLY),
      EventEnableSet(bus, base + 0xFDC, REGISTER_WRITE_ONLY),
      EventStatus(bus, base + 0xFE0, REGISTER_READ_ONLY),
      EventEnables(bus, base + 0xFE4, REGISTER_READ_ONLY),
      EventStatusClear(bus, base + 0xFE8, REGISTER_WRITE_ONLY),
      EventStatusSet(bus, base + 0xFEC, REGISTER_WRITE_ONLY),
      ModuleId(bus, base + 0xFFC, REGISTER_READ_ONLY) {}
