// What the two YUY2 video capture pins share (the analog capture filter's
// video pin and the HD capture filter's HDMI video pin): the copy of the
// connection's VIDEOINFOHEADER or VIDEOINFOHEADER2 with the frame time the
// input calls for, the size bits of the port subformat, the black pre-fill of
// the next frames queued, the frame header with picture numbers and drop
// counts that carry on across restarts, Run's recomputed format, and the
// first half of the format intersection (specifier, sizes, buffer checks and
// the copy of the caller's header).
//
// What differs stays in the pins: where the frame time and subformat come
// from (the decoder's standard or the receiver's format), whether a frame
// goes out black while the picture is blanked, and the rate rule of the
// intersection.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/PortPin.h"

struct PathRecord;

// The black YUY2 pair the pins fill frames with.
constexpr ULONG ANALOG_VIDEO_BLACK = 0x800A800A;
// Frames pre-filled black after each format computation.
constexpr ULONG ANALOG_VIDEO_BLACK_FRAMES = 30;
constexpr ULONG ANALOG_VIDEO_FRAME_COUNT = 25;

// Frame times (100-ns units) of the video formats.
constexpr LONGLONG VIDEO_FRAME_30 = 333667, VIDEO_FRAME_25 = 400000, VIDEO_FIELD_60 = 166833,
                   VIDEO_FIELD_50 = 200000, VIDEO_FRAME_24 = 416667;

// Connection format sizes: KS_DATAFORMAT_VIDEOINFOHEADER and the
// VIDEOINFOHEADER2 form; the pins' format kind is one of them (or 0).
constexpr ULONG VIDEO_FORMAT_KIND_INFO = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);                // 152
constexpr ULONG VIDEO_FORMAT_KIND_INFO2 = sizeof(KSDATAFORMAT) + sizeof(KS_VIDEOINFOHEADER2); // 176

// Sizes of the video ranges: KS_DATARANGE_VIDEO and the VIDEOINFOHEADER2 form.
constexpr ULONG VIDEO_RANGE_SIZE = sizeof(KS_DATARANGE_VIDEO); // 296
constexpr ULONG VIDEO_RANGE2_SIZE =
    sizeof(KSDATARANGE) + 16 + sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) + sizeof(KS_VIDEOINFOHEADER2); // 320

// The port format of a connection format.
struct AnalogPortFormat {
    LONGLONG frameTime;
    ULONG subformat;
    LONG width, height;
    ULONG bits;
    ULONG stride;
};

// The parts of a VIDEOINFOHEADER or VIDEOINFOHEADER2 the pins read and
// change; both start with the rectangles, the rates and the frame time.
struct VideoHeaderView {
    RECT* rcSource;
    RECT* rcTarget;
    DWORD* bitRate;
    REFERENCE_TIME* frameTime;
    KS_BITMAPINFOHEADER* bitmap;
};

// The view of a header of the specifier; false for another specifier.
bool VideoHeaderViewOf(PVOID header, const GUID& specifier, VideoHeaderView* view);
// Bytes per line of a picture: bits x |width| rounded to whole 32-bit words.
ULONG VideoStrideOf(ULONG bits, LONG width);
// The size of a picture dimension whose sign gives the direction (a height
// below zero is a top-down picture). The most negative word has no size of
// its own and stays as it is, so that every size check refuses it.
LONG VideoAbs(LONG value);

// Steps shared by the video intersections: the caller range's specifier
// gives the result size (reported before the buffer checks), the sizes and
// the buffer are checked, the range, flag words and config caps must be the
// descriptor's, and the result is the descriptor's KSDATARANGE with the
// caller's header, its rectangles and biSizeImage from biWidth and biHeight.
// STATUS_SUCCESS with *view on the result's header; the caller then applies
// its rate rule.
NTSTATUS VideoIntersectCopy(PKSDATARANGE caller, PKSDATARANGE descriptor, ULONG bufferSize, PVOID data,
                            PULONG dataSize, VideoHeaderView* view);
// Sets the result's rectangles, biSizeImage and SampleSize from its biWidth
// and biHeight.
void VideoIntersectFinish(PVOID data, const VideoHeaderView& view);

class CVideoCapturePin : public CPortPin {
public:
    // maxTableBytes: the page tables a frame may take (two pages for
    // pictures of more than 512 pages).
    CVideoCapturePin(ULONG pathUserTypes, ULONG maxTableBytes);
    ~CVideoCapturePin() override;

    NTSTATUS Run() override;
    NTSTATUS Process() override;

    ULONG BlackFrames() const { return m_blackFrames; }
    ULONG FormatKind() const { return m_formatKind; }
    // The frame time of the format in force (0 without one).
    LONGLONG FrameTime() const {
        return m_formatKind == VIDEO_FORMAT_KIND_INFO    ? m_videoInfo.AvgTimePerFrame
               : m_formatKind == VIDEO_FORMAT_KIND_INFO2 ? m_videoInfo2.AvgTimePerFrame
                                                         : 0;
    }
    // Picture number and drop count of the last completed frame.
    ULONG DeliveredFrames() const override { return m_lastSequence + m_pictureOffset; }
    ULONG DroppedFrames() const override { return m_lastMissed + m_dropOffset; }

protected:
    ULONG PortIndex(const PathRecord* path) override;
    void FillStreamHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header) override;
    // Switches the decoder's video output off unless the VBI pin still
    // uses it (a path without a video decoder has nothing to switch).
    NTSTATUS ReleaseDecoderOutput() override;
    // True when the frame must go out black although the port delivered it.
    virtual bool PictureBlanked() { return false; }

    // Copies the connection's header with the frame time into the pin and
    // stores the picture size in the path; the format's width, height, bits
    // and stride come from the header. With fitHeight, a 576-line picture
    // at 30 frames becomes 480 lines and a 288-line one at 60 fields 240.
    // STATUS_UNSUCCESSFUL without a connection format of a video specifier.
    NTSTATUS TakeConnectionHeader(LONGLONG frameTime, bool fitHeight, AnalogPortFormat* format);
    // The subformat's size bits: small pictures set bit 2 (and clear bit 1),
    // 1440 x 525 and 1280 x 720 set bit 5 (and clear bit 2), 1440 x 1050
    // (and 1920 x 1080 with full1080) set bits 2 and 5.
    static ULONG SizeBits(ULONG subformat, LONGLONG frameTime, LONG width, LONG height, bool full1080);
    // Acquire from STOP: numbering from 0 and the restart flags armed;
    // otherwise the path's picture record is cleared.
    void AfterAcquire();

    KS_VIDEOINFOHEADER m_videoInfo = {};
    KS_VIDEOINFOHEADER2 m_videoInfo2 = {};
    ULONG m_lastSequence = 0;
    ULONG m_pictureOffset = 0;
    ULONG m_lastMissed = 0;
    ULONG m_dropOffset = 0;
    ULONG m_haveFrame = 0;
    ULONG m_formatKind = 0;
    ULONG m_blackFrames = 0;
    ULONG m_clearWhileMute = 1;
};
