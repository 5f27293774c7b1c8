// The analog capture filter's HD variant end to end: the driver loaded
// through the Plug and Play manager on the "550x" board profile with
// "UseHD" set, which gives path 0 the HD variant beside its analog capture
// filter. The variant's video pin is opened as an application does and
// captures 1920 x 1080 YUY2 frames (4,147,200 bytes, more pages than one
// page table holds) from the bridge's video port.
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/PortPin.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board550x.h"
#include "tests/AnalogCaptureSupport.h"
#include "sim/pci/PlatformPciFunction.h"
#include "sim/source/ColourBarPattern.h"
#include "tests/AnalogCaptureSupport.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kHdLineBytes = 1920 * 2;
constexpr ULONG kHdFrameBytes = kHdLineBytes * 1080;

class AnalogCaptureHd550xTest : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        std::string key;
        for (char16_t c : platform::PnpNextDriverKeyPath()) key += static_cast<char>(c);
        frame_test::LoadRegistry(card_test::kWindows7Registry +
                                 ("[" + key + "\\Parameters]\n\"UseHD\"=dword:00000001\n"));
        ASSERT_NO_FATAL_FAILURE(StartCard(function_));
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, device_->PhysicalDeviceObject());
        auto hd = std::find_if(links.begin(), links.end(),
                               [](const auto& link) { return link.friendlyName == u"5500 HD Capture (Path 0)"; });
        ASSERT_NE(links.end(), hd) << "the HD variant beside the analog capture filter";
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, hd->symbolicLink, &filter_));
    }
    void TearDown() override {
        filter_.reset();
        StartedCardTest::TearDown();
    }

    // The format of the variant's first video range (1920 x 1080 by
    // default) as the driver intersects it.
    NTSTATUS Intersect(std::vector<UCHAR>* format) {
        const KSDATARANGE* range = AnalogCaptureFilterHd.PinDescriptors[0].PinDescriptor.DataRanges[0];
        const ULONG requestSize = (ULONG)(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + range->FormatSize);
        auto* request = static_cast<UCHAR*>(app_.Allocate(requestSize));
        auto* pin = reinterpret_cast<KSP_PIN*>(request);
        pin->Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
        pin->PinId = 0;
        pin->Reserved = 0;
        auto* items = reinterpret_cast<KSMULTIPLE_ITEM*>(pin + 1);
        *items = {(ULONG)(sizeof(KSMULTIPLE_ITEM) + range->FormatSize), 1};
        std::memcpy(items + 1, range, range->FormatSize);
        auto* data = static_cast<UCHAR*>(app_.Allocate(256));
        ULONG returned = 0;
        const NTSTATUS status = filter_->Property(request, requestSize, data, 256, &returned);
        format->assign(data, data + returned);
        return status;
    }

    sim::Board550x board_;
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    Application app_{83};
    std::unique_ptr<KsFilter> filter_;
};

// Whole 1920 x 1080 frames, each mapped into two page tables, come back
// full with rising picture numbers and the picture down to the last line,
// also buffers that do not start on a page (one page more).
TEST_F(AnalogCaptureHd550xTest, VideoPinCaptures1920x1080Frames) {
    analog_capture_test::GiveNtscPicture(board_.Decoder());
    std::vector<UCHAR> format;
    ASSERT_EQ(STATUS_SUCCESS, Intersect(&format));
    ASSERT_EQ(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER), format.size());
    const auto* video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data());
    ASSERT_EQ(1920, video->VideoInfoHeader.bmiHeader.biWidth);
    ASSERT_EQ(1080, video->VideoInfoHeader.bmiHeader.biHeight);
    ASSERT_EQ(kHdFrameBytes, video->VideoInfoHeader.bmiHeader.biSizeImage);

    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(0, format.data(), (ULONG)format.size(), &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    // 1,013 pages from a page start; 1,014 for data 16 bytes into its page.
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(3, kHdFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(3, kHdFrameBytes, PIN_HEADER_WITH_FRAME_INFO, 0x10));
    LONGLONG last = -1;
    for (int i = 0; i < 6; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        EXPECT_EQ(kHdFrameBytes, done.Header().DataUsed) << i;
        const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(&done.Header() + 1);
        EXPECT_GT(info->PictureNumber, last) << i;
        last = info->PictureNumber;
        // Colour bars past each line's counter and line number, down to the
        // last line (in pages of the second table).
        for (ULONG line : {0u, 540u, 1079u}) {
            const UCHAR* bytes = done.data + line * kHdLineBytes;
            for (ULONG x = 8; x < kHdLineBytes; x += 397)
                EXPECT_EQ(sim::ColourBarPattern::BarByte(x, kHdLineBytes), bytes[x]) << i << " line " << line;
        }
    }
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The intersection takes the frame time from the current standard, which it
// reads after the caller's header: with the decoder's standard code 7 (no
// standard of its own: the preferred one, PAL B, stands for it) a request
// for 30 frames a second is answered with PAL's 25, although code 7 alone
// counts as a 60-Hz signal.
TEST_F(AnalogCaptureHd550xTest, TheIntersectionTakesTheFrameTimeOfTheCurrentStandard) {
    PathRecord* path = card_->paths.Get(0);
    ASSERT_NE(nullptr, path);
    analog_capture_test::CodeVideoAdapter video;
    video.code = 7;
    CVideoDecoderAdapter* real = path->videoAdapter;
    path->videoAdapter = &video;
    // The filter follows the decoder's standard once asked for it.
    auto* request = static_cast<KSPROPERTY_VIDEODECODER_S*>(app_.Allocate(sizeof(KSPROPERTY_VIDEODECODER_S)));
    *request = {};
    request->Property = {PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, KSPROPERTY_TYPE_GET};
    auto* data = static_cast<KSPROPERTY_VIDEODECODER_S*>(app_.Allocate(sizeof(KSPROPERTY_VIDEODECODER_S)));
    *data = *request;
    ASSERT_EQ(STATUS_SUCCESS, filter_->Property(request, sizeof(*request), data, sizeof(*data)));
    EXPECT_EQ(ULONG(KS_AnalogVideo_PAL_B), data->Value);

    std::vector<UCHAR> format;
    ASSERT_EQ(STATUS_SUCCESS, Intersect(&format));
    ASSERT_EQ(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER), format.size());
    const auto* header = &reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data())->VideoInfoHeader;
    EXPECT_EQ(400000, header->AvgTimePerFrame);
    EXPECT_EQ(header->bmiHeader.biSizeImage * 25, header->dwBitRate);
    path->videoAdapter = real;
}

} // namespace
} // namespace ocq
