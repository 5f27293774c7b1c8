// Creators of the decoder family: the decoder chip, the bridge path GPIO
// configuration, the video and audio decoders and the decoder interrupt unit
// (or HDMI event source) with its interrupt dispatcher.
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/DecoderFactories.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/hdmi/HdmiVariants.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/AudioTimer.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/card/DeviceCreators.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/InterruptDispatcher.h"
#include "driver/paths/InterruptSourceTables.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"

namespace device_creators {

namespace {

constexpr ULONG BRIDGE_5500 = 0x5500;
constexpr ULONG BRIDGE_5631 = 0x5631;
constexpr ULONG RESET_PIN_PAYLOAD_BYTE = 4;

// A table component's Destroy, then its memory when Destroy allows it.
template <typename Table> void DestroyTable(Table* table) {
    if (!table) return;
    // A table without a Destroy entry is simply freed. When Destroy returns anything but RES_OK
    // the memory stays allocated.
    if (!table->Destroy || table->Destroy(table) == RES_OK) FreeMemory(table);
}

// On the 5500 a decoder chip of sub-type 1 may name a reset pin in byte 4 of
// its path's settings payload (bit 7 the active level, bits 0-6 the pin): the
// chip is pulsed out of reset before it is created.
RESULT ResetDecoderChip(CDeviceObject& device, PathRecord* path, ULONG pathIndex) {
    // The pin comes from the first decoder chip block on the path, which need not belong to the id
    // being created. If the lookup fails, CreateDecoderChip stops with the same code.
    const ComponentSettingsRecord* settings;
    RESULT result = SettingsOfPath(device, pathIndex, COMPONENT_DECODER_CHIP, &settings);
    if (result != RES_OK) return result;
    const ComponentSettings& view = settings->View;
    // Without a GPIO, or with a payload of 4 bytes or fewer, there is no pin to pulse and creation
    // simply goes on.
    if (path->gpio && view.Payload && view.PayloadLength > RESET_PIN_PAYLOAD_BYTE) {
        UCHAR pin = view.Payload[RESET_PIN_PAYLOAD_BYTE];
        // Byte 0x85 drives pin 5 to 1 and then 0; byte 0x05 drives the same pin to 0 and then 1.
        // The active level goes first, so the pin ends at the inactive one.
        PulsePin(device, path, pin & 0x7F, (pin & 0x80) ? 1 : 0);
    }
    return RES_OK;
}

} // namespace

// Opens a bus through the parent's table, builds the chip table over it and wraps that in a node.
// The path and the entry are written once all three exist, so a failure before that has just local
// objects to undo.
RESULT CreateDecoderChip(CDeviceObject& device, UCHAR id) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    PathRecord* path = PathOf(device, entry);
    ComponentDirectoryEntry* parent = ParentOf(device, entry);
    if (!path || !parent || !parent->Table) return RES_DEVICE_REMOVED;
    // Checked before the reset pulse, so a second chip record on the path cannot reset the chip
    // already in use.
    if (path->decoder.DecoderChip) return RES_BUSY;

    ComponentRecord record;
    RESULT result = RecordOf(device, id, &record);
    if (result != RES_OK) return result;
    ComponentSettings view;
    result = device.boardConfig->GetComponentSettings(id, COMPONENT_DECODER_CHIP, &view);
    if (result != RES_OK) return result;
    if (device.identity.DeviceId == BRIDGE_5500 && record.SubType == 1) {
        result = ResetDecoderChip(device, path, entry->Header.PathIndex);
        if (result != RES_OK) return result;
    }

    HalBusFunctionTable* bus = nullptr;
    result = OpenBusThroughTable(parent, record.BusIndex, record.Body, record.BodyLength, &bus,
                                 nullptr);
    if (result != RES_OK || !bus) return RES_NO_MEMORY;
    DecoderChipOps* chip = nullptr;
    result = DecoderChip_Create(&view, bus, &chip);
    // The factory's own code is passed on; RES_NO_MEMORY stands in when it reported success but
    // gave no table. The bus has no other owner yet, so it is closed by hand.
    if (result != RES_OK || !chip) {
        CloseBusThroughTable(parent, bus);
        return result != RES_OK ? result : RES_NO_MEMORY;
    }
    // The node gets no bus, because this one is a function table and not a CBusInterface; the path
    // keeps it instead.
    CComponentNode* node = NewNode(nullptr, COMPONENT_DECODER_CHIP, id, record.SubType, chip);
    if (!node) {
        // The chip was built over the bus, so it is destroyed while the bus is still open.
        DestroyTable(chip);
        CloseBusThroughTable(parent, bus);
        return RES_NO_MEMORY;
    }
    path->decoder.DecoderChip = chip;
    // CloseBusThroughTable needs the parent's entry as well as the bus, so the parent id is kept
    // beside it.
    path->decoderChipParent = record.ParentId;
    path->decoderChipBus = bus;
    entry->Object = node;
    // With its table in the entry the chip can be a parent itself: components below it open their
    // buses through this table.
    entry->Table = chip;
    entry->Header.TypeMask |= COMPONENT_DECODER_CHIP;
    if (path->decoder.Registry) return RES_OK;
    return CreateComponentRegistryOps((UCHAR)path->pathIndex, &path->decoder.Registry,
                                      device.registry);
}

// Configures the bridge's GPIO from the settings block of the id. The block may sit on the
// bridge's record or on a decoder chip's, but the GPIO configured is the bridge's in both cases.
RESULT CreateBridgePath(CDeviceObject& device, UCHAR id) {
    const ComponentSettingsRecord* settings;
    RESULT result = SettingsOfId(device, id, COMPONENT_BRIDGE_PATH, &settings);
    if (result != RES_OK) return result;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    if (id != COMPONENT_ID_BRIDGE) {
        // Only a 550x decoder chip's record may carry a bridge GPIO block.
        bool is550x = device.identity.DeviceId != BRIDGE_5631;
        // The chip bit is set by CreateDecoderChip, so that creator must have run for this id
        // first. Any device ID other than 0x5631 passes as a 550x.
        if (!entry || !(entry->Header.TypeMask & COMPONENT_DECODER_CHIP) || !is550x)
            return RES_NOT_SUPPORTED;
    }
    if (!device.bridge) return RES_DEVICE_REMOVED;
    CGpio* gpio = nullptr;
    result = device.bridge->GetGpio(&gpio);
    if (result != RES_OK) return result;
    if (!gpio) return RES_DEVICE_REMOVED;
    result = gpio->Configure(settings->View.PayloadLength, settings->View.Payload);
    // Released before the result is looked at, so the GPIO is given back even when Configure
    // fails.
    device.bridge->ReleaseGpio(gpio);
    if (result == RES_OK) {
        // The bit goes to the bridge's entry even when the id names a decoder chip, since it is
        // the bridge that was configured.
        ComponentDirectoryEntry* bridgeEntry = EntryOf(device, COMPONENT_ID_BRIDGE);
        if (bridgeEntry) bridgeEntry->Header.TypeMask |= COMPONENT_BRIDGE_PATH;
    }
    return result;
}

// Builds the video table from the id's settings, puts an adapter over it and offers the adapter on
// the entry's node. It needs the chip that CreateDecoderChip leaves on the path, and it fills the
// path after the last step that can fail.
RESULT CreateVideoDecoder(CDeviceObject& device, UCHAR id) {
    PathCreatorScope scope;
    RESULT result = BeginPathCreator(device, id, COMPONENT_VIDEO_DECODER, &scope);
    if (result != RES_OK) return result;
    const ComponentSettingsRecord* settings = scope.settings;
    ComponentDirectoryEntry* entry = scope.entry;
    PathRecord* path = scope.path;
    if (!path->decoder.DecoderChip) return RES_DEVICE_REMOVED;
    if (path->decoder.VideoDecoder) return RES_BUSY;

    VideoDecoderOps* table = nullptr;
    result = VideoDecoder_Create(&settings->View, &table);
    if (result != RES_OK || !table) return RES_NO_MEMORY;
    CVideoDecoderAdapter* adapter = new CVideoDecoderAdapter(table);
    if (!adapter) {
        DestroyTable(table);
        return RES_NO_MEMORY;
    }
    if (CDeviceInterface* node = DeviceOf(entry))
        node->SetInterface(INTERFACE_ID_VIDEO_DECODER, 0, adapter);
    path->decoder.VideoDecoder = table;
    path->videoAdapter = adapter;
    // HeaderByte gives 0 for an absent header, so these fields get a defined value either way.
    path->videoInputKind = HeaderByte(settings, 1);
    path->videoConfig4 = HeaderByte(settings, 4);
    path->videoConfig5 = HeaderByte(settings, 5);
    path->videoConfig6 = HeaderByte(settings, 6);
    path->videoConfig7 = HeaderByte(settings, 7);
    path->videoConfig8 = HeaderByte(settings, 8);
    path->videoConfig9 = HeaderByte(settings, 9);
    path->videoConfig10 = HeaderByte(settings, 10);
    entry->Header.TypeMask |= COMPONENT_VIDEO_DECODER;
    return RES_OK;
}

// Follows the same pattern as CreateVideoDecoder, with one more object: a timer that is given the
// same table as the adapter.
RESULT CreateAudioDecoder(CDeviceObject& device, UCHAR id) {
    PathCreatorScope scope;
    RESULT result = BeginPathCreator(device, id, COMPONENT_AUDIO_DECODER, &scope);
    if (result != RES_OK) return result;
    const ComponentSettingsRecord* settings = scope.settings;
    ComponentDirectoryEntry* entry = scope.entry;
    PathRecord* path = scope.path;
    if (!path->decoder.DecoderChip) return RES_DEVICE_REMOVED;
    if (path->decoder.AudioDecoder) return RES_BUSY;

    AudioDecoderOps* table = nullptr;
    result = AudioDecoder_Create(&settings->View, &table);
    if (result != RES_OK || !table) return RES_NO_MEMORY;
    CAudioDecoderAdapter* adapter = new CAudioDecoderAdapter(table);
    CAudioTimer* timer = adapter ? new CAudioTimer(table, device.osServices) : nullptr;
    if (!adapter || !timer) {
        // The timer is null here whichever allocation failed, because it is not tried without an
        // adapter. That leaves the adapter, which may be null too, and the table to release.
        delete adapter;
        DestroyTable(table);
        return RES_NO_MEMORY;
    }
    if (CDeviceInterface* node = DeviceOf(entry))
        node->SetInterface(INTERFACE_ID_AUDIO_DECODER, 0, adapter);
    path->decoder.AudioDecoder = table;
    // CreatePinInterrupt copies this pointer and refuses its block when it is null, so the audio
    // decoder has to be created before it.
    path->audioAdapter = adapter;
    path->audioTimer = timer;
    path->audioInputKind = HeaderByte(settings, 1);
    path->audioConfig2 = HeaderByte(settings, 2);
    entry->Header.TypeMask |= COMPONENT_AUDIO_DECODER;
    return RES_OK;
}

namespace {

// The dispatcher of a path's event source: (device ID, revision, block header
// byte 2, the source byte, the bridge's interrupt controller, path GPIO).
CInterruptDispatcher* NewDispatcher(CDeviceObject& device, PathRecord* path,
                                    const ComponentSettingsRecord* settings) {
    CInterruptController* controller = nullptr;
    if (device.bridge) device.bridge->GetInterruptController(&controller);
    const ComponentSettings& view = settings->View;
    // An absent or empty payload gives source 0, the same as a payload whose first byte is 0.
    UCHAR source = view.Payload && view.PayloadLength ? view.Payload[0] : 0;
    return new CInterruptDispatcher(device.identity.DeviceId, device.identity.RevisionId,
                                    HeaderByte(settings, 2), source, controller, path->gpio,
                                    device.osServices);
}

// The unit is built from the id's own settings, the dispatcher from the first event source block
// on the path. Both lookups come before any allocation, so their failures need no cleanup.
RESULT CreateInterruptUnit(CDeviceObject& device, ComponentDirectoryEntry* entry, UCHAR id,
                           PathRecord* path) {
    const ComponentSettingsRecord* pathSettings;
    RESULT result = SettingsOfPath(device, entry->Header.PathIndex, COMPONENT_EVENT_SOURCE,
                                   &pathSettings);
    if (result != RES_OK) return result;
    ComponentSettings view;
    result = device.boardConfig->GetComponentSettings(id, COMPONENT_EVENT_SOURCE, &view);
    if (result != RES_OK) return result;
    InterruptUnitOps* unit = nullptr;
    result = InterruptUnit_Create(&view, &unit);
    if (result != RES_OK || !unit) return result != RES_OK ? result : RES_NO_MEMORY;
    CInterruptDispatcher* dispatcher = NewDispatcher(device, path, pathSettings);
    InterruptSourceOps* sources = nullptr;
    // A null dispatcher ends the test early, so no source table is made over it. Deleting the null
    // pointer in the branch is harmless.
    if (!dispatcher || CreateInterruptSourceOps(&sources, dispatcher) != RES_OK) {
        delete dispatcher;
        DestroyTable(unit);
        return RES_NO_MEMORY;
    }
    path->decoder.InterruptUnit = unit;
    path->dispatcher = dispatcher;
    path->decoder.InterruptSource = sources;
    return RES_OK;
}

// Counterpart of CreateInterruptUnit for a path with an HDMI receiver. The block is allocated here
// and filled in by the variant that matches the sub-type of the id's settings.
RESULT CreateHdmiEventSource(CDeviceObject& device, ComponentDirectoryEntry* entry, UCHAR id,
                             PathRecord* path) {
    const ComponentSettingsRecord* pathSettings;
    RESULT result = SettingsOfPath(device, entry->Header.PathIndex, COMPONENT_EVENT_SOURCE,
                                   &pathSettings);
    if (result != RES_OK) return result;
    ComponentSettings view;
    result = device.boardConfig->GetComponentSettings(id, COMPONENT_EVENT_SOURCE, &view);
    if (result != RES_OK) return result;
    const HdmiEventSourceVariant* variant = HdmiEventSourceVariant_Find(view.SubType);
    if (!variant || !variant->Create) return RES_NOT_SUPPORTED;
    PVOID block = nullptr;
    result = AllocateBlock(&block, sizeof(HdmiEventSourceOps));
    if (result != RES_OK) return result;
    HdmiEventSourceOps* source = static_cast<HdmiEventSourceOps*>(block);
    result = variant->Create(source, view.Payload, view.PayloadLength);
    if (result != RES_OK) {
        FreeMemory(source);
        return result;
    }
    CInterruptDispatcher* dispatcher = NewDispatcher(device, path, pathSettings);
    HdmiSourceOps* sources = nullptr;
    if (!dispatcher || CreateHdmiSourceOps(&sources, dispatcher) != RES_OK) {
        delete dispatcher;
        // The source is set up by now, so it is closed before its memory goes, unlike after a
        // failed Create above. The memory stays allocated when Close returns an error.
        if (!source->Close || source->Close(source) == RES_OK) FreeMemory(source);
        return RES_NO_MEMORY;
    }
    path->hdmi.eventSource = source;
    path->dispatcher = dispatcher;
    path->hdmi.sourceOps = sources;
    return RES_OK;
}

} // namespace

// Picks the kind of event source by what the path holds at the time of the call. If it has both a
// decoder chip and an HDMI receiver, the chip wins. Both kinds share the dispatcher slot, so a
// path takes one source of either kind.
RESULT CreateEventSource(CDeviceObject& device, UCHAR id) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    PathRecord* path = PathOf(device, entry);
    if (!path) return RES_DEVICE_REMOVED;
    RESULT result;
    if (path->decoder.DecoderChip) {
        if (path->dispatcher) return RES_BUSY;
        result = CreateInterruptUnit(device, entry, id, path);
    } else if (path->hdmi.receiver) {
        if (path->dispatcher) return RES_BUSY;
        result = CreateHdmiEventSource(device, entry, id, path);
    } else {
        // With neither part present the call succeeds but leaves the type bit clear, so the mask
        // still shows that no source was made.
        return RES_OK;
    }
    if (result == RES_OK) entry->Header.TypeMask |= COMPONENT_EVENT_SOURCE;
    return result;
}

} // namespace device_creators
