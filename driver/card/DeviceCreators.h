// The creators of the card's components, one per COMPONENT_* type bit, and the
// helpers they share. Internal to the device object's component build-up
// (DevicePaths.cpp runs them in the fixed bit order).
//
// Every creator takes the device and the component id. It fails with RES_NOT_INITIALIZED when
// the board configuration is not ready, RES_NOT_FOUND when a settings block it needs is
// missing, RES_DEVICE_REMOVED when a prerequisite object is missing, RES_NO_MEMORY when memory or a bus
// cannot be had (or the component is not built yet), 13 when the path slot it
// fills is already taken by an earlier record, releasing what it made first.
// On success it ORs its type bit into the entry's type mask.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/paths/PathRecord.h"

class CDeviceObject;
class CDeviceInterface;
class CBusInterface;
class CComponentNode;
class CRegistrySettings;
struct ComponentRegistryOps;
struct DecoderChipOps;
struct HalBusFunctionTable;

// The path table of a component: ComponentRegistry_Create for the path.
RESULT CreateComponentRegistryOps(UCHAR pathIndex, ComponentRegistryOps** out,
                                  CRegistrySettings* registry);

namespace device_creators {

// Decoder family (DeviceCreatorsDecoder.cpp).
RESULT CreateDecoderChip(CDeviceObject& device, UCHAR id);      // 0x1
RESULT CreateBridgePath(CDeviceObject& device, UCHAR id);       // 0x2
RESULT CreateVideoDecoder(CDeviceObject& device, UCHAR id);     // 0x4
RESULT CreateAudioDecoder(CDeviceObject& device, UCHAR id);     // 0x8
RESULT CreateEventSource(CDeviceObject& device, UCHAR id);      // 0x10
// HDMI family (DeviceCreatorsHdmi.cpp).
RESULT CreateHdmiReceiver(CDeviceObject& device, UCHAR id);     // 0x80000
// Tuner, demodulator and encoder nodes (DeviceCreatorsTuner.cpp).
RESULT CreateTuner(CDeviceObject& device, UCHAR id);            // 0x40
RESULT CreateAnalogDemod(CDeviceObject& device, UCHAR id);      // 0x80
RESULT CreateDigitalDemod(CDeviceObject& device, UCHAR id);     // 0x100
RESULT CreateEncoder(CDeviceObject& device, UCHAR id);          // 0x400
// The rest (DeviceCreatorsMisc.cpp).
RESULT CreateCrossbar(CDeviceObject& device, UCHAR id);         // 0x20
RESULT CreatePinInterrupt(CDeviceObject& device, UCHAR id);     // 0x200
RESULT CreateInfrared(CDeviceObject& device, UCHAR id);         // 0x800
RESULT CreateEepromNode(CDeviceObject& device, UCHAR id);       // 0x1000
RESULT CreateSourceMode(CDeviceObject& device, UCHAR id);       // 0x2000
RESULT CreateCommonInterface(CDeviceObject& device, UCHAR id);  // 0x4000
RESULT ApplyBridgeSettings(CDeviceObject& device, UCHAR id);    // 0x10000
RESULT CreateBusNode(CDeviceObject& device, UCHAR id);          // 0x40000000

// Shared helpers (DeviceCreatorHelpers.cpp).
bool ConfigReady(const CDeviceObject& device);
ComponentDirectoryEntry* EntryOf(CDeviceObject& device, ULONG id);
// The path of the entry, or null for path 255 or a path beyond the records.
PathRecord* PathOf(CDeviceObject& device, const ComponentDirectoryEntry* entry);
// The parent's entry, or null when the parent id is beyond the directory.
ComponentDirectoryEntry* ParentOf(CDeviceObject& device, const ComponentDirectoryEntry* entry);
// The entry's object as a device interface (the bridge or a node), or null.
CDeviceInterface* DeviceOf(const ComponentDirectoryEntry* entry);
// A bus through the parent's operation table (slot 5: the bridge's HAL table
// or a decoder chip's sub-bus) and its closing (slot 6).
RESULT OpenBusThroughTable(const ComponentDirectoryEntry* parent, ULONG busIndex,
                           const UCHAR* configuration, ULONG configurationSize,
                           HalBusFunctionTable** bus, DecoderChipOps* gateProvider);
void CloseBusThroughTable(const ComponentDirectoryEntry* parent, HalBusFunctionTable* bus);
// A bus through the parent's object: the record's bus index and body.
RESULT OpenBusThroughObject(const ComponentDirectoryEntry* parent, const ComponentRecord& record,
                            CBusInterface** bus);
// The settings record of a kind for the id (RES_NOT_FOUND when none; 17 not ready).
RESULT SettingsOfId(CDeviceObject& device, UCHAR id, ULONG kind,
                    const ComponentSettingsRecord** out);
// What a creator of a path's component starts from: the id's settings record
// of its kind, the id's entry and the entry's path.
struct PathCreatorScope {
    const ComponentSettingsRecord* settings;
    ComponentDirectoryEntry* entry;
    PathRecord* path;
};
// 17 / 10 as SettingsOfId, RES_DEVICE_REMOVED when the entry belongs to no path.
RESULT BeginPathCreator(CDeviceObject& device, UCHAR id, ULONG kind, PathCreatorScope* scope);
// The first settings record of a kind whose record lies on the path.
RESULT SettingsOfPath(CDeviceObject& device, ULONG path, ULONG kind,
                      const ComponentSettingsRecord** out);
// Header byte n of a settings record's kept block header (0 when absent).
UCHAR HeaderByte(const ComponentSettingsRecord* settings, ULONG n);
// The record of the id (17 not ready, 10 none).
RESULT RecordOf(CDeviceObject& device, UCHAR id, ComponentRecord* out);
// A new node over the bus (owned by the node from then on).
CComponentNode* NewNode(CBusInterface* bus, ULONG type, UCHAR id, ULONG subType,
                        DecoderChipOps* sourceTable);
// Makes a pin an output (bank 0) and drives it: (pin, level).
void DrivePin(PathRecord* path, ULONG pin, ULONG level);
// Pulses a pin: level, 10 ms, the other level, 10 ms (a COsDelay made for it).
void PulsePin(CDeviceObject& device, PathRecord* path, ULONG pin, ULONG firstLevel);

} // namespace device_creators
