/*
 * Passes each bus operation to the register window bus with its arguments and result unchanged,
 * once the status check has succeeded.
 */
#include "driver/bridge/5631/BusProxy.h"

#include "driver/frame/buses/MmioBus.h"

// The status doubles as the null check: a null bus leaves RES_NOT_INITIALIZED, and the operations
// return that before they would use m_bus.
CBusProxy::CBusProxy(CMmioBus* bus) : m_status(bus ? RES_OK : RES_NOT_INITIALIZED), m_bus(bus) {}

// Only the status changes here; the bus stays with its owner.
CBusProxy::~CBusProxy() { m_status = RES_NOT_INITIALIZED; }

RESULT CBusProxy::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength, ULONG flags) {
    if (m_status != RES_OK) return m_status;
    return m_bus->Write(subAddress, subAddressLength, data, dataLength, flags);
}

RESULT CBusProxy::Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength, ULONG flags) {
    if (m_status != RES_OK) return m_status;
    return m_bus->Read(subAddress, subAddressLength, data, dataLength, flags);
}

RESULT CBusProxy::SetPowerState(ULONG event) {
    if (m_status != RES_OK) return m_status;
    return m_bus->SetPowerState(event);
}

RESULT CBusProxy::SetBusLock(CBusGate* gate) {
    if (m_status != RES_OK) return m_status;
    return m_bus->SetBusLock(gate);
}

RESULT CBusProxy::ReleaseBusLock() {
    if (m_status != RES_OK) return m_status;
    return m_bus->ReleaseBusLock();
}
