/*
 * Binds each GPIO register to its bus address, BASE plus offset (Direction at 0xE00C), and marks
 * Input and ModuleId as read-only.
 */
#include "driver/bridge/550x/GpioRegisters550x.h"

CGpioRegisters550x::CGpioRegisters550x(CBusInterface* bus)
    : CRegisterFile(bus),
      Input(bus, BASE + 0x000, REGISTER_READ_ONLY),
      Output(bus, BASE + 0x004, REGISTER_READ_WRITE),
      FunctionSelect(bus, BASE + 0x008, REGISTER_READ_WRITE),
      Direction(bus, BASE + 0x00C, REGISTER_READ_WRITE),
      BlockReset(bus, BASE + 0xFF0, REGISTER_READ_WRITE),
      ModuleId(bus, BASE + 0xFFC, REGISTER_READ_ONLY) {}
