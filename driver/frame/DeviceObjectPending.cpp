// Stand-in for the device object's construction until that work is merged;
// the merge replaces this file with DeviceObject.cpp.
#include "driver/frame/DeviceObject.h"

#include "driver/frame/OsServices.h"
#include "driver/frame/PoolMemory.h"

CDeviceObject* DeviceTable[MAX_DEVICES];
ULONG OsVersion6OrLater;

CDeviceObject::CDeviceObject() {
    for (ULONG slot = 0; slot < MAX_DEVICES; ++slot) {
        if (DeviceTable[slot]) continue;
        DeviceTable[slot] = this;
        tableSlot = slot;
        status = RES_OK;
        return;
    }
}

CDeviceObject::~CDeviceObject() {
    for (ULONG slot = 0; slot < MAX_DEVICES; ++slot) {
        if (DeviceTable[slot] == this) DeviceTable[slot] = nullptr;
    }
    status = RES_NOT_INITIALIZED;
    FreeMemory(irDecoders.items);
    irDecoders = {};
}

PathRecord* CDeviceObject::GetPath(ULONG index) { return paths.Get(index); }

COsServicesBase* CDeviceObject::GetOsServices() { return osServices; }
