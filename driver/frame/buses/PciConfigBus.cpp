/*
 * Reads and writes PCI configuration space by sending Plug and Play requests to a device object.
 * Read and Write differ in the minor function they hand to Transfer, which checks the request,
 * builds the IRP, waits for it and turns its outcome into a result code. The status, set by the
 * constructor and moved by SetPowerState, decides whether a transfer starts at all. Nothing here
 * takes a lock, so callers must serialise their own read-modify-write sequences.
 */
#include "driver/frame/buses/PciConfigBus.h"

#include "driver/frame/buses/SendIrp.h"
#include "driver/frame/Stubs.h"

CPciConfigBus::CPciConfigBus(PDEVICE_OBJECT target)
    : m_target(target), m_status(target ? RES_OK : RES_NOT_INITIALIZED) {}

CPciConfigBus::~CPciConfigBus() {
    m_status = RES_NOT_INITIALIZED;
    m_target = nullptr;
}

RESULT CPciConfigBus::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                            ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    // The write request only reads the buffer.
    return Transfer(IRP_MN_WRITE_CONFIG, subAddress, subAddressLength, const_cast<PVOID>(data), dataLength);
}

RESULT CPciConfigBus::Read(const void* subAddress, ULONG subAddressLength, void* data, ULONG dataLength,
                           ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    return Transfer(IRP_MN_READ_CONFIG, subAddress, subAddressLength, data, dataLength);
}

RESULT CPciConfigBus::Transfer(UCHAR minorFunction, const void* subAddress, ULONG subAddressLength,
                               void* buffer, ULONG length) {
    if (m_status != RES_OK) return m_status;
    if (!subAddress || !buffer || subAddressLength == 0 || length == 0) return RES_INVALID_ARG;
    // The request is waited for, which is not possible at DISPATCH_LEVEL.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) return RES_DELAY_FAILED;

    // The target's StackSize gives the IRP a stack location for each driver it may pass through.
    PIRP irp = IoAllocateIrp(m_target->StackSize, FALSE);
    if (!irp) return RES_NO_MEMORY;
    ULONG offset;
    switch (subAddressLength) {
    case 1:
        offset = *static_cast<const UCHAR*>(subAddress);
        break;
    case 2: {
        USHORT value;
        // Copied bytewise, because the caller's sub-address need not be aligned.
        RtlCopyMemory(&value, subAddress, sizeof value);
        offset = value;
        break;
    }
    case 4:
        RtlCopyMemory(&offset, subAddress, sizeof offset);
        break;
    default:
        // The IRP already exists at this point, so a refused size such as 3 must free it before
        // returning.
        IoFreeIrp(irp);
        return RES_NOT_SUPPORTED;
    }
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = minorFunction;
    stack->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
    stack->Parameters.ReadWriteConfig.Buffer = buffer;
    stack->Parameters.ReadWriteConfig.Offset = offset;
    stack->Parameters.ReadWriteConfig.Length = length;

    // The record lives on this stack frame, which is sound because the send does not return before
    // the request is finished.
    SendIrpEvent record;
    KeInitializeEvent(&record.event, NotificationEvent, FALSE);
    const NTSTATUS status = SendIrpSynchronously(&record, m_target, irp);
    // An IRP from IoAllocateIrp belongs to this routine, so it is freed whether the request
    // succeeded or failed.
    IoFreeIrp(irp);
    // A request the bus driver failed moved no bytes: the caller must not
    // take the buffer for the register (a read-modify-write would write back
    // whatever the buffer held).
    if (!NT_SUCCESS(status)) return minorFunction == IRP_MN_READ_CONFIG ? RES_READ_FAILED : RES_WRITE_FAILED;
    return RES_OK;
}

RESULT CPciConfigBus::SetPowerState(ULONG event) { return ApplyBusPowerEvent(&m_status, event); }

RESULT CPciConfigBus::SetBusLock(CBusGate* gate) {
    UNREFERENCED_PARAMETER(gate);
    return StubNotSupported();
}

RESULT CPciConfigBus::ReleaseBusLock() { return StubNotSupported(); }
