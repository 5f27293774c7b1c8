// Creator of the HDMI receiver: its bus tables (one per register map of the
// model), the receiver table of the settings' sub-type, its registry table and
// the path's input kinds.
#include "driver/bridge/BridgeDevice.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/hdmi/HdmiVariants.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/card/DeviceCreators.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/registry/Registry.h"

namespace device_creators {

namespace {

constexpr ULONG HDMI_MAX_BUSES = 8;
constexpr ULONG HDMI_SUBTYPE_MODEL2 = 2;
constexpr ULONG HDMI_SUBTYPE_RQH7611 = 3;
constexpr UCHAR HDMI_INPUT_VIDEO = 0x1;
constexpr UCHAR HDMI_INPUT_AUDIO = 0x2;
constexpr ULONG HDMI_VIDEO_KIND_HDMI = 3;
constexpr ULONG HDMI_VIDEO_KIND_NONE = 0;
constexpr ULONG HDMI_AUDIO_KIND_HDMI = 11;
constexpr ULONG HDMI_AUDIO_KIND_NONE = 10;
constexpr ULONG HDMI_OUTPUT_ENABLE_PIN = 5;
constexpr ULONG HDMI_AUDIO_RESET_PIN = 3;

// The register maps of an RQH7611 after its main one, as one-byte I2C addresses.
const UCHAR kRqh7611Maps[] = {0x80, 0x60, 0x4C, 0x64, 0x6C, 0x68, 0x44};
// The second map of the first two models.
const UCHAR kSecondMap[] = {0x82};

void CloseBuses(const ComponentDirectoryEntry* parent, HalBusFunctionTable** buses, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        CloseBusThroughTable(parent, buses[i]);
        buses[i] = nullptr;
    }
}

// Opens the bus tables of the receiver's register maps through the parent's
// table; the bus index is the parent's id. The main map uses the record body;
// the others are single addresses, opened with their own one-byte size so
// that nothing is read beyond them.
RESULT OpenBuses(const ComponentDirectoryEntry* parent, const ComponentRecord& record,
                 HalBusFunctionTable** buses, ULONG* count) {
    const UCHAR* extra = nullptr;
    ULONG extraCount = 0;
    if (record.SubType == HDMI_SUBTYPE_RQH7611) {
        extra = kRqh7611Maps;
        extraCount = sizeof(kRqh7611Maps);
    } else if (record.SubType == 0 || record.SubType == 1) {
        extra = kSecondMap;
        extraCount = sizeof(kSecondMap);
    }
    *count = 0;
    RESULT result = OpenBusThroughTable(parent, record.ParentId, record.Body, record.BodyLength,
                                        &buses[0], nullptr);
    if (result != RES_OK) return result;
    *count = 1;
    for (ULONG i = 0; i < extraCount; ++i) {
        result = OpenBusThroughTable(parent, record.ParentId, &extra[i], 1, &buses[1 + i],
                                     nullptr);
        if (result != RES_OK) return result;
        *count = 2 + i;
    }
    return RES_OK;
}

} // namespace

RESULT CreateHdmiReceiver(CDeviceObject& device, UCHAR id) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    PathRecord* path = PathOf(device, entry);
    if (!path) return RES_DEVICE_REMOVED;
    if (path->hdmi.receiver) return RES_BUSY;
    ComponentRecord record;
    RESULT result = RecordOf(device, id, &record);
    if (result != RES_OK) return result;
    // Model 2 keeps its output off (pin 5 low) until it is started.
    if (record.SubType == HDMI_SUBTYPE_MODEL2) DrivePin(path, HDMI_OUTPUT_ENABLE_PIN, 0);
    ComponentSettings view;
    result = device.boardConfig->GetComponentSettings(id, COMPONENT_HDMI_RECEIVER, &view);
    if (result != RES_OK) return result;
    ComponentDirectoryEntry* parent = ParentOf(device, entry);
    if (!parent || !parent->Table) return RES_DEVICE_REMOVED;

    HalBusFunctionTable* buses[HDMI_MAX_BUSES] = {};
    ULONG busCount = 0;
    result = OpenBuses(parent, record, buses, &busCount);
    PVOID block = nullptr;
    if (result == RES_OK) result = AllocateBlock(&block, sizeof(HdmiReceiverOps));
    if (result == RES_OK) {
        const HdmiReceiverVariant* variant = HdmiReceiverVariant_Find(view.SubType);
        result = variant && variant->Create
                     ? variant->Create(static_cast<HdmiReceiverOps*>(block), view.Payload,
                                       view.PayloadLength, buses)
                     : RES_NOT_SUPPORTED;
    }
    if (result != RES_OK) {
        FreeMemory(block);
        CloseBuses(parent, buses, busCount);
        return result;
    }

    HdmiReceiverOps* receiver = static_cast<HdmiReceiverOps*>(block);
    path->hdmi.receiver = receiver;
    path->hdmiReceiverRef = receiver;
    path->hdmiReceiverBus = buses[0];
    if (!path->hdmi.registryOps)
        CreateComponentRegistryOps((UCHAR)path->pathIndex, &path->hdmi.registryOps,
                                   device.registry);

    const ComponentSettingsRecord* pathSettings;
    result = SettingsOfPath(device, entry->Header.PathIndex, COMPONENT_HDMI_RECEIVER,
                            &pathSettings);
    if (result != RES_OK) return result;
    ULONG kalvo = 0;
    if (device.registry) device.registry->ReadDword("KalvoRQH7611", &kalvo, "Parameters", 0);
    const ComponentSettings& pathView = pathSettings->View;
    UCHAR inputs = pathView.Payload && pathView.PayloadLength ? pathView.Payload[0] : 0;
    path->videoInputKind = (inputs & HDMI_INPUT_VIDEO) ? HDMI_VIDEO_KIND_HDMI : HDMI_VIDEO_KIND_NONE;
    path->audioInputKind = (inputs & HDMI_INPUT_AUDIO) && kalvo != 1 ? HDMI_AUDIO_KIND_HDMI
                                                                     : HDMI_AUDIO_KIND_NONE;
    // Model 2 with HDMI audio: the audio part is pulsed out of reset.
    if (path->audioInputKind == HDMI_AUDIO_KIND_HDMI && record.SubType == HDMI_SUBTYPE_MODEL2)
        PulsePin(device, path, HDMI_AUDIO_RESET_PIN, 0);
    entry->Header.TypeMask |= COMPONENT_HDMI_RECEIVER;
    return RES_OK;
}

} // namespace device_creators
