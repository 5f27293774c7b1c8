/*
 * Carries one decoder interrupt event of a path to the applications that enabled the filter's
 * event. An enable reaches CaptureFilterEventAdd, which queues the entry with the framework and
 * has the filter's source subscribe at the path's interrupt unit; the unit then calls
 * OnDecoderEvent, which raises the event on the filter. The handle slot is the state these share:
 * non-null means subscribed.
 */
#include "driver/streaming/FilterEventSource.h"

#include "driver/components/decoders/DecoderCalls.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/FilterContext.h"

namespace {

CFilterEventSource* SourceOf(PKSFILTER filter) {
    auto* context = filter ? static_cast<CFilterContext*>(filter->Context) : nullptr;
    return context ? context->GetEventSource() : nullptr;
}

} // namespace

const KSEVENT_ITEM CaptureFilterEventItems[CAPTURE_FILTER_EVENT_COUNT] = {
    DEFINE_KSEVENT_ITEM(CAPTURE_FILTER_EVENT_ID, sizeof(KSEVENTDATA), 0, CaptureFilterEventAdd,
                        CaptureFilterEventRemove, nullptr),
};

CFilterEventSource::CFilterEventSource(PKSFILTER filter) : m_filter(filter) {}

CFilterEventSource::~CFilterEventSource() {
    PathRecord* path = m_filter ? GetPathFromFilter(m_filter) : nullptr;
    InterruptUnitOps* unit = path ? path->decoder.InterruptUnit : nullptr;
    for (PVOID volatile& slot : m_handles) {
        // The slot is emptied before the unit is told, so OnDecoderEvent already drops an event
        // that comes in between.
        PVOID handle = InterlockedExchangePointer(&slot, nullptr);
        if (handle && unit) InterruptUnit_Unsubscribe(unit, handle);
    }
}

bool CFilterEventSource::IsSubscribed() const {
    return ReadPointerAcquire(&m_handles[CAPTURE_DECODER_EVENT]) != nullptr;
}

RESULT CFilterEventSource::Subscribe() {
    // Only a shortcut for repeated enables; between simultaneous ones the compare-exchange below
    // decides.
    if (IsSubscribed()) return RES_OK;
    PathRecord* path = m_filter ? GetPathFromFilter(m_filter) : nullptr;
    InterruptUnitOps* unit = path ? path->decoder.InterruptUnit : nullptr;
    if (!unit) return RES_NULL_ARG;
    PVOID handle = nullptr;
    RESULT result = InterruptUnit_Subscribe(unit, &handle, CAPTURE_DECODER_EVENT, OnDecoderEvent, this);
    if (result != RES_OK) return result;
    if (!handle) return RES_NULL_ARG;
    // Two enables at once: the first subscription stays, the second goes.
    if (InterlockedCompareExchangePointer(&m_handles[CAPTURE_DECODER_EVENT], handle, nullptr) != nullptr)
        InterruptUnit_Unsubscribe(unit, handle);
    return RES_OK;
}

void CFilterEventSource::Unsubscribe() {
    // Taking the handle out in one step lets just one of two simultaneous calls end the
    // subscription; the other finds null and returns.
    PVOID handle = InterlockedExchangePointer(&m_handles[CAPTURE_DECODER_EVENT], nullptr);
    if (!handle) return;
    PathRecord* path = m_filter ? GetPathFromFilter(m_filter) : nullptr;
    if (path && path->decoder.InterruptUnit) InterruptUnit_Unsubscribe(path->decoder.InterruptUnit, handle);
}

void CFilterEventSource::OnDecoderEvent(ULONG eventId, PVOID context, ULONG value, PVOID handle) {
    UNREFERENCED_PARAMETER(value);
    UNREFERENCED_PARAMETER(handle);
    auto* source = static_cast<CFilterEventSource*>(context);
    // The event number indexes m_handles, so it must be 0 to 74.
    if (!source || eventId >= CAPTURE_DECODER_EVENTS || !source->m_filter) return;
    // An event delivered before Subscribe has stored the handle, or after the slot was emptied, is
    // dropped here.
    if (!ReadPointerAcquire(&source->m_handles[eventId])) return;
    // Applications enable the set's one id; decoder event 6 is that event.
    const ULONG id = eventId == CAPTURE_DECODER_EVENT ? CAPTURE_FILTER_EVENT_ID : eventId;
    // With no callback to select among them, all entries enabled for this set and id on the filter
    // are signalled, so one subscription serves several applications.
    KsGenerateEvents(source->m_filter, &EVENTSETID_CAPTURE_FILTER, id, 0, nullptr, nullptr, nullptr);
}

NTSTATUS CaptureFilterEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry) {
    if (!irp || !eventData || !entry) return STATUS_UNSUCCESSFUL;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    CFilterEventSource* source = SourceOf(filter);
    if (!source) return STATUS_UNSUCCESSFUL;
    // The entry is queued before the subscription starts, so that the first decoder event already
    // finds it.
    if (!NT_SUCCESS(KsDefaultAddEventHandler(irp, eventData, entry))) return STATUS_UNSUCCESSFUL;
    if (!source->GetPathFromFilter(filter)) return STATUS_UNSUCCESSFUL;
    return source->Subscribe() == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void CaptureFilterEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry) {
    if (!fileObject || !entry) return;
    auto* filter = static_cast<PKSFILTER>(KsGetObjectFromFileObject(fileObject));
    CFilterEventSource* source = SourceOf(filter);
    if (!source || !source->GetPathFromFilter(filter)) return;
    RemoveEntryList(&entry->ListEntry);
    // Leaves the entry linked to itself, so that unlinking it once more would not disturb the
    // filter's list.
    InitializeListHead(&entry->ListEntry);
    source->Unsubscribe();
}
