/*
 * Turns an event enable into a channel scan: AddEvent readies the OS objects, stops the previous
 * scan, links the entry and fills m_scan, and ScanThread then calls back into RunScan, which does
 * the work and signals. A one-shot enable calls RunScan directly instead. m_scan is shared with
 * the thread, so AddEvent refills it only after joining the last one. m_lock guards just the
 * registered entry and is not held while scanning or waiting.
 */
#include "driver/streaming/TunerEventSource.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/OsThread.h"
#include "driver/paths/PathRecord.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/AnalogTunerFilter.h"
#include "driver/streaming/AnalogTunerState.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// Null when the filter or its context is absent; the two entry points at the end turn that into a
// failed add or a removal that does nothing.
CTunerEventSource* SourceOf(PKSFILTER filter) {
    auto* context = filter ? static_cast<CAnalogTunerFilter*>(filter->Context) : nullptr;
    return context ? context->EventSource() : nullptr;
}

// An entry unlinked from whatever list holds it stays linked to itself, so
// that a later unlink by its owner changes nothing.
void UnlinkEntry(PKSEVENT_ENTRY entry) {
    // RemoveEntryList follows the entry's own links, so they can only be reset after it.
    RemoveEntryList(&entry->ListEntry);
    InitializeListHead(&entry->ListEntry);
}

} // namespace

CTunerEventSource::~CTunerEventSource() {
    // The thread has to end first: until then it may still use the lock, the tuner state and the
    // registered entry. WaitForScan sets the cancel word so that the Join is short; its result
    // does not matter, because Join waits in any case.
    if (m_thread) {
        WaitForScan();
        m_thread->Join();
        delete m_thread;
    }
    if (m_lock) {
        m_lock->Acquire();
        UnregisterEntry();
        m_lock->Release();
    }
    delete m_delay;
    delete m_lock;
}

void CTunerEventSource::UnregisterEntry() {
    if (!m_registered) return;
    UnlinkEntry(m_registered);
    m_registered = nullptr;
}

NTSTATUS CTunerEventSource::EnsureResources(PIRP irp) {
    // Once all four are in place, later enables return here and create nothing.
    if (m_delay && m_thread && m_lock && m_state) return STATUS_SUCCESS;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return STATUS_UNSUCCESSFUL;
    CStreamingDevice* device = GetDeviceFromIrp(irp);
    COsServicesBase* services = device ? device->GetOsServices() : nullptr;
    if (!services || !GetPathFromIrp(irp)) return STATUS_UNSUCCESSFUL;
    if (!m_lock && !m_thread) {
        m_lock = services->CreateSpinLock();
        if (!m_delay) m_delay = services->CreateDelay();
        m_thread = services->CreateThread();
    }
    // Whatever was created stays in the members after a failure, and the destructor deletes it.
    if (!m_delay || !m_thread || !m_lock) return STATUS_UNSUCCESSFUL;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    auto* context = filter ? static_cast<CAnalogTunerFilter*>(filter->Context) : nullptr;
    m_state = context ? context->State() : nullptr;
    return m_state ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CTunerEventSource::WaitForScan() {
    // Without a delay or thread object no scan can have been started, so callers may ignore this
    // failure.
    if (!m_delay || !m_thread) return STATUS_UNSUCCESSFUL;
    if (!IsScanning()) return STATUS_SUCCESS;
    // ScanAnalog was given the address of this word, so setting it reaches a scan in progress. The
    // sleep comes before the test: even a scan that stops at once costs one 10 ms poll.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&m_scan.cancel), 1);
    for (ULONG poll = 0; poll < TUNER_SCAN_POLLS; ++poll) {
        m_delay->SleepMs(TUNER_SCAN_POLL_MS);
        if (!IsScanning()) return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CTunerEventSource::AddEvent(PIRP irp, const KSEVENT_TUNER_INITIATE_SCAN_S* data, PKSEVENT_ENTRY entry) {
    if (!irp || !data || !entry) return STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(EnsureResources(irp))) return STATUS_UNSUCCESSFUL;
    // A running scan is asked to stop; its thread must have ended before
    // the scan record serves the next one (a scan that outlives the wait is
    // waited for here).
    WaitForScan();
    m_thread->Join();

    if (entry->Flags != KSEVENT_ENTRY_ONESHOT) {
        // A new search starts from the front end's first channel.
        PathRecord* path = GetPathFromIrp(irp);
        if (GetDeviceFromIrp(irp) && path && path->frontEnd)
            path->frontEnd->ResetTuningState(TUNER_STANDARD_ANALOG_TV);
        m_lock->Acquire();
        if (m_registered && m_registered->FileObject != entry->FileObject) UnregisterEntry();
        if (!m_registered) {
            KsAddEvent(KsGetFilterFromIrp(irp), entry);
            m_registered = entry;
        }
        m_lock->Release();

        // The record must be complete before the thread starts, with running at 1, or RunScan
        // would not signal. cancel is cleared again because WaitForScan may set it just after an
        // ending scan reset it.
        InterlockedExchange(reinterpret_cast<volatile LONG*>(&m_scan.cancel), 0);
        InterlockedExchange(&m_scan.result, STATUS_SUCCESS);
        m_scan.start = data->StartFrequency;
        m_scan.end = data->EndFrequency;
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_scan.source), this);
        InterlockedExchange(&m_scan.running, 1);
        if (m_thread->Start(ScanThread, &m_scan) != RES_OK) {
            // Taken back so that a later WaitForScan does not poll the full 3 s for a thread that
            // never ran.
            InterlockedExchange(&m_scan.running, 0);
            InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_scan.source), nullptr);
            return STATUS_UNSUCCESSFUL;
        }
        return STATUS_SUCCESS;
    }

    // One shot: the start frequency alone, at once, on this thread; nobody
    // cancels it, and this entry is the one signalled.
    m_lock->Acquire();
    UnregisterEntry();
    m_lock->Release();
    // RunScan signals the registered entry only while running is 1; at 0 the signalling is left to
    // this method.
    InterlockedExchange(&m_scan.running, 0);
    ULONG cancel = 0;
    NTSTATUS status = RunScan(data->StartFrequency, data->StartFrequency, &cancel);
    if (NT_SUCCESS(status)) KsGenerateEvent(entry);
    return status;
}

NTSTATUS CTunerEventSource::RemoveEvent(PKSEVENT_ENTRY entry) {
    // No lock means no enable ever got as far as linking an entry.
    if (!m_lock) return STATUS_UNSUCCESSFUL;
    // Waits before taking the lock, because RunScan needs the same lock to signal; holding it here
    // would block the scan being waited for.
    WaitForScan();
    m_lock->Acquire();
    // Only the registered entry's removal ends the registration: an entry
    // that another enable replaced, or one never linked, is just unlinked.
    if (entry == m_registered)
        UnregisterEntry();
    else if (entry)
        UnlinkEntry(entry);
    m_lock->Release();
    return STATUS_SUCCESS;
}

NTSTATUS CTunerEventSource::RunScan(ULONG start, ULONG end, ULONG* cancel) {
    if (!cancel || !m_lock || !m_state || start == 0 || start > end) return STATUS_UNSUCCESSFUL;
    NTSTATUS status = m_state->ScanAnalog(start, end, cancel);
    // cancel is read again after the scan, since a stop request can arrive while ScanAnalog is
    // finishing.
    if (NT_SUCCESS(status) && ReadAcquire(&m_scan.running) == 1 &&
        ReadAcquire(reinterpret_cast<volatile const LONG*>(cancel)) == 0) {
        m_lock->Acquire();
        // Tested under the lock: the entry may have been unregistered during the scan.
        if (m_registered) KsGenerateEvent(m_registered);
        m_lock->Release();
    }
    return status;
}

void CTunerEventSource::ScanThread(PVOID record) {
    auto* scan = static_cast<ScanRecord*>(record);
    auto* source = static_cast<CTunerEventSource*>(
        ReadPointerAcquire(reinterpret_cast<PVOID const volatile*>(&scan->source)));
    if (!source) {
        InterlockedExchange(&scan->result, STATUS_UNSUCCESSFUL);
        InterlockedExchange(&scan->running, 0);
        return;
    }
    const NTSTATUS result = source->RunScan(scan->start, scan->end, &scan->cancel);
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&scan->source), nullptr);
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&scan->cancel), 0);
    scan->start = 0;
    scan->end = 0;
    InterlockedExchange(&scan->result, result);
    // Last: a waiter that sees the scan ended finds its result.
    InterlockedExchange(&scan->running, 0);
    // Goes through the local pointer because scan->source is already null. The object still
    // exists, as its destructor joins this thread before deleting anything.
    source->m_thread->Exit();
}

NTSTATUS TunerScanEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry) {
    if (!irp || !eventData || !entry) return STATUS_UNSUCCESSFUL;
    CTunerEventSource* source = SourceOf(KsGetFilterFromIrp(irp));
    // The cast holds because KSEVENTDATA is the first member of the scan event's structure, with
    // the frequencies behind it.
    const NTSTATUS status =
        source ? source->AddEvent(irp, reinterpret_cast<const KSEVENT_TUNER_INITIATE_SCAN_S*>(eventData), entry)
               : STATUS_UNSUCCESSFUL;
    irp->IoStatus.Status = status;
    return status;
}

void TunerScanEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry) {
    if (!fileObject || !entry) return;
    // A removal brings no IRP, so the filter is found through the file object.
    if (CTunerEventSource* source = SourceOf(static_cast<PKSFILTER>(KsGetObjectFromFileObject(fileObject))))
        source->RemoveEvent(entry);
}
