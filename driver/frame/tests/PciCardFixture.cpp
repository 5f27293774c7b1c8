/*
 * Drives a modelled PCI card through a small WDM driver, from load to unload. SetUp loads the
 * driver, adds the device and starts it, which runs DriverEntry, AddDevice and Start in that
 * order; TearDown removes the device before unloading. The dispatch routines share state through
 * the TestDeviceExtension, while CardIsr also needs the static fixture pointer to reach the card's
 * interrupt line. Start acquires the windows and the interrupt, and ReleaseHardware gives them
 * back on stop or remove.
 */
#include "driver/frame/tests/PciCardFixture.h"

#include "platform/internal/IoManager.h"
#include "platform/device/MmioSpace.h"

#include <new>

namespace ocq::frame_test {

PciCardTest* PciCardTest::current = nullptr;

namespace {

TestDeviceExtension* ExtOf(PDEVICE_OBJECT device) {
    return static_cast<TestDeviceExtension*>(device->DeviceExtension);
}

// Gives the lower driver this same stack location with no completion routine, so the IRP must not
// be touched after the call.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ExtOf(device)->lower, irp);
}

// Returning STATUS_MORE_PROCESSING_REQUIRED halts completion, so the IRP stays valid for the
// waiting ForwardAndWait, and its caller must complete it again.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and waits for the bus to finish it.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT device, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The three TRUE flags run the routine on success, error and cancel alike; otherwise the wait
    // below might never end.
    IoSetCompletionRoutine(irp, SignalEvent, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(ExtOf(device)->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The result comes from the IRP, because IoCallDriver may have returned only STATUS_PENDING.
    return irp->IoStatus.Status;
}

NTSTATUS Start(PDEVICE_OBJECT device, PIRP irp);

// Disconnects the interrupt before unmapping, since CardIsr reads window[0]. Cleared pointers make
// a second call harmless, as when a remove follows a stop.
void ReleaseHardware(TestDeviceExtension* ext) {
    if (ext->interrupt) IoDisconnectInterrupt(ext->interrupt);
    ext->interrupt = nullptr;
    for (int i = 0; i < 2; ++i) {
        if (ext->window[i]) MmUnmapIoSpace(ext->window[i], ext->windowLength[i]);
        ext->window[i] = nullptr;
    }
    // A restart after a stop must fill the windows from index 0 again.
    ext->memoryRanges = 0;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    TestDeviceExtension* ext = ExtOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return Start(device, irp);
    case IRP_MN_STOP_DEVICE:
        ReleaseHardware(ext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_REMOVE_DEVICE: {
        ReleaseHardware(ext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        // The status is kept in a local because the IRP is gone after this call; the extension,
        // which holds the lower pointer, lives until IoDeleteDevice.
        NTSTATUS status = PassDown(device, irp);
        IoDetachDevice(ext->lower);
        IoDeleteDevice(device);
        return status;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    default:
        return PassDown(device, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
        ExtOf(device)->power = stack->Parameters.Power.State.DeviceState;
    // Must come before the stack location is skipped, while the IRP still points at this driver's
    // own.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ExtOf(device)->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    NTSTATUS status = IoCreateDevice(driver, sizeof(TestDeviceExtension), nullptr, FILE_DEVICE_KS,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;
    // Constructs the atomics in the raw extension memory and zeroes the other fields, so
    // ReleaseHardware is valid even if Start never ran.
    auto* ext = new (fdo->DeviceExtension) TestDeviceExtension{};
    ext->self = fdo;
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    ext->power = PowerDeviceD0;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

BOOLEAN CardIsr(PKINTERRUPT interrupt, PVOID context);

NTSTATUS Start(PDEVICE_OBJECT device, PIRP irp) {
    TestDeviceExtension* ext = ExtOf(device);
    NTSTATUS status = ForwardAndWait(device, irp);
    // The bus has to start the card first; until then its registers cannot be relied on, so a
    // failure ends here with nothing mapped.
    if (!NT_SUCCESS(status)) return Complete(irp, status);
    PCM_RESOURCE_LIST list = IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated;
    PCM_PARTIAL_RESOURCE_LIST parts = &list->List[0].PartialResourceList;
    KINTERRUPT_MODE mode = LevelSensitive;
    BOOLEAN shared = FALSE;
    for (ULONG i = 0; i < parts->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &parts->PartialDescriptors[i];
        if (d->Type == CmResourceTypeInterrupt) {
            ext->vector = d->u.Interrupt.Vector;
            ext->irql = (KIRQL)d->u.Interrupt.Level;
            mode = (d->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
            shared = d->ShareDisposition == CmResourceShareShared;
        } else if (d->Type == CmResourceTypeMemory && ext->memoryRanges < 2) {
            // The first memory descriptor gets n = 0 and the second n = 1; further ones are
            // skipped. CardIsr expects BAR 0 in window[0].
            ULONG n = ext->memoryRanges++;
            ext->window[n] = MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached);
            ext->windowLength[n] = d->u.Memory.Length;
        }
    }
    // Connected last, because CardIsr may run at once and needs the mapped window.
    status = IoConnectInterrupt(&ext->interrupt, CardIsr, ext, nullptr, ext->vector, ext->irql, ext->irql,
                                mode, shared, 1, FALSE);
    return Complete(irp, status);
}

BOOLEAN CardIsr(PKINTERRUPT, PVOID context) {
    auto* ext = static_cast<TestDeviceExtension*>(context);
    ext->isrCalls++;
    ext->isrIrql = KeGetCurrentIrql();
    ext->isrThread = KeGetCurrentThread();
    // The test card's interrupt status: a register at 0x40 of BAR 0; writing
    // it back acknowledges (the fixture's model drops the line).
    ULONG status = READ_REGISTER_ULONG((volatile ULONG*)((PUCHAR)ext->window[0] + 0x40));
    // Zero means this card did not interrupt, and all ones is what a read from an absent PCI
    // device gives. FALSE lets other handlers on a shared line try.
    if (status == 0 || status == 0xFFFFFFFF) return FALSE;
    WRITE_REGISTER_ULONG((volatile ULONG*)((PUCHAR)ext->window[0] + 0x40), 0);
    PciCardTest::current->model_.Interrupt().Deassert();
    return TRUE;
}

} // namespace

PciCardTest::PciCardTest()
    : model_(sim::PciIds{kVendor, kDevice, kRevision, 0x048000, kSubsystemVendor, kSubsystem, 1}),
      adapter_(model_, 3, 0, 0) {
    // The BARs are attached in the body because bar0_ and bar1_ are declared after model_ and are
    // not yet constructed when it is.
    model_.AddMemoryBar(0, 0x1000, bar0_);
    model_.AddMemoryBar(1, 0x4000, bar1_);
}

void PciCardTest::SetUp() {
    // Set before the start, since CardIsr dereferences it.
    current = this;
    ASSERT_EQ(STATUS_SUCCESS, pnp_.LoadDriver(DriverEntry, u"OcqPciTest"));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.AddDevice(adapter_, &device_));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device_));
}

void PciCardTest::TearDown() {
    // device_ is still null if loading failed in SetUp, as googletest runs TearDown even then.
    if (device_) pnp_.RemoveDevice(device_);
    EXPECT_EQ(STATUS_SUCCESS, pnp_.UnloadDriver());
    EXPECT_EQ(0u, platform::MmioMappedWindowCount());
    current = nullptr;
}

TestDeviceExtension& PciCardTest::Ext() const { return *ExtOf(Fdo()); }

} // namespace ocq::frame_test
