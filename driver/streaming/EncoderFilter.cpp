// The encoder filters' context and descriptors.
#include "driver/streaming/EncoderFilter.h"

#include "driver/frame/ComponentTypes.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/MpegPin.h"
#include "driver/streaming/PinScheduler.h"
#include "driver/streaming/StreamPin.h"
#include "driver/streaming/StreamingDevice.h"

// Provides the context and static descriptors of four encoder filters, for PS, TS, AES and VES
// streams. EncoderFilterCreate makes a context and runs Init, which acquires the path, works out
// the stream kind from the descriptor's reference GUID, and creates the encoder state and a
// started pin scheduler. Request handlers get back to the context through EncoderFilterOf, and
// EncoderFilterClose deletes it. The context owns both scheduler and state, and this destructor
// deletes the scheduler first, the same order Init uses when it backs out.
CEncoderFilter::~CEncoderFilter() {
    delete m_scheduler;
    m_scheduler = nullptr;
    delete m_state;
    m_state = nullptr;
}

namespace {

// Null equals nothing, not even another null, so a path that has no GUID recorded for a stream
// kind can never match it.
bool SameGuid(const GUID* a, const GUID* b) { return a && b && IsEqualGUID(*a, *b); }

} // namespace

// Goes from path to stream kind to state to scheduler, and allocates nothing until the path and
// kind are known. It succeeds once per context: an existing state makes a second call fail.
NTSTATUS CEncoderFilter::Init(PKSFILTER filter) {
    if (!filter || !NT_SUCCESS(AcquirePath(COMPONENT_DECODER_CHIP, filter))) return STATUS_UNSUCCESSFUL;
    const GUID* reference = filter->Descriptor ? filter->Descriptor->ReferenceGuid : nullptr;
    if (!reference || !GetDevice(filter) || m_state) return STATUS_UNSUCCESSFUL;
    PathRecord* path = GetPathFromFilter(filter);
    if (!path) return STATUS_UNSUCCESSFUL;
    // The index is kept because the encoder state is built from it; the value that stands for no
    // path is refused before that happens.
    m_filterPathIndex = path->pathIndex;
    if (m_filterPathIndex == KS_CONTEXT_NO_PATH) return STATUS_UNSUCCESSFUL;

    // The path remembers the reference GUID of each encoder filter it made.
    if (SameGuid(reference, path->aesEncoderGuid))
        m_streamKind = MPEG_STREAM_AES;
    else if (SameGuid(reference, path->vesEncoderGuid))
        m_streamKind = MPEG_STREAM_VES;
    else if (SameGuid(reference, path->psEncoderGuid))
        m_streamKind = MPEG_STREAM_PS;
    else if (SameGuid(reference, path->tsEncoderGuid))
        m_streamKind = MPEG_STREAM_TS;
    else
        return STATUS_UNSUCCESSFUL;

    m_state = new CEncoderState(m_filterPathIndex, m_streamKind);
    if (!m_state) return STATUS_INSUFFICIENT_RESOURCES;
    if (!m_scheduler) m_scheduler = new CPinScheduler();
    // The scheduler is started last, when path index, stream kind and state are all in place.
    if (!m_scheduler || !NT_SUCCESS(m_scheduler->Start(filter))) {
        // Both pointers return to null, so the context is as it was before the allocations and the
        // destructor has nothing to delete twice.
        delete m_scheduler;
        m_scheduler = nullptr;
        delete m_state;
        m_state = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// The filter's Context is set only after Init succeeds, so a failed create never leaves a pointer
// to a deleted object. The caller sees STATUS_UNSUCCESSFUL for any Init failure, including Init's
// own out-of-resources status.
NTSTATUS EncoderFilterCreate(PKSFILTER filter, PIRP irp) {
    if (!filter || !irp) return STATUS_UNSUCCESSFUL;
    auto* context = new CEncoderFilter();
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(context->Init(filter))) {
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    // Context is an untyped pointer, so it must be stored as the same base type that readers cast
    // it back to. Storing the derived pointer directly would give a wrong address if the base were
    // not at the start of the object.
    filter->Context = static_cast<CFilterContext*>(context);
    return STATUS_SUCCESS;
}

// A filter without a context closes successfully, since deleting null does nothing. Clearing
// Context makes EncoderFilterOf return null from then on.
NTSTATUS EncoderFilterClose(PKSFILTER filter, PIRP irp) {
    UNREFERENCED_PARAMETER(irp);
    if (!filter) return STATUS_UNSUCCESSFUL;
    delete static_cast<CEncoderFilter*>(static_cast<CFilterContext*>(filter->Context));
    filter->Context = nullptr;
    return STATUS_SUCCESS;
}

// Finds the context for a request and returns null when the request has no filter, the filter has
// no context, or it is another kind of filter. The kind is recognised by the create callback, and
// without that check the cast below could reinterpret a different context class.
CEncoderFilter* EncoderFilterOf(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    if (!filter || !filter->Context) return nullptr;
    // Only the encoder filters' descriptors use this dispatch.
    if (!filter->Descriptor || !filter->Descriptor->Dispatch ||
        filter->Descriptor->Dispatch->Create != EncoderFilterCreate)
        return nullptr;
    return static_cast<CEncoderFilter*>(static_cast<CFilterContext*>(filter->Context));
}

// --- descriptors ------------------------------------------------------------------------

namespace {

// Bytes 12 to 15 (standard, card, path) are written per factory.
constexpr GUID kPsReference = {0xC4315D81, 0xDFD7, 0x49C1, {0xAF, 0x97, 0x15, 0x28, 0, 0, 0, 0}};
// Init compares a filter's GUID with the ones recorded in the path and not with these templates,
// because their last four bytes vary per factory.
constexpr GUID kTsReference = {0x7B198AD1, 0x190A, 0x4AEF, {0x8F, 0x6F, 0x1F, 0xA0, 0, 0, 0, 0}};
constexpr GUID kAesReference = {0x04B8147A, 0xC203, 0x4F24, {0x95, 0x8B, 0xF0, 0x6C, 0, 0, 0, 0}};
constexpr GUID kVesReference = {0x82E8697E, 0x3F99, 0x471C, {0xAB, 0x71, 0x24, 0x70, 0, 0, 0, 0}};

OCQ_DEFINE_GUID(PINNAME_ENCODER_VIDEO_IN, 0xC2E46358, 0xF032, 0x4D88, 0xB8, 0x02, 0x06, 0xB5, 0x9D, 0x16, 0x27, 0x30);
OCQ_DEFINE_GUID(PINNAME_ENCODER_AUDIO_IN, 0x82631A2E, 0x403C, 0x4581, 0xA4, 0xB0, 0xEC, 0x17, 0x3D, 0x00, 0x44, 0x10);

// Used by the PS and TS filters, which have both a video and an audio input and are therefore
// listed as multiplexers as well as encoders.
constexpr GUID kMultiplexCategories[] = {KSCATEGORY_ENCODER, KSCATEGORY_MULTIPLEXER};
constexpr GUID kEncoderCategories[] = {KSCATEGORY_ENCODER};

// The input pins join the analog capture filter's outputs; they carry any
// stream and have no dispatch of their own.
KSDATARANGE gInputRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_NONE,
                            KSDATAFORMAT_SPECIFIER_NONE}};
constexpr PKSDATARANGE kInputRanges[] = {&gInputRange};
constexpr KSPIN_DISPATCH kInputDispatch = {};

// Create and set-data-format are specific to the MPEG pins; close, process and state changes use
// the handlers shared through StreamPin.
constexpr KSPIN_DISPATCH kOutputDispatch = {MpegPinCreate,        StreamPinClose,          StreamPinProcess,
                                            nullptr,              MpegPinSetDataFormat,    StreamPinSetDeviceState,
                                            nullptr,              nullptr,                 nullptr,
                                            nullptr};

// Describes a single framing choice in nonpaged memory. Minimum and maximum are equal in both
// ranges, so negotiation cannot settle on another frame size; everything not set here stays zero.
constexpr KSALLOCATOR_FRAMING_EX Framing(ULONG frameSize) {
    KSALLOCATOR_FRAMING_EX framing = {};
    framing.CountItems = 1;
    framing.FramingItem[0].MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    framing.FramingItem[0].Frames = MPEG_PIN_FRAMES;
    framing.FramingItem[0].PhysicalRange.MinFrameSize = frameSize;
    framing.FramingItem[0].PhysicalRange.MaxFrameSize = frameSize;
    framing.FramingItem[0].FramingRange.Range.MinFrameSize = frameSize;
    framing.FramingItem[0].FramingRange.Range.MaxFrameSize = frameSize;
    return framing;
}
// These are named objects because the pin descriptors keep their addresses; a temporary returned
// by Framing could not be pointed to.
constexpr KSALLOCATOR_FRAMING_EX kPsFraming = Framing(MPEG_PS_FRAME_SIZE);
constexpr KSALLOCATOR_FRAMING_EX kTsFraming = Framing(MPEG_TS_FRAME_SIZE);
constexpr KSALLOCATOR_FRAMING_EX kAesFraming = Framing(MPEG_AES_FRAME_SIZE);
constexpr KSALLOCATOR_FRAMING_EX kVesFraming = Framing(MPEG_VES_FRAME_SIZE);

// Builds an output pin that may be opened once but need not be open. The range count is fixed at
// 1, so ranges must hold at least one entry and a second one would go unnoticed until the count is
// changed too.
constexpr KSPIN_DESCRIPTOR_EX OutputPin(const PKSDATARANGE* ranges, const GUID* name, const KSALLOCATOR_FRAMING_EX* framing) {
    return {&kOutputDispatch,
            nullptr,
            {0, nullptr, 0, nullptr, 1, ranges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &KSCATEGORY_ENCODER,
             name, {0}},
            KSPIN_FLAG_GENERATE_MAPPINGS,
            1,
            0,
            framing,
            MpegPinIntersect};
}

// Builds an input pin with no framing or intersect handler. Its flags keep it out of the standard
// transport and let processing go ahead without frames on it, so an input that never receives data
// does not hold up the output.
constexpr KSPIN_DESCRIPTOR_EX InputPin(const GUID* category, const GUID* name) {
    return {&kInputDispatch,
            nullptr,
            {0, nullptr, 0, nullptr, 1, kInputRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, category, name,
             {0}},
            KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING,
            1,
            0,
            nullptr,
            nullptr};
}

// The position in the array is the pin id: the output is 0 and the inputs follow, so reordering
// the entries renumbers the pins for every client.
constexpr KSPIN_DESCRIPTOR_EX kPsPins[] = {
    OutputPin(MpegPsRanges, &PINNAME_MPEG_PS_OUT, &kPsFraming),
    InputPin(&KSCATEGORY_ENCODER, &PINNAME_ENCODER_VIDEO_IN),
    InputPin(&KSCATEGORY_CAPTURE, &PINNAME_ENCODER_AUDIO_IN),
};
// Has the same inputs as the PS filter; only the output's ranges, name and frame size differ.
constexpr KSPIN_DESCRIPTOR_EX kTsPins[] = {
    OutputPin(MpegTsRanges, &PINNAME_MPEG_TS_OUT, &kTsFraming),
    InputPin(&KSCATEGORY_ENCODER, &PINNAME_ENCODER_VIDEO_IN),
    InputPin(&KSCATEGORY_CAPTURE, &PINNAME_ENCODER_AUDIO_IN),
};
constexpr KSPIN_DESCRIPTOR_EX kAesPins[] = {
    OutputPin(MpegAesRanges, &PINNAME_MPEG_AES_OUT, &kAesFraming),
    InputPin(&KSCATEGORY_ENCODER, &PINNAME_ENCODER_VIDEO_IN),
};
constexpr KSPIN_DESCRIPTOR_EX kVesPins[] = {
    OutputPin(MpegVesRanges, &PINNAME_MPEG_VES_OUT, &kVesFraming),
    InputPin(&KSCATEGORY_CAPTURE, &PINNAME_ENCODER_AUDIO_IN),
};

// EncoderFilterOf identifies encoder filters by this create callback, so a filter with a different
// context class must not reuse it. There is no filter-wide process callback; the output pins do
// the processing.
constexpr KSFILTER_DISPATCH kDispatch = {EncoderFilterCreate, EncoderFilterClose, nullptr, nullptr};

// Fills in what the four filters share, namely dispatch, automation table and the absence of nodes
// and connections, and leaves the reference GUID, pins and categories to the caller. The
// descriptor keeps the pointers it is given, so they must refer to static objects.
constexpr KSFILTER_DESCRIPTOR Descriptor(const GUID* reference, ULONG pinCount, const KSPIN_DESCRIPTOR_EX* pins,
                                         ULONG categoryCount, const GUID* categories) {
    return {&kDispatch,
            &EncoderFilterAutomation,
            KSFILTER_DESCRIPTOR_VERSION,
            0,
            reference,
            pinCount,
            sizeof(KSPIN_DESCRIPTOR_EX),
            pins,
            categoryCount,
            categories,
            0,
            sizeof(KSNODE_DESCRIPTOR),
            nullptr,
            0,
            nullptr,
            nullptr};
}

} // namespace

// With constinit the build fails if the descriptor cannot be initialised at compile time, so these
// tables are complete before any code runs and depend on no initialisation order.
constinit const KSFILTER_DESCRIPTOR EncoderFilterPs =
    Descriptor(&kPsReference, SIZEOF_ARRAY(kPsPins), kPsPins, SIZEOF_ARRAY(kMultiplexCategories), kMultiplexCategories);
constinit const KSFILTER_DESCRIPTOR EncoderFilterTs =
    Descriptor(&kTsReference, SIZEOF_ARRAY(kTsPins), kTsPins, SIZEOF_ARRAY(kMultiplexCategories), kMultiplexCategories);
constinit const KSFILTER_DESCRIPTOR EncoderFilterAes =
    Descriptor(&kAesReference, SIZEOF_ARRAY(kAesPins), kAesPins, SIZEOF_ARRAY(kEncoderCategories), kEncoderCategories);
constinit const KSFILTER_DESCRIPTOR EncoderFilterVes =
    Descriptor(&kVesReference, SIZEOF_ARRAY(kVesPins), kVesPins, SIZEOF_ARRAY(kEncoderCategories), kEncoderCategories);
