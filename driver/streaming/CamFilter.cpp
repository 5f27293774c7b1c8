// The CAM device filter: its descriptor, its state object and the handlers
// of its private property set, which reach the bridge's CAM port control.
#include "driver/streaming/TsFilters.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/bridge/PortControl.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/StreamPin.h"
#include "driver/streaming/TsFilterContexts.h"
#include "driver/streaming/TsPin.h"

CCamFilter::~CCamFilter() { InterlockedExchange(&m_status, RES_NOT_INITIALIZED); }

namespace {

constexpr ULONG RANGE_SIZE = 64;
constexpr ULONG CAM_WORD = sizeof(ULONG);
// The port control's answers the mode set maps.
constexpr RESULT PORT_RUNNING = RES_SCAN_FAILED; // 102

constexpr GUID kReference = {0xF914B002, 0xF2C2, 0x45B4, {0xA5, 0x21, 0xCC, 0x47, 0x00, 0x00, 0x00, 0x00}};
const GUID kCategories[] = {KSCATEGORY_BDA_RECEIVER_COMPONENT};

KSDATARANGE gRange = {{RANGE_SIZE, 0, TS_LARGE_FRAME_SIZE, 0, KSDATAFORMAT_TYPE_STREAM,
                       KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kRanges[] = {&gRange};
const KSPIN_DISPATCH kPinDispatch = {CamTsPinCreate, StreamPinClose, StreamPinProcess, nullptr, nullptr,
                                     StreamPinSetDeviceState, nullptr, nullptr, nullptr, nullptr};
const KSPROPERTY_ITEM kConnectionItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, TsPinAllocatorFramingGet, sizeof(KSPROPERTY),
                           sizeof(KSALLOCATOR_FRAMING), nullptr, nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kPinPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, SIZEOF_ARRAY(kConnectionItems), kConnectionItems, 0, nullptr),
};
const KSAUTOMATION_TABLE kPinAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPinPropertySets),
                                           DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&kPinDispatch,
     &kPinAutomation,
     {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &PINNAME_BDA_TRANSPORT,
      &PINNAME_BDA_TRANSPORT, {0}},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_GENERATE_MAPPINGS,
     1,
     1,
     nullptr,
     nullptr},
};

const KSPROPERTY_ITEM kCamItems[] = {
    DEFINE_KSPROPERTY_ITEM(CAM_PROPERTY_CAPABILITY, CamCapabilityGet, CAM_WORD, CAM_WORD, nullptr, nullptr, 0,
                           nullptr, nullptr, CAM_WORD),
    DEFINE_KSPROPERTY_ITEM(CAM_PROPERTY_MODE, CamModeGet, CAM_WORD, CAM_WORD, CamModeSet, nullptr, 0, nullptr,
                           nullptr, CAM_WORD),
};
const KSPROPERTY_SET kFilterPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_CAM_PORT_CONTROL, SIZEOF_ARRAY(kCamItems), kCamItems, 0, nullptr),
};
const KSAUTOMATION_TABLE kFilterAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kFilterPropertySets),
                                              DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL,
                                              nullptr};

// The filter has one pin; its one connection names pin 1 as the descriptor
// of this filter always has.
const KSTOPOLOGY_CONNECTION kConnections[] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};
const KSFILTER_DISPATCH kDispatch = {CamFilterCreate, CamRenderFilterClose, nullptr, nullptr};

CGenericFilterContext* MakeContext() { return new CGenericFilterContext(); }

NTSTATUS InitContext(CGenericFilterContext* context, PKSFILTER filter) {
    CCamFilter* cam = new CCamFilter();
    if (!cam) return STATUS_UNSUCCESSFUL;
    context->SetOwnedObject(cam);
    return context->AcquirePath(COMPONENT_DIGITAL_DEMOD, filter);
}

// The IRP's live CAM state object, or null.
CCamFilter* CamOf(PIRP irp, PKSFILTER* filterOut) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    auto* context = filter ? static_cast<CGenericFilterContext*>(filter->Context) : nullptr;
    auto* cam = context ? static_cast<CCamFilter*>(context->OwnedObject()) : nullptr;
    if (!cam || cam->Status() != RES_OK) return nullptr;
    *filterOut = filter;
    return cam;
}

// What every handler does first: the state object, the path, and the
// bridge's port control (null, with success, where the bridge has none).
NTSTATUS FindPortControl(PIRP irp, PKSPROPERTY property, PVOID data, CPortControl** control) {
    *control = nullptr;
    if (!irp || !property || !data) return STATUS_UNSUCCESSFUL;
    PKSFILTER filter = nullptr;
    CCamFilter* cam = CamOf(irp, &filter);
    if (!cam) return STATUS_UNSUCCESSFUL;
    PathRecord* path = cam->GetPathFromFilter(filter);
    if (!path) return STATUS_UNSUCCESSFUL;
    PVOID object = nullptr;
    if (path->bridge && path->bridge->GetInterface(INTERFACE_ID_PORT_CONTROL, 0, &object) == RES_OK)
        *control = static_cast<CPortControl*>(object);
    return STATUS_SUCCESS;
}

} // namespace

const KSFILTER_DESCRIPTOR CamDeviceFilterDescriptor = {&kDispatch,
                                                       &kFilterAutomation,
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

NTSTATUS CamFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, MakeContext, InitContext);
}

NTSTATUS CamRenderFilterClose(PKSFILTER filter, PIRP irp) {
    if (!filter || !irp || !filter->Context) return STATUS_UNSUCCESSFUL;
    return GenericFilterClose(filter, irp);
}

namespace {

using CamHandler = NTSTATUS (*)(PIRP, PKSPROPERTY, PVOID);

// The port control belongs to the CAM port, which the filter's CAM pin
// starts and stops under the filter's control mutex: the handlers take it
// too, so that a mode set cannot slip in between a start's check of the mode
// and the port running, and two calls do not race on the port's mode.
NTSTATUS UnderFilterControl(PIRP irp, PKSPROPERTY property, PVOID data, CamHandler handler) {
    return CallUnderFilterControl(irp, property, data, handler);
}

NTSTATUS CapabilityGet(PIRP irp, PKSPROPERTY property, PVOID data) {
    CPortControl* control = nullptr;
    NTSTATUS status = FindPortControl(irp, property, data, &control);
    if (!NT_SUCCESS(status) || !control) return status;
    *static_cast<ULONG*>(data) = 0;
    (void)control->GetCapability(static_cast<ULONG*>(data));
    irp->IoStatus.Information = CAM_WORD;
    return STATUS_SUCCESS;
}

NTSTATUS ModeGet(PIRP irp, PKSPROPERTY property, PVOID data) {
    CPortControl* control = nullptr;
    NTSTATUS status = FindPortControl(irp, property, data, &control);
    if (!NT_SUCCESS(status) || !control) return status;
    (void)control->GetMode(static_cast<ULONG*>(data));
    irp->IoStatus.Information = CAM_WORD;
    return STATUS_SUCCESS;
}

NTSTATUS ModeSet(PIRP irp, PKSPROPERTY property, PVOID data) {
    CPortControl* control = nullptr;
    NTSTATUS status = FindPortControl(irp, property, data, &control);
    if (!NT_SUCCESS(status) || !control) return status;
    // A refused mode is reported: a mode the port does not take, or any
    // mode while the port runs, leaves the port's mode as it was.
    switch (control->SetMode(*static_cast<const ULONG*>(data))) {
    case RES_OK: return STATUS_SUCCESS;
    case RES_NOT_SUPPORTED: return STATUS_INVALID_PARAMETER;
    case PORT_RUNNING:
    default: return STATUS_UNSUCCESSFUL;
    }
}

} // namespace

NTSTATUS CamCapabilityGet(PIRP irp, PKSPROPERTY property, PVOID data) {
    return UnderFilterControl(irp, property, data, CapabilityGet);
}

NTSTATUS CamModeGet(PIRP irp, PKSPROPERTY property, PVOID data) {
    return UnderFilterControl(irp, property, data, ModeGet);
}

NTSTATUS CamModeSet(PIRP irp, PKSPROPERTY property, PVOID data) {
    return UnderFilterControl(irp, property, data, ModeSet);
}
