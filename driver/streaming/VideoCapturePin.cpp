/*
 * Negotiates video formats and turns the agreed header into port settings, then stamps each
 * completed frame with size, duration and counters. TakeConnectionHeader keeps a private header
 * copy and sets m_formatKind, which tells FillStreamHeader which of the two copies to read. Until
 * that has succeeded, completed frames are reported empty. The sequence and drop members carry
 * numbering from one completion to the next, and AfterAcquire zeroes them when the pin leaves
 * STOP. Process and FillStreamHeader both paint black, the first before capture and the second on
 * delivery.
 */
#include "driver/streaming/VideoCapturePin.h"

#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/streaming/PortStream.h"

namespace {

// The copies below cast and offset by these sizes, so a change in structure packing must stop the
// build instead of shifting fields.
static_assert(VIDEO_FORMAT_KIND_INFO == 152 && VIDEO_FORMAT_KIND_INFO2 == 176, "format sizes");
static_assert(VIDEO_RANGE_SIZE == 296 && VIDEO_RANGE2_SIZE == 320, "range sizes");
// The range, the flag words and the config caps, which a caller's range must
// share with the descriptor's.
constexpr ULONG COMPARED_BYTES = sizeof(KSDATARANGE) + 16 + sizeof(KS_VIDEO_STREAM_CONFIG_CAPS);

constexpr ULONG STREAM_FLAGS = KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
constexpr ULONG YVU9_FOURCC = 0x39555659;
constexpr ULONG ALL_ONES = 0xFFFFFFFF;

// Writes whole 32-bit words, two YUY2 pixels each; a remainder of one to three bytes is left as it
// was.
void FillBlack(PVOID data, ULONG bytes) {
    auto* words = static_cast<ULONG*>(data);
    for (ULONG i = 0; i < bytes / sizeof(ULONG); ++i) words[i] = ANALOG_VIDEO_BLACK;
}

} // namespace

// The view points into the caller's header and copies nothing, so writes through it change that
// header and it is valid only as long as the header is. For another specifier *view is left
// untouched.
bool VideoHeaderViewOf(PVOID header, const GUID& specifier, VideoHeaderView* view) {
    if (IsEqualGUID(specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        auto* h = static_cast<KS_VIDEOINFOHEADER*>(header);
        *view = {&h->rcSource, &h->rcTarget, &h->dwBitRate, &h->AvgTimePerFrame, &h->bmiHeader};
        return true;
    }
    if (IsEqualGUID(specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2)) {
        auto* h = static_cast<KS_VIDEOINFOHEADER2*>(header);
        *view = {&h->rcSource, &h->rcTarget, &h->dwBitRate, &h->AvgTimePerFrame, &h->bmiHeader};
        return true;
    }
    return false;
}

// The negation is done unsigned because negating the lowest LONG overflows as a signed operation.
LONG VideoAbs(LONG value) { return value < 0 ? static_cast<LONG>(0u - static_cast<ULONG>(value)) : value; }

// For example, 5 pixels of 16 bits are 80 bits: (80 + 31) / 8 = 13, and clearing the low two bits
// gives 12 bytes.
ULONG VideoStrideOf(ULONG bits, LONG width) { return ((bits * (ULONG)VideoAbs(width) + 31) / 8) & ~3u; }

NTSTATUS VideoIntersectCopy(PKSDATARANGE caller, PKSDATARANGE descriptor, ULONG bufferSize, PVOID data,
                            PULONG dataSize, VideoHeaderView* view) {
    const bool info2 = IsEqualGUID(caller->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    if (!info2 && !IsEqualGUID(caller->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        *dataSize = 0;
        return STATUS_NO_MATCH;
    }
    const ULONG size = info2 ? VIDEO_FORMAT_KIND_INFO2 : VIDEO_FORMAT_KIND_INFO;
    *dataSize = size;
    if (info2 ? caller->FormatSize != VIDEO_RANGE2_SIZE : descriptor->FormatSize != VIDEO_RANGE_SIZE)
        return STATUS_NO_MATCH;
    // The caller's range is read up to the end of a whole range of its kind
    // (the compared part, then the header behind it): a shorter one is not a
    // range this pin can read.
    if (caller->FormatSize < (info2 ? VIDEO_RANGE2_SIZE : VIDEO_RANGE_SIZE)) return STATUS_NO_MATCH;
    // A zero-length buffer is a size query: *dataSize already holds the answer. The contents are
    // compared only once a real buffer is supplied.
    if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (!data) return STATUS_UNSUCCESSFUL;
    if (bufferSize < size) return STATUS_BUFFER_TOO_SMALL;
    if (!RtlEqualMemory(caller, descriptor, COMPARED_BYTES)) return STATUS_NO_MATCH;

    auto* format = static_cast<KSDATAFORMAT*>(data);
    RtlCopyMemory(format, descriptor, sizeof(KSDATARANGE));
    format->FormatSize = size;
    // The header sits behind the compared part in the range but directly behind KSDATAFORMAT in
    // the result. The length copied is 88 bytes (152 - 64) or 112 bytes (176 - 64), which ends
    // exactly at the 296 or 320 bytes checked above.
    RtlCopyMemory(format + 1, reinterpret_cast<const UCHAR*>(caller) + COMPARED_BYTES, size - sizeof(KSDATAFORMAT));
    VideoHeaderViewOf(format + 1, caller->Specifier, view);
    VideoIntersectFinish(data, *view);
    return STATUS_SUCCESS;
}

void VideoIntersectFinish(PVOID data, const VideoHeaderView& view) {
    KS_BITMAPINFOHEADER* bitmap = view.bitmap;
    // A negative biHeight goes into the rectangles with its sign, while the image size takes its
    // magnitude: 720 x -480 at 16 bits gives 1440 * 480 = 691200 bytes.
    view.rcSource->right = view.rcTarget->right = bitmap->biWidth;
    view.rcSource->bottom = view.rcTarget->bottom = bitmap->biHeight;
    bitmap->biSizeImage = VideoStrideOf(bitmap->biBitCount, bitmap->biWidth) * (ULONG)VideoAbs(bitmap->biHeight);
    static_cast<KSDATAFORMAT*>(data)->SampleSize = bitmap->biSizeImage;
}

CVideoCapturePin::CVideoCapturePin(ULONG pathUserTypes, ULONG maxTableBytes)
    : CPortPin({RESOURCE_VIDEO, PORT_TYPE_VIDEO, ANALOG_VIDEO_FRAME_COUNT, PIN_MAPPING_LIMIT_VIDEO, pathUserTypes,
                PIN_HEADER_WITH_FRAME_INFO, maxTableBytes}) {}

CVideoCapturePin::~CVideoCapturePin() { m_formatKind = 0; }

ULONG CVideoCapturePin::PortIndex(const PathRecord* path) { return path->videoInputKind; }

NTSTATUS CVideoCapturePin::TakeConnectionHeader(LONGLONG frameTime, bool fitHeight, AnalogPortFormat* format) {
    PathRecord* path = GetPathFromPin(m_ksPin);
    PKSDATAFORMAT connection = m_ksPin ? m_ksPin->ConnectionFormat : nullptr;
    if (!path || !connection) return STATUS_UNSUCCESSFUL;
    VideoHeaderView view = {};
    // The size is tested along with the specifier, so a short connection format is refused before
    // its header is copied.
    if (IsEqualGUID(connection->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        connection->FormatSize >= VIDEO_FORMAT_KIND_INFO) {
        m_videoInfo = reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(connection)->VideoInfoHeader;
        m_formatKind = VIDEO_FORMAT_KIND_INFO;
        VideoHeaderViewOf(&m_videoInfo, KSDATAFORMAT_SPECIFIER_VIDEOINFO, &view);
    } else if (IsEqualGUID(connection->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2) &&
               connection->FormatSize >= VIDEO_FORMAT_KIND_INFO2) {
        m_videoInfo2 = *reinterpret_cast<KS_VIDEOINFOHEADER2*>(connection + 1);
        m_formatKind = VIDEO_FORMAT_KIND_INFO2;
        VideoHeaderViewOf(&m_videoInfo2, KSDATAFORMAT_SPECIFIER_VIDEOINFO2, &view);
    } else {
        m_formatKind = 0;
        return STATUS_UNSUCCESSFUL;
    }
    *view.frameTime = frameTime;
    const LONG width = view.rcTarget->right;
    LONG height = view.rcTarget->bottom;
    const ULONG bits = view.bitmap->biBitCount;
    // The path gets the connection's own size, before the height is fitted below.
    path->pictureWidth = (ULONG)width;
    path->pictureHeight = (ULONG)height;
    // YVU9 lines are not rounded up to 32-bit words, unlike the other formats.
    const ULONG stride =
        view.bitmap->biCompression == YVU9_FOURCC ? bits * (ULONG)VideoAbs(width) / 8 : VideoStrideOf(bits, width);
    if (fitHeight) {
        m_blackFrames = ANALOG_VIDEO_BLACK_FRAMES;
        // The sign is kept so the picture direction survives: -576 becomes -480.
        if (VideoAbs(height) == 576 && frameTime == VIDEO_FRAME_30) height = height < 0 ? -480 : 480;
        if (VideoAbs(height) == 288 && frameTime == VIDEO_FIELD_60) height = height < 0 ? -240 : 240;
    }
    *format = {frameTime, 0, width, height, bits, stride};
    return STATUS_SUCCESS;
}

ULONG CVideoCapturePin::SizeBits(ULONG subformat, LONGLONG frameTime, LONG width, LONG height, bool full1080) {
    const LONG lines = VideoAbs(height);
    // The frame time decides the limit: 288 lines count as small at 400000 or longer, but at
    // 333667 only 240 or fewer do. The field times are shorter and never match.
    if ((frameTime >= VIDEO_FRAME_25 && lines <= 288) || (frameTime == VIDEO_FRAME_30 && lines <= 240))
        subformat = (subformat & ~0x2u) | 0x4u;
    if ((lines == 525 && width == 1440) || (lines == 720 && width == 1280)) subformat = (subformat & ~0x4u) | 0x20u;
    if ((lines == 1050 && width == 1440) || (full1080 && lines == 1080 && width == 1920)) subformat |= 0x24u;
    return subformat;
}

void CVideoCapturePin::AfterAcquire() {
    if (m_ksPin->DeviceState == KSSTATE_STOP) {
        m_pictureOffset = 0;
        m_dropOffset = 0;
        m_lastSequence = 0;
        m_lastMissed = 0;
        m_haveFrame = 0;
        // Replaces whatever flags were armed, whereas Run adds to them.
        InterlockedExchange(&m_armedFlags, (LONG)PIN_RESTART_HEADER_FLAGS);
    } else if (PathRecord* path = GetPathFromPin(m_ksPin)) {
        path->pictureHeight = 0;
        path->pictureWidth = 0;
        path->pictureSubformat = 0;
    }
}

NTSTATUS CVideoCapturePin::Run() {
    if (!m_portStream) return STATUS_SUCCESS;
    ULONG block[PORT_FORMAT_WORDS] = {};
    // The format is recomputed on a copy, so a failed computation leaves m_format as it was.
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) block[i] = m_format.block[i];
    if (!NT_SUCCESS(ComputePortFormat(block))) return STATUS_UNSUCCESSFUL;
    // The port takes the new format before it is started.
    m_portStream->UpdateFormat(block);
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) m_format.block[i] = block[i];
    if (m_portStream->Start(InTransition()) != RES_OK) return STATUS_UNSUCCESSFUL;
    if (m_ksPin->DeviceState == KSSTATE_PAUSE) InterlockedOr(&m_armedFlags, (LONG)PIN_RESTART_HEADER_FLAGS);
    return STATUS_SUCCESS;
}

NTSTATUS CVideoCapturePin::Process() {
    if (m_portStream && m_blackFrames) {
        PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_ksPin, KSSTREAM_POINTER_STATE_LOCKED);
        PKSSTREAM_HEADER header = leading ? leading->StreamHeader : nullptr;
        if (header && header->Data) {
            // The whole buffer is painted, and the count drops only when a buffer was really
            // filled, so an empty queue uses up none of the black frames.
            FillBlack(header->Data, header->FrameExtent);
            --m_blackFrames;
        }
    }
    return CPortPin::Process();
}

void CVideoCapturePin::FillStreamHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header) {
    const KS_BITMAPINFOHEADER* bitmap = nullptr;
    REFERENCE_TIME frameTime = 0;
    if (m_formatKind == VIDEO_FORMAT_KIND_INFO) {
        bitmap = &m_videoInfo.bmiHeader;
        frameTime = m_videoInfo.AvgTimePerFrame;
    } else if (m_formatKind == VIDEO_FORMAT_KIND_INFO2) {
        bitmap = &m_videoInfo2.bmiHeader;
        frameTime = m_videoInfo2.AvgTimePerFrame;
    } else {
        header->DataUsed = 0;
        return;
    }
    header->DataUsed = bitmap->biSizeImage;
    header->Duration = frameTime;
    header->OptionsFlags = STREAM_FLAGS;
    // The frame information lies directly behind the stream header, so it is touched only when the
    // header's size says it is there.
    if (header->Size != PIN_HEADER_WITH_FRAME_INFO) return;

    auto* info = reinterpret_cast<PKS_FRAME_INFO>(header + 1);
    info->ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
    // A port whose counters started again (a restart) continues the
    // numbers where they were: the offsets take what was counted before.
    if (m_haveFrame && record.sequenceNumber <= m_lastSequence) m_pictureOffset += m_lastSequence + 1;
    // A lower count means the port began again: after 5 misses, a count of 0 moves the offset up
    // by 5 and DropCount stays at 5. A higher count means new losses, so the frame is flagged as a
    // discontinuity.
    if (record.missedCount < m_lastMissed) m_dropOffset += m_lastMissed;
    else if (record.missedCount > m_lastMissed) header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    m_lastMissed = record.missedCount;
    m_lastSequence = record.sequenceNumber;
    m_haveFrame = 1;
    // A frame the port marked (or one the pin sees blanked) goes out black.
    if ((info->dwFrameFlags == ALL_ONES || PictureBlanked()) && header->Data) FillBlack(header->Data, header->DataUsed);
    // Cleared only after the test above has read the port's mark from it.
    info->dwFrameFlags = 0;
    info->PictureNumber = (LONGLONG)(m_lastSequence + m_pictureOffset);
    info->DropCount = (LONGLONG)(m_lastMissed + m_dropOffset);
}

NTSTATUS CVideoCapturePin::ReleaseDecoderOutput() {
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (!path) return STATUS_SUCCESS;
    // While the VBI bit is set, the decoder is left alone and only the video bit is dropped. If
    // switching off fails, the video bit stays set.
    if (!(path->outputsInUse & PATH_OUTPUT_VBI) && path->videoAdapter &&
        path->videoAdapter->EnableOutput(path->videoConfig8, 0) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    path->outputsInUse &= ~PATH_OUTPUT_VIDEO;
    return STATUS_SUCCESS;
}
