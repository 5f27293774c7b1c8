// The analog capture filter of a 5631 card: the driver loaded through the
// Plug and Play manager on the "5631" board profile (variant-2 decoder block
// on path 0), the filter opened as an application does.
#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/card/DeviceObject.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/AnalogCaptureRanges.h"
#include "driver/streaming/AnalogVideoPin.h"
#include "driver/streaming/PortPin.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board5631.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/AnalogCaptureSupport.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;
using namespace analog_capture_test;

class AnalogPath5631Test : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindows7Card(function_, &path_));
    }
    void TearDown() override {
        filters_.clear();
        StartedCardTest::TearDown();
    }

    KsFilter* Open(const GUID& category) {
        auto links = platform::ksclient::ListInterfaces(category, device_->PhysicalDeviceObject());
        EXPECT_EQ(1u, links.size());
        if (links.size() != 1) return nullptr;
        std::unique_ptr<KsFilter> filter;
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[0].symbolicLink, &filter));
        filters_.push_back(std::move(filter));
        return filters_.back().get();
    }

    sim::Board5631 board_;
    sim::PlatformPciFunction function_{board_.Function()};
    PathRecord* path_ = nullptr;
    Application app_{61};
    std::vector<std::unique_ptr<KsFilter>> filters_;
};

// The output window of the variant-2 path for a 625-line standard: two
// 288-line fields with the variant's VBI lines (6 to 23 from Windows 6 on),
// the window's enable left off, sent to the path's decoder output, which is
// then switched on.
TEST_F(AnalogPath5631Test, A625LineStandardGetsTheVariant2OutputWindow) {
    KsFilter* filter = Open(KSCATEGORY_VIDEO);
    ASSERT_NE(nullptr, filter);
    RecordingVideoAdapter video;
    video.code = 1; // a PAL decoder
    CVideoDecoderAdapter* real = path_->videoAdapter;
    path_->videoAdapter = &video;
    struct Restore {
        PathRecord* path;
        CVideoDecoderAdapter* adapter;
        ~Restore() { path->videoAdapter = adapter; }
    } restore{path_, real};
    const KS_DATAFORMAT_VIDEOINFOHEADER format = Yuy2Format(720, 576, 400000);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(0, &format, sizeof(format), &pin));
    auto* ksPin = static_cast<PKSPIN>(KsGetObjectFromFileObject(pin->FileObject()));
    ASSERT_NE(nullptr, ksPin);
    auto* object = static_cast<CAnalogVideoPin*>(ksPin->Context);
    EXPECT_EQ(2u, object->DecoderVariant());
    AnalogPortFormat port{};
    ASSERT_EQ(STATUS_SUCCESS, object->ComputeFormat(KS_AnalogVideo_PAL_B, 1, 0, &port));
    ULONG firstLine = 0;
    ASSERT_EQ(STATUS_SUCCESS, object->ProgramDecoderOutput(KS_AnalogVideo_PAL_B, 1, 0, &firstLine));
    EXPECT_EQ(path_->videoConfig8, video.outputPort);
    EXPECT_EQ(path_->videoConfig5, video.outputMode);
    const VideoOutputFormat& r = video.record;
    EXPECT_EQ((std::vector<ULONG>{0, 24, 720, 312, 288, 720, 0, 1, 0, 0, 6, 720, 23, 1440}),
              (std::vector<ULONG>{r.x0, r.y0, r.x1, r.y1, r.outputHeight, r.outputWidth, r.panOn, r.vbiOn, r.enable,
                                  r.vbiX0, r.vbiY0, r.vbiX1, r.vbiY1, r.vbiWidth}));
    EXPECT_EQ((std::vector<std::pair<UCHAR, ULONG>>{{path_->videoConfig8, 1}}), video.enabled);
    EXPECT_EQ(0u, port.subformat & 0x100) << "no variant-3 bit";
    pin.reset();
}

} // namespace
} // namespace ocq

namespace ocq {
namespace {

// The analog capture road of the 5631 card: the crossbar routes the
// composite connector (its clock asked of the decoder chip's route table),
// and the video pin acquires through the chip's clock callback and captures
// the board's 60-field composite signal as 720 x 480 YUY2 frames, 29.97 a
// second: each frame's two woven fields come one field period apart.
TEST_F(AnalogPath5631Test, TheCompositeSignalIsCapturedAfterTheCrossbarRoutesIt) {
    // The decoder's supervision has found the board's signal.
    platform::PlatformSleepMs(1000);
    KsFilter* crossbar = Open(KSCATEGORY_CROSSBAR);
    ASSERT_NE(nullptr, crossbar);
    auto* request = static_cast<KSPROPERTY_CROSSBAR_ROUTE_S*>(app_.Allocate(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)));
    auto* data = static_cast<KSPROPERTY_CROSSBAR_ROUTE_S*>(app_.Allocate(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)));
    request->Property = {PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET};
    request->IndexInputPin = 2; // composite video of the default list
    request->IndexOutputPin = 0;
    *data = *request;
    ASSERT_EQ(STATUS_SUCCESS, crossbar->Property(request, sizeof(*request), data, sizeof(*data)));

    KsFilter* filter = Open(KSCATEGORY_VIDEO);
    ASSERT_NE(nullptr, filter);
    constexpr ULONG kBytes = 720 * 480 * 2;
    std::unique_ptr<KsPin> pin = RunVideoPin(filter, Yuy2Format(720, 480, 333667));
    ASSERT_NE(nullptr, pin);
    LONGLONG previous = -1;
    uint64_t firstNs = 0;
    for (int i = 0; i < 12; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        if (i == 0) firstNs = platform::ClockNowNs();
        EXPECT_EQ(kBytes, done.Header().DataUsed);
        const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
        if (previous >= 0) {
            EXPECT_EQ(previous + 1, info->PictureNumber) << i;
        }
        previous = info->PictureNumber;
        ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kBytes, PIN_HEADER_WITH_FRAME_INFO));
    }
    // Eleven frame periods of 33.37 ms, not the 66.73 ms of a frame whose
    // every field took a frame's time.
    const uint64_t elapsedNs = platform::ClockNowNs() - firstNs;
    EXPECT_GE(elapsedNs, 10 * 33'366'667ull);
    EXPECT_LE(elapsedNs, 12 * 33'366'667ull);
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The crossbar's audio routes on the 5631 card: the audio output's clock is
// the audio clock consumer of the bridge's audio port (kind 1, port 6), asked
// and configured with the connector's audio input before the audio decoder
// switches to it.
TEST_F(AnalogPath5631Test, TheAudioRouteConfiguresTheAudioPortsClock) {
    PVOID clock = nullptr;
    ASSERT_EQ(RES_OK, path_->bridge->GetInterface(INTERFACE_ID_CLOCK, 0, &clock));
    ASSERT_NE(nullptr, clock);
    auto* clocks = static_cast<CClockManager5631*>(clock);
    KsFilter* crossbar = Open(KSCATEGORY_CROSSBAR);
    ASSERT_NE(nullptr, crossbar);
    auto* request = static_cast<KSPROPERTY_CROSSBAR_ROUTE_S*>(app_.Allocate(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)));
    auto* data = static_cast<KSPROPERTY_CROSSBAR_ROUTE_S*>(app_.Allocate(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)));
    const auto route = [&](ULONG input, ULONG output, ULONG type) {
        request->Property = {PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, type};
        request->IndexInputPin = input;
        request->IndexOutputPin = output;
        request->CanRoute = 0;
        *data = *request;
        return crossbar->Property(request, sizeof(*request), data, sizeof(*data));
    };
    const struct {
        const char* connector;
        ULONG videoPin, audioPin, audioInput;
    } kCases[] = {
        {"composite", 2, 3, 1},
        {"tuner", 0, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.connector);
        ASSERT_EQ(STATUS_SUCCESS, route(c.videoPin, 0, KSPROPERTY_TYPE_SET));
        ASSERT_EQ(STATUS_SUCCESS, route(c.audioPin, 1, KSPROPERTY_TYPE_SET));
        ULONG selection = 0xFFFFFFFF, mask = 0;
        UCHAR active = 0;
        ASSERT_EQ(RES_OK, clocks->GetClockInfo(1, sim::Board5631::kAudioPort, &selection, &active, &mask));
        EXPECT_EQ(c.audioInput, selection) << "the audio clock follows the connector's audio input";
        ULONG input = 0xFFFFFFFF;
        ASSERT_EQ(RES_OK, path_->audioAdapter->GetInput(&input));
        EXPECT_EQ(c.audioInput, input);
        ASSERT_EQ(STATUS_SUCCESS, route(0, 1, KSPROPERTY_TYPE_GET));
        EXPECT_EQ(c.audioPin, data->IndexInputPin);
    }
}

// Raw VBI lines on the 5631 card: the video decoder block's header names
// the bridge's VBI port 4 (and the decoder's VBI output 4), so the VBI pin
// opens port 4 and not the video port; the pin delivers the port's lines
// (12 of the board's 525-line composite signal, 1600 bytes each, the model
// writing byte i of line l as (l + i) mod 256) with the VBI frame
// information, the first buffer carrying the 525-line VBI info header.
TEST_F(AnalogPath5631Test, TheVbiPinCapturesThroughTheBridgesVbiPort) {
    EXPECT_EQ(sim::Board5631::kVideoPort, path_->videoInputKind);
    EXPECT_EQ(sim::Board5631::kVbiPort, path_->videoConfig4);
    EXPECT_EQ(sim::Board5631::kVideoOutput, path_->videoConfig8);
    EXPECT_EQ(sim::Board5631::kVbiOutput, path_->videoConfig9);
    platform::PlatformSleepMs(1000); // the decoder's supervision finds the signal
    KsFilter* filter = Open(KSCATEGORY_VIDEO);
    ASSERT_NE(nullptr, filter);
    constexpr ULONG kVbiPin = 1, kBuffer = 28800, kLineBytes = 1600, kLines = 12;
    KS_DATAFORMAT_VBIINFOHEADER format;
    ASSERT_EQ(STATUS_SUCCESS, VbiIntersection(filter, kVbiPin, VbiRanges[1][0], &format));
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(kVbiPin, &format, sizeof(format), &pin));
    sim::Bridge5631& bridge = board_.Bridge();
    const uint64_t videoBefore = bridge.DmaChannel(sim::Board5631::kVideoPort).BuffersCompleted();
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, kBuffer, PIN_HEADER_WITH_VBI_FRAME_INFO));
    for (int i = 0; i < 8; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        EXPECT_EQ(kBuffer, done.Header().DataUsed);
        EXPECT_EQ(166833, done.Header().Duration);
        const auto& info = *reinterpret_cast<const KS_VBI_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
        EXPECT_EQ(i == 0, (info.dwFrameFlags & KS_VBI_FLAG_VBIINFOHEADER_CHANGE) != 0) << i;
        if (i == 0) {
            EXPECT_EQ(10u, info.VBIInfoHeader.StartLine);
            EXPECT_EQ(21u, info.VBIInfoHeader.EndLine);
            EXPECT_EQ(ULONG(KS_AnalogVideo_NTSC_M), info.VBIInfoHeader.VideoStandard);
        }
        for (ULONG line = 0; line < kLines; ++line)
            for (ULONG x = 0; x < kLineBytes; x += 97)
                ASSERT_EQ(UCHAR(line + x), done.data[line * kLineBytes + x]) << i << " line " << line << " byte " << x;
        ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kBuffer, PIN_HEADER_WITH_VBI_FRAME_INFO));
    }
    EXPECT_GE(bridge.DmaChannel(sim::Board5631::kVbiPort).BuffersCompleted(), 8u);
    EXPECT_EQ(0u, bridge.DmaChannel(5).BuffersCompleted()) << "the second VBI port is not path 0's";
    EXPECT_EQ(videoBefore, bridge.DmaChannel(sim::Board5631::kVideoPort).BuffersCompleted())
        << "the video port stays idle";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

} // namespace
} // namespace ocq
