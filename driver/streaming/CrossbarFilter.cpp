/*
 * Lets applications read and change a path's input routing through the crossbar property set. The
 * property handlers find the filter's context from the IRP and pass the request to it; the context
 * answers from the path's crossbar and drives the clock manager and the two decoder adapters. A
 * new route runs in a fixed order: clock request, clock configuration, decoder input, then the
 * crossbar's own record, so that the record follows what the decoder has accepted.
 * CrossbarFilterCreate must acquire the path and bind the context to it before the handlers can
 * answer anything.
 */
#include "driver/streaming/CrossbarFilter.h"

#include "driver/bridge/ClockManager.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/os/OsVersion.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/streaming/Crossbar.h"
#include "driver/streaming/GenericFilter.h"

namespace {

// The crossbar filter powers the path's decoder chip up when it opens and
// before a route or a route read.
constexpr ULONG CROSSBAR_COMPONENTS = COMPONENT_DECODER_CHIP;

// Decides whether GetSharedAudio is consulted: a pin of one of these two types is looked up among
// the shared-audio pairs, while a pin of another type keeps the related pin and mux of its own
// entry.
bool IsSharedVideoType(ULONG type) {
    return type == CROSSBAR_TYPE_COMPOSITE_ALONE || type == CROSSBAR_TYPE_SVIDEO_ALONE;
}

// Walks from the IRP to the filter, to its generic context, to the object that context owns, and
// gives null if a step is missing. A context whose Bind did not reach RES_OK counts as missing
// too, so the handlers then fail the request without touching the crossbar.
CCrossbarContext* ContextOf(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    auto* generic = filter ? static_cast<CGenericFilterContext*>(filter->Context) : nullptr;
    auto* context = generic ? static_cast<CCrossbarContext*>(generic->OwnedObject()) : nullptr;
    return context && context->Status() == RES_OK ? context : nullptr;
}

// Every handler takes its input from the request (the property record) and
// writes its answer into the data (a record of the same kind).
template <typename Record> bool Records(PKSIDENTIFIER request, PVOID data, Record** in, Record** out) {
    // No length is checked here: the property table gives KS the minimum sizes of both buffers.
    // The handlers copy the fields they need out of the request before they write the answer, so
    // the two records may even be the same memory.
    if (!request || !data) return false;
    *in = reinterpret_cast<Record*>(request);
    *out = static_cast<Record*>(data);
    return true;
}

NTSTATUS CapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CCrossbarContext* context = ContextOf(irp);
    if (!context || !request || !data) return STATUS_UNSUCCESSFUL;
    return context->GetCaps(static_cast<KSPROPERTY_CROSSBAR_CAPS_S*>(data));
}

NTSTATUS PinInfoGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CCrossbarContext* context = ContextOf(irp);
    KSPROPERTY_CROSSBAR_PININFO_S *in = nullptr, *out = nullptr;
    if (!context || !Records(request, data, &in, &out)) return STATUS_UNSUCCESSFUL;
    // The direction is the caller's word: read as such, since any value may
    // come (an enum load of an out-of-range value is undefined).
    ULONG direction;
    RtlCopyMemory(&direction, &in->Direction, sizeof(direction));
    const ULONG index = in->Index;
    // The filter cannot be null at this point, because ContextOf has already reached the context
    // through it.
    return context->GetPinInfo(KsGetFilterFromIrp(irp), direction, index, out);
}

NTSTATUS CanRouteGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CCrossbarContext* context = ContextOf(irp);
    KSPROPERTY_CROSSBAR_ROUTE_S *in = nullptr, *out = nullptr;
    if (!context || !Records(request, data, &in, &out)) return STATUS_UNSUCCESSFUL;
    const ULONG input = in->IndexInputPin;
    const ULONG output = in->IndexOutputPin;
    out->IndexInputPin = input;
    out->IndexOutputPin = output;
    return context->CanRoute(input, output, &out->CanRoute);
}

NTSTATUS RouteGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CCrossbarContext* context = ContextOf(irp);
    KSPROPERTY_CROSSBAR_ROUTE_S *in = nullptr, *out = nullptr;
    if (!context || !Records(request, data, &in, &out)) return STATUS_UNSUCCESSFUL;
    const ULONG output = in->IndexOutputPin;
    ULONG input = CROSSBAR_NO_ROUTE;
    NTSTATUS status = context->GetRoute(irp, output, &input);
    // A failed read leaves the caller's record as it was; the answer is filled in only after the
    // context has produced a route.
    if (!NT_SUCCESS(status)) return status;
    out->IndexOutputPin = output;
    out->IndexInputPin = input;
    // The pair describes the present route, so it is reported as routable without asking CanRoute.
    out->CanRoute = 1;
    return STATUS_SUCCESS;
}

NTSTATUS RouteSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CCrossbarContext* context = ContextOf(irp);
    if (!context || !request || !data) return STATUS_UNSUCCESSFUL;
    // Unlike the get handlers, the set takes both pins from the data record, and SetRoute writes
    // its verdict back into that same record.
    auto* route = static_cast<KSPROPERTY_CROSSBAR_ROUTE_S*>(data);
    const ULONG input = route->IndexInputPin;
    const ULONG output = route->IndexOutputPin;
    return context->SetRoute(irp, input, output, &route->CanRoute);
}

// The record size serves as both the minimum property size and the minimum data size. KS turns
// shorter buffers away before a handler runs, which the handlers rely on when they cast the
// pointers.
#define CROSSBAR_ITEM(id, get, set, record)                                                                            \
    DEFINE_KSPROPERTY_ITEM(id, get, sizeof(record), sizeof(record), set, nullptr, 0, nullptr, nullptr, 0)

// ROUTE is the one property with a set handler; with a null handler KS refuses a set on the other
// three itself.
const KSPROPERTY_ITEM kCrossbarProperties[] = {
    CROSSBAR_ITEM(KSPROPERTY_CROSSBAR_CAPS, CapsGet, nullptr, KSPROPERTY_CROSSBAR_CAPS_S),
    CROSSBAR_ITEM(KSPROPERTY_CROSSBAR_PININFO, PinInfoGet, nullptr, KSPROPERTY_CROSSBAR_PININFO_S),
    CROSSBAR_ITEM(KSPROPERTY_CROSSBAR_CAN_ROUTE, CanRouteGet, nullptr, KSPROPERTY_CROSSBAR_ROUTE_S),
    CROSSBAR_ITEM(KSPROPERTY_CROSSBAR_ROUTE, RouteGet, RouteSet, KSPROPERTY_CROSSBAR_ROUTE_S),
};

#undef CROSSBAR_ITEM

const KSPROPERTY_SET kPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_CROSSBAR, SIZEOF_ARRAY(kCrossbarProperties), kCrossbarProperties, 0,
                          nullptr),
};

const KSAUTOMATION_TABLE kAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPropertySets), DEFINE_KSAUTOMATION_METHODS_NULL,
                                        DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};

// There is no process or reset routine because the filter moves no stream data; its work is done
// in create, close and the property handlers.
const KSFILTER_DISPATCH kDispatch = {CrossbarFilterCreate, GenericFilterClose, nullptr, nullptr};

// Bytes 12-15 are written per card and path.
constexpr GUID kReferenceGuid = {0xED97D48C, 0xE41E, 0x11D5, {0x99, 0x64, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00}};
// The interface is registered under this category, which is how applications find the filter.
const GUID kCategories[] = {KSCATEGORY_CROSSBAR};

CGenericFilterContext* MakeContext() { return new CGenericFilterContext(); }

} // namespace

// Pins and connections are left at zero and null because they depend on the connector list of a
// path. The entry sizes are already set: pins are stepped by sizeof(KSPIN_DESCRIPTOR_EX), so a pin
// array put in here must be of that type.
const KSFILTER_DESCRIPTOR CrossbarFilterDescriptorTemplate = {&kDispatch,
                                                              &kAutomation,
                                                              KSFILTER_DESCRIPTOR_VERSION,
                                                              0,
                                                              &kReferenceGuid,
                                                              0,
                                                              sizeof(KSPIN_DESCRIPTOR_EX),
                                                              nullptr,
                                                              SIZEOF_ARRAY(kCategories),
                                                              kCategories,
                                                              0,
                                                              sizeof(KSNODE_DESCRIPTOR),
                                                              nullptr,
                                                              0,
                                                              nullptr,
                                                              nullptr};

// --- the context ---------------------------------------------------------------------

CCrossbarContext::~CCrossbarContext() { m_status = RES_NOT_INITIALIZED; }

// Copies the path's pointers without taking ownership, so the components must outlive the filter's
// use of them. The crossbar, the audio adapter and the bridge are required, and without them the
// status never becomes RES_OK here. The video adapter, front end and clock manager may be absent,
// so code that uses them has to test them first.
void CCrossbarContext::Bind(PathRecord* path) {
    if (!path) return;
    m_crossbar = path->crossbar && path->crossbar->GetStatus() == RES_OK ? path->crossbar : nullptr;
    m_frontEnd = path->frontEnd;
    m_audio = path->audioAdapter;
    m_video = path->videoAdapter;
    m_bridge = path->bridge;
    m_audioPort = path->audioInputKind;
    m_videoPort = path->videoInputKind;
    if (!m_crossbar || !m_audio || !m_bridge) return;
    PVOID clock = nullptr;
    // A bridge without a clock interface does not fail the bind; the route methods then go
    // straight to the decoders.
    if (m_bridge->GetInterface(INTERFACE_ID_CLOCK, 0, &clock) == RES_OK && clock)
        m_clock = static_cast<CClockManager*>(clock);
    // Pins are numbered in one run, the inputs first and the outputs after them. With 5 inputs the
    // inputs are pins 0 to 4, the video output (output 0) is pin 5 and the audio output (output 1)
    // is pin 6.
    m_inputCount = m_crossbar->InputCount();
    m_outputCount = m_crossbar->OutputCount();
    m_videoOutput = CROSSBAR_OUTPUT_VIDEO;
    m_audioOutput = CROSSBAR_OUTPUT_AUDIO;
    m_status = RES_OK;
}

NTSTATUS CCrossbarContext::GetCaps(KSPROPERTY_CROSSBAR_CAPS_S* caps) {
    if (m_status != RES_OK || !caps) return STATUS_UNSUCCESSFUL;
    caps->NumberOfInputs = m_inputCount;
    caps->NumberOfOutputs = m_outputCount;
    return STATUS_SUCCESS;
}

// Turns a direction and an index within that direction into a crossbar pin number, and turns the
// related pin back into an index for the answer. An index past its direction's count, or a
// direction that is neither in nor out, fails the request.
NTSTATUS CCrossbarContext::GetPinInfo(PKSFILTER filter, ULONG direction, ULONG index,
                                      KSPROPERTY_CROSSBAR_PININFO_S* out) {
    if (m_status != RES_OK || !out) return STATUS_UNSUCCESSFUL;
    ULONG pin;
    if (direction == KSPIN_DATAFLOW_IN && index < m_inputCount)
        pin = index;
    else if (direction == KSPIN_DATAFLOW_OUT && index < m_outputCount)
        pin = m_inputCount + index;
    else
        return STATUS_UNSUCCESSFUL;
    CrossbarPinInfo info = {};
    ULONG connectorType = 0;
    if (m_crossbar->GetPinInfo(pin, &info, &connectorType) != RES_OK) return STATUS_UNSUCCESSFUL;
    ULONG related = info.relatedPin;
    ULONG sharedMux = 0, sharedPin = 0;
    // The second connector of a pair has no audio pin of its own, so the pair's shared audio pin
    // is reported as its related pin.
    if (IsSharedVideoType(connectorType) && m_crossbar->GetSharedAudio(pin, &sharedMux, &sharedPin) == RES_OK)
        related = sharedPin;
    // An output's related pin is an output as well, and the caller expects an output index: with 5
    // inputs, related pin 6 is reported as 1.
    if (pin >= m_inputCount) related -= m_inputCount;
    out->Direction = static_cast<KSPIN_DATAFLOW>(direction);
    out->Index = index;
    out->PinType = info.pinType;
    out->RelatedPinIndex = related;
    // The medium of the pin in the filter's own descriptor (the factory's
    // copy, whose Ids carry the card and the path).
    const KSFILTER_DESCRIPTOR* descriptor = filter ? filter->Descriptor : nullptr;
    if (descriptor && pin < descriptor->PinDescriptorsCount && descriptor->PinDescriptors) {
        const KSPIN_DESCRIPTOR& d = descriptor->PinDescriptors[pin].PinDescriptor;
        if (d.MediumsCount && d.Mediums) out->Medium = d.Mediums[0];
    }
    return STATUS_SUCCESS;
}

NTSTATUS CCrossbarContext::CanRoute(ULONG input, ULONG output, ULONG* canRoute) {
    if (m_status != RES_OK || !canRoute) return STATUS_UNSUCCESSFUL;
    *canRoute = 0;
    // No input at all is a valid choice for the audio output only, since SetRoute can carry it out
    // as a mute.
    if (input == CROSSBAR_NO_ROUTE && output == m_audioOutput) {
        *canRoute = 1;
        return STATUS_SUCCESS;
    }
    // Pins out of range are an ordinary "no", not an error: the request succeeds with canRoute
    // still 0, so an application can probe pairs freely.
    if (input >= m_inputCount || output > m_audioOutput) return STATUS_SUCCESS;
    CrossbarPinInfo info = {};
    ULONG connectorType = 0;
    // The entry names its output by crossbar pin number, hence the input count added below. With 5
    // inputs, a video input holds 5: asked about output 0 it matches, asked about output 1 it is
    // compared with 6 and gives 0.
    if (m_crossbar->GetPinInfo(input, &info, &connectorType) != RES_OK) return STATUS_UNSUCCESSFUL;
    *canRoute = info.outputPin == m_inputCount + output ? 1 : 0;
    return STATUS_SUCCESS;
}

// Brings the crossbar's video route into line with the input the video decoder really has, which
// may have been set by other code. If the decoder is on input 3 while the routed pin has mux 1,
// the route moves to the first video input pin with mux 3. Without a decoder, a readable input or
// a matching pin the route stays as it is.
void CCrossbarContext::SyncVideoRoute() {
    ULONG decoderInput = 0;
    if (!m_video || m_video->GetInput(&decoderInput) != RES_OK) return;
    CrossbarPinInfo info = {};
    ULONG connectorType = 0;
    const ULONG routed = m_crossbar->GetRoute(m_videoOutput);
    // The present route is tested before the search because several pins may carry the same mux;
    // starting with the search could move a correct route to an earlier pin.
    if (routed != CROSSBAR_NO_ROUTE && m_crossbar->GetPinInfo(routed, &info, &connectorType) == RES_OK &&
        info.mux == decoderInput)
        return;
    for (ULONG pin = 0; pin < m_inputCount; ++pin) {
        if (m_crossbar->GetPinInfo(pin, &info, &connectorType) != RES_OK) continue;
        if (info.outputPin == m_inputCount + m_videoOutput && info.mux == decoderInput) {
            m_crossbar->SetRoute(m_videoOutput, pin);
            return;
        }
    }
}

// Reports the route as the decoders have it: the video route is synchronised first, and a muted
// audio decoder reads as no route. The decoder chip has to be powered up before either decoder is
// asked.
NTSTATUS CCrossbarContext::GetRoute(PIRP irp, ULONG output, ULONG* input) {
    if (m_status != RES_OK || !input || output >= m_outputCount) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, CROSSBAR_COMPONENTS);
    SyncVideoRoute();
    *input = m_crossbar->GetRoute(output);
    if (output == m_audioOutput) {
        // This is the counterpart of the mute in SetRoute, which leaves the crossbar's audio route
        // alone. If the mute state cannot be read, the crossbar's route is the answer.
        ULONG muted = 0;
        if (m_audio->GetValue(AUDIO_VALUE_MUTE, 0, &muted) == RES_OK && muted) *input = CROSSBAR_NO_ROUTE;
    }
    return STATUS_SUCCESS;
}

void CCrossbarContext::ApplyVideoRoute(PIRP irp, ULONG input, ULONG mux) {
    UNREFERENCED_PARAMETER(mux);
    m_crossbar->SetRoute(m_videoOutput, input);
    // The caller tunes what it routes: the tuning owner is claimed for the
    // tuner's input and given up for any other.
    CrossbarPinInfo routed = {};
    ULONG connectorType = 0;
    // The pin is read back from the crossbar instead of being taken from the argument, so the
    // claim follows the route actually held, even if SetRoute refused the pin.
    const bool tuner = m_crossbar->GetPinInfo(m_crossbar->GetRoute(m_videoOutput), &routed, &connectorType) == RES_OK &&
                       routed.pinType == KS_PhysConn_Video_Tuner;
    ClaimPathForCaller(irp, 0, tuner ? 0 : 1);
}

// Called once the audio decoder has accepted its input. Taking the mute off under the streaming
// requester ends an earlier request for no audio route, which was set under the same requester.
void CCrossbarContext::ApplyAudioRoute(ULONG input, ULONG mux) {
    UNREFERENCED_PARAMETER(mux);
    m_crossbar->SetRoute(m_audioOutput, input);
    m_audio->SetMute(0, DECODER_REQUESTER_STREAMING);
}

// Resolves a conflict over the video clock by moving the audio to the connector's own audio pin
// first, then configuring the video clock with flag 1 instead of 0. It uses m_clock untested, so
// it may be called only where a clock manager is known to exist, as in RouteVideo's clock branch.
RESULT CCrossbarContext::CompanionRoute(ULONG videoPin) {
    CrossbarPinInfo info = {};
    ULONG connectorType = 0;
    if (m_crossbar->GetPinInfo(videoPin, &info, &connectorType) != RES_OK) return RES_NO_SUCH_PIN;
    CrossbarPinInfo audio = {};
    if (info.relatedPin != CROSSBAR_NO_PIN &&
        m_crossbar->GetPinInfo(info.relatedPin, &audio, &connectorType) == RES_OK &&
        m_clock->RequestClock(CROSSBAR_CLOCK_AUDIO, m_audioPort, audio.mux) == RES_OK) {
        m_clock->ConfigureClock(CROSSBAR_CLOCK_AUDIO, m_audioPort, audio.mux, 0);
        if (m_audio->SetInput(audio.mux) == RES_OK) ApplyAudioRoute(info.relatedPin, audio.mux);
    }
    // This runs whether or not the audio could follow, and its result alone tells RouteVideo
    // whether to go on.
    return m_clock->ConfigureClock(CROSSBAR_CLOCK_VIDEO, m_videoPort, info.mux, 1);
}

// The clock is settled before the decoder switches. A refusal there returns early, with the video
// decoder's input, the recorded video route and the tuning claim untouched.
NTSTATUS CCrossbarContext::RouteVideo(PIRP irp, ULONG input, const CrossbarPinInfo& info) {
    if (m_clock) {
        const RESULT request = m_clock->RequestClock(CROSSBAR_CLOCK_VIDEO, m_videoPort, info.mux);
        RESULT result;
        if (request == RES_OK)
            result = m_clock->ConfigureClock(CROSSBAR_CLOCK_VIDEO, m_videoPort, info.mux, 0);
        else if (request == RES_CONFLICT)
            result = CompanionRoute(input);
        else
            result = request;
        if (result != RES_OK) return STATUS_UNSUCCESSFUL;
    }
    if (!m_video || m_video->SetInput(info.mux) != RES_OK) return STATUS_UNSUCCESSFUL;
    ApplyVideoRoute(irp, input, info.mux);
    return STATUS_SUCCESS;
}

// Routes an audio input in the same order as RouteVideo, but resolves a clock conflict from the
// other side, by bringing the connector's video along.
NTSTATUS CCrossbarContext::RouteAudio(PIRP irp, ULONG input, const CrossbarPinInfo& info, ULONG connectorType) {
    // A shared-audio pair: with the pair's second connector on the video
    // output, the shared pin carries that connector's own audio input.
    ULONG audioMux = info.mux;
    CrossbarPinInfo routed = {};
    ULONG routedType = 0;
    ULONG sharedMux = 0, sharedPin = 0;
    const ULONG videoRoute = m_crossbar->GetRoute(m_videoOutput);
    // Suppose composite and S-Video share one audio pin, with audio inputs 1 and 3. With S-Video
    // on the video output, routing the shared pin sets the audio decoder to 3; with composite
    // there, it is set to the pin's own 1.
    if (videoRoute != CROSSBAR_NO_ROUTE && m_crossbar->GetPinInfo(videoRoute, &routed, &routedType) == RES_OK &&
        IsSharedVideoType(routedType) && m_crossbar->GetSharedAudio(videoRoute, &sharedMux, &sharedPin) == RES_OK)
        audioMux = sharedMux;

    if (m_clock) {
        const RESULT request = m_clock->RequestClock(CROSSBAR_CLOCK_AUDIO, m_audioPort, info.mux);
        RESULT result;
        if (request == RES_OK) {
            result = m_clock->ConfigureClock(CROSSBAR_CLOCK_AUDIO, m_audioPort, info.mux, 0);
        } else if (request == RES_CONFLICT && info.relatedPin != CROSSBAR_NO_PIN) {
            // The audio clock conflicts: the connector's video pin comes along.
            UCHAR trade = (UCHAR)connectorType;
            if (IsSharedVideoType(connectorType) && m_crossbar->GetSharedAudio(input, &sharedMux, &sharedPin) == RES_OK)
                trade = (UCHAR)sharedMux;
            CrossbarPinInfo video = {};
            ULONG videoType = 0;
            RESULT videoRequest = m_crossbar->GetPinInfo(info.relatedPin, &video, &videoType);
            if (videoRequest == RES_OK)
                videoRequest = m_clock->RequestClock(CROSSBAR_CLOCK_VIDEO, m_videoPort, video.mux);
            // The video has to move completely, clock, decoder and record, before the audio clock
            // is configured again, this time with the trade value.
            if (videoRequest == RES_OK) {
                m_clock->ConfigureClock(CROSSBAR_CLOCK_VIDEO, m_videoPort, video.mux, 0);
                if (m_video && m_video->SetInput(video.mux) == RES_OK) ApplyVideoRoute(irp, info.relatedPin, video.mux);
                result = m_clock->ConfigureClock(CROSSBAR_CLOCK_AUDIO, m_audioPort, info.mux, trade);
            } else {
                // The video could not come along. A nonzero trade value still gets one attempt at
                // the audio clock, while zero lets the conflict stand and the route fails.
                result =
                    trade ? m_clock->ConfigureClock(CROSSBAR_CLOCK_AUDIO, m_audioPort, info.mux, trade) : RES_CONFLICT;
            }
        } else if (request == RES_CONFLICT) {
            // An audio pin without a video pin has nothing to bring along, so the clock is
            // configured with no trade and that result decides.
            result = m_clock->ConfigureClock(CROSSBAR_CLOCK_AUDIO, m_audioPort, info.mux, 0);
        } else {
            result = request;
        }
        if (result != RES_OK) return STATUS_UNSUCCESSFUL;
    }
    if (m_audio->SetInput(audioMux) != RES_OK) return STATUS_UNSUCCESSFUL;
    ApplyAudioRoute(input, audioMux);
    return STATUS_SUCCESS;
}

// Separates "cannot be routed" from "failed": a pair that does not fit returns success with
// canRoute 0, while a missing path ownership, a refused clock or a decoder error returns a failure
// status. In both cases canRoute stays 0; it becomes 1 only after the change has been made.
NTSTATUS CCrossbarContext::SetRoute(PIRP irp, ULONG input, ULONG output, ULONG* canRoute) {
    if (m_status != RES_OK || !canRoute) return STATUS_UNSUCCESSFUL;
    *canRoute = 0;
    // Ownership is tested before the power-up and before any decoder call, so a caller that does
    // not own the path changes nothing.
    if (!GetDeviceFromIrp(irp) || !IsPathOwnedByCaller(irp, RESOURCE_SETTINGS)) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, CROSSBAR_COMPONENTS);

    // A route away from the radio takes the tuning side's blanking off.
    ULONG standard = 0;
    if (m_clock && m_frontEnd && m_frontEnd->GetCurrentStandard(&standard) == RES_OK && standard == TUNER_STANDARD_FM &&
        m_video)
        m_video->SetBlank(0, DECODER_REQUESTER_TUNING);

    // No audio route means muting the decoder. The crossbar keeps its recorded audio input,
    // GetRoute reports no route while the mute lasts, and the next audio route takes the mute off.
    if (input == CROSSBAR_NO_ROUTE && output == m_audioOutput) {
        if (m_audio->SetMute(1, DECODER_REQUESTER_STREAMING) != RES_OK) return STATUS_UNSUCCESSFUL;
        *canRoute = 1;
        return STATUS_SUCCESS;
    }
    if (input >= m_inputCount || output >= m_outputCount) return STATUS_SUCCESS;
    CrossbarPinInfo info = {};
    ULONG connectorType = 0;
    if (m_crossbar->GetPinInfo(input, &info, &connectorType) != RES_OK) return STATUS_UNSUCCESSFUL;
    // An input routes only to the output its kind goes to.
    if (info.outputPin != m_inputCount + output) return STATUS_SUCCESS;
    NTSTATUS status =
        output == m_videoOutput ? RouteVideo(irp, input, info) : RouteAudio(irp, input, info, connectorType);
    if (NT_SUCCESS(status)) *canRoute = 1;
    return status;
}

// Routes the first tuner video pin and then its related audio pin. In the default list these are
// pins 0 and 1, so the calls are input 0 to output 0 and input 1 to output 1. Results are not
// passed on, and the audio is tried even if the video was refused.
void CCrossbarContext::RouteTuner(PIRP irp) {
    if (m_status != RES_OK) return;
    for (ULONG pin = 0; pin < m_inputCount; ++pin) {
        CrossbarPinInfo info = {};
        ULONG connectorType = 0;
        if (m_crossbar->GetPinInfo(pin, &info, &connectorType) != RES_OK || info.pinType != KS_PhysConn_Video_Tuner)
            continue;
        // SetRoute rejects a null result pointer, so the value is passed although nothing reads
        // it.
        ULONG canRoute = 0;
        SetRoute(irp, pin, m_videoOutput, &canRoute);
        if (info.relatedPin != CROSSBAR_NO_PIN) SetRoute(irp, info.relatedPin, m_audioOutput, &canRoute);
        return;
    }
}

// --- dispatch ------------------------------------------------------------------------

NTSTATUS CrossbarFilterCreate(PKSFILTER filter, PIRP irp) {
    if (!filter || !irp) return STATUS_UNSUCCESSFUL;
    CGenericFilterContext* context = MakeContext();
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    filter->Context = context;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    PathRecord* path = nullptr;
    if (NT_SUCCESS(context->AcquirePath(CROSSBAR_COMPONENTS, filter)) &&
        PathIndexOfFilter(filter) != KS_CONTEXT_NO_PATH)
        path = context->GetPathFromFilter(filter);
    if (path) {
        auto* crossbar = new CCrossbarContext();
        if (crossbar) {
            context->SetOwnedObject(crossbar);
            // The result of Bind is not a condition for opening. On a path lacking a required
            // component the filter still opens, and ContextOf then makes its property requests
            // fail.
            crossbar->Bind(path);
            status = STATUS_SUCCESS;
        } else {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (!NT_SUCCESS(status)) {
        delete context;
        // A failed create must not leave the filter pointing at the deleted context.
        filter->Context = nullptr;
        // Running out of memory keeps its own status; other failures, such as a path that could
        // not be acquired, are reported as STATUS_UNSUCCESSFUL.
        return status == STATUS_INSUFFICIENT_RESOURCES ? status : STATUS_UNSUCCESSFUL;
    }
    // A new graph starts on the tuner unless another application owns the
    // path.
    auto* crossbar = static_cast<CCrossbarContext*>(context->OwnedObject());
    // The open has already succeeded here, so a tuner route that is refused does not fail it.
    if (OsVersion6OrLater && crossbar->IsPathOwnedByCaller(irp, RESOURCE_SETTINGS)) crossbar->RouteTuner(irp);
    return STATUS_SUCCESS;
}
