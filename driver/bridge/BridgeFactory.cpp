#include "driver/bridge/BridgeFactory.h"

#include "driver/bridge/BridgeDeviceBase.h"

CBridgeDevice* CreateBridgeDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                  CPciConfigBus* configBus, InfraredFactory infrared) {
    if (!identity || identity->VendorId != BRIDGE_VENDOR_ID) return nullptr;
    CBridgeDeviceBase* bridge = nullptr;
    if (identity->DeviceId >= 0x5500 && identity->DeviceId <= 0x5502) {
        bridge = NewBridge550xDevice(identity, os, registerBus, configBus);
    } else if (identity->DeviceId == 0x5631) {
        bridge = NewBridge5631Device(identity, os, registerBus, configBus, infrared);
    }
    if (bridge && bridge->GetStatus() != RES_OK) {
        // A bridge that did not come up is never handed out. The caller keeps
        // the register bus in that case, so the bridge must not delete it.
        bridge->DisownRegisterBus();
        delete bridge;
        bridge = nullptr;
    }
    return bridge;
}
