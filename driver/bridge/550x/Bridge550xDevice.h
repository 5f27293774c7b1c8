// The device object of the 550x bridge family, as far as it exists yet: it
// identifies itself and offers itself as INTERFACE_ID_DEVICE and
// INTERFACE_ID_BRIDGE. Its register files, interrupt controller, GPIO,
// buses and ports are added by the full device object; until then those
// operations answer 17 (not built for this purpose) or 19.
#pragma once

#include "driver/bridge/BridgeDeviceBase.h"

class CBridge550xDevice : public CBridgeDeviceBase {
public:
    CBridge550xDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                      CPciConfigBus* configBus);
    ~CBridge550xDevice() override = default;

    RESULT OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG configurationSize, CBusInterface** bus,
                   DecoderChipOps* gateProvider) override;
    RESULT GetGpio(CGpio** gpio) override;
    RESULT ReleaseGpio(CGpio* gpio) override;
    RESULT SetPowerState(ULONG state, ULONG wakeMode) override;
    RESULT ApplyBoardSettings(const UCHAR* payload, ULONG size) override;
    RESULT GetInterruptController(CInterruptController** controller) override;
    RESULT OpenPort(ULONG portIndex, CPortStream** stream) override;
    RESULT ClosePort(CPortStream* stream) override;
    RESULT OnHdmiReceiverCreated() override;

    UCHAR HdmiReceiverPresent() const { return m_hdmiReceiver; }

private:
    UCHAR m_hdmiReceiver = 0;
};
