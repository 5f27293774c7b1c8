// The driver's outer shell: driver entry and unload, the device-control hook
// in front of the kernel-streaming framework, the framework's device
// dispatch (a thin layer over CDeviceObject) and the card's ISR and DPC (a
// thin layer over the bridge's interrupt handler).
#include "driver/card/DeviceObject.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterruptController.h"
#include "driver/components/decoders/DecoderGlobals.h"
#include "driver/components/hdmi/HdmiGlobals.h"
#include "driver/components/encoders/EncoderPairTable.h"
#include "driver/components/infrared/IrClassPort.h"
#include "driver/components/infrared/IrGlobals.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/buses/MmioBus.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/paths/PathManager.h"
#include "driver/frame/buses/PciConfigBus.h"

PDRIVER_DISPATCH SavedDeviceControl;

namespace {

constexpr LONG IR_CLOSE_WAIT_MS = 100;
// CMmioBus / CPciConfigBus power event: the card has gone.
constexpr ULONG BUS_SURPRISE_REMOVED = 4;

CDeviceObject* DeviceOf(PKSDEVICE device) {
    return device ? static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(device->Context)) : nullptr;
}

void DriverUnload(PDRIVER_OBJECT driverObject) {
    UNREFERENCED_PARAMETER(driverObject);
    // Each load starts with empty driver-wide tables.
    DecoderComponents_ResetGlobals();
    HdmiComponents_ResetGlobals();
    InfraredComponents_ResetGlobals();
    EncoderPairTable_Reset();
    DeviceTable_Reset();
    SavedDeviceControl = nullptr;
}

// Filter factories are made per card at Start, never listed here.
const KSDEVICE_DISPATCH DeviceDispatch = {
    DeviceAdd,          // Add
    DeviceStart,        // Start
    nullptr,            // PostStart
    DeviceQueryStop,    // QueryStop
    nullptr,            // CancelStop
    DeviceStop,         // Stop
    DeviceQueryRemove,  // QueryRemove
    DeviceCancelRemove, // CancelRemove
    DeviceRemove,       // Remove
    nullptr,            // QueryCapabilities
    DeviceSurpriseRemoval,
    nullptr,            // QueryPower
    DeviceSetPower,
    nullptr,            // QueryInterface
};

const KSDEVICE_DESCRIPTOR DeviceDescriptor = {&DeviceDispatch, 0, nullptr, 0, 0};

// D0..D3 as 0..3; false for unspecified or maximum.
bool PowerIndex(DEVICE_POWER_STATE state, ULONG* index) {
    if (state < PowerDeviceD0 || state > PowerDeviceD3) return false;
    *index = (ULONG)(state - PowerDeviceD0);
    return true;
}

} // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    if (!driverObject || !registryPath) return STATUS_UNSUCCESSFUL;
    NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &DeviceDescriptor);
    if (!NT_SUCCESS(status)) return status;
    // The hook sits in front of the framework's own device-control dispatch.
    SavedDeviceControl = driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driverObject->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
    if (!irp) return STATUS_UNSUCCESSFUL;
    PKSDEVICE device = deviceObject ? KsGetDeviceForDeviceObject(deviceObject) : nullptr;
    CDeviceObject* card = DeviceOf(device);
    if (!card) {
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_UNSUCCESSFUL;
    }
    return card->RouteDeviceControl(device, deviceObject, irp);
}

NTSTATUS DeviceAdd(PKSDEVICE device) {
    if (!device) return STATUS_UNSUCCESSFUL;
    // A card that finds the table full is still added; its Start fails.
    CDeviceObject* card = new CDeviceObject();
    if (!card) return STATUS_UNSUCCESSFUL;
    device->Context = static_cast<CStreamingDevice*>(card);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceStart(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST untranslated) {
    CDeviceObject* card = DeviceOf(device);
    if (!card || !irp || !translated || !untranslated) return STATUS_UNSUCCESSFUL;
    // A card that did not start stays present without filters; what a late
    // failure left is released by Stop.
    card->Start(device, irp, translated, untranslated);
    return STATUS_SUCCESS;
}

// A stop releases the paths, components and filter factories that open
// filters and their pins work on: it is refused while an application holds
// any filter of the card (the stop is then cancelled and the card runs on).
NTSTATUS DeviceQueryStop(PKSDEVICE device, PIRP irp) {
    if (!device || !irp) return STATUS_UNSUCCESSFUL;
    for (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(device); factory;
         factory = KsFilterFactoryGetNextSiblingFilterFactory(factory))
        if (KsFilterFactoryGetFirstChildFilter(factory)) return STATUS_DEVICE_BUSY;
    return STATUS_SUCCESS;
}

void DeviceStop(PKSDEVICE device, PIRP irp) {
    CDeviceObject* card = DeviceOf(device);
    if (!card || !irp) return;
    card->ReleaseHardware();
    card->UnmapRegisters();
}

NTSTATUS DeviceQueryRemove(PKSDEVICE device, PIRP irp) {
    CDeviceObject* card = DeviceOf(device);
    if (!card || !irp) return STATUS_UNSUCCESSFUL;
    InterlockedExchange(&card->removing, 1);
    if (card->bridge) {
        ULONG state = 0;
        if (card->bridge->GetPowerState(&state) == RES_OK && state != 0) card->bridge->SetPowerState(0, 2);
    }
    if (card->irPort && card->irPort->GetStatus() == RES_OK) {
        card->irPort->BeginClose();
        if (COsDelay* delay = card->irPort->GetDelay()) delay->SleepMs(IR_CLOSE_WAIT_MS);
        card->irPort->CancelAllReceives();
    }
    return STATUS_SUCCESS;
}

void DeviceCancelRemove(PKSDEVICE device, PIRP irp) {
    CDeviceObject* card = DeviceOf(device);
    if (!card || !irp) return;
    // The card stays: its infrared port serves the class codes again.
    if (card->irPort && card->irPort->GetStatus() == RES_OK) card->irPort->CancelClose();
    InterlockedExchange(&card->removing, 0);
}

void DeviceRemove(PKSDEVICE device, PIRP irp) {
    CDeviceObject* card = DeviceOf(device);
    if (!card || !irp) return;
    // Stop has released the hardware; should a removal come without it, the
    // interrupt must not stay connected to a freed object (a second release
    // does nothing).
    card->ReleaseHardware();
    card->UnmapRegisters();
    delete card;
    device->Context = nullptr;
}

void DeviceSurpriseRemoval(PKSDEVICE device, PIRP irp) {
    CDeviceObject* card = DeviceOf(device);
    if (!card || !irp) return;
    if (card->bridge) card->bridge->MarkSurpriseRemoved();
    if (card->mmioBus) card->mmioBus->SetPowerState(BUS_SURPRISE_REMOVED);
    if (card->pciConfigBus) card->pciConfigBus->SetPowerState(BUS_SURPRISE_REMOVED);
    // The hardware completes nothing any more: the applications get their
    // queued buffers back at once instead of when they close their pins.
    card->FailOpenPins();
}

void DeviceSetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    CDeviceObject* card = DeviceOf(device);
    if (!card || !irp) return;
    ULONG toIndex = 0;
    ULONG fromIndex = 0;
    if (!PowerIndex(to, &toIndex) || !PowerIndex(from, &fromIndex)) return;
    if (card->pathManager) card->pathManager->SetPowerState(toIndex, fromIndex);
}

BOOLEAN InterruptServiceRoutine(PKINTERRUPT interrupt, PVOID serviceContext) {
    UNREFERENCED_PARAMETER(interrupt);
    auto* context = static_cast<InterruptContext*>(serviceContext);
    if (!context || !context->handler || !context->dpc) return FALSE;
    CInterruptHandler* handler = context->handler;
    const RESULT result = handler->Service(nullptr, 0);
    if (result == INTERRUPT_NOT_MINE) return FALSE;
    if (result == INTERRUPT_QUEUE_DPC) KeInsertQueueDpc(context->dpc, handler, nullptr);
    return TRUE;
}

void InterruptDpcRoutine(PKDPC dpc, PVOID deferredContext, PVOID argument1, PVOID argument2) {
    UNREFERENCED_PARAMETER(dpc);
    UNREFERENCED_PARAMETER(deferredContext);
    UNREFERENCED_PARAMETER(argument2);
    // The handler the ISR queued: the DPC needs no access to the device.
    if (auto* handler = static_cast<CInterruptHandler*>(argument1)) handler->Deferred(nullptr, 0);
}
