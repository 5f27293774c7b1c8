// Receiving: the synchronous standard receive, the parked receives of
// priority mode, and the queued priority receives that the worker serves.
#include "driver/components/infrared/TransceiverIrClassPort.h"

#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

// Slept in Receive before an empty answer, which holds an application that reads in a loop to
// about ten empty reads a second.
constexpr ULONG EMPTY_READ_PAUSE_MS = 100;
// Upper bound of one wait on an entry's event in ServeEntry, and so of how late the Cancel flag is
// looked at after an empty read.
constexpr ULONG WORKER_POLL_MS = 50;

// The status block has to be filled first: after IoCompleteRequest the request no longer belongs
// to the driver and must not be touched.
void Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

ULONG Smaller(ULONG a, ULONG b) { return a < b ? a : b; }

} // namespace

// Null stands for a missing MDL, one shorter than length, or a failed mapping. As the MDL must
// cover length, the callers' later checks against outputLength also bound the mapped memory.
UCHAR* CTransceiverIrClassPort::MapRequestBuffer(PIRP irp, ULONG length) {
    PMDL mdl = irp->MdlAddress;
    if (!mdl || MmGetMdlByteCount(mdl) < length) return nullptr;
    return static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute));
}

// --- standard receive ------------------------------------------------------

NTSTATUS CTransceiverIrClassPort::StandardReceive(PIRP irp, ULONG outputLength) {
    if (outputLength < sizeof(IrClassReceiveParams)) return STATUS_BUFFER_TOO_SMALL;
    if (!irp->MdlAddress || !MmGetMdlVirtualAddress(irp->MdlAddress)) return STATUS_INVALID_PARAMETER;
    UCHAR* buffer = MapRequestBuffer(irp, outputLength);
    if (!buffer) return STATUS_UNSUCCESSFUL;
    IrClassReceiveParams* header = reinterpret_cast<IrClassReceiveParams*>(buffer);
    // Read once: the application may change its buffer meanwhile.
    const ULONG_PTR byteCount = header->ByteCount;
    // Subtracting cannot wrap, because outputLength was found to hold the header. Adding the
    // header size to a huge byteCount could.
    if (outputLength - sizeof(IrClassReceiveParams) < byteCount) return STATUS_BUFFER_TOO_SMALL;
    // Default for the returns of Receive that deliver nothing; a finished read replaces it with
    // header plus data.
    irp->IoStatus.Information = IR_CLASS_RECEIVE_HEADER;
    return Receive(irp, header, header->Data, byteCount);
}

// A non-zero power state, a running reset and a failed read all answer success with no data, which
// the application sees as an empty read. Errors come from shutdown, a status other than RES_OK and
// a full table of parked receives.
NTSTATUS CTransceiverIrClassPort::Receive(PIRP irp, IrClassReceiveParams* header, LONG* data, ULONG_PTR byteCount) {
    if (ReadAcquire(&m_shuttingDown)) {
        header->DataEnd = 0;
        return STATUS_NO_SUCH_DEVICE;
    }
    if (GetStatus() != RES_OK) return STATUS_UNSUCCESSFUL;
    if (byteCount == 0 || byteCount > IR_CLASS_MAX_RECEIVE_BYTES) return STATUS_SUCCESS;
    if (ReadAcquire(&m_powerState) != 0) {
        header->DataEnd = 0;
        return STATUS_SUCCESS;
    }
    // This first look is only a cheap filter; the one under the lock decides. If the mode ends
    // between the two, the request goes on to an ordinary read.
    if (PriorityMode()) {
        header->DataEnd = 0;
        bool parked = false;
        bool priority = false;
        m_lock->Acquire();
        // Looked at again under the lock: a receive parked after the mode
        // ended would wait for the next one.
        priority = PriorityMode() != 0;
        for (ULONG i = 0; priority && i < IR_PARKED_SLOTS; ++i) {
            if (m_parked[i].InUse) continue;
            m_parked[i].InUse = 1;
            m_parked[i].Request = irp;
            // Marked before the lock is released, because from then on CancelAllReceives may take
            // the request and complete it. A parked request is therefore not touched again here.
            IoMarkIrpPending(irp);
            parked = true;
            break;
        }
        m_lock->Release();
        if (parked) return STATUS_PENDING;
        if (priority) return STATUS_UNSUCCESSFUL; // ten already parked
    }
    if (ReadAcquire(&m_resetInProgress)) {
        header->DataEnd = 0;
        SleepMs(EMPTY_READ_PAUSE_MS);
        return STATUS_SUCCESS;
    }
    IrReceiveRecord record = {};
    record.ByteCount = (ULONG)byteCount;
    if (m_transceiver->ReceiveLocked(&record) != RES_OK) {
        // A failing receiver reads as no data.
        header->DataEnd = 0;
        return STATUS_SUCCESS;
    }
    // Neither count is trusted beyond the other. With 400 bytes asked and 120 received, 120 are
    // copied, the other 280 read as zero and Information is 120 plus the header; with 500
    // reported, 400 are copied.
    const ULONG delivered = Smaller(record.ByteCount, (ULONG)byteCount);
    RtlZeroMemory(data, byteCount);
    RtlCopyMemory(data, record.Data, delivered);
    header->DataEnd = (delivered && record.EndFlag) ? 1 : 0;
    // An end flag without data returns at once, though DataEnd stays 0 in that case.
    if (!delivered && !record.EndFlag) SleepMs(EMPTY_READ_PAUSE_MS);
    irp->IoStatus.Information = delivered + IR_CLASS_RECEIVE_HEADER;
    return STATUS_SUCCESS;
}

// Reports the header alone. Receive cleared DataEnd before parking, so the application sees an
// empty read.
void CTransceiverIrClassPort::CompleteParked(PIRP irp) { Complete(irp, STATUS_SUCCESS, IR_CLASS_RECEIVE_HEADER); }

// --- priority receive ------------------------------------------------------

NTSTATUS CTransceiverIrClassPort::QueuePriorityReceive(PIRP irp, ULONG outputLength) {
    if (outputLength < sizeof(IrClassPriorityReceiveParams)) return STATUS_BUFFER_TOO_SMALL;
    if (!irp->MdlAddress || !MmGetMdlVirtualAddress(irp->MdlAddress)) return STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = IR_CLASS_PRIORITY_RECEIVE_HEADER;
    if (!PriorityMode()) return STATUS_INVALID_DEVICE_STATE;
    UCHAR* buffer = MapRequestBuffer(irp, outputLength);
    if (!buffer) return STATUS_INVALID_BUFFER_SIZE;
    IrClassPriorityReceiveParams* header = reinterpret_cast<IrClassPriorityReceiveParams*>(buffer);
    const ULONG_PTR byteCount = header->ByteCount;
    if (byteCount == 0 || byteCount > IR_CLASS_MAX_RECEIVE_BYTES) {
        irp->IoStatus.Information = 0;
        return STATUS_UNSUCCESSFUL;
    }
    if (outputLength - sizeof(IrClassPriorityReceiveParams) < byteCount) return STATUS_INVALID_BUFFER_SIZE;
    // Still not final, since the mode can end before the entry is queued; ServeEntry looks once
    // more before it reads.
    if (!PriorityMode()) return STATUS_INVALID_DEVICE_STATE;
    // No cancel routine is set here, so a cancel that comes after this check is noticed only by
    // the polling in ServeEntry.
    if (ReadBooleanAcquire(&irp->Cancel)) {
        irp->IoStatus.Information = 0;
        return STATUS_CANCELLED;
    }
    IrReceiveQueueEntry* entry = nullptr;
    m_lock->Acquire();
    if (m_freeCount > 0) {
        // The free list is a stack, while m_pending is filled at the end and served from the
        // front, so requests are answered in order of arrival. The entry is complete before the
        // lock lets the worker see it.
        entry = m_free[--m_freeCount];
        entry->Sequence = ++m_sequence;
        entry->InUse = 1;
        entry->Request = irp;
        entry->Header = header;
        entry->ByteCount = (ULONG)byteCount;
        IoMarkIrpPending(irp);
        m_pending[m_pendingCount++] = entry;
    }
    m_lock->Release();
    if (!entry) {
        irp->IoStatus.Information = 0;
        return STATUS_UNSUCCESSFUL; // ten already queued
    }
    // The worker may have completed the request before this runs, so irp must not be used from
    // here on.
    KeSetEvent(&m_workEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

// Must run before the entry's request is completed: CancelAllReceives cancels whatever m_pending
// holds, and would otherwise reach a finished request. The entry goes back to the free list only
// if it was found pending, so retiring it twice cannot list it twice.
void CTransceiverIrClassPort::RetireEntry(IrReceiveQueueEntry* entry) {
    m_lock->Acquire();
    entry->InUse = 0;
    entry->Request = nullptr;
    entry->Header = nullptr;
    for (ULONG i = 0; i < m_pendingCount; ++i) {
        if (m_pending[i] != entry) continue;
        // Closes the gap and keeps the order: A, B, C without B becomes A, C.
        for (ULONG j = i + 1; j < m_pendingCount; ++j) m_pending[j - 1] = m_pending[j];
        --m_pendingCount;
        m_free[m_freeCount++] = entry;
        break;
    }
    m_lock->Release();
}

void CTransceiverIrClassPort::ServePendingReceives() {
    for (;;) {
        m_lock->Acquire();
        // The head is only looked at, not removed. Each way out of ServeEntry retires it, which is
        // what moves this loop on.
        IrReceiveQueueEntry* entry = m_pendingCount ? m_pending[0] : nullptr;
        m_lock->Release();
        if (!entry) return;
        ServeEntry(entry);
    }
}

// Only the worker retires queued entries while it runs, so the entry and its
// request stay valid here without the lock.
void CTransceiverIrClassPort::ServeEntry(IrReceiveQueueEntry* entry) {
    // Copied out because RetireEntry clears the fields, and a retired entry can be reused at once
    // by a new request.
    PIRP irp = entry->Request;
    IrClassPriorityReceiveParams* header = entry->Header;
    const ULONG byteCount = entry->ByteCount;
    if (!PriorityMode()) {
        RetireEntry(entry);
        Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
        return;
    }
    for (;;) {
        // Locked like a standard receive: a transceiver that stops (sleep,
        // release) waits for the read to end before its receive channel goes.
        IrReceiveRecord record = {};
        // Set anew in each round, as ByteCount carries the wanted size in and the received size
        // out.
        record.ByteCount = byteCount;
        if (m_transceiver->ReceiveLocked(&record) != RES_OK) {
            RetireEntry(entry);
            Complete(irp, STATUS_UNSUCCESSFUL, 0);
            return;
        }
        // An end flag alone also finishes the request, and unlike in Receive it is passed on
        // without data.
        if (record.ByteCount || record.EndFlag) {
            const ULONG delivered = Smaller(record.ByteCount, byteCount);
            RtlZeroMemory(header->Data, byteCount);
            if (delivered) header->CarrierFrequency = record.CarrierHz;
            RtlCopyMemory(header->Data, record.Data, delivered);
            header->DataEnd = record.EndFlag;
            RetireEntry(entry);
            Complete(irp, STATUS_SUCCESS, delivered + IR_CLASS_RECEIVE_HEADER);
            return;
        }
        if (entry->Event && entry->Event->Wait(WORKER_POLL_MS) == RES_OK) entry->Event->Clear();
        // Looked at only after an empty read, so data that has already arrived is still delivered
        // to a cancelled request.
        if (ReadBooleanAcquire(&irp->Cancel)) {
            RetireEntry(entry);
            Complete(irp, STATUS_UNSUCCESSFUL, 0);
            return;
        }
    }
}

void CTransceiverIrClassPort::CancelAllReceives() {
    if (!m_lock) return;
    m_lock->Acquire();
    for (ULONG i = 0; i < IR_PARKED_SLOTS; ++i) {
        if (!m_parked[i].InUse) continue;
        PIRP irp = m_parked[i].Request;
        // The slot is emptied under the lock, so nobody else can complete this request. The lock
        // is then dropped because completion may run other drivers' routines.
        m_parked[i] = {};
        m_lock->Release();
        CompleteParked(irp);
        m_lock->Acquire();
    }
    // Queued requests are still the worker's: it sees the Cancel flag within
    // one poll and completes them. Their requests are not completed while
    // they are queued, so they are cancelled under the lock.
    for (ULONG i = 0; i < m_pendingCount; ++i) {
        IoCancelIrp(m_pending[i]->Request);
        // Wakes the worker now instead of at the end of its poll.
        if (m_pending[i]->Event) m_pending[i]->Event->Set(FALSE);
    }
    m_lock->Release();
}
