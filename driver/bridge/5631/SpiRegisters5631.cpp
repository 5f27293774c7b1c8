/*
 * Binds the registers of the SPI block to the bus, giving them their address as BASE plus an
 * offset and the access direction they allow; the constructor does all of the work.
 */
#include "driver/bridge/5631/SpiRegisters5631.h"

CSpiRegisters5631::CSpiRegisters5631(CBusInterface* bus)
    : CRegisterFile(bus),
      Control(bus, BASE + 0x000, REGISTER_READ_WRITE),
      Config(bus, BASE + 0x004, REGISTER_READ_WRITE),
      Write008(bus, BASE + 0x008, REGISTER_WRITE_ONLY),
      Data(bus, BASE + 0x00C, REGISTER_READ_WRITE),
      Write010(bus, BASE + 0x010, REGISTER_WRITE_ONLY),
      Control014(bus, BASE + 0x014, REGISTER_READ_WRITE),
      Control018(bus, BASE + 0x018, REGISTER_READ_WRITE),
      Status(bus, BASE + 0x01C, REGISTER_READ_ONLY),
      FifoDepths(bus, BASE + 0x020, REGISTER_READ_ONLY),
      Timing1(bus, BASE + 0x024, REGISTER_READ_WRITE),
      Module0FD4(bus, BASE + 0xFD4, REGISTER_READ_ONLY),
      EnableClear(bus, BASE + 0xFD8, REGISTER_WRITE_ONLY),
      EnableSet(bus, BASE + 0xFDC, REGISTER_WRITE_ONLY),
      EventStatus(bus, BASE + 0xFE0, REGISTER_READ_ONLY),
      Enables(bus, BASE + 0xFE4, REGISTER_READ_ONLY),
      StatusClear(bus, BASE + 0xFE8, REGISTER_WRITE_ONLY),
      ModuleId(bus, BASE + 0xFFC, REGISTER_READ_ONLY) {
    // Seven registers four bytes apart, from 0x028 to 0x028 + 6 * 4 = 0x040. The table is built at
    // run time, so its result goes to NoteAllocation.
    NoteAllocation(Control028.Build(bus, BASE + 0x028, 7, REGISTER_READ_WRITE));
}
