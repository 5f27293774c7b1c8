// The I/O manager of the kernel stand-in: device objects and stacks, IRPs,
// completion and cancellation.
#include "platform/internal/IoManager.h"
#include "platform/testing/KernelHooks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Carries requests down a stack of device objects and their results back up. An IRP holds an array
// of stack locations: IofCallDriver steps down one location and calls that device's dispatch
// routine, and IofCompleteRequest climbs back, running the completion routine found in each
// location. Attachment links and driver device lists change under one mutex, while cancellation
// uses a global spin lock and an atomic exchange of the cancel routine. Breaches of the IRP rules
// checked here print a message to stderr and abort the process, which lets a death test match the
// text.
[[noreturn]] void IoBugCheck(const char* what) {
    std::fprintf(stderr, "I/O manager bug check: %s\n", what);
    std::abort();
}

// Guards the device lists of driver objects and the attachment links. Never
// held while a driver routine runs.
std::mutex& StackLock() {
    // Allocated once and never freed, so the mutex remains usable by code that runs during process
    // exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Raised by IoCreateDevice and lowered by IoDeleteDevice, so a test can detect devices left
// behind.
std::atomic<size_t> g_deviceCount{0};

KSPIN_LOCK g_cancelLock = 0;

// IRPs built by IoBuildDeviceIoControlRequest carry this allocation flag: the
// I/O manager finishes and frees them when they complete.
constexpr UCHAR kIrpManagedByIoManager = 0x80;

// Lives from the building of the request to its completion, carried in the IRP's AuxiliaryBuffer
// and deleted by FinishManagedIrp.
struct ManagedIrpData {
    ULONG controlCode;
    PVOID outputBuffer;
    ULONG outputLength;
};

// Resets a location once completion has passed it. Control keeps at most the error bit, so the
// pending and invoke bits are gone and its completion routine will not be chosen again.
void ClearStackLocation(PIO_STACK_LOCATION stack) {
    stack->MinorFunction = 0;
    stack->Flags = 0;
    stack->Control &= SL_ERROR_RETURNED;
    std::memset(&stack->Parameters, 0, sizeof(stack->Parameters));
    stack->FileObject = nullptr;
}

// Delivers the results of a request built here and releases everything it owned. The IRP is gone
// on return, so neither the completion code nor the sender may touch it afterwards.
void FinishManagedIrp(PIRP irp) {
    auto* data = static_cast<ManagedIrpData*>(irp->Tail.Overlay.AuxiliaryBuffer
                                                  ? static_cast<void*>(irp->Tail.Overlay.AuxiliaryBuffer)
                                                  : nullptr);
    if (data && irp->AssociatedIrp.SystemBuffer && data->outputBuffer &&
        NT_SUCCESS(irp->IoStatus.Status)) {
        size_t n = irp->IoStatus.Information;
        // A driver may report more bytes than the caller has room for: with Information at 16 and
        // an output length of 4, 4 bytes are copied.
        if (n > data->outputLength) n = data->outputLength;
        std::memcpy(data->outputBuffer, irp->AssociatedIrp.SystemBuffer, n);
    }
    // Written on failure too, unlike the output buffer, which is left alone unless the status is a
    // success.
    if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
    // Read now because the IRP that holds the pointer is freed before the event is set.
    PKEVENT event = irp->UserEvent;
    std::free(irp->AssociatedIrp.SystemBuffer);
    delete data;
    IoFreeIrp(irp);
    // Signalled last: the waiter may return at once and give up the output buffer, the status
    // block and the event itself.
    if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

} // namespace

namespace ocq::platform {

// Follows the attachment links down under the lock. No reference is taken, and null yields null.
PDEVICE_OBJECT IoBottomOfStack(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard<std::mutex> guard(StackLock());
    PDEVICE_OBJECT d = DeviceObject;
    while (d && d->DeviceObjectExtension && d->DeviceObjectExtension->AttachedTo)
        d = d->DeviceObjectExtension->AttachedTo;
    return d;
}

size_t IoDeviceObjectCount() { return g_deviceCount.load(); }

} // namespace ocq::platform

// --- device objects ------------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                        ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
    if (!DriverObject || !DeviceObject) return STATUS_INVALID_PARAMETER;
    *DeviceObject = nullptr;
    // The extension follows the device object, 16-byte aligned.
    size_t head = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
    // Device object and extension share one zeroed block, so a single free releases both. If the
    // object took 328 bytes, head would be 336 and the extension would start there.
    void* block = std::calloc(1, head + DeviceExtensionSize);
    if (!block) return STATUS_INSUFFICIENT_RESOURCES;
    auto* device = static_cast<PDEVICE_OBJECT>(block);
    auto* ext = new (std::nothrow) DEVOBJ_EXTENSION{};
    if (!ext) {
        std::free(block);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ext->DeviceObject = device;
    ext->devicePowerState.DeviceState = PowerDeviceD0;
    // Length counts bytes and need not cover a terminator, hence the division by the character
    // size.
    if (DeviceName && DeviceName->Buffer)
        ext->name.assign(DeviceName->Buffer, DeviceName->Length / sizeof(WCHAR));
    device->Type = IO_TYPE_DEVICE;
    device->Size = (USHORT)(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
    device->ReferenceCount = 0;
    device->DriverObject = DriverObject;
    // A driver that asks for no extension gets null instead of a pointer past the block.
    device->DeviceExtension = DeviceExtensionSize ? static_cast<char*>(block) + head : nullptr;
    device->DeviceType = DeviceType;
    device->Characteristics = DeviceCharacteristics;
    // The initialising flag starts out set; clearing it is left to the driver, as in the Windows
    // driver model.
    device->Flags = DO_DEVICE_INITIALIZING | (DeviceName ? DO_DEVICE_HAS_NAME : 0) |
                    (Exclusive ? DO_EXCLUSIVE : 0);
    // A device on its own needs one stack location; attaching it to a stack raises this.
    device->StackSize = 1;
    device->DeviceObjectExtension = ext;
    {
        // The device enters the driver's list once it is fully set up, at the head, so the newest
        // device comes first.
        std::lock_guard<std::mutex> guard(StackLock());
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
    }
    g_deviceCount++;
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    if (!DeviceObject) return;
    {
        std::lock_guard<std::mutex> guard(StackLock());
        // Walking with a pointer to the link lets the head and a middle entry be removed by the
        // same assignment; a device not in the list changes nothing.
        PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
        while (*link && *link != DeviceObject) link = &(*link)->NextDevice;
        if (*link) *link = DeviceObject->NextDevice;
        PDEVOBJ_EXTENSION ext = DeviceObject->DeviceObjectExtension;
        // A device deleted while still attached is unlinked from its stack.
        if (ext->AttachedTo && ext->AttachedTo->AttachedDevice == DeviceObject)
            ext->AttachedTo->AttachedDevice = nullptr;
        // The device above must forget this one too, or its AttachedTo would point to freed
        // memory.
        if (DeviceObject->AttachedDevice)
            DeviceObject->AttachedDevice->DeviceObjectExtension->AttachedTo = nullptr;
    }
    // Freed after the lock is dropped, when no list or attachment link leads to the device any
    // more.
    delete DeviceObject->DeviceObjectExtension;
    std::free(DeviceObject);
    g_deviceCount--;
}

// Attaches above the current top, not necessarily directly above the target, and returns the
// device it landed on. The caller sends requests to that one. Null for either argument gives null.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    if (!SourceDevice || !TargetDevice) return nullptr;
    std::lock_guard<std::mutex> guard(StackLock());
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice) top = top->AttachedDevice;
    top->AttachedDevice = SourceDevice;
    SourceDevice->DeviceObjectExtension->AttachedTo = top;
    // One location more than the device below needs: a stack of three ends up with sizes 1, 2 and
    // 3 from the bottom.
    SourceDevice->StackSize = (CHAR)(top->StackSize + 1);
    // The stricter alignment is inherited, since buffers sent to the top must also suit the
    // devices beneath.
    if (top->AlignmentRequirement > SourceDevice->AlignmentRequirement)
        SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    return top;
}

// Takes the lower device and cuts the link to whatever sits directly above it. Both ends are
// cleared together, so no walk sees half a link.
void IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    if (!TargetDevice) return;
    std::lock_guard<std::mutex> guard(StackLock());
    PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
    if (!above) return;
    above->DeviceObjectExtension->AttachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard<std::mutex> guard(StackLock());
    PDEVICE_OBJECT top = DeviceObject;
    while (top && top->AttachedDevice) top = top->AttachedDevice;
    return top;
}

// The caller owns the added reference and has to give it back.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(DeviceObject);
    if (top) __atomic_add_fetch(&top->ReferenceCount, 1, __ATOMIC_SEQ_CST);
    return top;
}

// Returns null for the bottom device. The reference is added while the lock still holds the link
// in place, and belongs to the caller.
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard<std::mutex> guard(StackLock());
    PDEVICE_OBJECT lower = DeviceObject ? DeviceObject->DeviceObjectExtension->AttachedTo : nullptr;
    if (lower) __atomic_add_fetch(&lower->ReferenceCount, 1, __ATOMIC_SEQ_CST);
    return lower;
}

// --- IRPs ----------------------------------------------------------------------

void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
    // Wipes the stack locations along with the header, so PacketSize must cover both.
    std::memset(Irp, 0, PacketSize);
    Irp->Type = IO_TYPE_IRP;
    Irp->Size = PacketSize;
    Irp->StackCount = StackSize;
    // Starts one past the last location, as no driver owns the IRP yet. With StackSize 3 the
    // number is 4 and the pointer stands just behind the array; the first call down brings them to
    // 3 and to the last element.
    Irp->CurrentLocation = (CHAR)(StackSize + 1);
    Irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
    if (StackSize < 1) return nullptr;
    USHORT size = IoSizeOfIrp(StackSize);
    auto* irp = static_cast<PIRP>(std::calloc(1, size));
    if (!irp) return nullptr;
    IoInitializeIrp(irp, size, StackSize);
    return irp;
}

void IoFreeIrp(PIRP Irp) {
    if (!Irp) return;
    if (Irp->Type != IO_TYPE_IRP) IoBugCheck("IoFreeIrp of something that is no IRP");
    Irp->Type = 0; // a second free is caught above while the memory lasts
    std::free(Irp);
}

void IoReuseIrp(PIRP Irp, NTSTATUS Status) {
    // Saved because initialisation zeroes the whole packet. Buffers, completion routines and the
    // cancel state are lost, and the caller sets them up again.
    UCHAR flags = Irp->AllocationFlags;
    IoInitializeIrp(Irp, Irp->Size, Irp->StackCount);
    Irp->AllocationFlags = flags;
    Irp->IoStatus.Status = Status;
}

// Hands the IRP to a driver. The dispatch routine may complete it before returning, so the caller
// must not touch it afterwards unless its own completion routine has kept it.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    if (!DeviceObject || !Irp) IoBugCheck("IoCallDriver with a null device or IRP");
    // Number and pointer move together. With one location the number goes from 2 to 1 on the first
    // call; a second call would reach 0 and is stopped before the pointer leaves the array.
    Irp->CurrentLocation--;
    if (Irp->CurrentLocation <= 0) IoBugCheck("NO_MORE_IRP_STACK_LOCATIONS");
    Irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
    // Stored for the way back: completion passes it to the routine that this driver sets, and
    // cancellation passes it to the cancel routine.
    stack->DeviceObject = DeviceObject;
    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) IoBugCheck("major function out of range");
    PDRIVER_DISPATCH dispatch = driver->MajorFunction[stack->MajorFunction];
    if (!dispatch) IoBugCheck("driver without a dispatch routine for the major function");
    return dispatch(DeviceObject, Irp);
}

void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
    if (!Irp || Irp->Type != IO_TYPE_IRP) IoBugCheck("IoCompleteRequest of something that is no IRP");
    // A finished walk leaves CurrentLocation at StackCount + 2. For one location, the first
    // completion ends at 3, and a second finds 3 greater than 2.
    if (Irp->CurrentLocation > Irp->StackCount + 1) IoBugCheck("MULTIPLE_IRP_COMPLETE_REQUESTS");
    if (Irp->IoStatus.Status == STATUS_PENDING) IoBugCheck("IRP completed with STATUS_PENDING");
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) IoBugCheck("IoCompleteRequest above DISPATCH_LEVEL");

    // Walk up from the current location. Each location's completion routine
    // was set by the driver above it; it sees that driver's device object
    // (none for the originator at the top).
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
    for (; Irp->CurrentLocation <= Irp->StackCount + 1;
         stack++, Irp->CurrentLocation++, Irp->Tail.Overlay.CurrentStackLocation++) {
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        // Read anew at each level, because a routine may have changed the status on the way up.
        NTSTATUS status = Irp->IoStatus.Status;
        // One matching condition is enough. A cancelled IRP can therefore reach a routine
        // registered for cancellation alone, whatever its status.
        bool invoke = stack->CompletionRoutine &&
                      ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                       (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                       (Irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
            PVOID context = stack->Context;
            // Cleared before the call, since the routine may free the IRP and the location with
            // it.
            ClearStackLocation(stack);
            // At the top the current location lies beyond the array and must not be read, so the
            // originator gets null.
            PDEVICE_OBJECT device = Irp->CurrentLocation == Irp->StackCount + 1
                                        ? nullptr
                                        : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
            // The routine has taken the IRP back and may have freed it, so nothing is touched on
            // the way out. If it is kept, completing it again resumes the walk from the location
            // reached here.
            if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else {
            // No routine: pass the pending mark up, as IoMarkIrpPending in a
            // routine would.
            if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount)
                IoMarkIrpPending(Irp);
            ClearStackLocation(stack);
        }
    }
    // Completed all the way up: the I/O manager finishes IRPs it built.
    if (Irp->AllocationFlags & kIrpManagedByIoManager) {
        FinishManagedIrp(Irp);
        return;
    }
    // Other IRPs stay with their originator and are not freed here. The status is copied before
    // the event wakes anyone who will read it.
    if (Irp->UserIosb) *Irp->UserIosb = Irp->IoStatus;
    if (Irp->UserEvent) KeSetEvent(Irp->UserEvent, PriorityBoost, FALSE);
}

// Builds a request sized for the whole stack above and below DeviceObject, so it can be sent to
// the top. It uses a system buffer whatever transfer method the control code names. Completion
// frees the IRP; the caller does not.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength,
                                   PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                   PIO_STATUS_BLOCK IoStatusBlock) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(DeviceObject);
    if (!top) return nullptr;
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp) return nullptr;
    auto* data = new (std::nothrow) ManagedIrpData{IoControlCode, OutputBuffer, OutputBufferLength};
    // One buffer serves both directions and takes the larger size: 4 bytes in and 16 out need 16.
    // When both are zero, there is no buffer at all.
    ULONG systemLength = InputBufferLength > OutputBufferLength ? InputBufferLength : OutputBufferLength;
    void* system = systemLength ? std::calloc(1, systemLength) : nullptr;
    // Any failed allocation undoes the others. The managed flag is not set yet, so the plain free
    // is the right one.
    if (!data || (systemLength && !system)) {
        delete data;
        std::free(system);
        IoFreeIrp(irp);
        return nullptr;
    }
    if (InputBuffer && InputBufferLength) std::memcpy(system, InputBuffer, InputBufferLength);
    irp->AllocationFlags |= kIrpManagedByIoManager;
    irp->Tail.Overlay.AuxiliaryBuffer = reinterpret_cast<PCHAR>(data);
    irp->AssociatedIrp.SystemBuffer = system;
    irp->UserBuffer = OutputBuffer;
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    irp->RequestorMode = KernelMode;
    // A driver that completes the request without setting a status thereby reports it as not
    // supported.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // The first IofCallDriver steps to this location, so the function code and parameters have to
    // be written here.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    return irp;
}

// --- cancellation --------------------------------------------------------------

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
    // The exchange gives a non-null routine to one taker only. A driver that gets null back while
    // removing its routine knows that cancellation has already claimed it.
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}

void IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&g_cancelLock, Irql); }

void IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&g_cancelLock, Irql); }

// Returns TRUE if a cancel routine was called. On FALSE the IRP is still marked cancelled, and
// whoever holds it must notice the mark.
BOOLEAN IoCancelIrp(PIRP Irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken, so a driver that installs its routine and then checks
    // Cancel cannot miss the request.
    __atomic_store_n(&Irp->Cancel, (BOOLEAN)TRUE, __ATOMIC_SEQ_CST);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    Irp->CancelIrql = irql;
    // Called with the cancel lock held. The routine must release it with the IRQL saved in
    // CancelIrql, and may complete the IRP, so nothing follows that uses it.
    routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
    return TRUE;
}

// --- power -----------------------------------------------------------------------

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IofCallDriver(DeviceObject, Irp); }

// PoCallDriver dispatches at once and queues nothing, so there is no next power IRP to start.
void PoStartNextPowerIrp(PIRP Irp) { (void)Irp; }

namespace {

std::mutex& SystemStateLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<ULONG>& SystemStateCalls() {
    static std::vector<ULONG>* calls = new std::vector<ULONG>;
    return *calls;
}

} // namespace

// The request has no effect beyond being recorded; the calls are kept in order for tests to
// inspect.
VOID PoSetSystemState(EXECUTION_STATE Flags) {
    std::lock_guard<std::mutex> guard(SystemStateLock());
    SystemStateCalls().push_back(Flags);
}

namespace ocq::platform {

// Returns a copy made under the lock, so the caller can read it while further calls arrive.
std::vector<ULONG> PoTestSystemStateCalls() {
    std::lock_guard<std::mutex> guard(SystemStateLock());
    return SystemStateCalls();
}

void PoTestClearSystemStateCalls() {
    std::lock_guard<std::mutex> guard(SystemStateLock());
    SystemStateCalls().clear();
}

} // namespace ocq::platform

// Stores the state for the device type alone. A new device starts in D0, so setting D3 first
// returns D0 and the next call returns D3.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
    POWER_STATE previous = DeviceObject->DeviceObjectExtension->devicePowerState;
    if (Type == DevicePowerState) DeviceObject->DeviceObjectExtension->devicePowerState = State;
    return previous;
}
