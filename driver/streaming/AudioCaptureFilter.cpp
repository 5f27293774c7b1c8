// The audio capture filter's descriptors and Create.
#include "driver/streaming/AudioCaptureFilter.h"

#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/AnalogCaptureRanges.h"
#include "driver/streaming/CrossbarFilter.h"
#include "driver/streaming/GenericFilter.h"
#include "driver/streaming/StreamPin.h"

namespace {

// The path's components the filter powers: the decoder chip.
constexpr ULONG AUDIO_CAPTURE_COMPONENTS = 1;

// Bytes 12-15 are written per card and path.
constexpr GUID kReferenceGuid = {0x6A3E2D71, 0x91C4, 0x4F0B, {0x8E, 0x52, 0x3C, 0xD9, 0x00, 0x00, 0x00, 0x00}};

const PKSDATARANGE kAudioRanges[] = {&AnalogAudioRange.DataRange};
const PKSDATARANGE kAudioInRanges[] = {&AnalogAudioInRange};
// The first medium's Id is written per card and path, so the input joins
// the crossbar's audio output of the same path.
const KSPIN_MEDIUM kAudioInMedium = {{{CROSSBAR_AUDIO_OUTPUT_MEDIUM, 0, 0}}};

// Positions are the pin ids that clients and kConnections use: 0 is the input, 1 the capture
// output. The input needs one instance and has no dispatch table, so it only takes part in the
// graph's connections; the capture pin allows one instance and requires none.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {nullptr,
     nullptr,
     {0, nullptr, 1, &kAudioInMedium, (ULONG)SIZEOF_ARRAY(kAudioInRanges), kAudioInRanges, KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_BOTH, &PINNAME_BDA_ANALOG_AUDIO, &PINNAME_BDA_ANALOG_AUDIO, {0}},
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING,
     1,
     1,
     nullptr,
     nullptr},
    {&AnalogAudioPinDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, (ULONG)SIZEOF_ARRAY(kAudioRanges), kAudioRanges, KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_BOTH, &PINNAME_VIDEO_CAPTURE, &PINNAME_ANALOG_AUDIO_CAPTURE, {0}},
     KSPIN_FLAG_GENERATE_MAPPINGS | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY,
     1,
     0,
     &AnalogAudioFraming,
     AnalogAudioIntersect},
};

// The values index kNodes, so both lists must keep the same order. Moving an entry in one alone
// would wire kConnections to the wrong node.
enum : ULONG { NODE_MUX, NODE_VOLUME, NODE_MUTE, NODE_TONE };
// The nodes have no properties of their own here: each automation table routes requests to
// handlers defined elsewhere.
const KSNODE_DESCRIPTOR kNodes[] = {
    {&AudioMuxNodeAutomation, &KSNODETYPE_MUX, nullptr, nullptr},
    {&AudioVolumeNodeAutomation, &KSNODETYPE_VOLUME, nullptr, nullptr},
    {&AudioMuteNodeAutomation, &KSNODETYPE_MUTE, nullptr, nullptr},
    {&AudioToneNodeAutomation, &KSNODETYPE_TONE, nullptr, nullptr},
};
// Input, mux, volume, mute, tone, capture.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 0, NODE_MUX, 1},  {NODE_MUX, 0, NODE_VOLUME, 1}, {NODE_VOLUME, 0, NODE_MUTE, 1},
    {NODE_MUTE, 0, NODE_TONE, 1},     {NODE_TONE, 0, KSFILTER_NODE, 1},
};

const KSFILTER_DISPATCH kDispatch = {AudioCaptureFilterCreate, GenericFilterClose, nullptr, nullptr};
const GUID kCategoriesAudio[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
const GUID kCategoriesPlain[] = {KSCATEGORY_CAPTURE};

// Both descriptors are built from the same pins, nodes and reference GUID and differ only in
// categories. Taking the array by reference deduces N, so the count cannot drift from the list.
template <size_t N>
constexpr KSFILTER_DESCRIPTOR Filter(const GUID (&categories)[N]) {
    return {&kDispatch,
            nullptr,
            KSFILTER_DESCRIPTOR_VERSION,
            0,
            &kReferenceGuid,
            (ULONG)SIZEOF_ARRAY(kPins),
            sizeof(KSPIN_DESCRIPTOR_EX),
            kPins,
            (ULONG)N,
            categories,
            (ULONG)SIZEOF_ARRAY(kNodes),
            sizeof(KSNODE_DESCRIPTOR),
            kNodes,
            (ULONG)SIZEOF_ARRAY(kConnections),
            kConnections,
            nullptr};
}

CGenericFilterContext* MakeContext() { return new CGenericFilterContext(); }

// The context holds the path once the decoder chip is powered; the node
// state is made once.
NTSTATUS InitContext(CGenericFilterContext* context, PKSFILTER filter) {
    // The path comes first: if it cannot be acquired, no node state is made and the create fails.
    if (!NT_SUCCESS(context->AcquirePath(AUDIO_CAPTURE_COMPONENTS, filter))) return STATUS_UNSUCCESSFUL;
    // A repeated call keeps the existing state, and with it the cached volume and tone values.
    if (!context->OwnedObject()) context->SetOwnedObject(new CAudioNodeState());
    // The owned object is asked for again so that a failed allocation is reported as a failure.
    return context->OwnedObject() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

} // namespace

const KSFILTER_DESCRIPTOR AudioCaptureFilterDescriptor = Filter(kCategoriesAudio);
const KSFILTER_DESCRIPTOR AudioCaptureFilterDescriptorPlain = Filter(kCategoriesPlain);

// The generic create gets both callbacks: MakeContext supplies the context object and InitContext
// prepares it for this filter.
NTSTATUS AudioCaptureFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, MakeContext, InitContext);
}
