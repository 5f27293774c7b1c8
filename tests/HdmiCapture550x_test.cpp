// The HD capture filter of 550x HDMI cards end to end: the driver loaded
// through the Plug and Play manager on the "550x-hdmi-m2" (receiver kind 2,
// not polled) and "550x-hdmi" (kind 3, polled by the filter's tick) board
// profiles, the filter found by its name and opened as an application does,
// its video pin capturing the source's 1920 x 1080 picture from the bridge's
// HDMI video input and its audio pin the source's PCM.
#include "driver/components/hdmi/HdmiFormats.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/AudioPin.h"
#include "driver/streaming/HdCaptureFilter.h"
#include "driver/streaming/PortPin.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board550xHdmi.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;
using sim::Board550xHdmi;

constexpr ULONG kHdFrameBytes = 1920 * 1080 * 2;
constexpr ULONG kHdRange60 = 5; // the descriptor's 1920 x 1080 range at 30 frames

struct Profile {
    const char* name;
    Board550xHdmi::Receiver model;
    bool polled;
};

class HdmiCapture550xTest : public card_test::StartedCardTest, public ::testing::WithParamInterface<Profile> {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        frame_test::LoadRegistry(card_test::kWindows7Registry);
        board_ = std::make_unique<Board550xHdmi>(GetParam().model);
        board_->Source().SetFormat(sim::HdmiVideoMode::k1080i60);
        function_ = std::make_unique<sim::PlatformPciFunction>(board_->Bridge().Function(), 3, 0, 0);
        ASSERT_NO_FATAL_FAILURE(StartCard(*function_));
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, device_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        EXPECT_EQ(u"5500 HD Capture (Path 0)", links[0].friendlyName);
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[0].symbolicLink, &filter_));
    }
    void TearDown() override {
        filter_.reset();
        RemoveCard();
        function_.reset();
        board_.reset();
        StartedCardTest::TearDown();
    }

    CHdCaptureFilter* Context() {
        auto* ks = static_cast<PKSFILTER>(KsGetObjectFromFileObject(filter_->FileObject()));
        return ks ? static_cast<CHdCaptureFilter*>(ks->Context) : nullptr;
    }

    // The format of the descriptor's range as the driver intersects it.
    NTSTATUS Intersect(ULONG pinId, ULONG rangeIndex, std::vector<UCHAR>* format) {
        const KSPIN_DESCRIPTOR& descriptor = HdCaptureFilterDescriptor.PinDescriptors[pinId].PinDescriptor;
        const KSDATARANGE* range = descriptor.DataRanges[rangeIndex];
        const ULONG requestSize = (ULONG)(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + range->FormatSize);
        auto* request = static_cast<UCHAR*>(app_.Allocate(requestSize));
        auto* pin = reinterpret_cast<KSP_PIN*>(request);
        pin->Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
        pin->PinId = pinId;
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

    std::unique_ptr<Board550xHdmi> board_;
    std::unique_ptr<sim::PlatformPciFunction> function_;
    Application app_{81};
    std::unique_ptr<KsFilter> filter_;
};

// The filter runs its tick worker only for the polled receiver kind; the
// video pin captures the source's 1080i60 picture as 1920 x 1080 YUY2
// frames at 30 frames a second with rising picture numbers, after the
// receiver's output went on.
TEST_P(HdmiCapture550xTest, VideoPinCapturesTheSourcesPicture) {
    CHdCaptureFilter* context = Context();
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(GetParam().polled, context->WorkerRunning());
    EXPECT_EQ((USHORT)GetParam().model, context->ReceiverSubType());

    std::vector<UCHAR> format;
    ASSERT_EQ(STATUS_SUCCESS, Intersect(0, kHdRange60, &format));
    ASSERT_EQ(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER), format.size());
    const auto* video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data());
    EXPECT_EQ(333667, video->VideoInfoHeader.AvgTimePerFrame) << "the 60 Hz family of 1080i60";
    ASSERT_EQ(kHdFrameBytes, video->VideoInfoHeader.bmiHeader.biSizeImage);

    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(0, format.data(), (ULONG)format.size(), &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, kHdFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    LONGLONG last = -1;
    bool picture = false;
    for (int i = 0; i < 6; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        EXPECT_EQ(kHdFrameBytes, done.Header().DataUsed);
        EXPECT_EQ(333667, done.Header().Duration);
        const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(&done.Header() + 1);
        EXPECT_GT(info->PictureNumber, last);
        last = info->PictureNumber;
        // Not every word the black pre-fill or zero: the port wrote the picture.
        const auto* words = reinterpret_cast<const ULONG*>(done.data);
        picture = picture || std::any_of(words, words + kHdFrameBytes / 4,
                                         [](ULONG w) { return w != 0x800A800A && w != 0; });
    }
    EXPECT_TRUE(picture);
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The audio pin takes the receiver's sample rate and one video frame of
// samples per buffer. These receivers pass their sound on only while their
// output is on: the audio pin holds it on by itself, alone, and while the
// video pin runs and is paused out of RUN (which lets the video pin's hold go).
TEST_P(HdmiCapture550xTest, AudioPinCapturesAtTheReceiversRateWhateverTheVideoPinDoes) {
    std::vector<UCHAR> format;
    ASSERT_EQ(STATUS_SUCCESS, Intersect(1, 0, &format));
    ASSERT_EQ(AUDIO_PIN_FORMAT_BYTES, format.size());
    const auto* wave = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format.data());
    EXPECT_EQ(board_->Source().AudioRate(), wave->WaveFormatEx.nSamplesPerSec);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(1, format.data(), (ULONG)format.size(), &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    const ULONG bytes = (wave->WaveFormatEx.nSamplesPerSec / 30 * 4 + 63) & ~63u;
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, bytes));
    const auto take = [&](int buffers) {
        for (int i = 0; i < buffers; ++i) {
            KsPin::Completed done;
            ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
            EXPECT_EQ(bytes, done.Header().DataUsed);
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, bytes));
        }
    };
    take(6); // the audio pin alone

    std::vector<UCHAR> videoFormat;
    ASSERT_EQ(STATUS_SUCCESS, Intersect(0, kHdRange60, &videoFormat));
    std::unique_ptr<KsPin> video;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(0, videoFormat.data(), (ULONG)videoFormat.size(), &video));
    ASSERT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_RUN));
    take(3);
    ASSERT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_PAUSE));
    take(6); // the video pin's Pause out of RUN leaves the output on for the sound
    EXPECT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_STOP));
    take(3);
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_EQ(0, ReadAcquire(&card_->paths.Get(0)->hdmiOutputHolders)) << "both pins let the output go";
}

INSTANTIATE_TEST_SUITE_P(Profiles, HdmiCapture550xTest,
                         ::testing::Values(Profile{"m2", Board550xHdmi::Receiver::Model2, false},
                                           Profile{"rqh7611", Board550xHdmi::Receiver::Rqh7611, true}),
                         [](const ::testing::TestParamInfo<Profile>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ocq
