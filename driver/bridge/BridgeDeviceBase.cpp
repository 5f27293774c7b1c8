#include "driver/bridge/BridgeDeviceBase.h"

#include "driver/frame/buses/MmioBus.h"

CBridgeDeviceBase::CBridgeDeviceBase(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                     CPciConfigBus* configBus)
    : m_os(os), m_registerBus(registerBus), m_configBus(configBus) {
    if (identity) m_identity = *identity;
}

CBridgeDeviceBase::~CBridgeDeviceBase() {
    delete m_registerBus;
    m_registerBus = nullptr;
}

RESULT CBridgeDeviceBase::AddInterface(ULONG id, ULONG instance, PVOID object, bool counted) {
    if (!object) return RES_INVALID_ARG;
    if (m_interfaceCount >= MAX_INTERFACES) return RES_NO_MEMORY;
    m_interfaces[m_interfaceCount++] = {id, instance, object, counted};
    return RES_OK;
}

RESULT CBridgeDeviceBase::GetRegisterBus(CBusInterface** bus) {
    if (!bus || !m_registerBus) return RES_NOT_INITIALIZED;
    *bus = m_registerBus;
    return RES_OK;
}

RESULT CBridgeDeviceBase::AttachBoardConfig(CBoardConfig*) {
    return m_status != RES_OK ? (RESULT)RES_NOT_INITIALIZED : RES_OK;
}

RESULT CBridgeDeviceBase::Shutdown() {
    return m_status != RES_OK ? (RESULT)RES_NOT_INITIALIZED : RES_OK;
}

RESULT CBridgeDeviceBase::GetPowerState(ULONG* state) {
    if (!state) return RES_INVALID_ARG;
    if (m_status != RES_OK) return m_status;
    *state = m_powerState;
    return RES_OK;
}

RESULT CBridgeDeviceBase::HasInterface(ULONG id, ULONG* count) {
    if (!count) return RES_INVALID_ARG;
    if (m_status != RES_OK) return m_status;
    ULONG n = 0;
    for (ULONG i = 0; i < m_interfaceCount; ++i) {
        if (m_interfaces[i].id == id && m_interfaces[i].counted) ++n;
    }
    *count = n;
    return RES_OK;
}

RESULT CBridgeDeviceBase::GetInterface(ULONG id, ULONG instance, PVOID* object) {
    if (!object) return RES_INVALID_ARG;
    if (m_status != RES_OK) return m_status;
    for (ULONG i = 0; i < m_interfaceCount; ++i) {
        if (m_interfaces[i].id == id && m_interfaces[i].instance == instance) {
            *object = m_interfaces[i].object;
            return RES_OK;
        }
    }
    return RES_NOT_SUPPORTED;
}

RESULT CBridgeDeviceBase::SetInterface(ULONG, ULONG, PVOID object) {
    if (m_status != RES_OK) return m_status;
    if (!object) return RES_INVALID_ARG;
    return RES_NOT_SUPPORTED;
}

void CBridgeDeviceBase::MarkSurpriseRemoved() {
    WriteUCharRelease(&m_removed, 1);
}

UCHAR CBridgeDeviceBase::IsSurpriseRemoved() {
    return ReadUCharAcquire(&m_removed);
}

RESULT CBridgeDeviceBase::GetStatus() {
    return m_status;
}
