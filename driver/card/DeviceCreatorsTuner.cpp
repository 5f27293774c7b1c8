// Creators of the tuner front end (or its bus node on the 5631), the
// demodulator bus nodes and the MPEG encoder.
#include "driver/bridge/BridgeDevice.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/components/encoders/EncoderVariants.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/card/DeviceCreators.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/buses/I2cRouter.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frontends/FrontEnd.h"

namespace device_creators {

namespace {

constexpr ULONG BRIDGE_5631 = 0x5631;
constexpr ULONG OPTION_BYTE_NONE = 255;

// The front-end types whose tuner gate must stay open only when the IF or
// digital demodulator is on the tuner's channel.
bool SharesTunerGate(ULONG frontEndType) {
    return frontEndType == 41 || frontEndType == 48 || frontEndType == 62;
}

// The router's entry for a demodulator: its address and the bus index of the
// path's first record of that type. A failed look-up ends the creator.
RESULT RouteDemodulator(CDeviceObject& device, CI2cRouter* router, ULONG path, ULONG type,
                        ULONG entryIndex, UCHAR address, ULONG frontEndType) {
    if (!address) return RES_OK;
    ComponentRecord demod;
    RESULT result = device.boardConfig->FindComponent(path, type, &demod, 0);
    if (result != RES_OK) return result;
    if (!router->HasTable()) return RES_OK;
    I2cRouterEntry& entry = router->Entry(entryIndex);
    if (entry.Address == 0 && !entry.Bus) {
        entry.Address = address;
        entry.Channel = demod.BusIndex;
    }
    I2cRouterEntry& tuner = router->Entry(I2C_ROUTER_ENTRY_A);
    if (SharesTunerGate(frontEndType) && tuner.GateFlag && entry.Channel != tuner.Channel)
        tuner.GateFlag = 0;
    return RES_OK;
}

// The decoder adapters a front end receives: the path's own, or path 0's when
// path 1 has neither (boards whose second tuner shares the first decoder).
void AdaptersFor(CDeviceObject& device, PathRecord* path, CAudioDecoderAdapter** audio,
                 CVideoDecoderAdapter** video) {
    *audio = path->audioAdapter;
    *video = path->videoAdapter;
    if (path->pathIndex == 1 && !*audio && !*video) {
        if (PathRecord* first = device.paths.Get(0)) {
            *audio = first->audioAdapter;
            *video = first->videoAdapter;
        }
    }
}

// 5631: the tuner record only gets a bus node; the front end is made later
// from its type code.
RESULT CreateTunerNode(CDeviceObject& device, UCHAR id, ComponentDirectoryEntry* entry) {
    ComponentRecord record;
    RESULT result = RecordOf(device, id, &record);
    if (result != RES_OK) return result;
    ComponentDirectoryEntry* parent = ParentOf(device, entry);
    if (!parent || !parent->Table) return RES_DEVICE_REMOVED;
    if (entry->Object) return RES_BUSY;
    // The node needs the bus handle itself, so the bus is opened through the
    // parent's object (the bridge's HAL table opens it the same way).
    CBusInterface* bus = nullptr;
    result = OpenBusThroughObject(parent, record, &bus);
    if (result != RES_OK) return RES_NO_MEMORY;
    CComponentNode* node = NewNode(bus, COMPONENT_TUNER, id, record.SubType, nullptr);
    if (!node) {
        delete bus;
        return RES_NO_MEMORY;
    }
    entry->Object = node;
    entry->Header.TypeMask |= COMPONENT_TUNER;
    return RES_OK;
}

RESULT CreateFrontEnd(CDeviceObject& device, UCHAR id, ComponentDirectoryEntry* entry,
                      PathRecord* path) {
    FrontEndConfig config = {};
    RESULT result = device.boardConfig->GetTunerConfig(&config, path->pathIndex);
    if (result != RES_OK) return result;
    ComponentDirectoryEntry* parent = ParentOf(device, entry);
    if (!parent || !parent->Table) return RES_DEVICE_REMOVED;
    if (path->frontEnd) return RES_BUSY;
    if (entry->Object) return RES_BUSY;

    DecoderChipOps* chip = path->decoder.DecoderChip;
    HalBusFunctionTable* chipBus = nullptr;
    if (chip) {
        result = chip->GetBusHandle ? chip->GetBusHandle(chip, &chipBus) : RES_NOT_SUPPORTED;
        if (result != RES_OK) return result;
    }
    // The router reaches the parent through its table's open and close slots.
    CI2cRouter* router = new CI2cRouter(static_cast<HalFunctionTable*>(parent->Table),
                                        entry->Header.BusIndex, chip, config.TunerAddress,
                                        (USHORT)config.FrontEndType);
    if (!router) return RES_NO_MEMORY;
    result = RouteDemodulator(device, router, path->pathIndex, COMPONENT_ANALOG_DEMOD,
                              I2C_ROUTER_ENTRY_B, config.AnalogDemodAddress, config.FrontEndType);
    if (result == RES_OK)
        result = RouteDemodulator(device, router, path->pathIndex, COMPONENT_DIGITAL_DEMOD,
                                  I2C_ROUTER_ENTRY_C, config.DigitalDemodAddress,
                                  config.FrontEndType);
    if (result != RES_OK) {
        delete router;
        return result;
    }

    CAudioDecoderAdapter* audio;
    CVideoDecoderAdapter* video;
    AdaptersFor(device, path, &audio, &video);
    CFrontEnd* frontEnd = device.frontEndFactory.CreateFromTunerConfig(
        &config, router->AsSerialBus(), path->gpio, device.osServices, audio, video,
        device.registry, chipBus);
    CComponentNode* node =
        frontEnd ? NewNode(router->AsBusInterface(), COMPONENT_TUNER, id,
                           (ULONG)config.FrontEndType, nullptr)
                 : nullptr;
    if (!node) {
        delete frontEnd;
        delete router;
        return RES_NO_MEMORY;
    }
    node->AttachBoardConfig(device.boardConfig);
    path->frontEnd = frontEnd;
    path->tunerStandards = frontEnd->GetSupportedStandards();
    if (config.FrontEndType == 41 && config.OptionCount != OPTION_BYTE_NONE &&
        config.OptionCount >= 3 && config.Options)
        path->frontEndOption = (UCHAR)((config.Options[2] >> 2) & 0x3);
    entry->Object = node;
    entry->Header.TypeMask |= COMPONENT_TUNER;
    return RES_OK;
}

// A bus node of the given type over a bus through the parent's object; an
// entry that already has its object keeps it.
RESULT CreateNodeOfType(CDeviceObject& device, UCHAR id, ULONG type) {
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    if (!entry) return RES_TOO_LONG;
    if (!entry->Object) {
        ComponentRecord record;
        RESULT result = RecordOf(device, id, &record);
        if (result != RES_OK) return result;
        CBusInterface* bus = nullptr;
        result = OpenBusThroughObject(ParentOf(device, entry), record, &bus);
        if (result != RES_OK) return result == RES_DEVICE_REMOVED ? result : RES_NO_MEMORY;
        CComponentNode* node = NewNode(bus, type, id, record.SubType, nullptr);
        if (!node) {
            delete bus;
            return RES_NO_MEMORY;
        }
        entry->Object = node;
    }
    entry->Header.TypeMask |= type;
    return RES_OK;
}

} // namespace

RESULT CreateTuner(CDeviceObject& device, UCHAR id) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    if (!entry) return RES_TOO_LONG;
    if (device.identity.DeviceId == BRIDGE_5631) return CreateTunerNode(device, id, entry);
    PathRecord* path = PathOf(device, entry);
    if (!path) return RES_DEVICE_REMOVED;
    return CreateFrontEnd(device, id, entry, path);
}

RESULT CreateAnalogDemod(CDeviceObject& device, UCHAR id) {
    if (!ConfigReady(device)) return RES_NOT_INITIALIZED;
    return CreateNodeOfType(device, id, COMPONENT_ANALOG_DEMOD);
}

RESULT CreateDigitalDemod(CDeviceObject& device, UCHAR id) {
    const ComponentSettingsRecord* settings;
    RESULT result = SettingsOfId(device, id, COMPONENT_DIGITAL_DEMOD, &settings);
    if (result != RES_OK) return result;
    result = CreateNodeOfType(device, id, COMPONENT_DIGITAL_DEMOD);
    if (result != RES_OK) return result;
    if (PathRecord* path = PathOf(device, EntryOf(device, id)))
        path->digitalDemodConfig = HeaderByte(settings, 1);
    return RES_OK;
}

RESULT CreateEncoder(CDeviceObject& device, UCHAR id) {
    const ComponentSettingsRecord* settings;
    RESULT result = SettingsOfId(device, id, COMPONENT_ENCODER, &settings);
    if (result != RES_OK) return result;
    ComponentDirectoryEntry* entry = EntryOf(device, id);
    PathRecord* path = PathOf(device, entry);
    ComponentDirectoryEntry* parent = ParentOf(device, entry);
    if (!path || !path->gpio || !parent || !parent->Table) return RES_DEVICE_REMOVED;
    if (path->encoder || entry->Object) return RES_BUSY;

    const ComponentRecord& record = settings->Record;
    UCHAR address = record.Body && record.BodyLength ? record.Body[0] : 0;
    CI2cRouter* router = new CI2cRouter(static_cast<HalFunctionTable*>(parent->Table),
                                        entry->Header.BusIndex, nullptr, address, 0);
    if (!router) return RES_NO_MEMORY;
    EncoderConfig config = {settings->View.SubType, address, settings->View.PayloadLength,
                            settings->View.Payload};
    CEncoderBase* encoder = device.encoderFactory.CreateEncoder(
        config, router->AsSerialBus(), path->gpio, nullptr, device.osServices);
    if (!encoder) {
        // No model for the sub-type, or an encoder that did not come up:
        // nothing is kept.
        delete router;
        return RES_NO_MEMORY;
    }
    CComponentNode* node =
        NewNode(router->AsBusInterface(), COMPONENT_ENCODER, id, record.SubType, nullptr);
    if (!node) {
        delete encoder;
        delete router;
        return (RESULT)STATUS_UNSUCCESSFUL;
    }
    node->AttachBoardConfig(device.boardConfig);
    path->encoder = encoder;
    path->encoderConfig1 = HeaderByte(settings, 1);
    path->encoderConfig2 = HeaderByte(settings, 2);
    entry->Object = node;
    entry->Header.TypeMask |= COMPONENT_ENCODER;
    return RES_OK;
}

} // namespace device_creators
