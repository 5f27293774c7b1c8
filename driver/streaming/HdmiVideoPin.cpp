/*
 * Sets up, formats and acquires the HDMI capture pin and answers its format intersection. Init
 * keeps the receiver's subtype, which ComputePortFormat later hands to the port along with the
 * frame size and a subformat derived from the detected video format. Acquire claims the path and
 * takes the video hold on the receiver's output; StoppedFromRun and Release both give it back. The
 * intersection works without a pin object: it gets its path from the filter context and shares the
 * format query with the pin.
 */
#include "driver/streaming/HdmiVideoPin.h"

#include "driver/streaming/HdmiOutputHolders.h"

#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// The intersection powers the decoder chip class of the path.
constexpr ULONG INTERSECT_COMPONENTS = 1;

// Frame time and port subformat by receiver format index; indexes beyond the
// table, 10 among them, take 25 frames of 625 lines.
struct HdmiPortFormat {
    LONGLONG frameTime;
    ULONG subformat;
};
// A row's position is its format index, so rows can't be reordered or left out.
constexpr HdmiPortFormat kFormats[] = {
    {VIDEO_FIELD_60, 147},  // 0 480p60
    {VIDEO_FIELD_60, 163},  // 1 720p60
    {VIDEO_FRAME_30, 167},  // 2 1080i60
    {VIDEO_FRAME_30, 135},  // 3 480i60
    {VIDEO_FRAME_30, 135},  // 4
    {VIDEO_FRAME_30, 2083}, // 5 1080p30
    {VIDEO_FIELD_50, 83},   // 6 576p50
    {VIDEO_FIELD_50, 99},   // 7 720p50
    {VIDEO_FRAME_25, 103},  // 8 1080i50
    {VIDEO_FRAME_25, 71},   // 9 576i50
    {VIDEO_FRAME_25, 71},   // 10
    {VIDEO_FRAME_25, 1059}, // 11 1080p25
    {434783, 547},          // 12 1080p24
    {VIDEO_FIELD_60, 4243}, // 13 640 x 480p60
    {VIDEO_FIELD_60, 12435},// 14 sync mismatch
};


// The 60-Hz family of receiver formats; everything else (none included)
// counts as 50 Hz.
bool IsSixtyHz(ULONG index) { return index <= 3 || index == 5 || index == 13; }

} // namespace

// The index starts as HDMI_FORMAT_NONE and keeps that value unless the receiver writes it. A null
// path, no receiver or a receiver without GetVideoFormat gives RES_NULL_ARG, so a caller that
// needs a real format tests *result and not just the index.
ULONG HdmiFormatIndexOf(PathRecord* path, RESULT* result) {
    ULONG index = HDMI_FORMAT_NONE;
    HdmiReceiverOps* receiver = path ? path->hdmiReceiverRef : nullptr;
    *result = receiver && receiver->GetVideoFormat ? receiver->GetVideoFormat(receiver, &index) : RES_NULL_ARG;
    return index;
}

void CHdmiVideoPin::FormatOf(ULONG index, LONGLONG* frameTime, ULONG* subformat) {
    // Index 7 gives VIDEO_FIELD_50 and 99; index 15 is past the 15 rows and gives row 9,
    // VIDEO_FRAME_25 and 71.
    const HdmiPortFormat& format = index < SIZEOF_ARRAY(kFormats) ? kFormats[index] : kFormats[9];
    *frameTime = format.frameTime;
    *subformat = format.subformat;
}

// A 1920 x 1080 frame spans 1,013 pages: two page tables.
CHdmiVideoPin::CHdmiVideoPin() : CVideoCapturePin(0, PIN_TABLE_BYTES_TWO_PAGES) {}

CHdmiVideoPin::~CHdmiVideoPin() = default;

NTSTATUS CHdmiVideoPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CVideoCapturePin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    m_formatKind = 0;
    if (!m_filterContext) return STATUS_UNSUCCESSFUL;
    CStreamingDevice* device = GetDevice(pin);
    PathRecord* path = GetPathFromPin(pin);
    if (!device || !path) return STATUS_UNSUCCESSFUL;
    // The setting is optional: without a registry object m_clearWhileMute keeps the value it had.
    if (CRegistrySettings* registry = device->GetRegistry())
        registry->ReadDword("ClearBuffersWhileMute", &m_clearWhileMute, "HdmiRx", 1);
    CBoardConfig* config = device->GetBoardConfig();
    ComponentRecord record = {};
    ComponentSettings settings = {};
    // The tests run left to right, because FindComponent fills the record whose ComponentId the
    // settings query needs. The settings themselves are not used afterwards, but a failed query
    // still fails the pin.
    if (!config || config->Status != RES_OK ||
        config->FindComponent(path->pathIndex, COMPONENT_HDMI_RECEIVER, &record, 0) != RES_OK ||
        config->GetComponentSettings(record.ComponentId, COMPONENT_HDMI_RECEIVER, &settings) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    m_receiverSubType = record.SubType;
    return STATUS_SUCCESS;
}

NTSTATUS CHdmiVideoPin::ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) {
    PathRecord* path = GetPathFromPin(m_ksPin);
    RESULT result = RES_OK;
    const ULONG index = HdmiFormatIndexOf(path, &result);
    if (!path || result != RES_OK) return STATUS_UNSUCCESSFUL;
    LONGLONG frameTime = 0;
    ULONG subformat = 0;
    FormatOf(index, &frameTime, &subformat);
    // Stored first from the table and again below with the result of SizeBits. If
    // TakeConnectionHeader fails, the path keeps this table value.
    path->pictureSubformat = subformat;
    AnalogPortFormat format = {};
    if (!NT_SUCCESS(TakeConnectionHeader(frameTime, true, &format))) return STATUS_UNSUCCESSFUL;
    subformat = SizeBits(subformat, frameTime, format.width, format.height, false);
    path->pictureSubformat = subformat;
    block[PORT_WORD_BITS] = format.bits;
    block[PORT_WORD_WIDTH] = (ULONG)format.width;
    // A bitmap height can be negative to mark a top-down image; the port gets the plain line
    // count.
    block[PORT_WORD_HEIGHT] = (ULONG)VideoAbs(format.height);
    block[PORT_WORD_STRIDE] = format.stride;
    block[PORT_WORD_FIRST_LINE] = 0;
    block[5] = 0;
    block[PORT_WORD_SUBFORMAT] = subformat;
    block[PORT_WORD_TYPE] = PORT_TYPE_VIDEO;
    // The port sets itself up for the receiver's kind.
    block[PORT_WORD_TIMING] = m_receiverSubType;
    return STATUS_SUCCESS;
}

NTSTATUS CHdmiVideoPin::Acquire() {
    if (!m_filterContext ||
        !NT_SUCCESS(m_filterContext->AcquirePath(COMPONENT_HDMI_RECEIVER, KsPinGetParentFilter(m_ksPin))))
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = CPortPin::Acquire();
    if (!NT_SUCCESS(status)) return status;
    // When the pin comes down to ACQUIRE from PAUSE, DeviceState is not STOP, so an output that
    // was already let go is not taken again.
    if (m_ksPin->DeviceState == KSSTATE_STOP) HdmiOutputHold(GetPathFromPin(m_ksPin), HDMI_OUTPUT_HOLDER_VIDEO);
    AfterAcquire();
    return STATUS_SUCCESS;
}

void CHdmiVideoPin::StoppedFromRun() { HdmiOutputRelease(GetPathFromPin(m_ksPin), HDMI_OUTPUT_HOLDER_VIDEO); }

// A pin that was acquired but never ran lets the output go here.
NTSTATUS CHdmiVideoPin::Release() {
    // After a stop from RUN the bit is already clear and this call changes nothing, so the output
    // isn't switched off twice.
    HdmiOutputRelease(GetPathFromPin(m_ksPin), HDMI_OUTPUT_HOLDER_VIDEO);
    return CVideoCapturePin::Release();
}

NTSTATUS HdmiVideoPinCreate(PKSPIN pin, PIRP irp) {
    return StreamPinCreate(pin, irp, new CHdmiVideoPin(), PIN_CREATE_PASSES_INIT_STATUS);
}

NTSTATUS HdmiVideoIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                            PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!irp || !pin || !callerRange || !descriptorRange || !dataSize) return STATUS_UNSUCCESSFUL;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    auto* filterContext = filter ? static_cast<CFilterContext*>(filter->Context) : nullptr;
    if (!filterContext || !filterContext->GetDevice(filter)) return STATUS_UNSUCCESSFUL;
    PathRecord* path = filterContext->GetPathFromFilter(filter);
    if (!path || !NT_SUCCESS(filterContext->AcquirePath(INTERSECT_COMPONENTS, filter)) || !path->hdmiReceiverRef)
        return STATUS_UNSUCCESSFUL;
    RESULT ignored = RES_OK;
    // The query's result is dropped: a receiver that gives no format leaves HDMI_FORMAT_NONE,
    // which counts as 50 Hz.
    const bool fifty = !IsSixtyHz(HdmiFormatIndexOf(path, &ignored));

    VideoHeaderView view = {};
    const NTSTATUS status = VideoIntersectCopy(callerRange, descriptorRange, bufferSize, data, dataSize, &view);
    if (!NT_SUCCESS(status)) return status;
    const ULONG sizeImage = view.bitmap->biSizeImage;
    const bool info2 = IsEqualGUID(callerRange->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    switch (*view.frameTime) {
    case VIDEO_FIELD_60:
        *view.bitRate = sizeImage * 60;
        return STATUS_SUCCESS;
    case VIDEO_FIELD_50:
        *view.bitRate = sizeImage * 50;
        return STATUS_SUCCESS;
    case VIDEO_FRAME_30:
    case VIDEO_FRAME_25: {
        // An offer of 25 or 30 frames is rewritten, whichever of the two it was. A caller without
        // VIDEOINFO2 gets 25 for a 50-Hz receiver and 30 for a 60-Hz one; a VIDEOINFO2 caller gets
        // 30 in both cases.
        const bool twentyFive = !info2 && fifty;
        *view.frameTime = twentyFive ? VIDEO_FRAME_25 : VIDEO_FRAME_30;
        *view.bitRate = sizeImage * (twentyFive ? 25 : 30);
        return STATUS_SUCCESS;
    }
    case VIDEO_FRAME_24:
        *view.bitRate = sizeImage * 24;
        return STATUS_SUCCESS;
    // The bit rate is filled in even though the answer is no match.
    default:
        *view.bitRate = sizeImage * 25;
        return STATUS_NO_MATCH;
    }
}
