/*
 * Presents an analog TV tuner to kernel streaming as a filter with property, method and event
 * tables and two output pins that carry no data. AnalogTunerFilterCreate builds a
 * CAnalogTunerFilter, whose Init acquires the path and creates the tuner state and event source,
 * and stores it in the filter's Context. Each property request then goes from the table through
 * the control mutex wrapper to a small handler, which finds the state through that Context and
 * reads or changes it there. The change sync methods only check that the state exists and pass the
 * IRP on to the BDA library. AnalogTunerFilterClose frees the context and clears the pointer, so
 * Context is non-null only between a successful create and the close.
 */
#include "driver/streaming/AnalogTunerFilter.h"

#include "driver/frame/ComponentTypes.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/streaming/AnalogTunerState.h"
#include "driver/streaming/StreamingDevice.h"
#include "driver/streaming/TunerEventSource.h"

namespace {

// The component types the filter powers up: decoder chip and analog IF
// demodulator.
constexpr ULONG ANALOG_TUNER_COMPONENTS = COMPONENT_DECODER_CHIP | COMPONENT_ANALOG_DEMOD;

// --- property entry points -----------------------------------------------------
// Each finds the IRP's filter, its context and the tuner state; a missing
// one (or a null property or data) fails. Set handlers take their values
// from the caller's data, which carries the whole property record.

CAnalogTunerState* StateOfFilter(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    // The cast must name the same type that AnalogTunerFilterCreate stored, because Context is an
    // untyped pointer. It is null until Init has succeeded and again after close, and a request in
    // either period gets no state and fails.
    auto* context = filter ? static_cast<CAnalogTunerFilter*>(filter->Context) : nullptr;
    return context ? context->State() : nullptr;
}

// For handlers that need the data buffer. Handlers that can run without one call StateOfFilter
// directly and test only the request.
CAnalogTunerState* StateOf(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return request && data ? StateOfFilter(irp) : nullptr;
}

// The framework runs property handlers of one filter on whatever threads the
// applications call from; the state's fields and its multi-step tuning (a
// tune while another thread sets the standard) must not interleave. Every
// PROPSETID_TUNER handler runs under the filter's control mutex, which may be
// held across the front end's and decoders' waits.
template <PFNKSHANDLER Handler>
NTSTATUS UnderFilterControl(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // The handler is a template argument because a property item holds a plain function pointer
    // with no room for a context. Each instantiation is therefore its own function with the
    // signature the table expects.
    return CallUnderFilterControl(irp, request, data, Handler);
}

// Copies a whole record out of the caller's buffer, so the set handler works on its own snapshot.
// The buffer must hold at least sizeof(Record) bytes, which the minimum data size in
// kTunerProperties ensures.
template <typename Record>
Record CallerRecord(PVOID data) {
    Record record;
    RtlCopyMemory(&record, data, sizeof(record));
    return record;
}

NTSTATUS CapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    // The state fills the caller's buffer in place. The cast relies on the table's minimum data
    // size, so the record type here must match the one in the item's TUNER_ITEM line.
    return state ? state->GetCaps(static_cast<KSPROPERTY_TUNER_CAPS_S*>(data)) : STATUS_UNSUCCESSFUL;
}

NTSTATUS ModeCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    return state ? state->GetModeCaps(static_cast<KSPROPERTY_TUNER_MODE_CAPS_S*>(data)) : STATUS_UNSUCCESSFUL;
}

NTSTATUS ModeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    if (!state) return STATUS_UNSUCCESSFUL;
    // Only this field is written; the rest of the record goes back as the caller sent it.
    static_cast<KSPROPERTY_TUNER_MODE_S*>(data)->Mode = state->Mode();
    return STATUS_SUCCESS;
}

NTSTATUS ModeSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    // The copy sits in the branch taken only when a state was found. StateOf has by then rejected
    // null data, so CallerRecord never reads through a null pointer.
    return state ? state->SetMode(irp, CallerRecord<KSPROPERTY_TUNER_MODE_S>(data).Mode) : STATUS_UNSUCCESSFUL;
}

NTSTATUS StandardGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    if (!state) return STATUS_UNSUCCESSFUL;
    static_cast<KSPROPERTY_TUNER_STANDARD_S*>(data)->Standard = state->Standard();
    return STATUS_SUCCESS;
}

NTSTATUS StandardSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    return state ? state->SetStandard(irp, CallerRecord<KSPROPERTY_TUNER_STANDARD_S>(data).Standard)
                 : STATUS_UNSUCCESSFUL;
}

NTSTATUS FrequencyGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    if (!state) return STATUS_UNSUCCESSFUL;
    // The sub-channel fields stay as the caller sent them.
    auto* frequency = static_cast<KSPROPERTY_TUNER_FREQUENCY_S*>(data);
    frequency->Frequency = state->Frequency();
    // Both fields get the one frequency the state keeps, so a caller can't tell a requested
    // frequency from an earlier one by comparing them.
    frequency->LastFrequency = state->Frequency();
    frequency->TuningFlags = state->TuningFlags();
    frequency->Channel = state->Channel();
    frequency->Country = state->Country();
    return STATUS_SUCCESS;
}

NTSTATUS FrequencySet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    if (!state) return STATUS_UNSUCCESSFUL;
    // The state receives a pointer to this stack copy, which is valid only until SetFrequency
    // returns.
    const auto frequency = CallerRecord<KSPROPERTY_TUNER_FREQUENCY_S>(data);
    return state->SetFrequency(irp, &frequency);
}

NTSTATUS InputGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    if (!state) return STATUS_UNSUCCESSFUL;
    static_cast<KSPROPERTY_TUNER_INPUT_S*>(data)->InputIndex = state->Input();
    return STATUS_SUCCESS;
}

NTSTATUS InputSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    return state ? state->SetInput(irp, CallerRecord<KSPROPERTY_TUNER_INPUT_S>(data).InputIndex)
                 : STATUS_UNSUCCESSFUL;
}

NTSTATUS StatusGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    return state ? state->GetStatus(static_cast<KSPROPERTY_TUNER_STATUS_S*>(data)) : STATUS_UNSUCCESSFUL;
}

NTSTATUS IfMediumGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // Nothing to say: the caller's buffer comes back as it was.
    return StateOf(irp, request, data) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS ScanCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    return state ? state->GetScanCaps(irp, static_cast<KSPROPERTY_TUNER_SCAN_CAPS_S*>(data)) : STATUS_UNSUCCESSFUL;
}

NTSTATUS ScanStatusGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    return state ? state->GetScanStatus(static_cast<KSPROPERTY_TUNER_SCAN_STATUS_S*>(data)) : STATUS_UNSUCCESSFUL;
}

NTSTATUS StandardModeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    if (!state) return STATUS_UNSUCCESSFUL;
    // The field is cleared before the capability test, so a tuner that can't scan returns
    // STATUS_NOT_SUPPORTED with AutoDetect already 0 in the buffer.
    static_cast<KSPROPERTY_TUNER_STANDARD_MODE_S*>(data)->AutoDetect = 0;
    return state->ScanCapable() ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

NTSTATUS NetworkTypeScanCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogTunerState* state = StateOf(irp, request, data);
    return state ? state->GetNetworkTypeScanCaps(irp, static_cast<KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS_S*>(data))
                 : STATUS_UNSUCCESSFUL;
}

// --- change sync -----------------------------------------------------------------
// The framework keeps the filter's change state (BdaInitFilter at Init);
// properties take effect at once, so a change set only completes.

NTSTATUS StartChanges(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    // The data pointer is not tested, as it is in GetChangeState: this method is declared with a
    // minimum data size of 0, so a request without a buffer is valid.
    return request && StateOfFilter(irp) ? BdaStartChanges(irp) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CheckChanges(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    return request && StateOfFilter(irp) ? BdaCheckChanges(irp) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CommitChanges(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    if (!request || !StateOfFilter(irp)) return STATUS_UNSUCCESSFUL;
    // The check runs first, and its failure status goes back unchanged with nothing committed.
    NTSTATUS status = BdaCheckChanges(irp);
    return NT_SUCCESS(status) ? BdaCommitChanges(irp) : status;
}

NTSTATUS GetChangeState(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!StateOf(irp, request, data)) return STATUS_UNSUCCESSFUL;
    // The BDA library writes the state straight into the caller's buffer, which the method item
    // requires to be at least sizeof(BDA_CHANGE_STATE).
    return BdaGetChangeState(irp, static_cast<PBDA_CHANGE_STATE>(data));
}

// --- the descriptor ------------------------------------------------------------------

#define TUNER_ITEM(id, get, set, record) \
    DEFINE_KSPROPERTY_ITEM(id, get, sizeof(record), sizeof(record), set, nullptr, 0, nullptr, nullptr, 0)
// Every handler in the table below goes through this wrapper; a new item that names its handler
// directly would run without the control mutex.
#define LOCKED(handler) UnderFilterControl<handler>

// TUNER_ITEM uses the record size as the minimum for both the request and the data buffer, so the
// framework rejects shorter ones before a handler casts them. A null set handler makes the
// property read-only: mode, standard, frequency and input are the four that can be set.
const KSPROPERTY_ITEM kTunerProperties[] = {
    TUNER_ITEM(KSPROPERTY_TUNER_CAPS, LOCKED(CapsGet), nullptr, KSPROPERTY_TUNER_CAPS_S),
    TUNER_ITEM(KSPROPERTY_TUNER_MODE_CAPS, LOCKED(ModeCapsGet), nullptr, KSPROPERTY_TUNER_MODE_CAPS_S),
    TUNER_ITEM(KSPROPERTY_TUNER_MODE, LOCKED(ModeGet), LOCKED(ModeSet), KSPROPERTY_TUNER_MODE_S),
    TUNER_ITEM(KSPROPERTY_TUNER_STANDARD, LOCKED(StandardGet), LOCKED(StandardSet), KSPROPERTY_TUNER_STANDARD_S),
    TUNER_ITEM(KSPROPERTY_TUNER_FREQUENCY, LOCKED(FrequencyGet), LOCKED(FrequencySet), KSPROPERTY_TUNER_FREQUENCY_S),
    TUNER_ITEM(KSPROPERTY_TUNER_INPUT, LOCKED(InputGet), LOCKED(InputSet), KSPROPERTY_TUNER_INPUT_S),
    TUNER_ITEM(KSPROPERTY_TUNER_STATUS, LOCKED(StatusGet), nullptr, KSPROPERTY_TUNER_STATUS_S),
    TUNER_ITEM(KSPROPERTY_TUNER_IF_MEDIUM, LOCKED(IfMediumGet), nullptr, KSPROPERTY_TUNER_IF_MEDIUM_S),
    TUNER_ITEM(KSPROPERTY_TUNER_SCAN_CAPS, LOCKED(ScanCapsGet), nullptr, KSPROPERTY_TUNER_SCAN_CAPS_S),
    TUNER_ITEM(KSPROPERTY_TUNER_SCAN_STATUS, LOCKED(ScanStatusGet), nullptr, KSPROPERTY_TUNER_SCAN_STATUS_S),
    TUNER_ITEM(KSPROPERTY_TUNER_STANDARD_MODE, LOCKED(StandardModeGet), nullptr, KSPROPERTY_TUNER_STANDARD_MODE_S),
    TUNER_ITEM(KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS, LOCKED(NetworkTypeScanCapsGet), nullptr,
               KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS_S),
};

#undef LOCKED
#undef TUNER_ITEM

const KSPROPERTY_SET kPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_TUNER, SIZEOF_ARRAY(kTunerProperties), kTunerProperties, 0, nullptr),
};

// The first three methods carry no data. Only the state query is a read with an output buffer.
const KSMETHOD_ITEM kChangeSyncMethods[] = {
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_START_CHANGES, KSMETHOD_TYPE_NONE, StartChanges, sizeof(KSMETHOD), 0, nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_CHECK_CHANGES, KSMETHOD_TYPE_NONE, CheckChanges, sizeof(KSMETHOD), 0, nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_COMMIT_CHANGES, KSMETHOD_TYPE_NONE, CommitChanges, sizeof(KSMETHOD), 0,
                         nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_GET_CHANGE_STATE, KSMETHOD_TYPE_READ, GetChangeState, sizeof(KSMETHOD),
                         sizeof(BDA_CHANGE_STATE), nullptr),
};

const KSMETHOD_SET kMethodSets[] = {
    DEFINE_KSMETHOD_SET(&KSMETHODSETID_BdaChangeSync, SIZEOF_ARRAY(kChangeSyncMethods), kChangeSyncMethods, 0,
                        nullptr),
};

// The caller must pass a full scan record when it enables the event. The 0 asks for no extra bytes
// behind the framework's own event entry.
const KSEVENT_ITEM kTunerEvents[] = {
    DEFINE_KSEVENT_ITEM(KSEVENT_TUNER_INITIATE_SCAN, sizeof(KSEVENT_TUNER_INITIATE_SCAN_S), 0, TunerScanEventAdd,
                        TunerScanEventRemove, nullptr),
};

const KSEVENT_SET kEventSets[] = {
    DEFINE_KSEVENT_SET(&EVENTSETID_TUNER, SIZEOF_ARRAY(kTunerEvents), kTunerEvents),
};

// Joins the three sets into the table that the filter descriptor points to; a set left out here
// can't be reached by any request.
const KSAUTOMATION_TABLE kAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPropertySets),
                                        DEFINE_KSAUTOMATION_METHODS(kMethodSets),
                                        DEFINE_KSAUTOMATION_EVENTS(kEventSets), nullptr};

// Bytes 12-15 are written per card and path.
constexpr GUID kReferenceGuid = {0x62B08A3E, 0x335E, 0x4B30, {0x90, 0xF9, 0x2B, 0xA4, 0x00, 0x00, 0x00, 0x00}};
const GUID kCategories[] = {KSCATEGORY_TVTUNER};

// The two pins carry different medium GUIDs, so a graph builder that matches mediums can tell the
// video connection from the audio one.
const KSPIN_MEDIUM kVideoMedium = {{{ANALOG_TUNER_VIDEO_MEDIUM, 0, 0}}};
const KSPIN_MEDIUM kAudioMedium = {{{ANALOG_TUNER_AUDIO_MEDIUM, 0, 0}}};

// A pin that carries only its medium: no data, no dispatch.
constexpr KSPIN_DESCRIPTOR_EX MediumPin(const KSPIN_MEDIUM* medium) {
    // The medium count is 1 while the interface and data range counts are 0. The two 1s after the
    // flags are the possible and the necessary instances of the pin.
    return {nullptr,
            nullptr,
            {0, nullptr, 1, medium, 0, nullptr, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, nullptr, nullptr, {0}},
            KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING |
                KSPIN_FLAG_FIXED_FORMAT,
            1,
            1,
            nullptr,
            nullptr};
}

// The position in this array is the pin's ID: video is 0 and audio is 1. Reordering the entries
// renumbers the pins for clients.
const KSPIN_DESCRIPTOR_EX kPins[] = {MediumPin(&kVideoMedium), MediumPin(&kAudioMedium)};

// The two null entries are the process and reset callbacks: with no data on the pins, there is
// nothing to process.
const KSFILTER_DISPATCH kDispatch = {AnalogTunerFilterCreate, AnalogTunerFilterClose, nullptr, nullptr};

// The framework keeps the change-set state of the filter from this template.
const BDA_FILTER_TEMPLATE kChangeTemplate = {&AnalogTvTunerFilterDescriptor, 0, nullptr};

} // namespace

// The pin size entry is the stride the framework uses to walk kPins, so it must stay the size of
// that array's element type. The filter has no nodes and no connections.
const KSFILTER_DESCRIPTOR AnalogTvTunerFilterDescriptor = {&kDispatch,
                                                           &kAutomation,
                                                           KSFILTER_DESCRIPTOR_VERSION,
                                                           0,
                                                           &kReferenceGuid,
                                                           SIZEOF_ARRAY(kPins),
                                                           sizeof(KSPIN_DESCRIPTOR_EX),
                                                           kPins,
                                                           SIZEOF_ARRAY(kCategories),
                                                           kCategories,
                                                           0,
                                                           sizeof(KSNODE_DESCRIPTOR),
                                                           nullptr,
                                                           0,
                                                           nullptr,
                                                           nullptr};

// Covers the context that AnalogTunerFilterCreate deletes after a failed Init, where
// AnalogTunerFilterClose isn't the one to free the members.
CAnalogTunerFilter::~CAnalogTunerFilter() { Close(); }

// Builds the filter's parts in order and stops at the first failure without undoing earlier steps;
// the caller must then delete the object, whose destructor frees what was created.
NTSTATUS CAnalogTunerFilter::Init(PKSFILTER filter) {
    if (!NT_SUCCESS(AcquirePath(ANALOG_TUNER_COMPONENTS, filter))) return STATUS_UNSUCCESSFUL;
    PKSDEVICE ksDevice = KsGetDevice(filter);
    auto* device = ksDevice ? static_cast<CStreamingDevice*>(ksDevice->Context) : nullptr;
    if (!device) return STATUS_UNSUCCESSFUL;
    device->FixReceiverServiceAccount();
    // An existing state means Init has already run. Refusing here keeps the old state from being
    // overwritten and leaked.
    if (m_state) return STATUS_UNSUCCESSFUL;
    m_state = new CAnalogTunerState(filter);
    if (!m_state) return STATUS_INSUFFICIENT_RESOURCES;
    if (!m_eventSource) m_eventSource = new CTunerEventSource();
    if (!m_eventSource) return STATUS_INSUFFICIENT_RESOURCES;
    // Comes last, so the framework's change state is set up only for a filter whose path, state
    // and event source are all in place.
    return BdaInitFilter(filter, &kChangeTemplate);
}

// Can run twice: AnalogTunerFilterClose calls it and then deletes the object, whose destructor
// calls it again. Each pointer is nulled after it is freed, so the second pass doesn't free
// anything twice.
void CAnalogTunerFilter::Close() {
    FreeMemory(m_rawBlock);
    m_rawBlock = nullptr;
    delete m_eventSource;
    m_eventSource = nullptr;
    delete m_state;
    m_state = nullptr;
}

NTSTATUS AnalogTunerFilterCreate(PKSFILTER filter, PIRP irp) {
    if (!filter || !irp) return STATUS_UNSUCCESSFUL;
    auto* context = new CAnalogTunerFilter();
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    // Every Init failure, including STATUS_INSUFFICIENT_RESOURCES, reaches the framework as
    // STATUS_UNSUCCESSFUL.
    if (!NT_SUCCESS(context->Init(filter))) {
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    // The context is published only once it is fully built, so a handler finds either no state or
    // a complete one.
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS AnalogTunerFilterClose(PKSFILTER filter, PIRP irp) {
    if (!filter || !irp || !filter->Context) return STATUS_UNSUCCESSFUL;
    auto* context = static_cast<CAnalogTunerFilter*>(filter->Context);
    context->Close();
    delete context;
    // Clearing the pointer makes StateOfFilter return null from here on, and a second close fails
    // at the check above.
    filter->Context = nullptr;
    // Pairs with the BdaInitFilter call at the end of Init and releases the change state the
    // framework kept for this filter.
    BdaUninitFilter(filter);
    return STATUS_SUCCESS;
}
