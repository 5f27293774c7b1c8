// TEMPORARY: minimal stand-ins for the capture-path and component operations
// of the device object, so that the card starts and stops end to end until
// the real ones (path records, component creators, tear-down, settings)
// replace this file.
#include "driver/frame/DeviceObject.h"

#include "driver/frame/BoardConfig.h"
#include "driver/frame/OsServices.h"
#include "driver/frame/PathManager.h"

// Sizes the path table from the highest path index among the board records, plus one: records on
// paths 0 and 2 give three paths. Without a ready configuration one path is still made.
RESULT CDeviceObject::CreatePathRecords() {
    ULONG count = 1;
    if (boardConfig && boardConfig->Status == RES_OK) {
        for (ULONG i = 0; i < boardConfig->RecordCount(); ++i) {
            const ULONG path = boardConfig->Records()[i].PathIndex;
            if (path != COMPONENT_PATH_NONE && path + 1 > count) count = path + 1;
        }
    }
    pathCount = count;
    // Starting at the present count adds just the missing records, so a repeated call makes no
    // duplicates.
    for (ULONG index = paths.Count(); index < count; ++index) paths.Append(index);
    return RES_OK;
}

RESULT CDeviceObject::CreateComponents() {
    const bool ready = boardConfig && boardConfig->Status == RES_OK;
    // Entries already in the directory are counted ahead of the board records: 1 entry and 5
    // records give 6, and the loop below runs over ids 0 to 5.
    lastComponentIndex = directory.Count() + (ready ? boardConfig->RecordCount() : 0);
    settingsRecordCount = ready ? boardConfig->SettingsCount() : 0;
    directory.Reserve(lastComponentIndex + 1);
    for (ULONG id = 0; id < lastComponentIndex; ++id) CreateComponent((UCHAR)id);
    // The manager receives the record array and count as they stand now, so CreatePathRecords has
    // to run first.
    pathManager = new CPathManager(powerSaveMode, osServices, bridge, irPort, paths.Records(), paths.Count(),
                                   identity.DeviceId);
    return RES_OK;
}

RESULT CDeviceObject::CreateComponent(UCHAR id) {
    UNREFERENCED_PARAMETER(id);
    return RES_OK;
}

void CDeviceObject::DestroyComponents() {
    // The manager was given the path records, so it is shut down and deleted before they are
    // cleared.
    if (pathManager) {
        pathManager->Shutdown();
        delete pathManager;
        pathManager = nullptr;
    }
    paths.Clear();
    directory.Clear();
}

// On failure the output is left untouched.
RESULT CDeviceObject::GetComponent(UCHAR id, CPoolObject** object) {
    ComponentDirectoryEntry* entry = nullptr;
    if (!object) return RES_INVALID_ARG;
    if (id >= (directory.Count() & 0xFF) || directory.Get(id, &entry) != RES_OK) return RES_TOO_LONG;
    *object = entry->Object;
    return RES_OK;
}

RESULT CDeviceObject::GetComponentHeader(UCHAR id, ComponentRecordHeader* header) {
    ComponentDirectoryEntry* entry = nullptr;
    if (!header || id >= (directory.Count() & 0xFF) || directory.Get(id, &entry) != RES_OK) return RES_INVALID_ARG;
    *header = entry->Header;
    return RES_OK;
}

RESULT CDeviceObject::ApplyCountrySetting() { return RES_NOT_INITIALIZED; }

void CDeviceObject::FixReceiverServiceAccount() {}
