/*
 * The search first makes the front end's own service objects, then follows the path's tuner record
 * to the tuner node for its bus and to the parent bridge for GPIO, input router and clock. Each
 * result goes into the caller's record at once, so the release routine can clean up after a search
 * that stopped at any step. The record must go through the search before it is released.
 */
#include "driver/frontends/FrontEndParts.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/registry/Registry.h"

CDeviceInterface* FrontEnd_DeviceOf(CComponentDirectory* directory, ULONG id) {
    ComponentDirectoryEntry* entry = nullptr;
    // The id is checked against the count before the lookup, and an entry without an object counts
    // as missing.
    if (!directory || id >= directory->Count() || directory->Get(id, &entry) != RES_OK || !entry ||
        !entry->Object)
        return nullptr;
    return static_cast<CDeviceInterface*>(entry->Object);
}

void FrontEnd_OptionsFromRecord(const ComponentRecord& record, FrontEndConfig* config) {
    config->OptionCount = 0;
    config->Options = nullptr;
    const UCHAR* block = record.Settings;
    const ULONG length = record.SettingsLength;
    // The two header bytes, kind and data length, must exist before they are read.
    if (!block || length < 2) return;
    if (block[0] != FRONT_END_OPTION_BLOCK_KIND || block[1] == 0) return;
    // Never hand out option bytes beyond the block.
    if ((ULONG)block[1] > length - 2) return;
    config->OptionCount = block[1];
    // This points into the record's settings block and is not a copy, so the block must outlive
    // the configuration.
    config->Options = block + 2;
}

RESULT FrontEnd_FindParts(ULONG pathIndex, CBoardConfig* boardConfig,
                          CComponentDirectory* directory, COsServicesBase* osServices,
                          FrontEndParts* parts) {
    if (!parts) return RES_NULL_ARG;
    // Cleared before the other arguments are checked, so that releasing the record after an early
    // failure deletes only null pointers.
    RtlZeroMemory(parts, sizeof(*parts));
    if (!boardConfig || !directory || !osServices) return RES_NULL_ARG;

    parts->Registry = osServices->CreateRegistry(nullptr);
    parts->AddressMux = new CI2cAddressMux();
    parts->Delay = osServices->CreateDelay();
    // All three are attempted before the test; those that were made stay in the record for the
    // release.
    if (!parts->Registry || !parts->AddressMux || !parts->Delay) return RES_NO_MEMORY;

    if (boardConfig->FindComponent(pathIndex, COMPONENT_TUNER, &parts->TunerRecord, 0) != RES_OK)
        return RES_NOT_FOUND;
    const ComponentRecord& record = parts->TunerRecord;
    parts->TunerConfig.FrontEndType = 0;
    // The first body byte is the tuner address; an empty or absent body gives address 0.
    parts->TunerConfig.TunerAddress = record.BodyLength && record.Body ? record.Body[0] : 0;
    FrontEnd_OptionsFromRecord(record, &parts->TunerConfig);

    CDeviceInterface* node = FrontEnd_DeviceOf(directory, record.ComponentId);
    if (!node || node->GetRegisterBus(&parts->TunerBus) != RES_OK || !parts->TunerBus)
        return RES_NOT_FOUND;
    // The tuner's bus is registered under its address before the bridge is looked up, so a missing
    // bridge still leaves the mux filled.
    parts->AddressMux->AddDevice(parts->TunerConfig.TunerAddress, parts->TunerBus);

    CDeviceInterface* bridge = FrontEnd_DeviceOf(directory, record.ParentId);
    if (!bridge) return RES_NOT_FOUND;
    PVOID object = nullptr;
    // The GPIO is asked for by interface id first and through GetGpio otherwise. If both fail,
    // Gpio stays null and the search still succeeds, so the caller must check it.
    if (bridge->GetInterface(INTERFACE_ID_GPIO, 0, &object) == RES_OK && object) {
        parts->Gpio = static_cast<CGpio*>(object);
    } else {
        CGpio* gpio = nullptr;
        if (bridge->GetGpio(&gpio) == RES_OK) parts->Gpio = gpio;
    }
    // Cleared so that the GPIO pointer cannot be carried over into the next query.
    object = nullptr;
    if (bridge->GetInterface(INTERFACE_ID_INPUT_ROUTER, 0, &object) == RES_OK)
        parts->InputRouter = object;
    object = nullptr;
    if (bridge->GetInterface(INTERFACE_ID_CLOCK, 0, &object) == RES_OK)
        parts->ClockInterface = object;
    return RES_OK;
}

void FrontEnd_ReleaseParts(FrontEndParts* parts) {
    if (!parts) return;
    delete parts->AddressMux;
    delete parts->Delay;
    delete parts->Registry;
    // Clearing drops the borrowed pointers without deleting them and makes a second release
    // harmless. The record itself stays the caller's.
    RtlZeroMemory(parts, sizeof(*parts));
}
