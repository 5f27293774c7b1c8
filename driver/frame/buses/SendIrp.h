// Sends an IRP down a device stack and waits for it.
#pragma once

#include "platform/nt.h"

// The caller's record of one synchronous request. The event must have been
// initialised (a notification event) by the caller.
struct SendIrpEvent {
    KEVENT event;
    LONG completed;     // set once by the completion routine
    ULONG status;       // the IRP's final status
    ULONG information;  // the IRP's final information (low 32 bits)
};

// Sends the IRP (its next stack location prepared by the caller) to the
// target device and waits for it to complete. The completion routine keeps
// the IRP for the caller (STATUS_MORE_PROCESSING_REQUIRED), who frees it.
// Returns the final status; STATUS_UNSUCCESSFUL when the send failed at once
// or the wait failed.
NTSTATUS SendIrpSynchronously(SendIrpEvent* record, PDEVICE_OBJECT target, PIRP irp);
