// The bridge factory: picks the device object from the card's PCI identity.
//
// Vendor 0x1C97 with device 0x5631 builds a CBridge5631Device, devices
// 0x5500..0x5502 a CBridge550xDevice; anything else, a failed allocation, or
// an object whose status is not 0 after construction gives null (the object
// is deleted). From the call on, the bridge owns the register bus when one is
// returned; with null the caller still owns it.
//
// The infrared factory builds the infrared transceiver of a bridge that
// carries one (the 5631); without it such a bridge has no transceiver and
// publishes no infrared hardware.
#pragma once

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/BridgeInfrared.h"

class CBridgeDeviceBase;

class CMmioBus;
class COsServicesBase;
class CPciConfigBus;

CBridgeDevice* CreateBridgeDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                  CPciConfigBus* configBus, InfraredFactory infrared = nullptr);

// The model-specific constructors the factory calls: each allocates and
// constructs its device object (null when the allocation fails) and lives
// beside its model's device object.
CBridgeDeviceBase* NewBridge5631Device(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                   CPciConfigBus* configBus, InfraredFactory infrared);
CBridgeDeviceBase* NewBridge550xDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                   CPciConfigBus* configBus);
