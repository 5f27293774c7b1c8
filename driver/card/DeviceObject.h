// The card's device object: one per card, made by the framework's Add handler
// and kept in the KSDEVICE Context from Add to Remove. It owns every object of
// the card: the OS services, the registry object, the bus objects, the
// bridge, the board configuration, the path records, the component
// directory, the path manager and the infrared port.
//
// Life: constructed (status 0 with a DeviceTable slot, RES_NOT_INITIALIZED without) ->
// resources parsed (windows mapped) -> hardware started (bridge, board
// configuration, interrupt, paths and components) -> started -> released
// (ReleaseHardware: everything but the object and its mappings) -> unmapped
// -> deleted. Stop may find any of these states: a Start that failed in
// InitHardware has already released, a later failure leaves the rest to Stop.
//
// The object derives from CStreamingDevice as its first base, so the KSDEVICE
// Context pointer is the same whichever of the two a caller takes it as.
//
// The implementation is split by job:
//   DeviceObject.cpp      construction, destruction, the DeviceTable
//   DeviceResources.cpp   resource parsing and unmapping
//   DeviceHardware.cpp    hardware start-up and release
//   DeviceStart.cpp       Start and the settings read at Start
//   DeviceDispatch.cpp    the device-control routing
//   DeviceFilters.cpp     the path sequence of Start: components opened,
//                         the filter factories of each path
//   DeviceFilterKinds.cpp the creator of each filter kind and its names
//   DeviceFilterFactory.cpp one factory over a descriptor copy, the device
//                         interfaces and their values
//   DevicePaths.cpp       path records, component creation order, look-ups
//   DeviceCreators*.cpp   one creator per COMPONENT_* type bit
//   DeviceTeardown.cpp    DestroyComponents
//   DeviceSettings.cpp    country setting and the receiver service account
#pragma once

#include "platform/bda.h"
#include "platform/ks.h"
#include "platform/nt.h"
#include "driver/frame/buses/PciIdentity.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/frame/os/OsVersion.h"
#include "driver/paths/PathRecord.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/streaming/StreamingDevice.h"

class COsServices;
class CRegistry;
class CInterruptGuard;
class CInterruptSync;
class CInterruptHandler;
class CBoardConfig;
class CPciConfigBus;
class CComponentNode;
class CMmioBus;
class CBusInterface;
class CBridgeDevice;
class CIrClassPort;
class CPathManager;
struct HalFunctionTable;
struct IrDecoderOps;
struct EncoderConfig;
class CEncoderBase;
class CSerialBus;
class CGpio;

// Most cards one driver serves at a time.
constexpr ULONG MAX_DEVICES = 10;

// The ISR's service context and the DPC's deferred context: the bridge's
// interrupt handler (null until hardware start-up installs it) and the
// card's DPC.
struct InterruptContext {
    CInterruptHandler* handler;
    PKDPC dpc;
};

// The stateless factory on which CreateEncoder is called.
class CEncoderFactory {
public:
    // The encoder of the settings' sub-type (0, 5 or 128) over the router;
    // null for another sub-type, a failed allocation or an encoder that did
    // not come up (EncoderFactory.cpp).
    CEncoderBase* CreateEncoder(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                                PVOID reserved, COsServicesBase* services);
};


// The driver-wide table of device objects; only constructors and destructors
// change it, both at PASSIVE_LEVEL.
extern class CDeviceObject* DeviceTable[MAX_DEVICES];
// Empties DeviceTable and clears OsVersion6OrLater (the driver's unload path).
void DeviceTable_Reset();

// The bag items that the filter factories' descriptor copies occupy (freed
// with the factories when the hardware is released).
struct FactoryCopyList {
    PVOID* items;
    ULONG count;
    ULONG capacity;
};

// The growable list of the infrared decoder tables of the card (not owned).
struct IrDecoderList {
    IrDecoderOps** items;
    ULONG count;
    ULONG capacity;
};

class CDeviceObject : public CStreamingDevice {
public:
    // Status 17, EEPROM address 0xA0, interrupt mode 1 (latched) and shared
    // until a resource says otherwise, strap word all ones, analog capture
    // enabled; then takes the first free DeviceTable slot and sets status 0.
    // A full table leaves status 17 (its Start then fails at once).
    CDeviceObject();
    // Clears every DeviceTable slot that holds this object and frees the
    // storage of the path, directory and infrared decoder tables. Releases no
    // hardware: Stop has done that.
    ~CDeviceObject() override;

    // CStreamingDevice.
    PathRecord* GetPath(ULONG index) override;
    CPathManager* GetPathManager() override { return pathManager; }
    COsServicesBase* GetOsServices() override;
    CInterruptSync* GetInterruptSync() override { return interruptSync; }
    CRegistrySettings* GetRegistry() override;
    CBoardConfig* GetBoardConfig() override { return boardConfig; }
    ULONG IgnoreAfcMapping() override { return ignoreAfcMapping; }
    ULONG PortOpen() override { return portOpen; }

    // Start-up and tear-down.
    NTSTATUS Start(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated,
                   PCM_RESOURCE_LIST untranslated);
    NTSTATUS ParseResources(PKSDEVICE device, PCM_RESOURCE_LIST translated);
    // 0, 0xAFFEAFFE (a bridge this driver does not serve) or
    // STATUS_UNSUCCESSFUL (everything built so far released).
    ULONG InitHardware(PKSDEVICE device);
    // Undoes InitHardware and everything built after it; safe on a partly
    // built object and when called twice.
    RESULT ReleaseHardware();
    // The board set-up, apart from what the card keeps while it is started
    // (PCI identity, DMA adapter and pool, OS services, registry): SetUpBoard
    // is the end of InitHardware (bridge on the register bus, board EEPROM and
    // configuration, interrupt, paths, components), StartBoard the end of
    // Start (infrared, filter factories, country; a failed main device filter
    // releases the hardware), ReleaseBoard the start of ReleaseHardware.
    // ReleaseBoard then SetUpBoard and StartBoard build the card afresh from
    // its board image as it now stands.
    RESULT SetUpBoard();
    // SetUpBoard's steps after the bridge is made, in its order; each failure
    // leaves what was built to ReleaseBoard. AttachBridge takes the bridge
    // (owned from then on, also when it fails), its HAL table and directory
    // entry and opens the board EEPROM through it; ReadBoardConfig reads the
    // board configuration from its sources; ConnectInterrupt connects the
    // card's interrupt to the bridge's controller; BuildBoard makes what the
    // configuration describes: the path records, the components, the front
    // ends and the path manager (on a configuration that was refused, the
    // first path alone and no component).
    RESULT AttachBridge(CBridgeDevice* made);
    RESULT ReadBoardConfig();
    RESULT ConnectInterrupt();
    void BuildBoard();
    NTSTATUS StartBoard(PKSDEVICE device);
    void ReleaseBoard();
    void UnmapRegisters();

    // The device-control hook's routing (IR class codes to the infrared
    // port, refused device types completed here, the rest to the framework).
    NTSTATUS RouteDeviceControl(PKSDEVICE device, PDEVICE_OBJECT deviceObject, PIRP irp);

    // Capture paths and components.
    RESULT CreatePathRecords();
    RESULT CreateComponents();
    RESULT CreateComponent(UCHAR id);
    void DestroyComponents();
    // RES_TOO_LONG when the id is not below the number of directory entries.
    RESULT GetComponent(UCHAR id, CPoolObject** object) override;
    // RES_INVALID_ARG when the id is not below the number of directory entries.
    RESULT GetComponentHeader(UCHAR id, ComponentRecordHeader* header) override;
    RESULT GetComponentTable(UCHAR id, PVOID* table) override;
    CBridgeDevice* GetBridge() override { return bridge; }
    ULONG GetBridgeDeviceId() override { return identity.DeviceId; }
    ULONG GetIrDecoderCount() override { return irDecoders.count; }
    IrDecoderOps* GetIrDecoder(ULONG index) override {
        return index < irDecoders.count && irDecoders.items ? irDecoders.items[index] : nullptr;
    }
    RESULT ApplyCountrySetting();
    void FixReceiverServiceAccount() override;

    // Filter factories. CreateFilterFactory makes one factory over a copy of
    // a static descriptor whose reference GUID and first pin mediums carry
    // the standard value, the card and the path; a BDA template needs an
    // out-factory. STATUS_NO_MEMORY when a copy cannot be made,
    // STATUS_UNSUCCESSFUL for null out-pointers or a refused factory.
    NTSTATUS CreateFilterFactory(PKSFILTERFACTORY* factory, const KSFILTER_DESCRIPTOR** descriptorCopy,
                                 ULONG path, PKSDEVICE ksDevice, const KSFILTER_DESCRIPTOR* descriptor,
                                 const BDA_FILTER_TEMPLATE* bdaTemplate, ULONG standard);
    // "CLSID", "FriendlyName", "RavnType" and (unless 0) "TunerInstanceID"
    // in the key of each of the factory's interfaces; a missing interface
    // ends the walk without error. STATUS_UNSUCCESSFUL when a key cannot be
    // opened or written.
    NTSTATUS WriteInterfaceValues(PKSFILTERFACTORY factory, PCWSTR proxyClass, PCSTR friendlyName,
                                  ULONG tunerInstanceId);
    // The encoder filters' values: "CLSID", "FriendlyName", the interface
    // under "Interfaces" and the capability under "Capabilities".
    void WriteEncoderInterfaceValues(PKSFILTERFACTORY factory, PCWSTR proxyClass, PCWSTR interfaceGuid,
                                     PCSTR friendlyName);
    // The symbolic link (a new string, freed by the caller) of the factory's
    // interface in a category: RES_INVALID_ARG for a null argument, RES_NOT_FOUND when the card has
    // none that carries the factory's reference GUID.
    RESULT FindDeviceInterface(PKSFILTERFACTORY factory, const GUID* category, PUNICODE_STRING symbolicLink);

    // The creators of the filter kinds (DeviceFilterKinds.cpp): each makes
    // its factory with the kind's descriptor, standard value and name (prefix
    // + suffix) and writes its interface values. STATUS_UNSUCCESSFUL for a
    // null prefix or a path above 255; a kind whose filter is not built yet
    // makes nothing and succeeds.
    NTSTATUS CreateMainDeviceFactory(PCSTR namePrefix, PKSDEVICE ksDevice, const KSFILTER_DESCRIPTOR* descriptor);
    NTSTATUS CreateAnalogTvTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateAtscTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateAtscDcTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateDvbtTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateDmbthTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateDvbcTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateDvbsTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateIsdbtTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateTvAudioFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    // Needs the path's built CCrossbar and its descriptor.
    NTSTATUS CreateCrossbarFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateAudioCaptureFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);
    NTSTATUS CreateDigitalCaptureFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path, ULONG standard);
    NTSTATUS CreateCamDeviceFactory(PCSTR namePrefix, ULONG path, PKSDEVICE ksDevice);
    NTSTATUS CreateRenderDeviceFactory(PCSTR namePrefix, ULONG path, PKSDEVICE ksDevice);
    // An analog capture variant, or (hd set) an HD capture filter.
    NTSTATUS CreateCaptureFactory(PCSTR namePrefix, ULONG hd, ULONG path, PKSDEVICE ksDevice,
                                  const KSFILTER_DESCRIPTOR* descriptor);
    // The MPEG encoder filters the path's encoder offers (AES, VES, PS, TS).
    NTSTATUS CreateEncoderFactories(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path);

    // Start steps 11 and 12 (DeviceFilters.cpp): the main device filter, then
    // path by path the opening of the path's components and its filters.
    NTSTATUS CreateMainFilterFactory(PKSDEVICE ksDevice);
    NTSTATUS CreatePathFilterFactories(PKSDEVICE ksDevice);
    // Deletes the factories Start made and frees their descriptor copies.
    void ReleaseFilterFactories();
    // Main device filters still open when the hardware is released under
    // them (a removal while an application holds them) let go of the
    // interrupt controller and the infrared decoders before these go.
    void DetachOpenMainFilters();
    // A surprise removal: every streaming pin of the open filters gives its
    // frames back with STATUS_DEVICE_REMOVED and refuses new ones with it.
    void FailOpenPins();

    // Fields (read by the filters, the path manager and the tests).
    COsServices* osServices = nullptr;
    ULONG status = RES_NOT_INITIALIZED;
    PVOID window0 = nullptr;
    PVOID window1 = nullptr;
    ULONG window0Length = 0;
    ULONG window1Length = 0;
    ULONG eepromAddress = 0xA0;
    CRegistry* registry = nullptr;
    CInterruptGuard* interruptGuard = nullptr;
    CInterruptSync* interruptSync = nullptr;
    PKINTERRUPT interrupt = nullptr;
    KDPC dpc = {};
    InterruptContext interruptContext = {};
    ULONG tableSlot = 0;
    ULONG interruptVector = 0;
    KIRQL interruptIrql = 0;
    KIRQL interruptSyncIrql = 0;
    ULONG interruptMode = 1;
    KAFFINITY interruptAffinity = 0;
    UCHAR interruptShared = 1;
    CBoardConfig* boardConfig = nullptr;
    CPathRecordTable paths;
    CPciConfigBus* pciConfigBus = nullptr;
    CComponentNode* pciConfigNode = nullptr;
    CMmioBus* mmioBus = nullptr;
    CBusInterface* eepromBus = nullptr;
    PciIdentity identity = {};
    UCHAR bridgeCreated = 0;
    CBridgeDevice* bridge = nullptr;
    HalFunctionTable* halTable = nullptr;
    CComponentNode* eepromNode = nullptr;
    PDMA_ADAPTER dmaAdapter = nullptr;
    CFrontEndFactory frontEndFactory;
    CEncoderFactory encoderFactory;
    ULONG lastComponentIndex = 0;
    ULONG settingsRecordCount = 0;
    ULONG pathCount = 0;
    CComponentDirectory directory;
    IrDecoderList irDecoders = {};
    PDEVICE_OBJECT fdo = nullptr;
    CIrClassPort* irPort = nullptr;
    ULONG mediaCenter = 0;
    ULONG powerSaveMode = 0;
    ULONG pciDeviceNumber = 0;
    UCHAR ignoreAfcMapping = 0;
    UCHAR portOpen = 0;
    CPathManager* pathManager = nullptr;
    volatile LONG removing = 0;
    // Infrared class requests inside the infrared port: the release waits
    // for them before the port goes.
    volatile LONG irRequestsActive = 0;
    UCHAR osMajorVersion = 0;
    ULONG osBuild = 0;
    PVOID indirectRegisters = nullptr; // not owned
    ULONG strapWord = 0xFFFFFFFF;
    ULONG analogCaptureEnabled = 1;
    // The device-name prefix of the filter names, and the base kept for the
    // per-path names (at most 260 characters each, terminated).
    CHAR prefix[261] = {};
    CHAR prefixBase[261] = {};
    // "UseHD" and "AddIndex", read at Start for the filter factories.
    ULONG useHd = 0;
    ULONG addIndex = 0;
    FactoryCopyList factoryCopies = {};

private:
    // A copy of *item (size bytes) in the bag, remembered for the release;
    // *item then points at the copy.
    NTSTATUS KeepFactoryCopy(KSOBJECT_BAG bag, PVOID* item, ULONG size);
    // One path's components opened and its factories made (Start step 12).
    NTSTATUS StartPathFilters(PKSDEVICE ksDevice, PathRecord* path, PCSTR namePrefix);
    // The path's analog capture factories and the default crossbar route
    // (step 6 of the path sequence).
    NTSTATUS StartVideoDecoder(PKSDEVICE ksDevice, PathRecord* path, PCSTR namePrefix, NTSTATUS lastStatus);
};

// Driver entry and the framework's device dispatch (DriverEntry.cpp).
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
extern PDRIVER_DISPATCH SavedDeviceControl;
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DeviceAdd(PKSDEVICE device);
NTSTATUS DeviceStart(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated,
                     PCM_RESOURCE_LIST untranslated);
NTSTATUS DeviceQueryStop(PKSDEVICE device, PIRP irp);
void DeviceStop(PKSDEVICE device, PIRP irp);
NTSTATUS DeviceQueryRemove(PKSDEVICE device, PIRP irp);
void DeviceCancelRemove(PKSDEVICE device, PIRP irp);
void DeviceRemove(PKSDEVICE device, PIRP irp);
void DeviceSurpriseRemoval(PKSDEVICE device, PIRP irp);
void DeviceSetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
BOOLEAN InterruptServiceRoutine(PKINTERRUPT interrupt, PVOID serviceContext);
void InterruptDpcRoutine(PKDPC dpc, PVOID deferredContext, PVOID argument1, PVOID argument2);
