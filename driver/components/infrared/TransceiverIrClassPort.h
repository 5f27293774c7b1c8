// The card's infrared class port over the bridge's infrared transceiver: the
// endpoint of the Windows IR class protocol (IrClassProtocol.h). At most one
// per card, built by IrClassPort_Create when the board's infrared record
// names the transceiver.
//
// Modes: normal (a standard receive is answered at once from the
// transceiver), priority or learning (standard receives are parked in ten
// slots and answered without data when the mode ends; priority receives are
// queued, at most ten, and served one at a time by the worker thread),
// sleeping (standard receives answer at once without data).
//
// Concurrency: requests arrive at PASSIVE_LEVEL on the callers' threads; the
// spin lock guards the parked slots, the entry queues and the sequence
// counter and is dropped around every completion. Cancellation is
// cooperative: no cancel routine is installed; the worker looks at a queued
// request's Cancel flag at least every 50 ms (CancelAllReceives sets it and
// wakes the worker). Transmissions run one at a time (they share the
// transmit record and the emitters).
#pragma once

#include "platform/nt.h"
#include "driver/components/infrared/IrClassPort.h"
#include "driver/components/infrared/IrClassProtocol.h"
#include "driver/components/infrared/IrTransceiver.h"

class COsEvent;
class COsServicesBase;
class COsSpinLock;
class COsThread;
class CRegistry;
struct IrChunk;

// A standard receive parked while priority receive is on.
struct IrParkedReceiveSlot {
    UCHAR InUse;
    PIRP Request;
};

// One queued priority receive. The entries (and their events) live as long
// as the port; they move between the free pool and the pending queue.
// The caller's record is reached through the request's system mapping of
// its output buffer, which the I/O manager keeps locked until the request
// completes, so the worker may fill it from its own thread.
struct IrReceiveQueueEntry {
    ULONG Sequence;
    UCHAR InUse;
    PIRP Request;
    IrClassPriorityReceiveParams* Header; // the caller's record (system mapping)
    ULONG ByteCount;                      // the room for data, as checked when queued
    COsEvent* Event;                      // wakes the worker's 50 ms poll
};

constexpr ULONG IR_PARKED_SLOTS = 10;
constexpr ULONG IR_QUEUE_ENTRIES = 10;

// The worker thread's routine (context: the port).
VOID IrWorkerThreadRoutine(PVOID port);

class CTransceiverIrClassPort : public CIrClassPort {
public:
    CTransceiverIrClassPort(COsServicesBase* services, CIrTransceiver* transceiver);
    // Shuts the port down when its owner did not.
    ~CTransceiverIrClassPort() override;

    // CIrClassPort
    RESULT SetPowerState(ULONG state, ULONG argument) override;
    ULONG GetStatus() override { return ReadAcquire(&m_status); }
    UCHAR IsWorkerRunning() override { return ReadAcquire(&m_workerRunning) != 0; }
    void StopWorker() override;
    RESULT StartWorker() override;
    CIrTransceiver* GetTransceiver() override { return m_transceiver; }
    NTSTATUS DeviceControl(PIRP irp, PKSDEVICE device, ULONG deviceType) override;
    void BeginClose() override;
    void CancelClose() override;
    COsDelay* GetDelay() override { return m_delay; }
    void CancelAllReceives() override;
    void Shutdown() override;

    // Read once by the first port built on a system from build 7000 on (the
    // version-2 capabilities); cleared only by the driver's unload.
    static ULONG VersionTwoCapabilities();
    static void ResetVersionTwoCapabilities();

    // The worker's loop (IrWorkerThreadRoutine).
    void RunWorker();

private:
    void Construct(COsServicesBase* services);
    void ReadSettings();
    NTSTATUS Dispatch(PIRP irp, PIO_STACK_LOCATION stack);

    // The requests (IrClassPortControls.cpp).
    NTSTATUS GetDeviceCaps(PIRP irp, ULONG outputLength);
    NTSTATUS GetEmitters(PIRP irp, ULONG outputLength);
    NTSTATUS ResetDevice();
    NTSTATUS SetWakePattern(PIRP irp, ULONG inputLength);
    NTSTATUS EnterPriorityReceive(const IrClassEnterPriorityParams* params);
    NTSTATUS ExitPriorityReceive();

    // Receiving (IrClassPortReceive.cpp).
    NTSTATUS StandardReceive(PIRP irp, ULONG outputLength);
    NTSTATUS Receive(PIRP irp, IrClassReceiveParams* header, LONG* data, ULONG_PTR byteCount);
    NTSTATUS QueuePriorityReceive(PIRP irp, ULONG outputLength);
    void ServePendingReceives();
    void ServeEntry(IrReceiveQueueEntry* entry);
    void RetireEntry(IrReceiveQueueEntry* entry);
    void CompleteParked(PIRP irp);

    // Transmitting (IrClassPortTransmit.cpp).
    NTSTATUS StartTransmit(PIRP irp, ULONG inputLength, ULONG outputLength);
    NTSTATUS Transmit(const IrClassTransmitParams* params, const UCHAR* chunks, ULONG length);
    // One chunk; *finished when the request ends with it.
    NTSTATUS TransmitChunk(const IrChunk& chunk, bool* finished);

    // The request's output buffer through its MDL's system mapping (null
    // when the MDL does not cover `length` bytes or cannot be mapped).
    static UCHAR* MapRequestBuffer(PIRP irp, ULONG length);
    void SleepMs(ULONG ms);
    UCHAR PriorityMode() const { return ReadAcquire(&m_priorityMode) != 0; }
    void SetPriorityMode(bool on) { WriteRelease(&m_priorityMode, on ? 1 : 0); }

    CRegistry* m_registry = nullptr;
    COsSpinLock* m_lock = nullptr;
    COsServicesBase* m_services = nullptr;
    LONG volatile m_status = RES_NOT_INITIALIZED;
    LONG volatile m_priorityMode = 0;
    LONG volatile m_resetInProgress = 0;
    LONG volatile m_powerState = 0;
    ULONG m_powerBeforeClose = 0;
    COsDelay* m_delay = nullptr;
    CIrTransceiver* m_transceiver = nullptr;
    ULONG m_noHandshake = 0;
    KEVENT m_workEvent;
    KEVENT m_stopEvent;
    KEVENT m_transmitGate; // one transmission at a time
    COsThread* m_thread = nullptr;
    IrParkedReceiveSlot m_parked[IR_PARKED_SLOTS] = {};
    // Entries: the free pool and the pending queue (oldest first).
    IrReceiveQueueEntry m_entries[IR_QUEUE_ENTRIES] = {};
    IrReceiveQueueEntry* m_free[IR_QUEUE_ENTRIES] = {};
    ULONG m_freeCount = 0;
    IrReceiveQueueEntry* m_pending[IR_QUEUE_ENTRIES] = {};
    ULONG m_pendingCount = 0;
    IrTransmitRecord m_transmit = {};
    LONG volatile m_shuttingDown = 0;
    LONG volatile m_requestsInProgress = 0;
    LONG volatile m_workerRunning = 0;
    LONG volatile m_emitterOverride = 0;
    LONG volatile m_emitterMask = 1;
    ULONG m_allowTestDetection = 1;
    ULONG m_sequence = 0;
    bool m_shutDown = false;
};
