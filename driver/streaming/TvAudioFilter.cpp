/*
 * Answers the TV audio properties of a filter that carries no stream data, and describes its two
 * pins to the framework. A request is traced from its IRP to the filter, to the CKsContext which
 * the filter's context owns, and on to the path's audio timer, which supplies the capabilities,
 * the modes and the current mode. The decoder is asked only while the timer has no mode yet.
 * InitContext, run through the generic create, sets up the owned object that TimerOf depends on
 * and refuses a path without a timer.
 */
#include "driver/streaming/TvAudioFilter.h"

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/paths/AudioTimer.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/AnalogTunerFilter.h"
#include "driver/streaming/CrossbarFilter.h"
#include "driver/streaming/GenericFilter.h"

namespace {

// The path's components the filter powers: the decoder chip.
constexpr ULONG TV_AUDIO_COMPONENTS = 1;
constexpr ULONG TV_AUDIO_PIN_FLAGS = 0x180040;

// The TV audio modes the decoder may report; any other reads as mono.
bool IsTvAudioMode(ULONG mode) {
    // The match is exact: a value combining several of these modes counts as unknown.
    switch (mode) {
    case TV_AUDIO_MONO:
    case TV_AUDIO_STEREO:
    case TV_AUDIO_LANGUAGE_A:
    case TV_AUDIO_LANGUAGE_B:
    case TV_AUDIO_LANGUAGE_C: return true;
    default: return false;
    }
}

// The path's audio timer for a property request; null without one.
CAudioTimer* TimerOf(PIRP irp, PathRecord** pathOut = nullptr) {
    // Each step tolerates a null from the one before, so a request on a half-built filter ends in
    // a null timer and not in a fault. The cast to CKsContext relies on InitContext storing
    // exactly that type as the owned object.
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    auto* context = filter ? static_cast<CGenericFilterContext*>(filter->Context) : nullptr;
    auto* state = context ? static_cast<CKsContext*>(context->OwnedObject()) : nullptr;
    PathRecord* path = state ? state->GetPathFromFilter(filter) : nullptr;
    // Written even when it is null. A caller that gets a timer back can use the path unchecked,
    // since a timer is only returned together with its path.
    if (pathOut) *pathOut = path;
    return path ? path->audioTimer : nullptr;
}

NTSTATUS CapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAudioTimer* timer = TimerOf(irp);
    if (!request || !data || !timer) return STATUS_UNSUCCESSFUL;
    auto* caps = static_cast<KSPROPERTY_TVAUDIO_CAPS_S*>(data);
    // Read into a local first, so that a failing timer leaves the caller's structure untouched.
    ULONG capabilities = 0;
    if (timer->GetCapabilities(&capabilities) != RES_OK) return STATUS_UNSUCCESSFUL;
    caps->Capabilities = capabilities;
    // The mediums of this card's and path's copy of the descriptor.
    const KSFILTER_DESCRIPTOR* descriptor = KsGetFilterFromIrp(irp)->Descriptor;
    // Takes the filter's own descriptor rather than kPins, because the medium Ids in kPins are
    // only placeholders. The limit of 2 matches the structure, which has room for one input and
    // one output medium.
    for (ULONG i = 0; descriptor && i < descriptor->PinDescriptorsCount && i < 2; ++i) {
        const KSPIN_DESCRIPTOR& pin = descriptor->PinDescriptors[i].PinDescriptor;
        // A pin without a medium leaves its field in the caller's structure as it was.
        if (pin.MediumsCount == 0 || !pin.Mediums) continue;
        if (pin.DataFlow == KSPIN_DATAFLOW_IN) caps->InputMedium = pin.Mediums[0];
        else caps->OutputMedium = pin.Mediums[0];
    }
    return STATUS_SUCCESS;
}

NTSTATUS ModeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    PathRecord* path = nullptr;
    CAudioTimer* timer = TimerOf(irp, &path);
    if (!request || !data || !timer || timer->Status() != RES_OK) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, TV_AUDIO_COMPONENTS);
    // 0 marks that no mode has been chosen. Once the decoder's answer is stored below, later reads
    // are served from the timer.
    if (timer->CurrentMode() == 0) {
        // No mode set yet: the decoder's own, read as mono when unknown.
        ULONG mode = TV_AUDIO_MONO;
        AudioDecoderOps* decoder = path->decoder.AudioDecoder;
        // The result can be dropped: mode starts as mono, and whatever the decoder wrote is still
        // checked by IsTvAudioMode before it is stored.
        if (decoder && decoder->GetTvAudioMode) (void)decoder->GetTvAudioMode(decoder, &mode);
        timer->SetCurrentMode(IsTvAudioMode(mode) ? mode : TV_AUDIO_MONO);
    }
    // Read back from the timer, so the caller sees the mode the timer holds and not the decoder's
    // raw answer.
    static_cast<KSPROPERTY_TVAUDIO_S*>(data)->Mode = timer->CurrentMode();
    return STATUS_SUCCESS;
}

// A mode the timer refuses is reported as a failure.
NTSTATUS ModeSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    SignalPathChange(irp, TV_AUDIO_COMPONENTS);
    CAudioTimer* timer = TimerOf(irp);
    if (!request || !data || !timer) return STATUS_UNSUCCESSFUL;
    return timer->SetMode(static_cast<const KSPROPERTY_TVAUDIO_S*>(data)->Mode) == RES_OK ? STATUS_SUCCESS
                                                                                          : STATUS_UNSUCCESSFUL;
}

NTSTATUS AvailableModesGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAudioTimer* timer = TimerOf(irp);
    if (!request || !data || !timer) return STATUS_UNSUCCESSFUL;
    ULONG modes = 0;
    if (timer->GetModes(&modes) != RES_OK) return STATUS_UNSUCCESSFUL;
    // The structure is the one ModeGet uses, but here Mode carries what the timer reports as
    // available, not the mode in use.
    static_cast<KSPROPERTY_TVAUDIO_S*>(data)->Mode = modes;
    return STATUS_SUCCESS;
}

// The two sizes in each item are the minimum property and data sizes. The framework turns away
// shorter buffers before it calls a handler, which is why the handlers cast data without a length
// check; a handler using a larger structure needs its sizes raised here. Only the mode has a set
// handler, so the other two properties are read-only.
const KSPROPERTY_ITEM kTvAudioItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TVAUDIO_CAPS, CapsGet, sizeof(KSPROPERTY_TVAUDIO_CAPS_S),
                           sizeof(KSPROPERTY_TVAUDIO_CAPS_S), nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TVAUDIO_MODE, ModeGet, sizeof(KSPROPERTY_TVAUDIO_S),
                           sizeof(KSPROPERTY_TVAUDIO_S), ModeSet, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES, AvailableModesGet,
                           sizeof(KSPROPERTY_TVAUDIO_S), sizeof(KSPROPERTY_TVAUDIO_S), nullptr, nullptr, 0, nullptr,
                           nullptr, 0),
};
const KSPROPERTY_SET kPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_TVAUDIO, SIZEOF_ARRAY(kTvAudioItems), kTvAudioItems, 0, nullptr),
};
const KSAUTOMATION_TABLE kAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPropertySets),
                                        DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};

// The tuner's audio in, the crossbar's tuner audio out; the first medium
// Ids are written per card and path.
const KSPIN_MEDIUM kInMedium = {{{ANALOG_TUNER_AUDIO_MEDIUM, 0, 0}}};
const KSPIN_MEDIUM kOutMedium = {{{CROSSBAR_TUNER_AUDIO_MEDIUM, 0, 0}}};
// Both pins have no dispatch, no data ranges and no communication, so nothing can be streamed
// through them; the mediums are what tells graph-building software which pins belong together. The
// position in this array is the pin number that kConnections uses.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {nullptr,
     nullptr,
     {0, nullptr, 1, &kInMedium, 0, nullptr, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, nullptr, nullptr, {0}},
     TV_AUDIO_PIN_FLAGS,
     1,
     1,
     nullptr,
     nullptr},
    {nullptr,
     nullptr,
     {0, nullptr, 1, &kOutMedium, 0, nullptr, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, nullptr, nullptr, {0}},
     TV_AUDIO_PIN_FLAGS,
     1,
     1,
     nullptr,
     nullptr},
};
// Joins the filter's pin 0 straight to its pin 1 with no node between them. The numbers are
// indexes into kPins and must follow any reordering there.
const KSTOPOLOGY_CONNECTION kConnections[] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};
// The two nulls are the process and reset routines, which a filter without data does not need.
const KSFILTER_DISPATCH kDispatch = {TvAudioFilterCreate, GenericFilterClose, nullptr, nullptr};
const GUID kCategories[] = {KSCATEGORY_TVAUDIO};
// Bytes 12-15 are written per card and path.
constexpr GUID kReferenceGuid = {0xDEFE4E8D, 0x584B, 0x446C, {0x89, 0xCC, 0xFD, 0x1F, 0x00, 0x00, 0x00, 0x00}};

CGenericFilterContext* MakeContext() { return new CGenericFilterContext(); }

// The path must have its audio timer; the state is made once.
NTSTATUS InitContext(CGenericFilterContext* context, PKSFILTER filter) {
    // The steps run from the general to the particular: the path is acquired, then the device and
    // path index are checked, then the path record itself is looked up.
    if (!NT_SUCCESS(context->AcquirePath(TV_AUDIO_COMPONENTS, filter))) return STATUS_UNSUCCESSFUL;
    if (!KsGetDevice(filter) || PathIndexOfFilter(filter) == KS_CONTEXT_NO_PATH) return STATUS_UNSUCCESSFUL;
    PathRecord* path = context->GetPathFromFilter(filter);
    // Refused at creation, because without a timer none of the properties could be answered.
    if (!path || !path->audioTimer) return STATUS_UNSUCCESSFUL;
    // The test keeps a state made earlier. TimerOf casts this object back to CKsContext, so a
    // different class here needs the cast there changed as well.
    if (!context->OwnedObject()) context->SetOwnedObject(new CKsContext());
    return context->OwnedObject() ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace

// The counts are taken from the arrays, so an added pin, category or connection needs no edit
// here. The node count is 0 with a null table, matching the direct connection in kConnections.
const KSFILTER_DESCRIPTOR TvAudioFilterDescriptor = {&kDispatch,
                                                     &kAutomation,
                                                     KSFILTER_DESCRIPTOR_VERSION,
                                                     0,
                                                     &kReferenceGuid,
                                                     (ULONG)SIZEOF_ARRAY(kPins),
                                                     sizeof(KSPIN_DESCRIPTOR_EX),
                                                     kPins,
                                                     (ULONG)SIZEOF_ARRAY(kCategories),
                                                     kCategories,
                                                     0,
                                                     sizeof(KSNODE_DESCRIPTOR),
                                                     nullptr,
                                                     (ULONG)SIZEOF_ARRAY(kConnections),
                                                     kConnections,
                                                     nullptr};

// The generic create receives the two functions as its hooks: one makes the context object, the
// other binds it to the path and can refuse it.
NTSTATUS TvAudioFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, MakeContext, InitContext);
}
