#include "driver/streaming/AnalogVideoPin.h"

#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/device/OsVersion.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/paths/PathManager.h"
#include "driver/frame/paths/PathRecord.h"
#include "driver/frame/paths/VideoDecoderAdapter.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/AnalogDecoderState.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// The pin counts as a user of the decoder chip and the analog demodulator.
constexpr ULONG VIDEO_PIN_COMPONENTS = 0x81;
constexpr ULONG FORMAT_KIND_INFO = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);   // 152
constexpr ULONG FORMAT_KIND_INFO2 = sizeof(KSDATAFORMAT) + sizeof(KS_VIDEOINFOHEADER2); // 176
constexpr ULONG VIDEO_RANGE_SIZE = sizeof(KS_DATARANGE_VIDEO);         // 296
constexpr ULONG VIDEO_RANGE2_SIZE = sizeof(KSDATARANGE) + 16 + sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) +
                                    sizeof(KS_VIDEOINFOHEADER2);       // 320
static_assert(FORMAT_KIND_INFO == 152 && FORMAT_KIND_INFO2 == 176, "format sizes");
static_assert(VIDEO_RANGE_SIZE == 296 && VIDEO_RANGE2_SIZE == 320, "range sizes");

constexpr LONGLONG FRAME_30 = 333667, FRAME_25 = 400000, FIELD_60 = 166833, FIELD_50 = 200000;
constexpr ULONG SUBFORMAT_625_FRAMES = 71, SUBFORMAT_625_FIELDS = 83, SUBFORMAT_525_FRAMES = 135,
                SUBFORMAT_525_FIELDS = 147;
constexpr ULONG SUBFORMAT_VARIANT3 = 1u << 8;
constexpr ULONG STREAM_FLAGS = KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
constexpr ULONG YVU9_FOURCC = 0x39555659;
constexpr ULONG ALL_ONES = 0xFFFFFFFF;

bool Is525(ULONG mask) { return (mask & ANALOG_STANDARDS_525) != 0; }
bool Is625(ULONG mask) { return (mask & ANALOG_STANDARDS_625) != 0; }
LONG Abs(LONG v) { return v < 0 ? -v : v; }

ULONG StrideOf(ULONG bits, LONG width) { return ((bits * (ULONG)Abs(width) + 31) / 8) & ~3u; }

// The parts of a VIDEOINFOHEADER or VIDEOINFOHEADER2 the pin reads and
// changes; both start with the rectangles, the rates and the frame time.
struct HeaderView {
    RECT* rcSource;
    RECT* rcTarget;
    DWORD* bitRate;
    REFERENCE_TIME* frameTime;
    KS_BITMAPINFOHEADER* bitmap;
};

bool ViewOf(PVOID format, const GUID& specifier, HeaderView* view) {
    if (IsEqualGUID(specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        auto* h = reinterpret_cast<KS_VIDEOINFOHEADER*>(format);
        *view = {&h->rcSource, &h->rcTarget, &h->dwBitRate, &h->AvgTimePerFrame, &h->bmiHeader};
        return true;
    }
    if (IsEqualGUID(specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2)) {
        auto* h = reinterpret_cast<KS_VIDEOINFOHEADER2*>(format);
        *view = {&h->rcSource, &h->rcTarget, &h->dwBitRate, &h->AvgTimePerFrame, &h->bmiHeader};
        return true;
    }
    return false;
}

// The frame time and subformat of the table of standard, index and VCR bit.
void FrameTimeOf(ULONG mask, ULONG index, UCHAR vcr, LONGLONG* frameTime, ULONG* subformat) {
    if (Is525(mask)) {
        *frameTime = index == 8 ? FIELD_60 : FRAME_30;
        *subformat = index == 8 ? SUBFORMAT_525_FIELDS : SUBFORMAT_525_FRAMES;
    } else if (Is625(mask)) {
        *frameTime = index == 9 ? FIELD_50 : FRAME_25;
        *subformat = index == 9 ? SUBFORMAT_625_FIELDS : SUBFORMAT_625_FRAMES;
    } else if (index == 1 || index == 3 || index == 5 || index == 6) {
        *frameTime = FRAME_25;
        *subformat = SUBFORMAT_625_FRAMES;
    } else if (index == 2 || index == 4 || index == 7) {
        *frameTime = FRAME_30;
        *subformat = SUBFORMAT_525_FRAMES;
    } else if (index == 8) {
        *frameTime = FIELD_60;
        *subformat = SUBFORMAT_525_FIELDS;
    } else if (index == 9) {
        *frameTime = FIELD_50;
        *subformat = SUBFORMAT_625_FIELDS;
    } else {
        *frameTime = vcr ? FRAME_30 : FRAME_25;
        *subformat = vcr ? SUBFORMAT_525_FRAMES : SUBFORMAT_625_FRAMES;
    }
}

// 625-line timing of the decoder output.
bool Uses625Lines(ULONG mask, ULONG index, UCHAR vcr) {
    if (Is525(mask)) return false;
    if (Is625(mask) || index == 1 || index == 3 || index == 5 || index == 6 || index == 9) return true;
    return (index == 0 || index == 10 || index == 11) && !vcr;
}

} // namespace

CAnalogVideoPin::CAnalogVideoPin()
    : CPortPin({RESOURCE_VIDEO, PORT_TYPE_VIDEO, ANALOG_VIDEO_FRAME_COUNT, PIN_MAPPING_LIMIT_VIDEO,
                VIDEO_PIN_COMPONENTS, PIN_HEADER_WITH_FRAME_INFO, PIN_TABLE_BYTES_ONE_PAGE}) {}

CAnalogVideoPin::~CAnalogVideoPin() { m_formatKind = 0; }

NTSTATUS CAnalogVideoPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CPortPin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    m_formatKind = 0;
    m_captureFilter = AnalogCaptureFilterOf(KsPinGetParentFilter(pin));
    m_decoderState = m_captureFilter ? m_captureFilter->DecoderState() : nullptr;
    if (!m_decoderState) return STATUS_UNSUCCESSFUL;
    m_vbiStart625 = OsVersion6OrLater ? 6 : 7;
    m_firstActiveLine625 = OsVersion6OrLater ? 18 : 17;

    CStreamingDevice* device = GetDevice(pin);
    PathRecord* path = GetPathFromPin(pin);
    if (!device || !path) return STATUS_UNSUCCESSFUL;
    if (CRegistrySettings* registry = device->GetRegistry())
        registry->ReadDword("ClearBuffersWhileMute", &m_clearWhileMute, "Decoder", 1);
    CBoardConfig* config = device->GetBoardConfig();
    ComponentRecord record = {};
    if (!config || config->Status != RES_OK ||
        config->FindComponent(path->pathIndex, COMPONENT_VIDEO_DECODER, &record, 0) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    m_decoderVariant = record.SubType;
    return STATUS_SUCCESS;
}

ULONG CAnalogVideoPin::PortIndex(const PathRecord* path) { return path->videoInputKind; }

NTSTATUS CAnalogVideoPin::ReadDecoder(ULONG* mask, ULONG* index, UCHAR* vcr) {
    PathRecord* path = GetPathFromPin(m_ksPin);
    CVideoDecoderAdapter* video = path ? path->videoAdapter : nullptr;
    if (!video || !m_decoderState || video->GetVideoStandard(index) != RES_OK || video->GetVcrTiming(vcr) != RES_OK ||
        !NT_SUCCESS(m_decoderState->GetCurrentStandard(mask)))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogVideoPin::ComputeFormat(ULONG mask, ULONG index, UCHAR vcr, AnalogPortFormat* format) {
    PathRecord* path = GetPathFromPin(m_ksPin);
    PKSDATAFORMAT connection = m_ksPin ? m_ksPin->ConnectionFormat : nullptr;
    if (!path || !connection) return STATUS_UNSUCCESSFUL;
    path->pictureSubformat = 3;

    LONGLONG frameTime = 0;
    ULONG subformat = 0;
    FrameTimeOf(mask, index, vcr, &frameTime, &subformat);

    // The connection's header, with the frame time of the standard.
    HeaderView view = {};
    if (IsEqualGUID(connection->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        connection->FormatSize >= FORMAT_KIND_INFO) {
        m_videoInfo = reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(connection)->VideoInfoHeader;
        m_formatKind = FORMAT_KIND_INFO;
        ViewOf(&m_videoInfo, KSDATAFORMAT_SPECIFIER_VIDEOINFO, &view);
    } else if (IsEqualGUID(connection->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2) &&
               connection->FormatSize >= FORMAT_KIND_INFO2) {
        m_videoInfo2 = *reinterpret_cast<KS_VIDEOINFOHEADER2*>(connection + 1);
        m_formatKind = FORMAT_KIND_INFO2;
        ViewOf(&m_videoInfo2, KSDATAFORMAT_SPECIFIER_VIDEOINFO2, &view);
    } else {
        m_formatKind = 0;
        return STATUS_UNSUCCESSFUL;
    }
    *view.frameTime = frameTime;
    LONG width = view.rcTarget->right;
    LONG height = view.rcTarget->bottom;
    const ULONG bits = view.bitmap->biBitCount;
    path->pictureWidth = (ULONG)width;
    path->pictureHeight = (ULONG)height;
    ULONG stride = view.bitmap->biCompression == YVU9_FOURCC ? bits * (ULONG)Abs(width) / 8 : StrideOf(bits, width);

    if (m_decoderVariant == 3) {
        subformat |= SUBFORMAT_VARIANT3;
        m_blackFrames = ANALOG_VIDEO_BLACK_FRAMES;
        if (Abs(height) == 576 && *view.frameTime == FRAME_30) height = height < 0 ? -480 : 480;
        if (Abs(height) == 288 && *view.frameTime == FIELD_60) height = height < 0 ? -240 : 240;
    }
    const LONG lines = Abs(height);
    if ((frameTime >= FRAME_25 && lines <= 288) || (frameTime == FRAME_30 && lines <= 240))
        subformat = (subformat & ~0x2u) | 0x4u;
    if ((lines == 525 && width == 1440) || (lines == 720 && width == 1280)) subformat = (subformat & ~0x4u) | 0x20u;
    if ((lines == 1050 && width == 1440) || (lines == 1080 && width == 1920)) subformat |= 0x24u;
    path->pictureSubformat = subformat;
    *format = {frameTime, subformat, width, height, bits, stride};
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogVideoPin::ProgramDecoderOutput(ULONG mask, ULONG index, UCHAR vcr, ULONG* firstActiveLine) {
    PathRecord* path = GetPathFromPin(m_ksPin);
    CVideoDecoderAdapter* video = path ? path->videoAdapter : nullptr;
    if (!video) return STATUS_UNSUCCESSFUL;
    const bool variant1 = m_decoderVariant == 1, variant3 = m_decoderVariant == 3;
    ULONG activeStart, activeLines, vbiStart, vbiEnd, firstLine;
    if (Uses625Lines(mask, index, vcr)) {
        activeStart = 24;
        activeLines = 288;
        vbiStart = m_vbiStart625 - (variant1 ? 2 : 0);
        vbiEnd = variant1 ? 21 : variant3 ? 24 : 23;
        firstLine = variant3 ? 23 : m_firstActiveLine625;
    } else {
        activeStart = 22;
        activeLines = 240;
        vbiStart = variant1 ? 5 : 10;
        vbiEnd = variant1 ? 16 : variant3 ? 22 : 21;
        firstLine = variant3 ? 19 : 12;
    }
    const ULONG subformat = path->pictureSubformat;
    if (subformat & 0x10) activeLines *= 2;
    if (subformat & 0x20) firstLine = 0;
    ULONG outputHeight = path->pictureHeight;
    if ((subformat & 0x7) == 0x7) outputHeight /= 2;
    m_pinWord = index;

    VideoOutputFormat record = {};
    record.x0 = 0;
    record.y0 = activeStart;
    record.x1 = 720;
    record.y1 = activeStart + activeLines;
    record.outputHeight = (USHORT)outputHeight;
    record.outputWidth = (USHORT)path->pictureWidth;
    record.panOn = 0;
    record.vbiOn = 1;
    record.enable = variant1 ? 1 : 0;
    if (path->videoInputKind >= 6) {
        record.vbiOn = 0;
        record.enable = 0;
        firstLine = 0;
    }
    record.vbiX0 = 0;
    record.vbiY0 = vbiStart;
    record.vbiX1 = 720;
    record.vbiY1 = vbiEnd;
    record.vbiWidth = 1440;
    *firstActiveLine = firstLine;
    if (!(subformat & 0x20)) {
        if (video->SetOutputFormat(path->videoConfig8, path->videoConfig5, &record) != RES_OK ||
            video->EnableOutput(path->videoConfig8, 1) != RES_OK)
            return STATUS_UNSUCCESSFUL;
    }
    path->outputsInUse |= PATH_OUTPUT_VIDEO;
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogVideoPin::ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) {
    ULONG mask = 0, index = 0;
    UCHAR vcr = 0;
    AnalogPortFormat format = {};
    ULONG firstLine = 0;
    if (!NT_SUCCESS(ReadDecoder(&mask, &index, &vcr)) || !NT_SUCCESS(ComputeFormat(mask, index, vcr, &format)) ||
        !NT_SUCCESS(ProgramDecoderOutput(mask, index, vcr, &firstLine)))
        return STATUS_UNSUCCESSFUL;
    m_formatMask = mask;
    m_formatIndex = index;
    m_formatVcr = vcr;
    m_formatKnown = 1;
    block[PORT_WORD_BITS] = format.bits;
    block[PORT_WORD_WIDTH] = (ULONG)format.width;
    block[PORT_WORD_HEIGHT] = (ULONG)Abs(format.height);
    block[PORT_WORD_STRIDE] = format.stride;
    block[PORT_WORD_FIRST_LINE] = firstLine;
    block[5] = 0;
    block[PORT_WORD_SUBFORMAT] = format.subformat;
    block[PORT_WORD_TYPE] = PORT_TYPE_VIDEO;
    block[PORT_WORD_TIMING] = 0;
    return STATUS_SUCCESS;
}

bool CAnalogVideoPin::RestartNeeded() {
    ULONG mask = 0, index = 0;
    UCHAR vcr = 0;
    // A decoder that cannot be read: the restart's Run reports it.
    if (!m_formatKnown || !NT_SUCCESS(ReadDecoder(&mask, &index, &vcr))) return true;
    return mask != m_formatMask || index != m_formatIndex || vcr != m_formatVcr;
}

NTSTATUS CAnalogVideoPin::Acquire() {
    if (!m_filterContext || !NT_SUCCESS(m_filterContext->AcquirePath(VIDEO_PIN_COMPONENTS, KsPinGetParentFilter(m_ksPin))))
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = CPortPin::Acquire();
    if (!NT_SUCCESS(status)) return status;
    if (m_ksPin->DeviceState == KSSTATE_STOP) {
        m_pictureOffset = 0;
        m_dropOffset = 0;
        m_lastSequence = 0;
        m_lastMissed = 0;
        m_haveFrame = 0;
        InterlockedExchange(&m_armedFlags, (LONG)PIN_RESTART_HEADER_FLAGS);
    } else if (PathRecord* path = GetPathFromPin(m_ksPin)) {
        path->pictureHeight = 0;
        path->pictureWidth = 0;
        path->pictureSubformat = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogVideoPin::Run() {
    if (!m_portStream) return STATUS_SUCCESS;
    ULONG block[PORT_FORMAT_WORDS] = {};
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) block[i] = m_format.block[i];
    if (!NT_SUCCESS(ComputePortFormat(block))) return STATUS_UNSUCCESSFUL;
    m_portStream->UpdateFormat(block);
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) m_format.block[i] = block[i];
    if (m_portStream->Start(InTransition()) != RES_OK) return STATUS_UNSUCCESSFUL;
    if (m_ksPin->DeviceState == KSSTATE_PAUSE) InterlockedOr(&m_armedFlags, (LONG)PIN_RESTART_HEADER_FLAGS);
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogVideoPin::Process() {
    if (m_portStream && m_blackFrames) {
        PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_ksPin, KSSTREAM_POINTER_STATE_LOCKED);
        PKSSTREAM_HEADER header = leading ? leading->StreamHeader : nullptr;
        if (header && header->Data) {
            auto* words = static_cast<ULONG*>(header->Data);
            for (ULONG i = 0; i < header->FrameExtent / sizeof(ULONG); ++i) words[i] = ANALOG_VIDEO_BLACK;
            --m_blackFrames;
        }
    }
    return CPortPin::Process();
}

void CAnalogVideoPin::FillStreamHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header) {
    const KS_BITMAPINFOHEADER* bitmap = nullptr;
    REFERENCE_TIME frameTime = 0;
    if (m_formatKind == FORMAT_KIND_INFO) {
        bitmap = &m_videoInfo.bmiHeader;
        frameTime = m_videoInfo.AvgTimePerFrame;
    } else if (m_formatKind == FORMAT_KIND_INFO2) {
        bitmap = &m_videoInfo2.bmiHeader;
        frameTime = m_videoInfo2.AvgTimePerFrame;
    } else {
        header->DataUsed = 0;
        return;
    }
    header->DataUsed = bitmap->biSizeImage;
    header->Duration = frameTime;
    header->OptionsFlags = STREAM_FLAGS;
    if (header->Size != PIN_HEADER_WITH_FRAME_INFO) return;

    auto* info = reinterpret_cast<PKS_FRAME_INFO>(header + 1);
    info->ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
    // A port whose counters started again (a restart) continues the
    // numbers where they were: the offsets take what was counted before.
    if (m_haveFrame && record.sequenceNumber <= m_lastSequence) m_pictureOffset += m_lastSequence + 1;
    if (record.missedCount < m_lastMissed) m_dropOffset += m_lastMissed;
    else if (record.missedCount > m_lastMissed) header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    m_lastMissed = record.missedCount;
    m_lastSequence = record.sequenceNumber;
    m_haveFrame = 1;
    // A frame the port marked, or one taken while the picture is blanked,
    // goes out black.
    PathRecord* path = GetPathFromPin(m_ksPin);
    ULONG blanked = 0;
    if (path && path->videoAdapter && path->videoAdapter->GetValue(VIDEO_VALUE_BLANK, &blanked) != RES_OK) blanked = 0;
    if ((info->dwFrameFlags == ALL_ONES || blanked) && header->Data) {
        auto* words = static_cast<ULONG*>(header->Data);
        for (ULONG i = 0; i < header->DataUsed / sizeof(ULONG); ++i) words[i] = ANALOG_VIDEO_BLACK;
    }
    info->dwFrameFlags = 0;
    info->PictureNumber = (LONGLONG)(m_lastSequence + m_pictureOffset);
    info->DropCount = (LONGLONG)(m_lastMissed + m_dropOffset);
}

NTSTATUS CAnalogVideoPin::ReleaseDecoderOutput() {
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (!path) return STATUS_SUCCESS;
    if (!(path->outputsInUse & PATH_OUTPUT_VBI) && path->videoAdapter &&
        path->videoAdapter->EnableOutput(path->videoConfig8, 0) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    path->outputsInUse &= ~PATH_OUTPUT_VIDEO;
    return STATUS_SUCCESS;
}

// --- dispatch -------------------------------------------------------------------------------

NTSTATUS AnalogVideoPinCreate(PKSPIN pin, PIRP irp) { return StreamPinCreate(pin, irp, new CAnalogVideoPin()); }

namespace {

// The decoder's standard index and the current standard mask for an
// intersection on the filter's path.
struct IntersectInput {
    ULONG index;
    ULONG mask;
    ULONG fifty; // the 50-Hz flag
};

NTSTATUS ReadIntersectInput(PIRP irp, bool hd, IntersectInput* in) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    CAnalogCaptureFilter* context = AnalogCaptureFilterOf(filter);
    if (!filter) return STATUS_UNSUCCESSFUL;
    CKsContext lookup;
    CKsContext* resolver = context ? static_cast<CKsContext*>(context) : &lookup;
    PathRecord* path = resolver->GetPathFromFilter(filter);
    if (!resolver->GetDevice(filter) || !path) return STATUS_UNSUCCESSFUL;
    if (context && !NT_SUCCESS(context->AcquirePath(1, filter))) return STATUS_UNSUCCESSFUL;
    in->mask = 0;
    if (context && context->DecoderState() && !hd) context->DecoderState()->GetCurrentStandard(&in->mask);
    if (!path->videoAdapter || path->videoAdapter->GetVideoStandard(&in->index) != RES_OK) return STATUS_UNSUCCESSFUL;
    const ULONG index = in->index;
    if (hd) {
        in->fifty = (index == 2 || index == 4 || index == 7 || index == 8) ? 0 : 1;
    } else if (index == 1 || index == 3 || index == 5 || index == 6) {
        in->fifty = 1;
    } else if (index == 2 || index == 4 || index == 7) {
        in->fifty = 0;
    } else {
        in->fifty = (in->mask & 0xA07) ? 0 : 1;
    }
    return STATUS_SUCCESS;
}

ULONG MaskAgain(PIRP irp, ULONG mask) {
    CAnalogCaptureFilter* context = AnalogCaptureFilterOf(irp);
    if (context && context->DecoderState()) context->DecoderState()->GetCurrentStandard(&mask);
    return mask;
}

NTSTATUS Intersect(PIRP irp, PKSDATARANGE caller, PKSDATARANGE descriptor, ULONG bufferSize, PVOID data,
                   PULONG dataSize, bool hd) {
    if (!irp || !caller || !descriptor || !dataSize) return STATUS_UNSUCCESSFUL;
    IntersectInput in = {};
    NTSTATUS status = ReadIntersectInput(irp, hd, &in);
    if (!NT_SUCCESS(status)) return status;

    const bool info2 = IsEqualGUID(caller->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    if (!info2 && !IsEqualGUID(caller->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        *dataSize = 0;
        return STATUS_NO_MATCH;
    }
    const ULONG size = info2 ? FORMAT_KIND_INFO2 : FORMAT_KIND_INFO;
    *dataSize = size;
    if (info2 ? caller->FormatSize != VIDEO_RANGE2_SIZE : descriptor->FormatSize != VIDEO_RANGE_SIZE)
        return STATUS_NO_MATCH;
    if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (!data) return STATUS_UNSUCCESSFUL;
    if (bufferSize < size) return STATUS_BUFFER_TOO_SMALL;
    // The range, the flag words and the config caps must be the pin's own.
    constexpr ULONG COMPARED = sizeof(KSDATARANGE) + 16 + sizeof(KS_VIDEO_STREAM_CONFIG_CAPS);
    if (!RtlEqualMemory(caller, descriptor, COMPARED)) return STATUS_NO_MATCH;

    auto* format = static_cast<KSDATAFORMAT*>(data);
    RtlCopyMemory(format, descriptor, sizeof(KSDATARANGE));
    format->FormatSize = size;
    const UCHAR* callerHeader = reinterpret_cast<const UCHAR*>(caller) + COMPARED;
    RtlCopyMemory(format + 1, callerHeader, size - sizeof(KSDATAFORMAT));
    HeaderView view = {};
    ViewOf(format + 1, caller->Specifier, &view);
    KS_BITMAPINFOHEADER* bitmap = view.bitmap;
    const auto finish = [&]() {
        view.rcSource->right = view.rcTarget->right = bitmap->biWidth;
        view.rcSource->bottom = view.rcTarget->bottom = bitmap->biHeight;
        bitmap->biSizeImage = StrideOf(bitmap->biBitCount, bitmap->biWidth) * (ULONG)Abs(bitmap->biHeight);
        format->SampleSize = bitmap->biSizeImage;
    };
    finish();
    const ULONG mask = hd ? in.mask : MaskAgain(irp, in.mask);

    const LONGLONG requested = *view.frameTime;
    if (requested == FRAME_30 || requested == FRAME_25) {
        const bool thirty = Is525(mask) || (!(mask & ANALOG_STANDARDS_625) && !in.fifty);
        *view.frameTime = thirty ? FRAME_30 : FRAME_25;
        *view.bitRate = bitmap->biSizeImage * (thirty ? 30 : 25);
        return STATUS_SUCCESS;
    }
    if (requested == FIELD_60 || requested == FIELD_50) {
        LONGLONG frameTime;
        if (Is525(mask)) frameTime = FRAME_30;
        else if (Is625(mask)) frameTime = FRAME_25;
        else frameTime = requested == FIELD_50 ? FRAME_25 : FRAME_30;
        *view.frameTime = frameTime;
        bitmap->biHeight *= 2;
        finish();
        *view.bitRate = bitmap->biSizeImage * (frameTime == FRAME_30 ? 30 : 25);
        return STATUS_SUCCESS;
    }
    *view.bitRate = bitmap->biSizeImage * 25;
    return STATUS_NO_MATCH;
}

NTSTATUS SetDataFormat(PKSPIN pin, const KSDATARANGE* range, bool hd) {
    if (!pin || !pin->ConnectionFormat || !range) return STATUS_UNSUCCESSFUL;
    PKSFILTER filter = KsPinGetParentFilter(pin);
    ULONG mask = 0;
    if (!hd) {
        CKsContext lookup;
        if (!filter || !lookup.GetDevice(filter) || !lookup.GetPathFromFilter(filter)) return STATUS_UNSUCCESSFUL;
        CAnalogCaptureFilter* context = AnalogCaptureFilterOf(filter);
        if (context && context->DecoderState()) context->DecoderState()->GetCurrentStandard(&mask);
    }
    // The pin's own descriptor and framing.
    if (!NT_SUCCESS(KsEdit(pin, &pin->Descriptor, DRIVER_ALLOC_TAG)) ||
        !NT_SUCCESS(KsEdit(pin, &const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor)->AllocatorFraming, DRIVER_ALLOC_TAG)))
        return STATUS_UNSUCCESSFUL;
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
    if (!framing) return STATUS_UNSUCCESSFUL;
    framing->FramingItem[0].Frames = ANALOG_VIDEO_FRAME_COUNT;
    framing->OutputCompression = {};
    framing->FramingItem[0].PhysicalRange.Stepping = 0;
    framing->FramingItem[0].FramingRange.Range.Stepping = 0;

    PKSDATAFORMAT format = pin->ConnectionFormat;
    const bool info = IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
    const bool info2 = IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    if (!info && !info2) return STATUS_NO_MATCH;
    if (format->FormatSize < (info ? FORMAT_KIND_INFO : FORMAT_KIND_INFO2) ||
        range->FormatSize < (info ? VIDEO_RANGE_SIZE : VIDEO_RANGE2_SIZE))
        return STATUS_UNSUCCESSFUL;
    HeaderView view = {};
    ViewOf(format + 1, format->Specifier, &view);
    if (info) {
        if (view.rcTarget->right == 0) view.rcTarget->right = view.bitmap->biWidth;
        if (view.rcTarget->bottom == 0) view.rcTarget->bottom = view.bitmap->biHeight;
    }
    const auto* caps = reinterpret_cast<const KS_VIDEO_STREAM_CONFIG_CAPS*>(reinterpret_cast<const UCHAR*>(range) +
                                                                            sizeof(KSDATARANGE) + 16);
    const auto fits = [](LONG value, LONG minimum, LONG maximum, LONG step) {
        return value >= minimum && value <= maximum && (step <= 0 || (value - minimum) % step == 0);
    };
    const LONG width = view.rcTarget->right, height = Abs(view.rcTarget->bottom);
    if (!fits(width, caps->MinOutputSize.cx, caps->MaxOutputSize.cx, caps->OutputGranularityX) ||
        !fits(height, caps->MinOutputSize.cy, caps->MaxOutputSize.cy, caps->OutputGranularityY))
        return STATUS_NO_MATCH;
    const bool fixed = caps->MinOutputSize.cx == caps->MaxOutputSize.cx && caps->MinOutputSize.cy == caps->MaxOutputSize.cy;
    if (!hd && info && mask && fixed) {
        const LONG maxY = caps->MaxOutputSize.cy;
        if (Is525(mask) && maxY != 480 && maxY != 240) return STATUS_NO_MATCH;
        if (!Is525(mask) && Is625(mask) && maxY != 576 && maxY != 288) return STATUS_NO_MATCH;
    }
    const ULONG sizeImage = view.bitmap->biSizeImage;
    if ((ULONGLONG)StrideOf(view.bitmap->biBitCount, view.bitmap->biWidth) * (ULONG)Abs(view.bitmap->biHeight) >
        sizeImage)
        return STATUS_NO_MATCH;
    framing->FramingItem[0].PhysicalRange.MinFrameSize = sizeImage;
    framing->FramingItem[0].PhysicalRange.MaxFrameSize = sizeImage;
    framing->FramingItem[0].FramingRange.Range.MinFrameSize = sizeImage;
    framing->FramingItem[0].FramingRange.Range.MaxFrameSize = sizeImage;

    // A pin past STOP takes the new format at once.
    auto* object = static_cast<CAnalogVideoPin*>(pin->Context);
    if (!object) return STATUS_SUCCESS;
    switch (pin->DeviceState) {
    case KSSTATE_STOP: return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        return NT_SUCCESS(object->Acquire()) && NT_SUCCESS(object->Pause()) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    case KSSTATE_PAUSE:
        return NT_SUCCESS(object->Acquire()) && NT_SUCCESS(object->Release()) && NT_SUCCESS(object->Acquire()) &&
                       NT_SUCCESS(object->Pause())
                   ? STATUS_SUCCESS
                   : STATUS_UNSUCCESSFUL;
    case KSSTATE_RUN: {
        KsGateTurnInputOff(KsPinGetAndGate(pin));
        const bool ok = NT_SUCCESS(object->Pause()) && NT_SUCCESS(object->Acquire()) &&
                        NT_SUCCESS(object->Release()) && NT_SUCCESS(object->Acquire()) &&
                        NT_SUCCESS(object->Pause()) && NT_SUCCESS(object->Run());
        KsGateTurnInputOn(KsPinGetAndGate(pin));
        KsPinAttemptProcessing(pin, TRUE);
        return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    default: return STATUS_NO_MATCH;
    }
}

} // namespace

NTSTATUS AnalogVideoIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                              PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!pin) return STATUS_UNSUCCESSFUL;
    return Intersect(irp, callerRange, descriptorRange, bufferSize, data, dataSize, false);
}

NTSTATUS AnalogVideoIntersectHd(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!pin) return STATUS_UNSUCCESSFUL;
    return Intersect(irp, callerRange, descriptorRange, bufferSize, data, dataSize, true);
}

NTSTATUS VideoPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                               const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributeList);
    UNREFERENCED_PARAMETER(attributeRange);
    return SetDataFormat(pin, dataRange, false);
}

NTSTATUS VideoPinSetDataFormatHd(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                 const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributeList);
    UNREFERENCED_PARAMETER(attributeRange);
    return SetDataFormat(pin, dataRange, true);
}
