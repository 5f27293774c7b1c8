// Helpers shared by the component creators.
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/card/DeviceCreators.h"
#include "driver/card/DeviceObject.h"
#include "driver/bridge/BridgeHal.h"
#include "driver/frame/os/OsServices.h"

// Passes its arguments on in another order: here the output comes second, in
// ComponentRegistry_Create it comes last.
RESULT CreateComponentRegistryOps(UCHAR pathIndex, ComponentRegistryOps** out,
                                  CRegistrySettings* registry) {
    return ComponentRegistry_Create(pathIndex, registry, out);
}

namespace device_creators {

// The configuration object can exist with a failed Status when the board could not be read, so
// testing the pointer alone is not enough.
bool ConfigReady(const CDeviceObject& device) {
    return device.boardConfig && device.boardConfig->Status == RES_OK;
}

// The pointer starts as null and the result of Get is not looked at, so an id that Get does not
// fill in comes back as null.
ComponentDirectoryEntry* EntryOf(CDeviceObject& device, ULONG id) {
    ComponentDirectoryEntry* entry = nullptr;
    device.directory.Get(id, &entry);
    return entry;
}

// Null stands for no entry, an entry that belongs to no path, or a path index without a record.
// The marker is tested first so that it is never used as an index.
PathRecord* PathOf(CDeviceObject& device, const ComponentDirectoryEntry* entry) {
    if (!entry || entry->Header.PathIndex == COMPONENT_PATH_NONE) return nullptr;
    return device.paths.Get(entry->Header.PathIndex);
}

ComponentDirectoryEntry* ParentOf(CDeviceObject& device, const ComponentDirectoryEntry* entry) {
    return entry ? EntryOf(device, entry->Header.ParentId) : nullptr;
}

CDeviceInterface* DeviceOf(const ComponentDirectoryEntry* entry) {
    // Every directory object is the bridge or a component node, both device
    // interfaces.
    return entry && entry->Object ? static_cast<CDeviceInterface*>(entry->Object) : nullptr;
}

// The bridge's HAL table and a decoder chip's table share slots 5 and 6 (open
// and close a bus); the entry's type says which table it is.
RESULT OpenBusThroughTable(const ComponentDirectoryEntry* parent, ULONG busIndex,
                           const UCHAR* configuration, ULONG configurationSize,
                           HalBusFunctionTable** bus, DecoderChipOps* gateProvider) {
    // A missing output is refused before anything is stored through it; from then on the output is
    // null unless an open call fills it.
    if (!bus) return RES_NULL_ARG;
    *bus = nullptr;
    if (!parent || !parent->Table) return RES_DEVICE_REMOVED;
    // Has to come before either cast: Table carries no type of its own, and the wrong cast would
    // call through a table of another layout.
    if (parent->Header.TypeMask & COMPONENT_DECODER_CHIP) {
        DecoderChipOps* chip = static_cast<DecoderChipOps*>(parent->Table);
        if (!chip->OpenSubBus) return RES_NOT_SUPPORTED;
        return chip->OpenSubBus(chip, busIndex, configuration, configurationSize, bus,
                                gateProvider);
    }
    HalFunctionTable* hal = static_cast<HalFunctionTable*>(parent->Table);
    if (!hal->OpenBus) return RES_NOT_SUPPORTED;
    return hal->OpenBus(hal, busIndex, configuration, configurationSize, bus, gateProvider);
}

// Must be given the same parent entry as the open, since the parent's type picks the table that
// closes the bus. A null bus is ignored, so cleanup code may call it without checking.
void CloseBusThroughTable(const ComponentDirectoryEntry* parent, HalBusFunctionTable* bus) {
    if (!bus) return;
    if (parent && parent->Table && (parent->Header.TypeMask & COMPONENT_DECODER_CHIP)) {
        DecoderChipOps* chip = static_cast<DecoderChipOps*>(parent->Table);
        if (chip->CloseSubBus) chip->CloseSubBus(chip, bus);
        // Returns even when the chip has no close slot; falling through would treat the chip's
        // table as a HAL table.
        return;
    }
    Hal_CloseBus(parent ? static_cast<HalFunctionTable*>(parent->Table) : nullptr, bus);
}

// Opens through the parent's device interface instead of its table, with the record's own bus
// index and body. The output pointer is written at once and must not be null.
RESULT OpenBusThroughObject(const ComponentDirectoryEntry* parent, const ComponentRecord& record,
                            CBusInterface** bus) {
    *bus = nullptr;
    CDeviceInterface* device = DeviceOf(parent);
    if (!device) return RES_DEVICE_REMOVED;
    RESULT result = device->OpenBus(record.BusIndex, record.Body, record.BodyLength, bus, nullptr);
    // Clears the output again, so after a failure the caller never holds a pointer that the open
    // call may have stored.
    if (result != RES_OK) {
        *bus = nullptr;
        return result;
    }
    // An open that reports success without a bus counts as out of memory, so RES_OK guarantees a
    // usable pointer.
    return *bus ? RES_OK : RES_NO_MEMORY;
}

RESULT SettingsOfId(CDeviceObject& device, UCHAR id, ULONG kind,
                    const ComponentSettingsRecord** out) {
    *out = nullptr;
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    return device.boardConfig->GetSettingsRecord(id, kind, out);
}

// The common start of a creator that works on a path. The settings block is looked up before the
// path, so a missing block decides the result even if the path is missing too. On failure the
// scope may be partly filled and should not be used.
RESULT BeginPathCreator(CDeviceObject& device, UCHAR id, ULONG kind, PathCreatorScope* scope) {
    *scope = {};
    RESULT result = SettingsOfId(device, id, kind, &scope->settings);
    if (result != RES_OK) return result;
    scope->entry = EntryOf(device, id);
    scope->path = PathOf(device, scope->entry);
    return scope->path ? RES_OK : (RESULT)RES_DEVICE_REMOVED;
}

// Searches by path instead of by component id and returns the first match in board order; further
// blocks of that kind on the path are not seen.
RESULT SettingsOfPath(CDeviceObject& device, ULONG path, ULONG kind,
                      const ComponentSettingsRecord** out) {
    *out = nullptr;
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    const ComponentSettingsRecord* records = device.boardConfig->SettingsRecords();
    for (ULONG i = 0; i < device.boardConfig->SettingsCount(); ++i) {
        if (records[i].Kind == kind && records[i].Record.PathIndex == path) {
            *out = &records[i];
            return RES_OK;
        }
    }
    return RES_NOT_FOUND;
}

// A missing header and an index past its end both read as 0, which the caller cannot tell from a
// stored 0. With header bytes {0, 0x21, 0}, n = 1 gives 0x21.
UCHAR HeaderByte(const ComponentSettingsRecord* settings, ULONG n) {
    if (!settings || !settings->Header || n >= sizeof(settings->Header->Bytes)) return 0;
    return settings->Header->Bytes[n];
}

RESULT RecordOf(CDeviceObject& device, UCHAR id, ComponentRecord* out) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    return device.boardConfig->GetComponent(id, out);
}

CComponentNode* NewNode(CBusInterface* bus, ULONG type, UCHAR id, ULONG subType,
                        DecoderChipOps* sourceTable) {
    return new CComponentNode(bus, type, id, subType, sourceTable);
}

void DrivePin(PathRecord* path, ULONG pin, ULONG level) {
    if (!path || !path->gpio) return;
    // The remainder keeps the shift below 32, as a wider shift of a 32-bit value is undefined. Pin
    // 5 gives the mask 0x20.
    ULONG mask = 1u << (pin % 32);
    path->gpio->WriteDirection(mask, ~mask, 0);
    path->gpio->SetPin(pin, level);
}

// Drives the pin to firstLevel, holds it for 10 ms, switches to the opposite level and waits
// another 10 ms. The pin stays at that second level: firstLevel 0 leaves it at 1. The call blocks
// for both waits.
void PulsePin(CDeviceObject& device, PathRecord* path, ULONG pin, ULONG firstLevel) {
    if (!path || !path->gpio || !device.osServices) return;
    COsDelay* delay = device.osServices->CreateDelay();
    // The delay object is obtained before the pin is touched, so a failure here cannot leave the
    // pin stuck at its first level.
    if (!delay) return;
    DrivePin(path, pin, firstLevel);
    delay->SleepMs(10);
    path->gpio->SetPin(pin, firstLevel ? 0 : 1);
    delay->SleepMs(10);
    delete delay;
}

} // namespace device_creators
