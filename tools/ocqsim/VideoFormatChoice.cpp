/*
 * Puts a decoder's reading to use on the raw data ranges of a capture pin, in two steps that don't
 * depend on each other. FitVideoRanges first moves the video ranges that share the reading's
 * standard to the front, then takes the line count from LinesOf, finds its picture and writes that
 * into the headers of ranges that can scale. A reading without a standard skips the first step,
 * and one without a known line count ends before the second. The ranges are changed in place, and
 * IsVideoInfoRange checks size and type before bytes are used as a KS_DATARANGE_VIDEO.
 */
#include "tools/ocqsim/VideoFormatChoice.h"

#include "platform/ks.h"

#include <algorithm>

namespace ocq::tools {

namespace {

// The two masks share no bit, so the order of the tests in LinesOf matters only for a reading with
// several bits set.
constexpr uint32_t kLines525 = 0xA03;    // NTSC M, NTSC M J, PAL M, PAL 60
constexpr uint32_t kLines625 = 0x1FF5F4; // NTSC 4.43, the other PAL, SECAM

struct Picture {
    uint32_t lines;
    LONG width, height;
    LONGLONG frameTime; // 100 ns
};
constexpr Picture kPictures[] = {
    {525, 720, 480, 333667},
    {625, 720, 576, 400000},
    {750, 1280, 720, 333667},
    {1125, 1920, 1080, 333667},
};

bool IsVideoInfoRange(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < sizeof(KS_DATARANGE_VIDEO)) return false;
    const auto* range = reinterpret_cast<const KSDATARANGE*>(bytes.data());
    return range->MajorFormat == KSDATAFORMAT_TYPE_VIDEO && range->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO;
}

// The size inside [min, max] reached from min in steps of granularity that
// comes nearest to want from below.
LONG Fit(LONG want, LONG min, LONG max, int granularity) {
    // With min 160, max 768 and granularity 16, a want of 725 gives 160 + 565 / 16 * 16 = 720.
    if (want <= min) return min;
    if (want > max) want = max;
    // A granularity of zero would divide by zero below.
    const LONG step = granularity > 0 ? granularity : 1;
    return min + (want - min) / step * step;
}

} // namespace

uint32_t LinesOf(const DecoderReading& reading) {
    if (reading.lines) return reading.lines;
    if (reading.standard & kLines525) return 525;
    if (reading.standard & kLines625) return 625;
    return 0;
}

void FitVideoRanges(const DecoderReading& reading, std::vector<std::vector<uint8_t>>* ranges) {
    if (reading.standard)
        std::stable_partition(ranges->begin(), ranges->end(), [&](const std::vector<uint8_t>& bytes) {
            return IsVideoInfoRange(bytes) &&
                   (reinterpret_cast<const KS_DATARANGE_VIDEO*>(bytes.data())->ConfigCaps.VideoStandard &
                    reading.standard);
        });
    const uint32_t lines = LinesOf(reading);
    const Picture* picture = nullptr;
    for (const Picture& p : kPictures)
        if (p.lines == lines) picture = &p;
    // The reordering above stands even when no picture is known.
    if (!picture) return;
    for (std::vector<uint8_t>& bytes : *ranges) {
        if (!IsVideoInfoRange(bytes)) continue;
        auto* range = reinterpret_cast<KS_DATARANGE_VIDEO*>(bytes.data());
        const KS_VIDEO_STREAM_CONFIG_CAPS& caps = range->ConfigCaps;
        if (caps.MinOutputSize.cx == caps.MaxOutputSize.cx && caps.MinOutputSize.cy == caps.MaxOutputSize.cy)
            continue; // a range of one size
        // Only the header changes: the intersection matches the rest of
        // the caller's range against its own byte for byte.
        KS_VIDEOINFOHEADER& header = range->VideoInfoHeader;
        KS_BITMAPINFOHEADER& bitmap = header.bmiHeader;
        bitmap.biWidth = Fit(picture->width, caps.MinOutputSize.cx, caps.MaxOutputSize.cx, caps.OutputGranularityX);
        bitmap.biHeight =
            Fit(picture->height, caps.MinOutputSize.cy, caps.MaxOutputSize.cy, caps.OutputGranularityY);
        // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes, and (120 + 31) / 8 =
        // 18 is cut to 16.
        const ULONG stride = ((bitmap.biBitCount * static_cast<ULONG>(bitmap.biWidth) + 31) / 8) & ~3u;
        bitmap.biSizeImage = stride * static_cast<ULONG>(bitmap.biHeight);
        header.rcSource = {0, 0, bitmap.biWidth, bitmap.biHeight};
        header.rcTarget = header.rcSource;
        header.AvgTimePerFrame = std::clamp(picture->frameTime, caps.MinFrameInterval, caps.MaxFrameInterval);
        // The product needs 64 bits: 720 x 480 at 16 bits is 691200 bytes, and times 80000000 that
        // is about 5.5e13.
        header.dwBitRate = static_cast<DWORD>(uint64_t(bitmap.biSizeImage) * 8 * 10000000 / header.AvgTimePerFrame);
    }
}

} // namespace ocq::tools
