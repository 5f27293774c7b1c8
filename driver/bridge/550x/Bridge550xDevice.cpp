#include "driver/bridge/550x/Bridge550xDevice.h"

#include "driver/bridge/BridgeFactory.h"

CBridgeDeviceBase* NewBridge550xDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                       CPciConfigBus* configBus) {
    return new CBridge550xDevice(identity, os, registerBus, configBus);
}

CBridge550xDevice::CBridge550xDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                     CPciConfigBus* configBus)
    : CBridgeDeviceBase(identity, os, registerBus, configBus) {
    if (!identity || !os || !registerBus) return;
    if (AddInterface(INTERFACE_ID_DEVICE, 0, static_cast<CBridgeDevice*>(this)) == RES_OK &&
        AddInterface(INTERFACE_ID_BRIDGE, 0, static_cast<CBridgeDevice*>(this)) == RES_OK)
        m_status = RES_OK;
}

RESULT CBridge550xDevice::OpenBus(ULONG, const UCHAR* configuration, ULONG configurationSize, CBusInterface** bus,
                                  DecoderChipOps*) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!configuration || !bus || configurationSize == 0) return RES_INVALID_ARG;
    *bus = nullptr;
    return RES_NOT_SUPPORTED;
}

RESULT CBridge550xDevice::GetGpio(CGpio** gpio) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    return gpio ? (RESULT)RES_NOT_INITIALIZED : (RESULT)RES_INVALID_ARG;
}

RESULT CBridge550xDevice::ReleaseGpio(CGpio* gpio) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    return gpio ? RES_OK : (RESULT)RES_INVALID_ARG;
}

RESULT CBridge550xDevice::SetPowerState(ULONG state, ULONG) {
    if (state > 3) return RES_NOT_SUPPORTED;
    m_powerState = state;
    return RES_OK;
}

RESULT CBridge550xDevice::ApplyBoardSettings(const UCHAR* payload, ULONG) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    return payload ? RES_OK : (RESULT)RES_INVALID_ARG;
}

RESULT CBridge550xDevice::GetInterruptController(CInterruptController** controller) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    return controller ? (RESULT)RES_NOT_INITIALIZED : (RESULT)RES_INVALID_ARG;
}

RESULT CBridge550xDevice::OpenPort(ULONG portIndex, CPortStream** stream) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!stream || portIndex >= 12) return RES_INVALID_ARG;
    return RES_NOT_INITIALIZED;
}

RESULT CBridge550xDevice::ClosePort(CPortStream* stream) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    return stream ? (RESULT)RES_NOT_FOUND : (RESULT)RES_INVALID_ARG;
}

RESULT CBridge550xDevice::OnHdmiReceiverCreated() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    m_hdmiReceiver = 1;
    return RES_OK;
}
