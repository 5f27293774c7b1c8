// The video ranges ocqsim offers a pin: those of the decoder's standard
// first, scalable ones asked for the standard's full picture inside their
// limits, everything the intersection compares left as it was.
#include "tools/ocqsim/VideoFormatChoice.h"

#include "platform/ks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ocq::tools {
namespace {

struct Limits {
    ULONG standards;
    LONG minWidth, minHeight, maxWidth, maxHeight;
};

std::vector<uint8_t> Range(const Limits& limits, LONG width, LONG height) {
    KS_DATARANGE_VIDEO range{};
    range.DataRange.FormatSize = sizeof(range);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_YUY2;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    range.ConfigCaps.VideoStandard = limits.standards;
    range.ConfigCaps.MinOutputSize = {limits.minWidth, limits.minHeight};
    range.ConfigCaps.MaxOutputSize = {limits.maxWidth, limits.maxHeight};
    range.ConfigCaps.OutputGranularityX = range.ConfigCaps.OutputGranularityY = 1;
    range.ConfigCaps.MinFrameInterval = 333667;
    range.ConfigCaps.MaxFrameInterval = 400000;
    range.VideoInfoHeader.AvgTimePerFrame = 333667;
    range.VideoInfoHeader.bmiHeader.biWidth = width;
    range.VideoInfoHeader.bmiHeader.biHeight = height;
    range.VideoInfoHeader.bmiHeader.biBitCount = 16;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&range);
    return std::vector<uint8_t>(bytes, bytes + sizeof(range));
}

const KS_DATARANGE_VIDEO& Video(const std::vector<uint8_t>& bytes) {
    return *reinterpret_cast<const KS_DATARANGE_VIDEO*>(bytes.data());
}

constexpr Limits k625 = {0x1FF5F4, 720, 576, 720, 576};
constexpr Limits k525 = {0xA03, 720, 480, 720, 480};
constexpr Limits kScalable = {0x40011, 160, 120, 768, 576};
constexpr Limits kHd = {0x40011, 720, 576, 1920, 1080};

TEST(VideoFormatChoiceTest, TheDecodersStandardPicksTheRangeAndThePicture) {
    const struct {
        DecoderReading reading;
        std::vector<std::vector<uint8_t>> ranges;
        ULONG firstStandards;              // standards of the range offered first
        LONG width, height;                // its header's picture
        LONGLONG frameTime;
    } kCases[] = {
        // Two fixed ranges: the 525-line one goes first for NTSC, the order
        // stays for PAL; fixed headers are not touched.
        {{0x1, 525, 1}, {Range(k625, 720, 576), Range(k525, 720, 480)}, 0xA03, 720, 480, 333667},
        {{0x10, 625, 1}, {Range(k625, 720, 576), Range(k525, 720, 480)}, 0x1FF5F4, 720, 576, 333667},
        // A scalable range is asked for the standard's full picture; the
        // line count of the standard serves when the decoder gives none.
        {{0x1, 525, 1}, {Range(kScalable, 768, 480)}, 0x40011, 720, 480, 333667},
        {{0x10, 625, 1}, {Range(kScalable, 768, 480)}, 0x40011, 720, 576, 400000},
        {{0x10, 0, 0}, {Range(kScalable, 768, 480)}, 0x40011, 720, 576, 400000},
        // Inside the range's limits: no HD picture below 720 x 576.
        {{0x1, 525, 1}, {Range(kHd, 1920, 1080)}, 0x40011, 720, 576, 333667},
        {{0, 1125, 1}, {Range(kHd, 1920, 1080)}, 0x40011, 1920, 1080, 333667},
        // Nothing read: the ranges as the pin gave them.
        {{}, {Range(kScalable, 768, 480)}, 0x40011, 768, 480, 333667},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "standard " << c.reading.standard << " lines " << c.reading.lines);
        std::vector<std::vector<uint8_t>> ranges = c.ranges;
        FitVideoRanges(c.reading, &ranges);
        ASSERT_EQ(c.ranges.size(), ranges.size());
        const KS_DATARANGE_VIDEO& first = Video(ranges[0]);
        EXPECT_EQ(c.firstStandards, first.ConfigCaps.VideoStandard);
        EXPECT_EQ(c.width, first.VideoInfoHeader.bmiHeader.biWidth);
        EXPECT_EQ(c.height, first.VideoInfoHeader.bmiHeader.biHeight);
        EXPECT_EQ(c.frameTime, first.VideoInfoHeader.AvgTimePerFrame);
        // What the pin's intersection compares is as the pin gave it.
        for (const auto& original : c.ranges) {
            if (Video(original).ConfigCaps.VideoStandard == first.ConfigCaps.VideoStandard) {
                EXPECT_EQ(0, std::memcmp(original.data(), ranges[0].data(),
                                         offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader)));
            }
        }
    }
}

} // namespace
} // namespace ocq::tools
