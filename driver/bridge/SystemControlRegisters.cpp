/*
 * Binds the system control block's registers to their offsets from a base the caller chooses, so
 * one class serves both bridge models.
 */
#include "driver/bridge/SystemControlRegisters.h"

// A null bus is still passed to each register; only the base class notes it, as
// RES_NOT_INITIALIZED in the file status.
CSystemControlRegisters::CSystemControlRegisters(CBusInterface* bus, ULONG base)
    : CRegisterFile(bus),
      Control(bus, base + 0x000, REGISTER_READ_WRITE),
      EventInfo(bus, base + 0x00C, REGISTER_READ_ONLY),
      Info010(bus, base + 0x010, REGISTER_READ_ONLY),
      Info040(bus, base + 0x040, REGISTER_READ_ONLY),
      Config100(bus, base + 0x100, REGISTER_READ_WRITE),
      EnableClear(bus, base + 0xFD8, REGISTER_WRITE_ONLY),
      EnableSet(bus, base + 0xFDC, REGISTER_WRITE_ONLY),
      Status(bus, base + 0xFE0, REGISTER_READ_ONLY),
      Enables(bus, base + 0xFE4, REGISTER_READ_ONLY),
      StatusClear(bus, base + 0xFE8, REGISTER_WRITE_ONLY),
      StatusSet(bus, base + 0xFEC, REGISTER_WRITE_ONLY),
      ModuleId(bus, base + 0xFFC, REGISTER_READ_ONLY) {}
