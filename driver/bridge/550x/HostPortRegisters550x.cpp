/*
 * Binds the host interface registers to fixed offsets from BASE and sends window accesses to the
 * bus as raw 32-bit transfers, with the absolute register address as the sub-address. Both
 * accessors refuse to touch the bus unless there is one and construction ended with RES_OK.
 */
#include "driver/bridge/550x/HostPortRegisters550x.h"

#include "driver/frame/buses/BusInterface.h"

CHostPortRegisters550x::CHostPortRegisters550x(CBusInterface* bus)
    : CRegisterFile(bus),
      SmallControl(bus, BASE + 0x000, REGISTER_READ_WRITE),
      LargeControl(bus, BASE + 0x004, REGISTER_READ_WRITE),
      SharedConfig(bus, BASE + 0x038, REGISTER_READ_WRITE),
      Config3C(bus, BASE + 0x03C, REGISTER_READ_WRITE),
      Reset(bus, BASE + 0xFF0, REGISTER_READ_WRITE),
      ModuleId(bus, BASE + 0xFFC, REGISTER_READ_ONLY),
      m_bus(bus) {
    if (!bus) return;
    // Four words from 0x008 end at 0x014 and eight from 0x018 end at 0x034, so the tables meet
    // without overlap and stop just below SharedConfig.
    NoteAllocation(SmallTiming.Build(bus, BASE + 0x008, SMALL_WINDOWS, REGISTER_READ_WRITE));
    NoteAllocation(LargeTiming.Build(bus, BASE + 0x018, LARGE_WINDOWS, REGISTER_READ_WRITE));
}

RESULT CHostPortRegisters550x::WindowWrite(ULONG address, ULONG value) {
    if (!m_bus || m_status != RES_OK) return RES_NOT_INITIALIZED;
    return m_bus->Write(&address, sizeof address, &value, sizeof value, 0);
}

RESULT CHostPortRegisters550x::WindowRead(ULONG address, ULONG* value) {
    if (!m_bus || m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!value) return RES_INVALID_ARG;
    return m_bus->Read(&address, sizeof address, value, sizeof *value, 0);
}
