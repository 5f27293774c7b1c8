// The device object's construction, destruction and the driver-wide table of
// device objects.
#include "driver/card/DeviceObject.h"

#include "driver/frame/os/OsServices.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/registry/Registry.h"

CDeviceObject* DeviceTable[MAX_DEVICES];
ULONG OsVersion6OrLater;

CDeviceObject::CDeviceObject() {
    // The field initialisers give the initial values (status 17, EEPROM
    // address 0xA0, latched shared interrupt, strap word all ones, analog
    // capture enabled). The table is zero from load and cleared by unload.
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
    FreeMemory(factoryCopies.items);
    factoryCopies = {};
    // The path records and the directory free their storage with their
    // own destructors.
}

PathRecord* CDeviceObject::GetPath(ULONG index) { return paths.Get(index); }

COsServicesBase* CDeviceObject::GetOsServices() { return osServices; }

CRegistrySettings* CDeviceObject::GetRegistry() { return registry; }

// Clears the driver-wide device table (the unload path).
void DeviceTable_Reset() {
    for (ULONG slot = 0; slot < MAX_DEVICES; ++slot) DeviceTable[slot] = nullptr;
    OsVersion6OrLater = 0;
}
