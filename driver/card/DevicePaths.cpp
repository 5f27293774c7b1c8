// Path records, the component build-up in the fixed type-bit order, the
// front ends of the directory pass, the path manager, and the directory
// look-ups.
#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/card/DeviceCreators.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/os/OsServices.h"
#include "driver/paths/PathManager.h"
#include "driver/frontends/FrontEnd.h"

using namespace device_creators;

namespace {

// Component ids are one byte: the build-up never goes beyond id 255.
constexpr ULONG MAX_COMPONENT_IDS = 256;

// One creation step: it works on the directory entry of the given id, and its result feeds into
// the record's CreateResult.
typedef RESULT (*ComponentCreator)(CDeviceObject& device, UCHAR id);

// Ties one type bit to its creator; the position in kCreatorOrder, not the bit's value, decides
// when it runs.
struct CreatorStep {
    ULONG type;
    ComponentCreator create;
};

// Gives an unsupported type bit a step of its own, so that a record carrying it ends with an error
// instead of the bit being passed over silently.
RESULT RefuseUnsupported(CDeviceObject&, UCHAR) { return RES_NOT_SUPPORTED; }

// The fixed order in which a record's type bits are created: the decoder
// chip before what hangs on it, the HDMI receiver before the event source
// (which picks the interrupt unit or the HDMI source by what the path has).
const CreatorStep kCreatorOrder[] = {
    {COMPONENT_DECODER_CHIP, CreateDecoderChip},
    {COMPONENT_BRIDGE_PATH, CreateBridgePath},
    {COMPONENT_VIDEO_DECODER, CreateVideoDecoder},
    {COMPONENT_AUDIO_DECODER, CreateAudioDecoder},
    {COMPONENT_HDMI_RECEIVER, CreateHdmiReceiver},
    {COMPONENT_EVENT_SOURCE, CreateEventSource},
    {COMPONENT_CROSSBAR, CreateCrossbar},
    {COMPONENT_TUNER, CreateTuner},
    {COMPONENT_ANALOG_DEMOD, CreateAnalogDemod},
    {COMPONENT_DIGITAL_DEMOD, CreateDigitalDemod},
    {COMPONENT_TYPE_0200, CreatePinInterrupt},
    {COMPONENT_ENCODER, CreateEncoder},
    {COMPONENT_IR, CreateInfrared},
    {COMPONENT_EEPROM, CreateEepromNode},
    {COMPONENT_TYPE_2000, CreateSourceMode},
    {COMPONENT_CI, CreateCommonInterface},
    {COMPONENT_UNSUPPORTED, RefuseUnsupported},
    {COMPONENT_BRIDGE, ApplyBridgeSettings},
    {COMPONENT_NODE_40000000, CreateBusNode},
};

// Copies the header fields one by one. CreateComponent clears TypeMask straight afterwards, so the
// record's mask does not stay in the entry.
void CopyHeader(const ComponentRecord& record, ComponentRecordHeader* header) {
    header->HeaderSize = record.HeaderSize;
    header->ComponentId = record.ComponentId;
    header->ParentId = record.ParentId;
    header->BusIndex = record.BusIndex;
    header->TypeMask = record.TypeMask;
    header->SubType = record.SubType;
    header->PathIndex = record.PathIndex;
    header->Spare = record.Spare;
    header->BodyLength = record.BodyLength;
    header->SettingsLength = record.SettingsLength;
}

} // namespace

// Makes one record for each index up to the highest path any component names, and at least one
// without a usable configuration. Components on paths 0 and 2 give three records, since path 1
// must exist for the indexes to match.
RESULT CDeviceObject::CreatePathRecords() {
    ULONG count = 1;
    if (ConfigReady(*this)) {
        const ComponentRecord* records = boardConfig->Records();
        for (ULONG i = 0; i < boardConfig->RecordCount(); ++i) {
            ULONG path = records[i].PathIndex;
            if (path != COMPONENT_PATH_NONE && path + 1 > count) count = path + 1;
        }
    }
    pathCount = count;
    // Starting at the present count lets a repeated call add only what is missing. If an append
    // fails, pathCount stays above the number of records, so a path look-up has to be checked for
    // null.
    for (ULONG index = paths.Count(); index < count; ++index) {
        PathRecord* record = paths.Append(index);
        if (!record) break;
        CGpio* gpio = nullptr;
        if (bridge && bridge->GetGpio(&gpio) == RES_OK && gpio) {
            record->gpio = gpio;
            record->componentMask = COMPONENT_BRIDGE_PATH;
        }
    }
    return RES_OK;
}

// Runs after CreatePathRecords, because components are checked against pathCount and add their
// type bits to the path records.
RESULT CDeviceObject::CreateComponents() {
    bool ready = ConfigReady(*this);
    // The entries already present count too: one entry and six records give 7, so ids 0 to 6 are
    // tried.
    lastComponentIndex = directory.Count() + (ready ? boardConfig->RecordCount() : 0);
    settingsRecordCount = ready ? boardConfig->SettingsCount() : 0;
    directory.Reserve(lastComponentIndex + 1);

    // Without this cap the cast to UCHAR would wrap, and id 256 would run component 0's creators
    // again.
    ULONG idCount = lastComponentIndex < MAX_COMPONENT_IDS ? lastComponentIndex : MAX_COMPONENT_IDS;
    // Ids rise, so a parent has to have a lower id or already hold an object. A failure stays in
    // the entry's CreateResult and does not stop the other components.
    for (ULONG id = 0; id < idCount; ++id) CreateComponent((UCHAR)id);

    // Front ends made from their type code (5631 cards): the path's first
    // tuner entry gives the type.
    for (ULONG p = 0; p < paths.Count(); ++p) {
        PathRecord* path = paths.Get(p);
        // A path that already has a front end keeps it.
        if (path->frontEnd || !(path->componentMask & COMPONENT_TUNER)) continue;
        for (ULONG id = 0; id < idCount; ++id) {
            ComponentDirectoryEntry* entry = EntryOf(*this, id);
            if (!entry || !(entry->Header.TypeMask & COMPONENT_TUNER) ||
                entry->Header.PathIndex != path->pathIndex)
                continue;
            path->frontEnd = frontEndFactory.CreateFromFrontEndType(
                entry->Header.SubType, path->pathIndex, boardConfig, &directory, osServices);
            if (path->frontEnd) path->tunerStandards = path->frontEnd->GetSupportedStandards();
            // Only the first matching tuner is tried, even when no front end came of it.
            break;
        }
    }

    // Made after the front ends and only once; a later call keeps the existing manager.
    if (!pathManager)
        pathManager = new CPathManager(powerSaveMode, osServices, bridge, irPort, paths.Records(),
                                       paths.Count(), identity.DeviceId);
    return RES_OK;
}

// RES_OK can also mean that nothing was made: no configuration, no record for the id, or a path
// beyond pathCount.
RESULT CDeviceObject::CreateComponent(UCHAR id) {
    if (!ConfigReady(*this)) return RES_OK;
    ComponentRecord record;
    if (boardConfig->GetComponent(id, &record) != RES_OK) return RES_OK;
    if (record.PathIndex != COMPONENT_PATH_NONE && record.PathIndex >= pathCount) return RES_OK;
    ComponentDirectoryEntry* entry = EntryOf(*this, id);
    if (!entry) return RES_TOO_LONG;

    // An entry that already holds an object skips the parent check and keeps its header, but its
    // type steps still run.
    if (!entry->Object) {
        RESULT parentResult = RES_OK;
        // With lastComponentIndex 7, parent 7 gives RES_TOO_LONG, while parent 3 without an object
        // gives RES_DEVICE_REMOVED. Either way no creator runs.
        if (record.ParentId >= lastComponentIndex) {
            parentResult = RES_TOO_LONG;
        } else {
            ComponentDirectoryEntry* parent = EntryOf(*this, record.ParentId);
            if (!parent || !parent->Object) parentResult = RES_DEVICE_REMOVED;
        }
        if (parentResult != RES_OK) {
            entry->CreateResult = parentResult;
            return parentResult;
        }
        CopyHeader(record, &entry->Header);
        entry->Header.TypeMask = 0;
    }

    // Every set bit is created in turn; the first failure is the record's
    // result.
    RESULT result = RES_OK;
    // A failed step does not end the loop: if the video decoder fails and the audio decoder
    // succeeds, both have run and the video decoder's error is returned.
    for (const CreatorStep& step : kCreatorOrder) {
        if (!(record.TypeMask & step.type)) continue;
        const RESULT stepResult = step.create(*this, id);
        if (result == RES_OK) result = stepResult;
        // Called inside the loop so that the bridge knows of the receiver before the event source
        // step, which comes next in the table.
        if (step.type == COMPONENT_HDMI_RECEIVER && stepResult == RES_OK && bridge)
            bridge->OnHdmiReceiverCreated();
        // Only the entry with id COMPONENT_ID_BRIDGE may keep the bridge bit; another record's
        // bridge step still runs, but neither its header nor its path shows the bit.
        if (step.type == COMPONENT_BRIDGE && id != COMPONENT_ID_BRIDGE)
            entry->Header.TypeMask &= ~COMPONENT_BRIDGE;
    }
    entry->CreateResult = result;

    // Done even when a step failed, so the path still learns of the types left in the header.
    if (entry->Header.PathIndex != COMPONENT_PATH_NONE) {
        if (PathRecord* path = paths.Get(entry->Header.PathIndex))
            path->componentMask |= entry->Header.TypeMask;
    }
    return result;
}

// RES_OK only says that the entry exists; the object is null when the component was not created,
// so callers must test it.
RESULT CDeviceObject::GetComponent(UCHAR id, CPoolObject** object) {
    ComponentDirectoryEntry* entry = nullptr;
    if (directory.Get(id, &entry) != RES_OK || !entry) return RES_TOO_LONG;
    if (!object) return RES_NULL_ARG;
    *object = entry->Object;
    return RES_OK;
}

// Checks the id before the pointer, as GetComponent does, so a bad id with a null pointer gives
// RES_TOO_LONG.
RESULT CDeviceObject::GetComponentTable(UCHAR id, PVOID* table) {
    ComponentDirectoryEntry* entry = nullptr;
    if (directory.Get(id, &entry) != RES_OK || !entry) return RES_TOO_LONG;
    if (!table) return RES_NULL_ARG;
    *table = entry->Table;
    return RES_OK;
}

// Hands out a copy, so changes by the caller do not reach the directory. A null pointer and an
// unknown id share one result code here.
RESULT CDeviceObject::GetComponentHeader(UCHAR id, ComponentRecordHeader* header) {
    ComponentDirectoryEntry* entry = nullptr;
    if (!header || directory.Get(id, &entry) != RES_OK || !entry) return RES_INVALID_ARG;
    *header = entry->Header;
    return RES_OK;
}
