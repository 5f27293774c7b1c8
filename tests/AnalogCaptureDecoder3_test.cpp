// The analog capture filter of a 550x card with the variant-3 decoder
// ("550x-v3" profile) end to end: the decoder's event 1 comes with every
// field, and the filter's pin scheduler, subscribed to it, restarts the
// video and VBI pins only when the standard the pin runs with changed.
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/AnalogCaptureRanges.h"
#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/MpegPin.h"
#include "driver/streaming/PinScheduler.h"
#include "driver/streaming/PortPin.h"
#include "driver/streaming/VbiPin.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board550x.h"
#include "sim/decoder/DecoderVideoBlock3.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/AnalogCaptureSupport.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kFrameBytes = 720 * 480 * 2;
constexpr ULONG kVbiPin = 1, kVbiBytes = 28800;
constexpr unsigned kCvbs1 = 1;

class AnalogCaptureDecoder3Test : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindows7Card(function_, &path_));
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, device_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[0].symbolicLink, &filter_));
    }
    void TearDown() override {
        filter_.reset();
        StartedCardTest::TearDown();
    }
    static sim::DecoderSignal Signal(bool sixtyFields) {
        sim::DecoderSignal signal;
        signal.present = true;
        signal.colour = true;
        signal.lockBits = 0x01;
        signal.lockValue = 7;
        signal.standard = sixtyFields ? 0 : 1;
        signal.sixtyFields = sixtyFields;
        return signal;
    }
    static CPinScheduler* SchedulerOf(KsFilter* filter) {
        auto* ks = static_cast<PKSFILTER>(KsGetObjectFromFileObject(filter->FileObject()));
        return ks && ks->Context ? static_cast<CFilterContext*>(ks->Context)->GetPinScheduler() : nullptr;
    }
    CPinScheduler* Scheduler() { return SchedulerOf(filter_.get()); }
    // A live 60-field signal at the composite input, detected by the decoder.
    void ConnectSixtyFields() {
        ASSERT_EQ(RES_OK, path_->videoAdapter->SetInput(kCvbs1));
        board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, Signal(true));
        platform::PlatformSleepMs(200);
        ULONG standard = 0;
        ASSERT_EQ(RES_OK, path_->videoAdapter->GetVideoStandard(&standard));
        ASSERT_EQ(4u, standard);
    }
    // Opens the VBI pin on the format the filter's intersection gives for range.
    void OpenVbiPin(const KS_DATARANGE_VIDEO_VBI& range, std::unique_ptr<KsPin>* pin, const CVbiPin** vbi) {
        KS_DATAFORMAT_VBIINFOHEADER format;
        ASSERT_EQ(STATUS_SUCCESS, analog_capture_test::VbiIntersection(filter_.get(), kVbiPin, range, &format));
        ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(kVbiPin, &format, sizeof(format), pin));
        auto* ksPin = static_cast<PKSPIN>(KsGetObjectFromFileObject((*pin)->FileObject()));
        ASSERT_TRUE(ksPin && ksPin->Context);
        *vbi = static_cast<CVbiPin*>(ksPin->Context);
    }
    // Takes the pin's next buffers, each requeued, and checks that their
    // picture numbers rise by one from the last one taken.
    void Take(KsPin* pin, int buffers, bool vbi) {
        const ULONG bytes = vbi ? kVbiBytes : kFrameBytes;
        const ULONG headerSize = vbi ? PIN_HEADER_WITH_VBI_FRAME_INFO : PIN_HEADER_WITH_FRAME_INFO;
        for (int i = 0; i < buffers; ++i) {
            KsPin::Completed done;
            ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
            EXPECT_EQ(bytes, done.Header().DataUsed);
            const uint8_t* info = done.header.data() + sizeof(KSSTREAM_HEADER);
            const LONGLONG picture = vbi ? reinterpret_cast<const KS_VBI_FRAME_INFO*>(info)->PictureNumber
                                         : reinterpret_cast<const KS_FRAME_INFO*>(info)->PictureNumber;
            if (previous_ >= 0) {
                EXPECT_EQ(previous_ + 1, picture) << i;
            }
            previous_ = picture;
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, bytes, headerSize));
        }
    }

    sim::Board550x board_{sim::Bridge550x::DefaultIds(), 3};
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    PathRecord* path_ = nullptr;
    Application app_{71};
    std::unique_ptr<KsFilter> filter_;
    LONGLONG previous_ = -1;
};

// 60 frames of a live 60-field signal (120 field events) stream without a
// restart and with picture numbers rising by one; the signal turning into a
// 50-field one restarts the pin, after which its fields restart nothing.
TEST_F(AnalogCaptureDecoder3Test, FieldEventsRestartNothingAndAStandardChangeRestartsThePin) {
    ConnectSixtyFields();

    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = {sizeof(format), 0, kFrameBytes, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_YUY2,
                         KSDATAFORMAT_SPECIFIER_VIDEOINFO};
    format.VideoInfoHeader.rcTarget = {0, 0, 720, 480};
    format.VideoInfoHeader.AvgTimePerFrame = 333667;
    format.VideoInfoHeader.bmiHeader = {sizeof(KS_BITMAPINFOHEADER), 720, 480, 1, 16, 0x32595559, kFrameBytes,
                                        0, 0, 0, 0};
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(0, &format, sizeof(format), &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    CPinScheduler* scheduler = Scheduler();
    ASSERT_NE(nullptr, scheduler);
    ASSERT_TRUE(scheduler->IsSubscribed());
    EXPECT_EQ(1u, scheduler->RestartEventId());

    Take(pin.get(), 60, false);
    EXPECT_EQ(0u, scheduler->RestartCount());

    board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, Signal(false));
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return scheduler->RestartCount() >= 1; }, 1000));
    Take(pin.get(), 5, false);
    const ULONG restarts = scheduler->RestartCount();
    Take(pin.get(), 50, false);
    EXPECT_EQ(restarts, scheduler->RestartCount()) << "the 50-field signal's fields restart nothing";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The VBI pin likewise: 60 buffers of the 60-field signal (its field events
// keep coming) without a restart and with picture numbers rising by one, the
// window on 525 lines; the 50-field signal restarts the pin onto a 625-line
// window, after which its fields restart nothing.
TEST_F(AnalogCaptureDecoder3Test, TheVbiPinRestartsOnlyWhenTheStandardChanges) {
    ConnectSixtyFields();
    std::unique_ptr<KsPin> pin;
    const CVbiPin* vbiPin = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenVbiPin(VbiRanges[1][0], &pin, &vbiPin)); // 525 lines, 10 to 21
    const CVbiPin& vbi = *vbiPin;
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kVbiBytes, PIN_HEADER_WITH_VBI_FRAME_INFO));
    CPinScheduler* scheduler = Scheduler();
    ASSERT_NE(nullptr, scheduler);
    ASSERT_TRUE(scheduler->IsSubscribed());

    Take(pin.get(), 60, true);
    EXPECT_EQ(0u, scheduler->RestartCount());
    EXPECT_EQ(1u, vbi.Header().VideoStandard);

    board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, Signal(false));
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return scheduler->RestartCount() >= 1; }, 1000));
    previous_ = -1; // the new window's buffers
    Take(pin.get(), 5, true);
    EXPECT_EQ(16u, vbi.Header().VideoStandard) << "the restart computed the 625-line window";
    const ULONG restarts = scheduler->RestartCount();
    Take(pin.get(), 50, true);
    EXPECT_EQ(restarts, scheduler->RestartCount()) << "the 50-field signal's fields restart nothing";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// A connection asking for 625 lines on a 60-field signal blanks the first 30
// buffers while the window moves; stopped before they came and run again on
// a 50-field signal that matches it, the pin blanks nothing.
TEST_F(AnalogCaptureDecoder3Test, BlankedBuffersAreNotCarriedIntoARunOnAMatchingSignal) {
    ConnectSixtyFields();
    std::unique_ptr<KsPin> pin;
    const CVbiPin* vbiPin = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenVbiPin(VbiRanges[1][1], &pin, &vbiPin)); // 625 lines
    const CVbiPin& vbi = *vbiPin;

    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    EXPECT_EQ(VBI_BLANK_FRAMES, vbi.BlankFrames()) << "625 lines asked of a 525-line signal";
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));

    board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, Signal(false));
    platform::PlatformSleepMs(200);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    EXPECT_EQ(16u, vbi.Header().VideoStandard);
    EXPECT_EQ(0u, vbi.BlankFrames()) << "the signal matches the connection";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The pins whose format does not follow the decoder's picture (the capture
// filter's audio pin and the MPEG encoder's transport-stream pin) stream
// through 60 field events without a restart; the signal's standard changing
// restarts each once, after which the new signal's fields restart nothing.
TEST_F(AnalogCaptureDecoder3Test, AudioAndMpegPinsRestartOnlyWhenTheInputChanges) {
    constexpr ULONG kAudioPin = 2;
    ConnectSixtyFields();
    auto* wave = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(app_.Allocate(sizeof(KSDATAFORMAT_WAVEFORMATEX)));
    wave->DataFormat = {sizeof(KSDATAFORMAT_WAVEFORMATEX), 0, 4, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                        KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    wave->WaveFormatEx = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    std::unique_ptr<KsPin> audio;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(kAudioPin, wave, sizeof(*wave), &audio));

    std::unique_ptr<KsFilter> encoder;
    for (const auto& link : platform::ksclient::ListInterfaces(KSCATEGORY_ENCODER, device_->PhysicalDeviceObject())) {
        if (link.friendlyName == u"5500 BDA MPEG TS Encoder") {
            ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, link.symbolicLink, &encoder));
        }
    }
    ASSERT_NE(nullptr, encoder);
    struct StreamFormat {
        KSDATAFORMAT header;
        ULONG words[6];
    };
    auto* ts = static_cast<StreamFormat*>(app_.Allocate(sizeof(StreamFormat)));
    std::memcpy(ts, MpegTsRanges[0], sizeof(StreamFormat));
    std::unique_ptr<KsPin> mpeg;
    ASSERT_EQ(STATUS_SUCCESS, encoder->CreatePin(0, ts, sizeof(StreamFormat), &mpeg));

    struct Stream {
        KsPin* pin;
        ULONG bytes;
        CPinScheduler* scheduler;
    };
    const Stream streams[] = {{audio.get(), ANALOG_AUDIO_BUFFER_BYTES, Scheduler()},
                              {mpeg.get(), MPEG_TS_FRAME_SIZE, SchedulerOf(encoder.get())}};
    for (const Stream& stream : streams) {
        ASSERT_NE(nullptr, stream.scheduler);
        ASSERT_EQ(STATUS_SUCCESS, stream.pin->SetState(KSSTATE_RUN));
        ASSERT_EQ(STATUS_SUCCESS, stream.pin->QueueBuffers(8, stream.bytes));
    }
    const auto take = [&](const Stream& stream, int buffers) {
        for (int i = 0; i < buffers; ++i) {
            KsPin::Completed done;
            ASSERT_TRUE(stream.pin->WaitCompleted(2000, &done)) << i;
            EXPECT_EQ(stream.bytes, done.Header().DataUsed) << i;
            ASSERT_EQ(STATUS_SUCCESS, stream.pin->QueueBuffers(1, stream.bytes));
        }
    };
    for (const Stream& stream : streams) {
        take(stream, 30);
        EXPECT_EQ(0u, stream.scheduler->RestartCount()) << "field events alone restart nothing";
    }
    board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, Signal(false));
    for (const Stream& stream : streams)
        ASSERT_TRUE(platform::PlatformWaitFor([&] { return stream.scheduler->RestartCount() >= 1; }, 1000));
    platform::PlatformSleepMs(100);
    for (const Stream& stream : streams) {
        const ULONG restarts = stream.scheduler->RestartCount();
        take(stream, 20);
        EXPECT_EQ(restarts, stream.scheduler->RestartCount()) << "the 50-field signal's fields restart nothing";
        EXPECT_EQ(STATUS_SUCCESS, stream.pin->SetState(KSSTATE_STOP));
    }
}

} // namespace
} // namespace ocq
