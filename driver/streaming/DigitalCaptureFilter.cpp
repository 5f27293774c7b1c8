// The digital capture filter's descriptor and context.
#include "driver/streaming/TsFilters.h"

#include "driver/frame/ComponentTypes.h"
#include "driver/streaming/BdaTunerTemplates.h"
#include "driver/streaming/PinScheduler.h"
#include "driver/streaming/StreamPin.h"
#include "driver/streaming/TsFilterContexts.h"
#include "driver/streaming/TsPin.h"

// Presents a capture filter with one transport-stream input pin and one output pin that delivers
// frames, and builds the context behind each open instance. Creation passes MakeContext and
// InitContext to GenericFilterCreate; InitContext acquires the path, then stores a pin scheduler
// as the context's owned object and starts it. This accessor hands that object back, and its cast
// is valid only as long as InitContext stores nothing but a CPinScheduler there. The static tables
// describe the pins and end in the filter descriptor.
CPinScheduler* CDigitalCaptureFilter::GetPinScheduler() { return static_cast<CPinScheduler*>(OwnedObject()); }

namespace {

constexpr ULONG RANGE_SIZE = 64;
// The ranges below state their own size in their first field, so this stops the build if the
// structure and the constant drift apart.
static_assert(sizeof(KSDATARANGE) == RANGE_SIZE);

// Bytes 12 to 15 (standard, card, path) are written per factory.
constexpr GUID kReference = {0x5BB3DBD0, 0x9E1E, 0x424C, {0x92, 0x81, 0x6B, 0x5E, 0x00, 0x00, 0x00, 0x00}};
const GUID kCategories[] = {KSCATEGORY_BDA_RECEIVER_COMPONENT};

KSDATARANGE gInputRange = {{RANGE_SIZE, 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT,
                            KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT}};
// Unlike the input range, this one names a sample size, one capture frame, and its specifier says
// that no format block follows the range.
KSDATARANGE gOutputRange = {{RANGE_SIZE, 0, TS_CAPTURE_FRAME_SIZE, 0, KSDATAFORMAT_TYPE_STREAM,
                             KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE}};
// PKSDATARANGE points to a range that is not const, which is why the range objects are plain
// variables while the pointer arrays are const.
const PKSDATARANGE kInputRanges[] = {&gInputRange};
const PKSDATARANGE kOutputRanges[] = {&gOutputRange};
// The first medium's Id is written per card and path.
const KSPIN_MEDIUM kInputMediums[] = {{{{TRANSPORT_MEDIUM, 0, 0}}}, {{{DIGITAL_CAPTURE_SECOND_MEDIUM, 0, 0}}}};

// Without callbacks the input pin moves no data in software; it serves only to connect the filter
// to its upstream neighbour.
const KSPIN_DISPATCH kInputDispatch = {};
// Only the create callback is specific to transport streams; close, process and state changes are
// the handlers shared through StreamPin.
const KSPIN_DISPATCH kOutputDispatch = {TsOutputPinCreate, StreamPinClose, StreamPinProcess, nullptr, nullptr,
                                        StreamPinSetDeviceState, nullptr, nullptr, nullptr, nullptr};

// The output pin's descriptor leaves its allocator framing null, so this get handler is what
// answers a framing request. There is no set handler.
const KSPROPERTY_ITEM kConnectionItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, TsPinAllocatorFramingGet, sizeof(KSPROPERTY),
                           sizeof(KSALLOCATOR_FRAMING), nullptr, nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kOutputPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, SIZEOF_ARRAY(kConnectionItems), kConnectionItems, 0, nullptr),
};
const KSAUTOMATION_TABLE kOutputAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kOutputPropertySets),
                                              DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL,
                                              nullptr};

// The position in this array is the pin id: 0 is the input and 1 the output, and kConnections
// refers to both by number. Each pin allows one instance, but only the output also requires one.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&kInputDispatch,
     nullptr,
     {0, nullptr, SIZEOF_ARRAY(kInputMediums), kInputMediums, 1, kInputRanges, KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_SINK, &PINNAME_BDA_TRANSPORT, &PINNAME_BDA_TRANSPORT, {0}},
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING |
         KSPIN_FLAG_FIXED_FORMAT,
     1,
     0,
     nullptr,
     nullptr},
    {&kOutputDispatch,
     &kOutputAutomation,
     {0, nullptr, 0, nullptr, 1, kOutputRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &PINNAME_BDA_TRANSPORT,
      &PINNAME_BDA_TRANSPORT, {0}},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_GENERATE_MAPPINGS,
     1,
     1,
     nullptr,
     nullptr},
};

const KSTOPOLOGY_CONNECTION kConnections[] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};
// The filter has no process callback of its own, so streaming work is driven through the output
// pin's StreamPinProcess.
const KSFILTER_DISPATCH kDispatch = {DigitalCaptureFilterCreate, GenericFilterClose, nullptr, nullptr};

CGenericFilterContext* MakeContext() { return new CDigitalCaptureFilter(); }

// Acquires the path before creating anything, so a filter without a path leaves no scheduler
// behind. Ownership passes to the context before Start, which means a failed start needs no delete
// here; its status goes back to the caller unchanged.
NTSTATUS InitContext(CGenericFilterContext* context, PKSFILTER filter) {
    if (!NT_SUCCESS(context->AcquirePath(COMPONENT_DIGITAL_DEMOD, filter))) return STATUS_UNSUCCESSFUL;
    CPinScheduler* scheduler = new CPinScheduler();
    if (!scheduler) return STATUS_UNSUCCESSFUL;
    context->SetOwnedObject(scheduler); // deleted with the context on failure too
    return scheduler->Start(filter);
}

} // namespace

// The counts come from the arrays, so adding a pin or category needs no edit here. The filter has
// no nodes, hence the zero count and null pointer beside the node size.
const KSFILTER_DESCRIPTOR DigitalCaptureFilterDescriptor = {&kDispatch,
                                                            nullptr,
                                                            KSFILTER_DESCRIPTOR_VERSION,
                                                            0,
                                                            &kReference,
                                                            SIZEOF_ARRAY(kPins),
                                                            sizeof(KSPIN_DESCRIPTOR_EX),
                                                            kPins,
                                                            SIZEOF_ARRAY(kCategories),
                                                            kCategories,
                                                            0,
                                                            sizeof(KSNODE_DESCRIPTOR),
                                                            nullptr,
                                                            SIZEOF_ARRAY(kConnections),
                                                            kConnections,
                                                            nullptr};

NTSTATUS DigitalCaptureFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, MakeContext, InitContext);
}
