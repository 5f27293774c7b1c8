// One 32-bit register with a shadow value.
#include "driver/frame/buses/Register.h"
#include "driver/frame/buses/BusInterface.h"

// Without a bus the status stays at RES_NOT_INITIALIZED, so Read and Write return before they
// touch the null pointer.
CRegister::CRegister(CBusInterface* bus, ULONG address, ULONG access)
    : m_bus(bus), m_address(address), m_access(access), m_shadow(0),
      m_status(bus ? RES_OK : RES_NOT_INITIALIZED) {}

CRegister::~CRegister() {
    m_status = RES_NOT_INITIALIZED;
    m_bus = nullptr;
    m_address = 0;
    m_access = 0;
    m_shadow = 0;
}

ULONG CRegister::Read() {
    if (m_status != RES_OK) return 0;
    // A write-only register answers with the last value written, or 0 before the first write.
    if (m_access == REGISTER_WRITE_ONLY) return m_shadow;
    ULONG value;
    // The bus fills a local, so a failed read leaves the old shadow in place.
    if (m_bus->Read(&m_address, sizeof(m_address), &value, sizeof(value), 0) != RES_OK) return 0;
    m_shadow = value;
    return value;
}

ULONG CRegister::Write(ULONG value) {
    if (m_status != RES_OK || m_access == REGISTER_READ_ONLY) return value;
    // The shadow is set before the bus call, which sends from it; it keeps the new value even if
    // that write fails.
    m_shadow = value;
    return m_bus->Write(&m_address, sizeof(m_address), &m_shadow, sizeof(m_shadow), 0);
}
