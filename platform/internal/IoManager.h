// Private side of the I/O manager: what the platform keeps per device object.
#pragma once

#include "platform/nt.h"

#include <string>

namespace ocq::platform {
class PciPdo; // bus data of a physical device object made by the PCI bus stand-in
}

struct _DEVOBJ_EXTENSION {
    PDEVICE_OBJECT DeviceObject;
    PDEVICE_OBJECT AttachedTo; // the device this one is attached on top of
    std::u16string name;
    ocq::platform::PciPdo* pciPdo; // set for physical device objects of the PCI bus
    POWER_STATE devicePowerState;
};

namespace ocq::platform {

// The physical device object at the bottom of the stack DeviceObject is in.
PDEVICE_OBJECT IoBottomOfStack(PDEVICE_OBJECT DeviceObject);
// Number of device objects that exist (tests check that removal left none).
size_t IoDeviceObjectCount();

} // namespace ocq::platform
