// Hardware start-up of a card and its release: the PCI identity, the
// register bus, the DMA adapter and OS services; then the board set-up: the
// bridge with its HAL table, the board EEPROM and configuration, the
// interrupt, the paths and components. Released in the reverse order of
// ownership, the board set-up first.
#include "driver/card/DeviceObject.h"

#include "driver/bridge/BridgeFactory.h"
#include "driver/bridge/InterruptControllerBase.h"
#include "driver/bridge/IndirectRegisters.h"
#include "driver/components/infrared/IrClassPort.h"
#include "driver/components/infrared/IrTransceiver.h"
#include "driver/components/infrared/IrTransceiver5631.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/bridge/BridgeHal.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/buses/MmioBus.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServices.h"
#include "driver/paths/PathManager.h"
#include "driver/frame/buses/PciConfigBus.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/registry/WindowsVersionSettings.h"

namespace {

constexpr ULONG PCI_HEADER_BYTES = 256;
constexpr ULONG CURRENT_BUILD_CHARS = 100;
constexpr ULONG NO_DMA64_BUILD = 6000;
constexpr ULONG MAX_MAPPING_BYTES = 4096;
constexpr ULONG MAPPING_TABLE_STRIDE = 16;
constexpr ULONG IR_CLOSE_WAIT_MS = 100;
constexpr LONGLONG IR_REQUEST_POLL_MS = 1;
// Bit 13 of the chip's strap word: the card has no analog section.
constexpr ULONG STRAP_NO_ANALOG = 0x2000;

USHORT Read16(const UCHAR* p) { return (USHORT)(p[0] | (p[1] << 8)); }

bool IsServedBridge(ULONG deviceId) {
    return deviceId == 0x5500 || deviceId == 0x5501 || deviceId == 0x5502 || deviceId == 0x5631;
}

ComponentRecordHeader MakeHeader(UCHAR id, UCHAR parent, UCHAR bus, ULONG type, USHORT subType, UCHAR spare,
                                 USHORT bodyLength) {
    ComponentRecordHeader header = {};
    header.HeaderSize = sizeof(ComponentRecordHeader);
    header.ComponentId = id;
    header.ParentId = parent;
    header.BusIndex = bus;
    header.TypeMask = type;
    header.SubType = subType;
    header.PathIndex = COMPONENT_PATH_NONE;
    header.Spare = spare;
    header.BodyLength = bodyLength;
    header.SettingsLength = 0;
    return header;
}

// The Windows build number: "CurrentBuild" under "Parameters", else the
// system's own value (then cached under "Parameters"); 0 when neither.
ULONG ReadBuildNumber(PDEVICE_OBJECT pdo) {
    CRegistry* registry = new CRegistry(pdo);
    if (!registry) return 0;
    CHAR text[CURRENT_BUILD_CHARS + 1] = {};
    ReadCachedWindowsVersionString(registry, "CurrentBuild", "CurrentBuild", text, sizeof(text));
    delete registry;
    return LeadingDecimal(text);
}

// Registers the adapter with the framework, through IKsDeviceFunctions when
// the device offers it.
void RegisterAdapter(PKSDEVICE device, PDMA_ADAPTER adapter, PDEVICE_DESCRIPTION description,
                     ULONG mapRegisters) {
    PUNKNOWN unknown = KsDeviceGetOuterUnknown(device);
    PVOID functions = nullptr;
    if (unknown && NT_SUCCESS(unknown->QueryInterface(IID_IKsDeviceFunctions, &functions)) && functions) {
        auto* deviceFunctions = static_cast<PIKSDEVICEFUNCTIONS>(functions);
        deviceFunctions->RegisterAdapterObjectEx(adapter, description, mapRegisters, MAX_MAPPING_BYTES,
                                                 MAPPING_TABLE_STRIDE);
        deviceFunctions->Release();
        return;
    }
    KsDeviceRegisterAdapterObject(device, adapter, MAX_MAPPING_BYTES, MAPPING_TABLE_STRIDE);
}

CInterruptControllerBase* ControllerOf(const InterruptContext& context) {
    // Both bridge models' controllers derive from the shared base.
    return static_cast<CInterruptControllerBase*>(static_cast<CInterruptController*>(context.handler));
}

} // namespace

ULONG CDeviceObject::InitHardware(PKSDEVICE device) {
    // Every failure below, unless noted, releases what was built.
    auto fail = [this]() {
        ReleaseHardware();
        return (ULONG)STATUS_UNSUCCESSFUL;
    };
    // 1. The device objects of the card.
    if (!device || !device->FunctionalDeviceObject || !device->PhysicalDeviceObject) return fail();
    fdo = device->FunctionalDeviceObject;
    PDEVICE_OBJECT pdo = device->PhysicalDeviceObject;

    // 2. The PCI configuration bus and its node.
    pciConfigBus = new CPciConfigBus(fdo);
    if (!pciConfigBus) return fail();
    pciConfigNode = new CComponentNode(pciConfigBus, COMPONENT_PCI_CONFIG_NODE, directory.Count(), 0, nullptr);
    if (!pciConfigNode) return fail();
    pciConfigNode->AttachBoardConfig(nullptr);

    // 3. The card's identity from its configuration header (a failed read
    // leaves zeros, which no bridge matches).
    UCHAR header[PCI_HEADER_BYTES] = {};
    const ULONG headerOffset = 0;
    pciConfigBus->Read(&headerOffset, sizeof(headerOffset), header, sizeof(header));
    identity.VendorId = Read16(header + 0x00);
    identity.DeviceId = Read16(header + 0x02);
    identity.RevisionId = header[0x08];
    identity.SubsystemVendorId = Read16(header + 0x2C);
    identity.SubsystemId = Read16(header + 0x2E);
    identity.FunctionalDeviceObject = fdo;

    // 4, 5. The register bus over window 0 (the bridge made by SetUpBoard
    // owns it: after a ReleaseBoard, SetUpBoard makes it again) and the
    // interrupt guard.
    mmioBus = new CMmioBus(window0, window0Length, this);
    if (!mmioBus) return fail();
    interruptGuard = new CInterruptGuard(nullptr);
    if (!interruptGuard) return fail();

    // 6. The Windows build decides whether the adapter may use 64-bit
    // addresses.
    osBuild = ReadBuildNumber(pdo);

    // 7. The DMA adapter, registered with the framework.
    DEVICE_DESCRIPTION description = {};
    description.Version = 0;
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    description.Dma32BitAddresses = TRUE;
    description.Dma64BitAddresses = osBuild != NO_DMA64_BUILD;
    description.DmaChannel = 0xFFFFFFFF;
    description.InterfaceType = PCIBus;
    description.MaximumLength = 0xFFFFFFFF;
    ULONG mapRegisters = 0;
    dmaAdapter = IoGetDmaAdapter(pdo, &description, &mapRegisters);
    if (!dmaAdapter || !dmaAdapter->DmaOperations) return fail();
    RegisterAdapter(device, dmaAdapter, &description, mapRegisters);

    // 8. OS services and the card's registry object.
    osServices = new COsServices(pdo, dmaAdapter);
    if (!osServices) return fail();
    registry = osServices->CreateRegistry(nullptr);
    if (!registry) return fail();

    // 9. Settings: power saving, and the PCIe L1 choice that the bridge
    // reads (off on boards with an Intel 2xxx chipset device). A value that
    // cannot be read gives the default, not what the previous Start read.
    ULONG value = 0;
    powerSaveMode = 0;
    if (registry->ReadDword("PowerSaveMode", &value, "Parameters", 0) == RES_OK) powerSaveMode = value;
    if (registry->ReadDword("Enable_L1", &value, "DeviceParameters", 1) != RES_OK) {
        const ULONG enableL1 =
            registry->FindPciDevice(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI", u"VEN_8086&DEV_2") ==
                    RES_OK
                ? 0
                : 1;
        registry->WriteDword("Enable_L1", enableL1, "DeviceParameters");
    }

    // 10. Only the bridges this driver serves; Start releases.
    if (!IsServedBridge(identity.DeviceId)) return RES_UNKNOWN_BRIDGE;

    // 11-20. The bridge and what the board image describes.
    if (SetUpBoard() != RES_OK) return fail();
    return RES_OK;
}

RESULT CDeviceObject::SetUpBoard() {
    // Every failure below leaves what was built to ReleaseBoard.
    const RESULT failed = RES_NOT_INITIALIZED;
    // 4. The register bus over window 0, when a ReleaseBoard took it.
    if (!mmioBus) mmioBus = new CMmioBus(window0, window0Length, this);
    if (!mmioBus) return failed;

    // 11. The bridge; from here on it owns the register bus.
    CBridgeDevice* made = CreateBridgeDevice(&identity, osServices, mmioBus, pciConfigBus, IrTransceiver_CreateForBridge);
    if (!made) return failed;
    if (AttachBridge(made) != RES_OK) return failed;
    if (ReadBoardConfig() != RES_OK) return failed;
    if (ConnectInterrupt() != RES_OK) return failed;
    BuildBoard();
    return RES_OK;
}

RESULT CDeviceObject::AttachBridge(CBridgeDevice* made) {
    const RESULT failed = RES_NOT_INITIALIZED;
    // 11. The bridge is the card's from here on, whatever fails next.
    if (!made) return failed;
    bridge = made;
    bridgeCreated = 1;

    // 12, 13. The bridge's HAL table and directory entry 0.
    PVOID block = nullptr;
    if (AllocateBlock(&block, sizeof(HalFunctionTable)) != RES_OK) return failed;
    halTable = static_cast<HalFunctionTable*>(block);
    if (Hal_Create(halTable, bridge) != RES_OK) return failed;
    ComponentDirectoryEntry entry = {};
    entry.Object = bridge;
    entry.Table = halTable;
    entry.Header = MakeHeader(COMPONENT_ID_BRIDGE, COMPONENT_PATH_NONE, COMPONENT_PATH_NONE, COMPONENT_BRIDGE,
                              (USHORT)(identity.DeviceId & 0xFFFF), 255, 8);
    if (directory.Set(COMPONENT_ID_BRIDGE, entry) != RES_OK) return failed;

    // 14. The board EEPROM: bus 0 on a 5631, bus 1 on a 550x.
    const ULONG eepromBusIndex = identity.DeviceId == 0x5631 ? 0 : 1;
    const UCHAR eepromConfiguration = (UCHAR)eepromAddress;
    if (bridge->OpenBus(eepromBusIndex, &eepromConfiguration, 1, &eepromBus, nullptr) != RES_OK || !eepromBus)
        return failed;
    eepromNode = new CComponentNode(eepromBus, COMPONENT_EEPROM, COMPONENT_ID_EEPROM, 0, nullptr);
    if (!eepromNode) return failed;
    eepromNode->AttachBoardConfig(nullptr);
    entry = {};
    entry.Object = eepromNode;
    entry.Header = MakeHeader(COMPONENT_ID_EEPROM, COMPONENT_ID_BRIDGE, (UCHAR)eepromBusIndex, COMPONENT_EEPROM,
                              0, 0, 1);
    if (directory.Set(COMPONENT_ID_EEPROM, entry) != RES_OK) return failed;
    return RES_OK;
}

RESULT CDeviceObject::ReadBoardConfig() {
    // 15. The board configuration (its status is checked by its users).
    boardConfig = new CBoardConfig(eepromBus, registry, osServices, &identity);
    if (!boardConfig) return RES_NOT_INITIALIZED;
    if (bridge->AttachBoardConfig(boardConfig) != RES_OK) return RES_NOT_INITIALIZED;
    return RES_OK;
}

RESULT CDeviceObject::ConnectInterrupt() {
    const RESULT failed = RES_NOT_INITIALIZED;
    // 16. The interrupt: the handler is in place before the ISR can run.
    CInterruptController* controller = nullptr;
    if (bridge->GetInterruptController(&controller) != RES_OK || !controller)
        return failed;
    interruptContext.handler = controller;
    KeInitializeDpc(&dpc, InterruptDpcRoutine, &interruptContext);
    interruptContext.dpc = &dpc;
    NTSTATUS connected = IoConnectInterrupt(&interrupt, InterruptServiceRoutine, &interruptContext, nullptr,
                                            interruptVector, interruptIrql, interruptSyncIrql,
                                            interruptMode ? Latched : LevelSensitive, interruptShared ? TRUE : FALSE,
                                            interruptAffinity, FALSE);
    if (!NT_SUCCESS(connected)) {
        interrupt = nullptr;
        return failed;
    }
    interruptGuard->SetInterrupt(interrupt);
    interruptSync = new CInterruptSync(interrupt);
    if (!interruptSync) return failed;
    ControllerOf(interruptContext)->SetInterruptSync(interruptSync);
    return RES_OK;
}

void CDeviceObject::BuildBoard() {
    // 17. The capture paths.
    CreatePathRecords();

    // 18. A 5631's strap word: bit 13 set means no analog section. Only a
    // word that was read is taken (a failed read keeps analog capture on).
    strapWord = 0xFFFFFFFF;
    analogCaptureEnabled = 1;
    if (identity.DeviceId == 0x5631) {
        PVOID port = nullptr;
        if (bridge->GetInterface(INTERFACE_ID_INDIRECT_REGISTERS, 0, &port) == RES_OK && port) {
            indirectRegisters = port;
            const ULONG index = 0;
            ULONG word = 0;
            if (static_cast<CIndirectRegisters*>(port)->Read(&index, sizeof(index), &word, sizeof(word)) ==
                RES_OK) {
                strapWord = ~word;
                if ((strapWord & STRAP_NO_ANALOG) == 0) analogCaptureEnabled = 0;
            }
        }
    }

    // 19. The board's components, the front ends and the path manager.
    CreateComponents();

    // 20. The PCI configuration node joins the directory last.
    ComponentDirectoryEntry entry = {};
    entry.Object = pciConfigNode;
    const ULONG pciId = directory.Count();
    entry.Header = MakeHeader((UCHAR)pciId, COMPONENT_PATH_NONE, COMPONENT_PATH_NONE, COMPONENT_PCI_CONFIG_NODE, 0,
                              255, 2);
    if (directory.Set(pciId, entry) == RES_OK) lastComponentIndex = pciId;
}

void CDeviceObject::ReleaseBoard() {
    // 1. From now on the infrared class codes are refused; requests already
    // inside the port finish first.
    InterlockedExchange(&removing, 1);
    while (ReadAcquire(&irRequestsActive) != 0) {
        LARGE_INTEGER interval;
        interval.QuadPart = -10000LL * IR_REQUEST_POLL_MS;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }

    // No new filter opens on a card going away: the factories Start made go
    // first, with their descriptor copies (a later Start makes them anew).
    // Open main device filters let go of the hardware they registered with.
    DetachOpenMainFilters();
    ReleaseFilterFactories();

    // The path manager's thread calls the infrared port and the path
    // components: it stops before any of them goes.
    if (pathManager) pathManager->Shutdown();

    // 2. The infrared port.
    if (irPort) {
        if (irPort->GetStatus() == RES_OK) {
            irPort->BeginClose();
            if (COsDelay* delay = irPort->GetDelay()) delay->SleepMs(IR_CLOSE_WAIT_MS);
            irPort->CancelAllReceives();
            if (irPort->GetStatus() == RES_OK) {
                if (CIrTransceiver* transceiver = irPort->GetTransceiver()) transceiver->Stop();
            }
        }
        irPort->Shutdown();
        delete irPort;
        irPort = nullptr;
    }

    // 3, 4. Components, path records, path manager, directory; the decoder
    // infrared tables went with them.
    DestroyComponents();
    irDecoders.count = 0;

    // 5. The interrupt: the controller forgets the synchronisation first,
    // and no DPC of the card is left queued once it is disconnected.
    if (interruptContext.handler && interruptSync) ControllerOf(interruptContext)->SetInterruptSync(nullptr);
    delete interruptSync;
    interruptSync = nullptr;
    if (interruptGuard) interruptGuard->SetInterrupt(nullptr);
    if (interrupt) {
        IoDisconnectInterrupt(interrupt);
        interrupt = nullptr;
        KeFlushQueuedDpcs();
    }
    interruptContext.handler = nullptr;

    // 6, 7. The board configuration.
    bridgeCreated = 0;
    delete boardConfig;
    boardConfig = nullptr;

    // 8. The EEPROM node owns the EEPROM bus.
    if (eepromNode) {
        eepromNode->Shutdown();
        delete eepromNode;
    } else {
        delete eepromBus;
    }
    eepromNode = nullptr;
    eepromBus = nullptr;

    // 9. The HAL table.
    if (halTable) {
        if (halTable->Destroy) halTable->Destroy(halTable);
        FreeMemory(halTable);
        halTable = nullptr;
    }

    // 10. The bridge owns the register bus.
    indirectRegisters = nullptr;
    if (bridge) {
        bridge->Shutdown();
        delete bridge;
    } else {
        delete mmioBus;
    }
    bridge = nullptr;
    mmioBus = nullptr;
}

RESULT CDeviceObject::ReleaseHardware() {
    // 1-10. The bridge and everything the board image built.
    ReleaseBoard();

    // 11. The PCI configuration node owns its bus.
    if (pciConfigNode) {
        pciConfigNode->Shutdown();
        delete pciConfigNode;
    } else {
        delete pciConfigBus;
    }
    pciConfigNode = nullptr;
    pciConfigBus = nullptr;

    // 12. Guard, registry, OS services (after every component).
    delete interruptGuard;
    interruptGuard = nullptr;
    delete registry;
    registry = nullptr;
    delete osServices;
    osServices = nullptr;

    // 13. The DMA adapter.
    if (dmaAdapter) {
        dmaAdapter->DmaOperations->PutDmaAdapter(dmaAdapter);
        dmaAdapter = nullptr;
    }
    return RES_OK;
}
