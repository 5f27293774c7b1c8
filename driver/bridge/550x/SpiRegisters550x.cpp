/*
 * Binds each register of the SPI block to its bus address, BASE plus offset, and its access mode;
 * the divider, for example, lands at 0xD00C.
 */
#include "driver/bridge/550x/SpiRegisters550x.h"

CSpiRegisters550x::CSpiRegisters550x(CBusInterface* bus)
    : CRegisterFile(bus),
      Control(bus, BASE + 0x000, REGISTER_READ_WRITE),
      Status(bus, BASE + 0x004, REGISTER_READ_ONLY),
      Data(bus, BASE + 0x008, REGISTER_READ_WRITE),
      Divider(bus, BASE + 0x00C, REGISTER_READ_WRITE),
      ModuleId(bus, BASE + 0xFFC, REGISTER_READ_ONLY) {}
