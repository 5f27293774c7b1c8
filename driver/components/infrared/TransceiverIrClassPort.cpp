// The port's life: construction, the dispatch of the infrared class codes,
// the worker thread, power, closing ahead of a removal and shut-down.
#include "driver/components/infrared/TransceiverIrClassPort.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/OsThread.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/registry/WindowsVersionSettings.h"

namespace {

// Set by the first port built on a system from this build on: the system's
// IR class components then ask for the version-2 capabilities.
constexpr ULONG VERSION_TWO_BUILD = 7000;
constexpr ULONG CURRENT_BUILD_CHARS = 100;
constexpr ULONG REQUEST_DRAIN_WAITS = 10;
constexpr ULONG REQUEST_DRAIN_MS = 75;
constexpr ULONG SHUTDOWN_SETTLE_MS = 100;
constexpr ULONG ALL_PARTS = 0xFFFFFFFF;

LONG volatile g_versionTwoCapabilities = 0;

} // namespace

ULONG CTransceiverIrClassPort::VersionTwoCapabilities() { return (ULONG)ReadAcquire(&g_versionTwoCapabilities); }

void CTransceiverIrClassPort::ResetVersionTwoCapabilities() { InterlockedExchange(&g_versionTwoCapabilities, 0); }

CTransceiverIrClassPort::CTransceiverIrClassPort(COsServicesBase* services, CIrTransceiver* transceiver)
    : m_services(services), m_transceiver(transceiver) {
    KeInitializeEvent(&m_workEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_stopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_transmitGate, SynchronizationEvent, TRUE);
    if (!services || !transceiver) {
        m_status = RES_INVALID_ARG;
        return;
    }
    Construct(services);
}

void CTransceiverIrClassPort::Construct(COsServicesBase* services) {
    m_registry = services->CreateRegistry(nullptr);
    m_lock = services->CreateSpinLock();
    if (!m_registry || !m_lock) return;
    m_delay = services->CreateDelay();
    RESULT result = RES_OK;
    for (ULONG i = 0; i < IR_QUEUE_ENTRIES; ++i) {
        m_entries[i].Event = services->CreateEvent();
        if (!m_entries[i].Event) result = RES_NO_MEMORY;
        m_free[m_freeCount++] = &m_entries[i];
    }
    m_thread = services->CreateThread();
    if (!m_thread) return;
    // A port without its worker would keep priority receives for ever.
    if (m_thread->Start(IrWorkerThreadRoutine, this) != RES_OK) return;
    WriteRelease(&m_workerRunning, 1);
    ReadSettings();
    WriteRelease(&m_status, (LONG)result);
}

void CTransceiverIrClassPort::ReadSettings() {
    // Missing values keep their defaults; nothing is written back.
    m_registry->ReadDword("NoHandshake", &m_noHandshake, "IR_Decoder", 0);
    m_registry->ReadDword("AllowTestDetection", &m_allowTestDetection, "IR_Decoder", 1);
    // The build number as a number: builds from 10000 on are newer too.
    if (ReadSystemVersionNumber(m_registry, "CurrentBuild", CURRENT_BUILD_CHARS + 1) >= VERSION_TWO_BUILD)
        InterlockedExchange(&g_versionTwoCapabilities, 1);
}

CTransceiverIrClassPort::~CTransceiverIrClassPort() {
    if (!m_shutDown) Shutdown();
}

void CTransceiverIrClassPort::SleepMs(ULONG ms) {
    if (!m_delay) return;
    while (ms > 0) {
        const ULONG step = ms > (ULONG)OS_DELAY_MAX_SLEEP_MS ? (ULONG)OS_DELAY_MAX_SLEEP_MS : ms;
        m_delay->SleepMs((LONG)step);
        ms -= step;
    }
}

// --- dispatch ----------------------------------------------------------------

NTSTATUS CTransceiverIrClassPort::DeviceControl(PIRP irp, PKSDEVICE, ULONG) {
    if (!irp) return STATUS_INVALID_PARAMETER;
    NTSTATUS result;
    if (GetStatus() != RES_OK) {
        result = STATUS_UNSUCCESSFUL;
    } else if (irp->CurrentLocation < 1 || irp->CurrentLocation > irp->StackCount) {
        result = STATUS_UNSUCCESSFUL; // no current stack location
    } else {
        InterlockedIncrement(&m_requestsInProgress);
        result = Dispatch(irp, IoGetCurrentIrpStackLocation(irp));
        InterlockedDecrement(&m_requestsInProgress);
    }
    // A pending request may already be completed and gone.
    if (result != STATUS_PENDING) irp->IoStatus.Status = result;
    return result;
}

NTSTATUS CTransceiverIrClassPort::Dispatch(PIRP irp, PIO_STACK_LOCATION stack) {
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    irp->IoStatus.Information = 0;
    switch (code) {
    case IOCTL_IR_HANDSHAKE:
        return m_noHandshake == 1 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    case IOCTL_IR_GET_DEV_CAPS:
        return GetDeviceCaps(irp, outputLength);
    case IOCTL_IR_GET_EMITTERS:
        return GetEmitters(irp, outputLength);
    case IOCTL_IR_FLASH_RECEIVER: {
        if (inputLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
        const ULONG* mask = static_cast<const ULONG*>(irp->AssociatedIrp.SystemBuffer);
        if (!mask) return STATUS_INVALID_PARAMETER;
        return m_transceiver->FlashReceiver(*mask) == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    case IOCTL_IR_RESET_DEVICE:
        return ResetDevice();
    case IOCTL_IR_TRANSMIT:
        return StartTransmit(irp, inputLength, outputLength);
    case IOCTL_IR_RECEIVE:
        return StandardReceive(irp, outputLength);
    case IOCTL_IR_PRIORITY_RECEIVE:
        return QueuePriorityReceive(irp, outputLength);
    case IOCTL_IR_ENTER_PRIORITY_RECEIVE: {
        if (inputLength < sizeof(IrClassEnterPriorityParams)) return STATUS_BUFFER_TOO_SMALL;
        return EnterPriorityReceive(static_cast<const IrClassEnterPriorityParams*>(irp->AssociatedIrp.SystemBuffer));
    }
    case IOCTL_IR_EXIT_PRIORITY_RECEIVE:
        return ExitPriorityReceive();
    case IOCTL_IR_USER_OPEN:
        return STATUS_SUCCESS;
    case IOCTL_IR_USER_CLOSE:
        // The application that opened priority receive may close without
        // leaving it.
        if (PriorityMode()) ExitPriorityReceive();
        return STATUS_SUCCESS;
    case IOCTL_IR_SET_WAKE_PATTERN:
        return SetWakePattern(irp, inputLength);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// --- worker --------------------------------------------------------------------

VOID IrWorkerThreadRoutine(PVOID port) {
    static_cast<CTransceiverIrClassPort*>(port)->RunWorker();
}

void CTransceiverIrClassPort::RunWorker() {
    PVOID events[2] = {&m_stopEvent, &m_workEvent};
    for (;;) {
        const NTSTATUS woken =
            KeWaitForMultipleObjects(2, events, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        if (woken == STATUS_WAIT_0) {
            KeClearEvent(&m_stopEvent);
            return;
        }
        KeClearEvent(&m_workEvent);
        ServePendingReceives();
    }
}

void CTransceiverIrClassPort::StopWorker() {
    KeSetEvent(&m_stopEvent, IO_NO_INCREMENT, FALSE);
    WriteRelease(&m_workerRunning, 0);
}

RESULT CTransceiverIrClassPort::StartWorker() {
    if (!m_thread) return RES_NOT_INITIALIZED;
    // Start first waits for a stopped worker to end.
    RESULT result = m_thread->Start(IrWorkerThreadRoutine, this);
    if (result != RES_OK) return result;
    WriteRelease(&m_workerRunning, 1);
    // Priority receives queued meanwhile are served now.
    KeSetEvent(&m_workEvent, IO_NO_INCREMENT, FALSE);
    return RES_OK;
}

// --- power and closing ------------------------------------------------------

RESULT CTransceiverIrClassPort::SetPowerState(ULONG state, ULONG) {
    const ULONG status = GetStatus();
    if (status != RES_OK) return status;
    if (state > 3) return RES_INVALID_ARG;
    // Learning mode ends with priority mode: the receiver restarts in normal
    // mode when the card comes back.
    if (PriorityMode()) m_transceiver->SetReceiveMode(0, 0, 0);
    if (state != 0) {
        SetPriorityMode(false);
        WriteRelease(&m_powerState, (LONG)state);
        m_transceiver->SetPowerState(state, ALL_PARTS);
        return RES_OK;
    }
    CancelAllReceives();
    const LONG previous = ReadAcquire(&m_powerState);
    // The transceiver checks its wake detector as it wakes; only then does it
    // know whether infrared woke the system.
    m_transceiver->SetPowerState(0, ALL_PARTS);
    UCHAR wokeByIr = 0;
    const RESULT result = m_transceiver->GetWakeSource(&wokeByIr);
    if (result == RES_OK && wokeByIr && previous != 0) PoSetSystemState(ES_USER_PRESENT);
    WriteRelease(&m_powerState, 0);
    SetPriorityMode(false);
    return result;
}

void CTransceiverIrClassPort::BeginClose() {
    InterlockedExchange(&m_shuttingDown, 1);
    m_powerBeforeClose = (ULONG)InterlockedExchange(&m_powerState, 3);
}

void CTransceiverIrClassPort::CancelClose() {
    WriteRelease(&m_powerState, (LONG)m_powerBeforeClose);
    InterlockedExchange(&m_shuttingDown, 0);
}

void CTransceiverIrClassPort::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    SetPriorityMode(false);
    InterlockedExchange(&m_shuttingDown, 1);
    WriteRelease(&m_powerState, 3);
    CancelAllReceives();
    for (ULONG i = 0; i < REQUEST_DRAIN_WAITS && ReadAcquire(&m_requestsInProgress) != 0; ++i)
        SleepMs(REQUEST_DRAIN_MS);
    SleepMs(SHUTDOWN_SETTLE_MS);
    if (m_thread) {
        // The worker finishes the request it serves (cancelled above) and
        // ends; it is waited for, however long that takes.
        KeSetEvent(&m_stopEvent, IO_NO_INCREMENT, FALSE);
        m_thread->Join();
        WriteRelease(&m_workerRunning, 0);
    }
    WriteRelease(&m_status, RES_NOT_INITIALIZED);

    // Nothing may stay pending once the entries go: parked receives end
    // without data, queued priority receives fail.
    if (m_lock) {
        for (ULONG i = 0; i < IR_PARKED_SLOTS; ++i) {
            if (!m_parked[i].InUse) continue;
            PIRP irp = m_parked[i].Request;
            m_parked[i] = {};
            CompleteParked(irp);
        }
        while (m_pendingCount > 0) {
            IrReceiveQueueEntry* entry = m_pending[0];
            PIRP irp = entry->Request;
            RetireEntry(entry);
            irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
            irp->IoStatus.Information = 0;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }
    for (IrReceiveQueueEntry& entry : m_entries) {
        delete entry.Event;
        entry.Event = nullptr;
    }
    m_freeCount = 0;
    delete m_thread;
    m_thread = nullptr;
    delete m_lock;
    m_lock = nullptr;
    delete m_registry;
    m_registry = nullptr;
    delete m_delay;
    m_delay = nullptr;
}
