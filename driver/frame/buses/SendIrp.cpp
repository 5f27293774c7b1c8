/*
 * Turns an asynchronous driver call into a blocking one. The sender resets the caller's record,
 * hooks a completion routine and passes the IRP down; the routine copies the result into the
 * record and signals its event, on which the sender waits. The record must stay valid until the
 * routine has run.
 */
#include "driver/frame/buses/SendIrp.h"

namespace {

NTSTATUS SendIrpCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context) {
    UNREFERENCED_PARAMETER(deviceObject);
    auto* record = static_cast<SendIrpEvent*>(context);
    // Only the first completion after a reset changes 0 to 1 and fills the record.
    if (InterlockedCompareExchange(&record->completed, 1, 0) == 0) {
        record->status = (ULONG)irp->IoStatus.Status;
        record->information = (ULONG)irp->IoStatus.Information;
        // Signalled last, so the waiter finds status and information already stored.
        KeSetEvent(&record->event, IO_NO_INCREMENT, FALSE);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

NTSTATUS SendIrpSynchronously(SendIrpEvent* record, PDEVICE_OBJECT target, PIRP irp) {
    if (!record || !target || !irp) return STATUS_UNSUCCESSFUL;
    KeClearEvent(&record->event);
    InterlockedExchange(&record->completed, 0);
    // The three TRUE flags request the routine on success, error and cancel, so the IRP comes back
    // to the caller each way.
    IoSetCompletionRoutine(irp, SendIrpCompletion, record, TRUE, TRUE, TRUE);
    // Windows expects a PnP IRP to start with this status, which remains if no driver handles it.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    NTSTATUS status = IofCallDriver(target, irp);
    if (status < 0) return STATUS_UNSUCCESSFUL;
    if (KeWaitForSingleObject(&record->event, Executive, KernelMode, FALSE, nullptr) != STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    return (NTSTATUS)record->status;
}
