// Creators of the crossbar, the stream pin interrupt record, infrared, the
// EEPROM node, the source-mode component, the common interface, the bridge's
// board settings and the plain bus nodes.
#include "driver/bridge/BridgeDevice.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/components/infrared/IrPortFactory.h"
#include "driver/components/infrared/IrTransceiver.h"
#include "driver/components/SourceModeComponent.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/card/DeviceCreators.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/os/OsServices.h"
#include "driver/paths/PathConfigRecords.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/streaming/Crossbar.h"
#include "driver/streaming/CrossbarFactory.h"

namespace device_creators {

namespace {

constexpr ULONG PIN_INTERRUPT_SUBTYPE = 2;
constexpr ULONG PIN_INTERRUPT_PAYLOAD = 2;
constexpr ULONG IR_DECODER_SUBTYPE = 1;

// Appends an infrared decoder table to the device's list (not owned).
void AppendIrDecoder(CDeviceObject& device, IrDecoderOps* table) {
    // The capacity goes 4, 8, 16 and so on. With 4 entries in 4 places, a fifth call allocates 8,
    // copies the 4 pointers, frees the old array and stores the new table at index 4.
    IrDecoderList& list = device.irDecoders;
    if (list.count == list.capacity) {
        ULONG capacity = list.capacity ? list.capacity * 2 : 4;
        IrDecoderOps** items = static_cast<IrDecoderOps**>(AllocZeroed(capacity * sizeof(PVOID)));
        // The old array has not been touched yet, so the list stays valid, without the new table.
        if (!items) return;
        for (ULONG i = 0; i < list.count; ++i) items[i] = list.items[i];
        FreeMemory(list.items);
        list.items = items;
        list.capacity = capacity;
    }
    list.items[list.count++] = table;
}

// The decoder chip's own infrared block: an infrared decoder table.
RESULT CreateIrDecoder(CDeviceObject& device, UCHAR id, PathRecord* path) {
    // Settings, chip, free slot and sub-type are all checked before the allocation, so a refused
    // call has nothing to undo.
    ComponentSettings view;
    RESULT result = device.boardConfig->GetComponentSettings(id, COMPONENT_IR, &view);
    if (result != RES_OK) return result;
    if (!path || !path->decoder.DecoderChip) return RES_DEVICE_REMOVED;
    if (path->decoder.IrDecoder) return RES_BUSY;
    if (view.SubType != IR_DECODER_SUBTYPE) return RES_NOT_SUPPORTED;
    PVOID block = nullptr;
    result = AllocateBlock(&block, sizeof(IrDecoderOps));
    if (result != RES_OK) return result;
    IrDecoderOps* table = static_cast<IrDecoderOps*>(block);
    const IrDecoderParams params = {IR_DECODER_ID, 1, 1};
    result = IrDecoder_Create(table, &params);
    if (result != RES_OK) {
        FreeMemory(table);
        return result;
    }
    // The path slot and the device's list hold the same pointer, so freeing the table affects
    // both.
    path->decoder.IrDecoder = table;
    AppendIrDecoder(device, table);
    return RES_OK;
}

// The bridge's infrared transceiver behind the card's infrared class port.
RESULT CreateIrPort(CDeviceObject& device, UCHAR id, ComponentDirectoryEntry* entry) {
    // The transceiver is fetched from the entry's own object, which must exist and offer the
    // infrared hardware interface. It is borrowed: nothing here frees it.
    CDeviceInterface* owner = DeviceOf(entry);
    PVOID object = nullptr;
    if (!owner || owner->GetInterface(INTERFACE_ID_IR_HARDWARE, 0, &object) != RES_OK || !object)
        return RES_DEVICE_REMOVED;
    CIrTransceiver* transceiver = static_cast<CIrTransceiver*>(object);
    const ComponentSettingsRecord* settings;
    RESULT result = SettingsOfId(device, id, COMPONENT_IR, &settings);
    if (result != RES_OK) return result;
    // The device has a single infrared port. Checking before Configure keeps a second record from
    // changing the transceiver behind the existing port.
    if (device.irPort) return RES_BUSY;
    result = transceiver->Configure(settings->View.Payload, settings->View.PayloadLength);
    if (result != RES_OK) return result;
    device.irPort = IrClassPort_Create(device.osServices, transceiver);
    return device.irPort ? RES_OK : RES_NO_MEMORY;
}

} // namespace

RESULT CreateCrossbar(CDeviceObject& device, UCHAR id) {
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    PathRecord* path = PathOf(device, entry);
    if (!path) return RES_DEVICE_REMOVED;
    if (path->crossbar) return RES_BUSY;
    // Without a board block the crossbar uses its default connector list.
    const ComponentSettingsRecord* settings = nullptr;
    // The result is ignored because settings starts out null, and a null header is a valid
    // argument for Crossbar_Create.
    SettingsOfId(device, id, COMPONENT_CROSSBAR, &settings);
    path->crossbar = Crossbar_Create(settings ? settings->Header : nullptr);
    if (!path->crossbar) return RES_NO_MEMORY;
    entry->Header.TypeMask |= COMPONENT_CROSSBAR;
    return RES_OK;
}

// The vector and mode of a stream pin with its own interrupt handler. Only a
// sub-type 2 block with exactly two payload bytes is valid; anything else
// (a shorter payload included) is refused and nothing is kept.
RESULT CreatePinInterrupt(CDeviceObject& device, UCHAR id) {
    PathCreatorScope scope;
    RESULT result = BeginPathCreator(device, id, COMPONENT_TYPE_0200, &scope);
    if (result != RES_OK) return result;
    const ComponentSettingsRecord* settings = scope.settings;
    ComponentDirectoryEntry* entry = scope.entry;
    PathRecord* path = scope.path;
    if (path->pinInterrupt) return RES_BUSY;
    PVOID block = nullptr;
    result = AllocateBlock(&block, sizeof(PinInterruptConfig));
    if (result != RES_OK) return result;
    PinInterruptConfig* config = static_cast<PinInterruptConfig*>(block);
    // The record starts out as refused and turns to RES_OK in one place below, so a condition that
    // does not hold needs no code of its own.
    config->status = RES_NOT_INITIALIZED;
    // Copied by value, so the record does not depend on the settings block's header afterwards.
    if (settings->Header) config->header = *settings->Header;
    // This is null unless CreateAudioDecoder has already filled the path, and a null adapter makes
    // the block invalid below.
    config->audioAdapter = path->audioAdapter;
    config->subType = settings->Record.SubType;
    config->vector = PIN_INTERRUPT_DEFAULT_VECTOR;
    config->mode = 0;
    const ComponentSettings& view = settings->View;
    // With sub-type 2 and payload 0x21 0x01 the vector becomes 0x21 and the mode 1. A payload of
    // one or three bytes leaves the status alone, and the caller gets RES_NOT_INITIALIZED.
    if (config->audioAdapter && config->subType == PIN_INTERRUPT_SUBTYPE && view.Payload &&
        view.PayloadLength == PIN_INTERRUPT_PAYLOAD) {
        config->vector = view.Payload[0];
        config->mode = view.Payload[1];
        config->status = RES_OK;
    }
    if (config->status != RES_OK) {
        result = config->status;
        FreeMemory(config);
        return result;
    }
    path->pinInterrupt = config;
    entry->Header.TypeMask |= COMPONENT_TYPE_0200;
    return RES_OK;
}

RESULT CreateInfrared(CDeviceObject& device, UCHAR id) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    if (!entry) return RES_TOO_LONG;
    RESULT result;
    // The video decoder bit is set by CreateVideoDecoder, which must have run by now for the
    // chip's own block to be chosen. Sub-type 1 without that bit goes to the port, as other
    // sub-types do.
    if (entry->Header.SubType == IR_DECODER_SUBTYPE &&
        (entry->Header.TypeMask & COMPONENT_VIDEO_DECODER))
        result = CreateIrDecoder(device, id, PathOf(device, entry));
    else
        result = CreateIrPort(device, id, entry);
    if (result == RES_OK) entry->Header.TypeMask |= COMPONENT_IR;
    return result;
}

// Opens the bus directly on the bridge instead of through a parent entry, and puts a node over it.
RESULT CreateEepromNode(CDeviceObject& device, UCHAR id) {
    ComponentRecord record;
    // A record that cannot be had, for whatever reason, counts as nothing to do here; the type
    // mask is left alone.
    if (RecordOf(device, id, &record) != RES_OK) return RES_OK;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    if (!entry) return RES_TOO_LONG;
    // The card's own EEPROM entry already has its node.
    if (entry->Object) return RES_OK;
    if (!device.bridge) return RES_DEVICE_REMOVED;
    CBusInterface* bus = nullptr;
    RESULT result =
        device.bridge->OpenBus(record.BusIndex, record.Body, record.BodyLength, &bus, nullptr);
    if (result != RES_OK || !bus) return RES_NO_MEMORY;
    CComponentNode* node = NewNode(bus, COMPONENT_EEPROM, id, record.SubType, nullptr);
    // Until the node exists the bus belongs to this function. Once NewNode succeeds the node owns
    // it, and it must not be deleted here.
    if (!node) {
        delete bus;
        return RES_NO_MEMORY;
    }
    node->AttachBoardConfig(device.boardConfig);
    entry->Object = node;
    entry->Header.TypeMask |= COMPONENT_EEPROM;
    return RES_OK;
}

RESULT CreateSourceMode(CDeviceObject& device, UCHAR id) {
    const ComponentSettingsRecord* settings;
    RESULT result = SettingsOfId(device, id, COMPONENT_TYPE_2000, &settings);
    if (result != RES_OK) return result;
    ComponentRecord record;
    result = RecordOf(device, id, &record);
    if (result != RES_OK) return result;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    PathRecord* path = PathOf(device, entry);
    ComponentDirectoryEntry* parent = ParentOf(device, entry);
    // The interrupt unit comes from CreateEventSource and the video decoder from
    // CreateVideoDecoder, so both must have succeeded on this path. An HDMI event source does not
    // satisfy this, since it leaves InterruptUnit unset.
    if (!path || !path->gpio || !path->decoder.InterruptUnit || !path->decoder.VideoDecoder ||
        !DeviceOf(parent))
        return RES_DEVICE_REMOVED;
    if (path->sourceMode || entry->Object) return RES_BUSY;
    CBusInterface* bus = nullptr;
    result = OpenBusThroughObject(parent, record, &bus);
    if (result != RES_OK) return RES_NO_MEMORY;
    CSourceModeComponent* sourceMode = nullptr;
    // Sub-type 0 is the one that gets built. Another sub-type leaves sourceMode null, which skips
    // the node and ends in the cleanup below with RES_NO_MEMORY.
    if (record.SubType == 0) {
        sourceMode = SourceMode_Create(device.osServices, bus, path->gpio, settings->View.Payload,
                                       settings->View.PayloadLength);
        // Creation can return an object whose status is an error. Dropping it here lets the one
        // null test below cover that case too.
        if (sourceMode && sourceMode->GetStatus() != RES_OK) {
            delete sourceMode;
            sourceMode = nullptr;
        }
    }
    CComponentNode* node =
        sourceMode ? NewNode(bus, COMPONENT_TYPE_2000, id, record.SubType, nullptr) : nullptr;
    if (!node) {
        // The source mode was given the bus, so it goes first. The bus is still held here, because
        // either no node was tried or NewNode failed.
        delete sourceMode;
        delete bus;
        return RES_NO_MEMORY;
    }
    // The node owns the bus that the source mode was given, so the bus lasts no longer than the
    // node.
    path->sourceMode = sourceMode;
    entry->Object = node;
    entry->Header.TypeMask |= COMPONENT_TYPE_2000;
    return RES_OK;
}

// Makes the path's common interface record and, if the entry has no object yet, a node over a bus
// from the parent. The record is allocated first and freed when the node cannot be made, so a
// failure leaves the path as it was.
RESULT CreateCommonInterface(CDeviceObject& device, UCHAR id) {
    PathCreatorScope scope;
    RESULT result = BeginPathCreator(device, id, COMPONENT_CI, &scope);
    if (result != RES_OK) return result;
    const ComponentSettingsRecord* settings = scope.settings;
    ComponentDirectoryEntry* entry = scope.entry;
    PathRecord* path = scope.path;
    if (path->commonInterface) return RES_BUSY;
    PVOID block = nullptr;
    result = AllocateBlock(&block, sizeof(CommonInterfaceConfig));
    if (result != RES_OK) return result;
    CommonInterfaceConfig* config = static_cast<CommonInterfaceConfig*>(block);
    // An object already in the entry is kept; no bus is opened and no port control is attached in
    // that case.
    if (!entry->Object) {
        ComponentRecord record;
        CBusInterface* bus = nullptr;
        result = RecordOf(device, id, &record);
        if (result == RES_OK) result = OpenBusThroughObject(ParentOf(device, entry), record, &bus);
        CComponentNode* node =
            result == RES_OK ? NewNode(bus, COMPONENT_CI, id, record.SubType, nullptr) : nullptr;
        if (!node) {
            delete bus;
            FreeMemory(config);
            // A null node after a successful open means NewNode failed; it returns no code, so
            // RES_NO_MEMORY is supplied.
            return result != RES_OK ? result : RES_NO_MEMORY;
        }
        // The CAM reaches the bridge's port control through its node.
        PVOID portControl = nullptr;
        // Port control is optional: if the bridge has no object or does not offer the interface,
        // the node is kept without it.
        CDeviceInterface* bridge = DeviceOf(EntryOf(device, COMPONENT_ID_BRIDGE));
        if (bridge && bridge->GetInterface(INTERFACE_ID_PORT_CONTROL, 0, &portControl) == RES_OK &&
            portControl)
            node->SetInterface(INTERFACE_ID_PORT_CONTROL, 0, portControl);
        entry->Object = node;
    }
    config->status = RES_OK;
    // A pointer is kept here, not a copy as in CreatePinInterrupt, so the header must outlive this
    // record.
    config->header = settings->Header;
    path->commonInterface = config;
    path->camDevice = HeaderByte(settings, 2);
    path->renderDevice = HeaderByte(settings, 3);
    entry->Header.TypeMask |= COMPONENT_CI;
    return RES_OK;
}

// The bridge's own settings: the first block of kind 0x10000 of the whole
// configuration, whichever record carries the bit.
RESULT ApplyBridgeSettings(CDeviceObject& device, UCHAR id) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    const ComponentSettingsRecord* records = device.boardConfig->SettingsRecords();
    const ComponentSettingsRecord* settings = nullptr;
    // The null test ends the search at the first match, so a later block of the same kind is
    // ignored. The id plays no part in the choice.
    for (ULONG i = 0; i < device.boardConfig->SettingsCount() && !settings; ++i)
        if (records[i].Kind == COMPONENT_BRIDGE) settings = &records[i];
    if (!settings) return RES_NOT_FOUND;
    if (!device.bridge) return RES_DEVICE_REMOVED;
    RESULT result =
        device.bridge->ApplyBoardSettings(settings->View.Payload, settings->View.PayloadLength);
    if (result == RES_OK) {
        // The bit goes to the entry of the id passed in, not to that of the record that held the
        // block. Without an entry the settings still count as applied.
        if (ComponentDirectoryEntry* entry = EntryOf(device, id))
            entry->Header.TypeMask |= COMPONENT_BRIDGE;
    }
    return result;
}

// Puts a plain node over the bus described by the id's record. An entry that already has an object
// gains just the type bit.
RESULT CreateBusNode(CDeviceObject& device, UCHAR id) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    if (!entry) return RES_TOO_LONG;
    if (!entry->Object) {
        ComponentRecord record;
        RESULT result = RecordOf(device, id, &record);
        if (result != RES_OK) return result;
        CBusInterface* bus = nullptr;
        result = OpenBusThroughObject(ParentOf(device, entry), record, &bus);
        // The open's own code is returned here, where CreateSourceMode turns it into
        // RES_NO_MEMORY.
        if (result != RES_OK) return result;
        CComponentNode* node = NewNode(bus, COMPONENT_NODE_40000000, id, record.SubType, nullptr);
        if (!node) {
            delete bus;
            return RES_NO_MEMORY;
        }
        entry->Object = node;
    }
    // Set for a new node and for an object that was there before, so the bit alone does not tell
    // which creator made the object.
    entry->Header.TypeMask |= COMPONENT_NODE_40000000;
    return RES_OK;
}

} // namespace device_creators
