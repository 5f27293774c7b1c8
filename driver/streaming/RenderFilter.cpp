// The render device filter and the descriptor of its transport input pin.
#include "driver/streaming/TsFilters.h"

#include "driver/frame/ComponentTypes.h"
#include "driver/streaming/StreamPin.h"
#include "driver/streaming/TsFilterContexts.h"
#include "driver/streaming/TsInputPin.h"

namespace {

// A bare KSDATAFORMAT takes four ULONGs (16 bytes) and three GUIDs (48 bytes), 64 in all, so no
// format block follows a range.
constexpr ULONG RANGE_SIZE = 64;

constexpr GUID kReference = {0x4CB56D10, 0xD54D, 0x4920, {0xBB, 0x09, 0x1B, 0x9F, 0x00, 0x00, 0x00, 0x00}};
const GUID kCategories[] = {KSCATEGORY_BDA_IP_SINK};

// The ranges are not const because kRanges holds PKSDATARANGE, a pointer to writable data. The
// third field, the sample size, is the same TS_LARGE_FRAME_SIZE that MakeFraming gives as the
// largest frame, so the two change together.
KSDATARANGE gTransportRange = {{RANGE_SIZE, 0, TS_LARGE_FRAME_SIZE, 0, KSDATAFORMAT_TYPE_STREAM,
                                KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE}};
KSDATARANGE gBdaTransportRange = {{RANGE_SIZE, 0, TS_LARGE_FRAME_SIZE, 0, KSDATAFORMAT_TYPE_STREAM,
                                   KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE}};
KSDATARANGE gMpeg1Range = {{RANGE_SIZE, 0, TS_LARGE_FRAME_SIZE, 0, KSDATAFORMAT_TYPE_STREAM,
                            KSDATAFORMAT_SUBTYPE_MPEG1Video, GUID_NULL}};
const PKSDATARANGE kRanges[] = {&gTransportRange, &gBdaTransportRange, &gMpeg1Range};

// Fields not set below stay 0. The structure has room for one framing item in itself; a second
// would need a larger allocation as well as a higher CountItems.
KSALLOCATOR_FRAMING_EX MakeFraming() {
    KSALLOCATOR_FRAMING_EX framing{};
    framing.CountItems = 1;
    framing.OutputCompression = {1, 1, 0};
    KS_FRAMING_ITEM& item = framing.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    // PREFERENCES_ONLY offers the values below as preferences, not as demands on the allocator.
    item.Flags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
    item.Frames = TS_RENDER_FRAMES;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {0, TS_LARGE_FRAME_SIZE, 1};
    return framing;
}
const KSALLOCATOR_FRAMING_EX kFraming = MakeFraming();

// Only the create routine is particular to this pin. The process entry must stay StreamPinProcess:
// StreamPinDeviceRemoved recognises a streaming pin by it before casting the Context, and would
// pass over a pin with another routine.
const KSPIN_DISPATCH kPinDispatch = {TsInputPinCreate, StreamPinClose, StreamPinProcess, nullptr, nullptr,
                                     StreamPinSetDeviceState, nullptr, nullptr, nullptr, nullptr};
// Read only: there is a get handler and no set handler. The two sizes are the smallest request and
// answer buffers the framework lets through to the handler.
const KSPROPERTY_ITEM kConnectionItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, TsPinAllocatorFramingGet, sizeof(KSPROPERTY),
                           sizeof(KSALLOCATOR_FRAMING), nullptr, nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kPinPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, SIZEOF_ARRAY(kConnectionItems), kConnectionItems, 0, nullptr),
};
// End of stream, with the framework's own add and remove.
const KSEVENT_ITEM kConnectionEvents[] = {
    DEFINE_KSEVENT_ITEM(KSEVENT_CONNECTION_ENDOFSTREAM, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr),
};
const KSEVENT_SET kPinEventSets[] = {
    DEFINE_KSEVENT_SET(&KSEVENTSETID_Connection, SIZEOF_ARRAY(kConnectionEvents), kConnectionEvents),
};
const KSAUTOMATION_TABLE kPinAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPinPropertySets),
                                           DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS(kPinEventSets),
                                           nullptr};
// One instance is possible and none is required. Generated mappings give each stream pointer the
// KSMAPPING array that MapFrame reads. Dispatch-level processing means that StreamPinProcess and
// what it calls may run at DISPATCH_LEVEL, so nothing on that road may wait or touch paged memory.
// The end-of-stream flag belongs with the event set in kPinAutomation.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&kPinDispatch,
     &kPinAutomation,
     {0, nullptr, 0, nullptr, SIZEOF_ARRAY(kRanges), kRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH,
      &PINNAME_BDA_TRANSPORT, &PINNAME_BDA_TRANSPORT, {0}},
     KSPIN_FLAG_GENERATE_EOS_EVENTS | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_GENERATE_MAPPINGS |
         KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
     1,
     0,
     &kFraming,
     TsInputPinIntersect},
};

// The filter has one pin; its one connection names pin 1 as the descriptor
// of this filter always has.
const KSTOPOLOGY_CONNECTION kConnections[] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};
// The filter has no process routine of its own, so data is processed pin by pin through
// kPinDispatch.
const KSFILTER_DISPATCH kDispatch = {RenderFilterCreate, CamRenderFilterClose, nullptr, nullptr};

CGenericFilterContext* MakeContext() { return new CRenderFilter(); }

// The status goes back to GenericFilterCreate, so a path that cannot be had is reported there.
NTSTATUS InitContext(CGenericFilterContext* context, PKSFILTER filter) {
    return context->AcquirePath(COMPONENT_DIGITAL_DEMOD, filter);
}

} // namespace

const KSFILTER_DESCRIPTOR RenderDeviceFilterDescriptor = {&kDispatch,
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

// The shared create routine gets two callbacks; only the context class and the component kind are
// this filter's own.
NTSTATUS RenderFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, MakeContext, InitContext);
}
