/*
 * Builds, finds and tears down the context object behind an analog capture filter. Create
 * allocates it and calls Init, which acquires the path, makes the members, starts the scheduler
 * and last binds the decoder state to the filter. Other code gets the object back through
 * AnalogCaptureFilterOf, which checks the descriptor before it casts. Close, the destructor and
 * Init's failure branches after the path is acquired all end in DeleteMembers, which may run more
 * than once.
 */
#include "driver/streaming/AnalogCaptureFilter.h"

#include "driver/streaming/AnalogDecoderState.h"
#include "driver/streaming/FilterEventSource.h"
#include "driver/streaming/PinScheduler.h"

namespace {

// The filter powers the decoder chip and the analog demodulator.
constexpr ULONG CAPTURE_FILTER_COMPONENTS = 0x81;

// Clearing the pointer makes a second call delete null, which does nothing. Close relies on that,
// as the destructor runs DeleteMembers again right after it.
template <typename T>
void DeleteMember(T*& member) {
    delete member;
    member = nullptr;
}

} // namespace

CAnalogCaptureFilter::~CAnalogCaptureFilter() { DeleteMembers(); }

void CAnalogCaptureFilter::DeleteMembers() {
    // The scheduler first: its thread may still restart pins.
    DeleteMember(m_scheduler);
    DeleteMember(m_events);
    DeleteMember(m_decoder);
    DeleteMember(m_procAmp);
    DeleteMember(m_busAccess);
    DeleteMember(m_gpioPin);
    DeleteMember(m_gpioData);
    DeleteMember(m_gpioDirection);
}

NTSTATUS CAnalogCaptureFilter::Init(PKSFILTER filter) {
    if (!filter || !NT_SUCCESS(AcquirePath(CAPTURE_FILTER_COMPONENTS, filter))) return STATUS_UNSUCCESSFUL;
    if (!m_decoder) m_decoder = new CAnalogDecoderState();
    if (!m_procAmp) m_procAmp = new CKsContext();
    if (!m_busAccess) m_busAccess = new CKsContext();
    if (!m_gpioPin) m_gpioPin = new CKsContext();
    if (!m_gpioData) m_gpioData = new CKsContext();
    if (!m_gpioDirection) m_gpioDirection = new CKsContext();
    if (!m_decoder || !m_procAmp || !m_busAccess || !m_gpioPin || !m_gpioData || !m_gpioDirection) {
        DeleteMembers();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_scheduler = new CPinScheduler();
    if (!m_scheduler) {
        DeleteMembers();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(m_scheduler->Start(filter))) {
        DeleteMembers();
        return STATUS_UNSUCCESSFUL;
    }
    m_events = new CFilterEventSource(filter);
    if (!m_events) {
        DeleteMembers();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_decoder->Bind(filter);
    m_decoder->ApplyVbiStandard(filter, 0);
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogCaptureFilter::Close() {
    DeleteMembers();
    return STATUS_SUCCESS;
}

// The context is an untyped pointer, so the Create entry of the descriptor serves as its type tag.
// A filter of another kind gives null instead of a wrong cast.
CAnalogCaptureFilter* AnalogCaptureFilterOf(PKSFILTER filter) {
    if (!filter || !filter->Context) return nullptr;
    const KSFILTER_DESCRIPTOR* d = filter->Descriptor;
    // Only the analog capture filter's descriptors dispatch to its Create.
    if (!d || !d->Dispatch || d->Dispatch->Create != AnalogCaptureFilterCreate) return nullptr;
    return static_cast<CAnalogCaptureFilter*>(filter->Context);
}

CAnalogCaptureFilter* AnalogCaptureFilterOf(PIRP irp) {
    return irp ? AnalogCaptureFilterOf(KsGetFilterFromIrp(irp)) : nullptr;
}

NTSTATUS AnalogCaptureFilterCreate(PKSFILTER filter, PIRP irp) {
    if (!filter || !irp) return STATUS_UNSUCCESSFUL;
    auto* context = new CAnalogCaptureFilter();
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(context->Init(filter))) {
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    // Stored after Init has succeeded, so a failed create leaves no pointer to the deleted object.
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS AnalogCaptureFilterClose(PKSFILTER filter, PIRP irp) {
    UNREFERENCED_PARAMETER(irp);
    if (!filter || !filter->Context) return STATUS_UNSUCCESSFUL;
    auto* context = static_cast<CAnalogCaptureFilter*>(filter->Context);
    const NTSTATUS status = context->Close();
    delete context;
    // With the pointer cleared, a second close fails at the check above instead of deleting twice.
    filter->Context = nullptr;
    return NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
