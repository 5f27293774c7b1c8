// KSEVENT_TUNER_INITIATE_SCAN of the analog TV tuner filter: enabling the
// event starts a hardware-assisted channel scan of the path's front end in a
// worker thread, and the event is signalled when the scan found a channel.
//
// At most one entry is registered (linked into the filter's event list) at a
// time: an enable from the same file object keeps it, one from another file
// object replaces it. A new enable while a scan runs asks that scan to stop
// (its cancel word), waits for it up to 3 s and then for its thread to end:
// there is never more than one scan. A one-shot enable scans its start
// frequency at once on the caller's thread and signals that entry itself.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/KsContext.h"

class CAnalogTunerState;
class COsDelay;
class COsThread;
class COsSpinLock;

// How often and how long a new enable waits for a running scan.
constexpr LONG TUNER_SCAN_POLL_MS = 10;
constexpr ULONG TUNER_SCAN_POLLS = 300;

class CTunerEventSource : public CKsContext {
public:
    CTunerEventSource() = default;
    // Waits for a running scan and its thread, unlinks the registered entry
    // and deletes the delay, thread and lock objects.
    ~CTunerEventSource() override;

    NTSTATUS AddEvent(PIRP irp, const KSEVENT_TUNER_INITIATE_SCAN_S* data, PKSEVENT_ENTRY entry);
    NTSTATUS RemoveEvent(PKSEVENT_ENTRY entry);
    // The lock, delay and thread from the device's OS services and the
    // filter's tuner state, made at the first enable (passive level only).
    NTSTATUS EnsureResources(PIRP irp);
    // Asks a running scan to stop and waits until it has (at most 3 s).
    NTSTATUS WaitForScan();
    // Scans start..end (0 < start <= end) through the tuner state and, for a
    // threaded scan that was not cancelled, signals the registered entry.
    NTSTATUS RunScan(ULONG start, ULONG end, ULONG* cancel);
    // The scan thread's routine; its argument is the scan record.
    static void ScanThread(PVOID record);

    bool IsScanning() const { return ReadAcquire(&m_scan.running) != 0; }
    // The result of the last threaded scan.
    NTSTATUS LastResult() const { return (NTSTATUS)ReadAcquire(&m_scan.result); }
    ULONG CancelWord() const { return (ULONG)ReadAcquire(reinterpret_cast<volatile const LONG*>(&m_scan.cancel)); }

private:
    // The argument of the scan thread.
    struct ScanRecord {
        CTunerEventSource* volatile source; // set while a scan runs
        volatile LONG running;
        ULONG cancel;                       // the front end's stop word
        volatile LONG result;
        ULONG start;
        ULONG end;
    };

    // Under the lock: unlinks the registered entry and forgets it.
    void UnregisterEntry();

    PKSEVENT_ENTRY m_registered = nullptr; // under m_lock
    ScanRecord m_scan = {};
    CAnalogTunerState* m_state = nullptr;  // the filter's, not owned
    COsDelay* m_delay = nullptr;
    COsThread* m_thread = nullptr;
    COsSpinLock* m_lock = nullptr;
};

NTSTATUS TunerScanEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry);
void TunerScanEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry);
