/*
 * Builds the HD capture filter's context, runs its tick worker and finds the context again from an
 * IRP. Create publishes the context only after Init has bound the path, found the receiver and,
 * for polled kinds, tried to start the worker. The worker shares two signals with the filter:
 * m_stopRequest, read after each wait, and m_wake, which ends a wait early. HdCaptureFilterClose
 * first calls Close, which only sets the request, then deletes the context, whose destructor sets
 * the event and joins the thread.
 */
#include "driver/streaming/HdCaptureFilter.h"

#include "driver/components/hdmi/HdmiEventSourceOps.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsThread.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// Receiver kinds whose models are polled by the tick.
bool IsPolled(USHORT subType) { return subType == 0 || subType == 1 || subType == 3; }

template <typename T>
void DeleteMember(T*& member) {
    delete member;
    member = nullptr;
}

} // namespace

// A notification event stays signalled until it is cleared, so a wake-up set while the worker is
// busy firing a tick still ends its next wait.
CHdCaptureFilter::CHdCaptureFilter() { KeInitializeEvent(&m_wake, NotificationEvent, FALSE); }

CHdCaptureFilter::~CHdCaptureFilter() {
    // These can go before the join because the worker's loop uses neither of them. After Close
    // both are already null and this does nothing.
    DeleteMembers();
    // The test is on m_thread, not m_workerRunning, because Close has already reset that flag
    // while the thread may still be running.
    if (m_thread) {
        KeSetEvent(&m_wake, IO_NO_INCREMENT, FALSE);
        (void)m_thread->Join();
        DeleteMember(m_thread);
        InterlockedExchange(&m_workerRunning, 0);
    }
}

void CHdCaptureFilter::DeleteMembers() {
    DeleteMember(m_videoState);
    DeleteMember(m_pictureControl);
}

NTSTATUS CHdCaptureFilter::Init(PKSFILTER filter) {
    if (!filter || AcquirePath(COMPONENT_HDMI_RECEIVER, filter) != STATUS_SUCCESS) return STATUS_UNSUCCESSFUL;
    CStreamingDevice* device = GetDevice(filter);
    PathRecord* path = GetPathFromFilter(filter);
    if (!device || !path || PathIndexOfFilter(filter) >= KS_CONTEXT_NO_PATH) return STATUS_UNSUCCESSFUL;
    CBoardConfig* config = device->GetBoardConfig();
    ComponentRecord record = {};
    if (!config || config->Status != RES_OK ||
        config->FindComponent(path->pathIndex, COMPONENT_HDMI_RECEIVER, &record, 0) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    m_receiverSubType = record.SubType;
    m_receiver = path->hdmi.receiver;
    if (!m_receiver) return STATUS_UNSUCCESSFUL;

    if (IsPolled(m_receiverSubType)) {
        COsServicesBase* os = device->GetOsServices();
        m_thread = os ? os->CreateThread() : nullptr;
        if (!m_thread) return STATUS_UNSUCCESSFUL;
        m_eventSource = path->hdmi.eventSource;
        if (!m_eventSource || !m_eventSource->Fire) return STATUS_UNSUCCESSFUL;
        // Both stop signals are reset, and m_eventSource is set, before Start: a leftover signal
        // would end the worker at its first wait, and the worker calls Fire without a null check.
        InterlockedExchange(&m_stopRequest, 0);
        KeClearEvent(&m_wake);
        // A worker that does not start leaves the filter without ticks.
        if (m_thread->Start(Worker, this) == RES_OK) InterlockedExchange(&m_workerRunning, 1);
    }

    if (!m_videoState) m_videoState = new CHdVideoState();
    if (!m_pictureControl) m_pictureControl = new CKsContext();
    if (!m_videoState || !m_pictureControl) {
        // If either allocation fails, both objects go. A worker may already be running here;
        // HdCaptureFilterCreate deletes the context on failure, and the destructor ends it.
        DeleteMembers();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CHdCaptureFilter::Close() {
    if (ReadAcquire(&m_workerRunning) == 1) {
        // The worker sees the request at its next time-out.
        InterlockedExchange(&m_stopRequest, 1);
        // From here WorkerRunning() answers false, which means the worker was asked to stop, not
        // that its thread has ended.
        if (m_thread) InterlockedExchange(&m_workerRunning, 0);
    }
    DeleteMembers();
    return STATUS_SUCCESS;
}

VOID CHdCaptureFilter::Worker(PVOID context) {
    auto* self = static_cast<CHdCaptureFilter*>(context);
    for (;;) {
        LARGE_INTEGER timeout;
        // A negative time-out is relative to now. It starts afresh on each pass, so time spent in
        // Fire adds to the period.
        timeout.QuadPart = -HD_CAPTURE_TICK_UNITS;
        const NTSTATUS wait = KeWaitForSingleObject(&self->m_wake, Executive, KernelMode, FALSE, &timeout);
        if (wait == STATUS_SUCCESS || ReadAcquire(&self->m_stopRequest) != 0) break;
        if (wait == STATUS_TIMEOUT) (void)self->m_eventSource->Fire(self->m_eventSource, HDMI_EVENT_TICK);
    }
    KeClearEvent(&self->m_wake);
    if (self->m_thread) (void)self->m_thread->Exit();
}

CHdCaptureFilter* HdCaptureFilterOf(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    if (!filter || !filter->Context) return nullptr;
    // Context is untyped, so the Create pointer in the descriptor serves as the type check before
    // the cast.
    const KSFILTER_DESCRIPTOR* d = filter->Descriptor;
    // Only the HD capture filter's descriptor dispatches to its Create.
    if (!d || !d->Dispatch || d->Dispatch->Create != HdCaptureFilterCreate) return nullptr;
    return static_cast<CHdCaptureFilter*>(filter->Context);
}

NTSTATUS HdCaptureFilterCreate(PKSFILTER filter, PIRP irp) {
    if (!filter || !irp) return STATUS_UNSUCCESSFUL;
    auto* context = new CHdCaptureFilter();
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(context->Init(filter))) {
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS HdCaptureFilterClose(PKSFILTER filter, PIRP irp) {
    if (!filter || !irp || !filter->Context) return STATUS_UNSUCCESSFUL;
    auto* context = static_cast<CHdCaptureFilter*>(filter->Context);
    (void)context->Close();
    delete context;
    filter->Context = nullptr;
    return STATUS_SUCCESS;
}
