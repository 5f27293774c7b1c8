// The analog capture filter of a 550x card end to end: the driver loaded
// through the Plug and Play manager on the "550x" board profile (variant-1
// decoders on path 0), the capture filter found by its name and opened as an
// application does: its decoder properties on the modelled decoder chip.
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/card/DeviceObject.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/AnalogCaptureRanges.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/PinScheduler.h"
#include "driver/streaming/PortPin.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/CallerContext.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "platform/testing/TestThread.h"
#include "sim/board/Board550x.h"
#include "sim/decoder/DecoderInterruptBlock1.h"
#include "sim/source/ColourBarPattern.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/AnalogCaptureSupport.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;
using namespace analog_capture_test;

constexpr ULONG kFrameBytes = 720 * 480 * 2;

// The YUY2 format of width x height at 30 frames a second, as an lvalue.
const KS_DATAFORMAT_VIDEOINFOHEADER& Yuy2FormatOf(LONG width, LONG height) {
    static thread_local KS_DATAFORMAT_VIDEOINFOHEADER format;
    format = Yuy2Format(width, height, 333667);
    return format;
}

class AnalogCapture550xTest : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindows7Card(function_, &path_));
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, device_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        EXPECT_EQ(u"5500 BDA Analog Capture", links[0].friendlyName);
        link_ = links[0].symbolicLink;
    }
    void TearDown() override {
        filters_.clear();
        StartedCardTest::TearDown();
    }

    KsFilter* Open(Application& app) {
        std::unique_ptr<KsFilter> filter;
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app, link_, &filter));
        filters_.push_back(std::move(filter));
        return filters_.back().get();
    }

    template <typename Record>
    NTSTATUS Call(KsFilter* filter, Application& app, const GUID& set, ULONG id, ULONG flags, Record* record,
                  ULONG dataSize = sizeof(Record), ULONG* returned = nullptr) {
        auto* request = static_cast<Record*>(app.Allocate(sizeof(Record)));
        auto* data = static_cast<Record*>(app.Allocate(sizeof(Record)));
        *request = *record;
        request->Property.Set = set;
        request->Property.Id = id;
        request->Property.Flags = flags;
        *data = *request;
        const NTSTATUS status = filter->Property(request, sizeof(Record), data, dataSize, returned);
        *record = *data;
        return status;
    }

    // A 720 x 480 YUY2 video pin of the filter, running with eight buffers
    // queued (null on a failure).
    std::unique_ptr<KsPin> RunYuy2Pin(KsFilter* filter) { return RunVideoPin(filter, Yuy2Format(720, 480, 333667)); }
    // The pin scheduler of an open capture filter.
    static CPinScheduler* Scheduler(KsFilter* filter) {
        auto* ks = static_cast<PKSFILTER>(KsGetObjectFromFileObject(filter->FileObject()));
        return ks && ks->Context ? static_cast<CFilterContext*>(ks->Context)->GetPinScheduler() : nullptr;
    }

    sim::Board550x board_;
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    PathRecord* path_ = nullptr;
    std::u16string link_;
    // The applications outlive their filters, which TearDown closes.
    Application& App(platform::ProcessId id) {
        apps_.push_back(std::make_unique<Application>(id));
        return *apps_.back();
    }
    std::vector<std::unique_ptr<Application>> apps_;
    std::vector<std::unique_ptr<KsFilter>> filters_;
};

TEST_F(AnalogCapture550xTest, TheFilterOpensAndAnswersItsDecoderCaps) {
    Application& app = App(41);
    KsFilter* filter = Open(app);
    KSPROPERTY_VIDEODECODER_CAPS_S caps{};
    ASSERT_EQ(STATUS_SUCCESS,
              Call(filter, app, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS, KSPROPERTY_TYPE_GET, &caps));
    EXPECT_EQ(0xFFFF7u, caps.StandardsSupported);
    EXPECT_EQ(150u, caps.SettlingTime);
}

// Brightness through VIDEOPROCAMP: the decoder's value, its range by basic
// support (the description alone for a 40-byte buffer, with the stepping
// for 72), a set by the path's owner, and a set from another application
// while an owner holds the path, which leaves the decoder alone.
TEST_F(AnalogCapture550xTest, BrightnessReadsSetsAndDescribesItsRangeForTheOwnerOnly) {
    Application& owner = App(42);
    Application& other = App(43);
    KsFilter* filter = Open(owner);
    KSPROPERTY_VIDEOPROCAMP_S value{};
    value.Value = 200;
    ASSERT_EQ(STATUS_SUCCESS, Call(filter, owner, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                   KSPROPERTY_TYPE_SET, &value));
    KSPROPERTY_VIDEOPROCAMP_S read{};
    ASSERT_EQ(STATUS_SUCCESS, Call(filter, owner, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                   KSPROPERTY_TYPE_GET, &read));
    EXPECT_EQ(200, read.Value);
    EXPECT_EQ(ULONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), read.Capabilities);

    struct Support {
        KSPROPERTY Property;
        UCHAR bytes[80];
    };
    for (ULONG size : {40u, 72u}) {
        SCOPED_TRACE(size);
        Support support{};
        ULONG returned = 0;
        ASSERT_EQ(STATUS_SUCCESS, Call(filter, owner, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                       KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_BASICSUPPORT, &support,
                                       size, &returned));
        EXPECT_EQ(size, returned);
        auto* description = reinterpret_cast<KSPROPERTY_DESCRIPTION*>(&support);
        EXPECT_EQ(0x10200u, description->AccessFlags);
        EXPECT_EQ(72u, description->DescriptionSize);
        if (size == 72) {
            auto* stepping = reinterpret_cast<KSPROPERTY_STEPPING_LONG*>(reinterpret_cast<UCHAR*>(&support) + 56);
            EXPECT_EQ(1u, stepping->SteppingDelta);
            EXPECT_EQ(0, stepping->Bounds.SignedMinimum);
            EXPECT_EQ(255, stepping->Bounds.SignedMaximum);
        }
    }

    // The owner's video pin holds the path: another application's set fails.
    card_->pathManager->SetOwner(platform::CallerProcessObject(owner.Id()), RESOURCE_VIDEO, 0, 0);
    KsFilter* second = Open(other);
    value.Value = 10;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Call(second, other, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                        KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET, &value));
    read = {};
    ASSERT_EQ(STATUS_SUCCESS, Call(second, other, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                   KSPROPERTY_TYPE_GET, &read));
    EXPECT_EQ(200, read.Value) << "the decoder is untouched";
    card_->pathManager->SetOwner(platform::CallerProcessObject(owner.Id()), RESOURCE_VIDEO, 1, 0);
}

// 720 x 480 YUY2 frames from the decoder's picture through video port 0:
// full frames, picture numbers rising by one.
TEST_F(AnalogCapture550xTest, FramesOf720x480Yuy2ArriveWithRisingPictureNumbers) {
    GiveNtscPicture(board_.Decoder());
    Application& app = App(45);
    KsFilter* filter = Open(app);
    std::unique_ptr<KsPin> pin = RunYuy2Pin(filter);
    ASSERT_NE(nullptr, pin);
    CPinScheduler* scheduler = Scheduler(filter);
    ASSERT_NE(nullptr, scheduler);
    LONGLONG previous = -1, drops = 0;
    for (int i = 0; i < 10; ++i) {
        // The pin scheduler restarts the running pin half-way (as a setting
        // that changes the pin's format asks it to).
        if (i == 5) {
            ASSERT_EQ(STATUS_SUCCESS, scheduler->RequestRestart());
        }
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        EXPECT_EQ(kFrameBytes, done.Header().DataUsed);
        const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
        if (previous >= 0) {
            EXPECT_EQ(previous + 1, info->PictureNumber) << i;
        }
        EXPECT_GE(info->DropCount, drops);
        previous = info->PictureNumber;
        drops = info->DropCount;
        // Colour bars past each line's counter and line number.
        for (ULONG line : {0u, 100u, 479u}) {
            const UCHAR* bytes = done.data + line * 1440;
            for (ULONG x = 8; x < 1440; x += 97) EXPECT_EQ(sim::ColourBarPattern::BarByte(x, 1440), bytes[x]) << x;
        }
        ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    }
    EXPECT_EQ(1u, scheduler->RestartCount()) << "the frames ran across one restart";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// With a live signal the decoder's fields run on and the pins are not
// restarted; a change of the field rate (NTSC's 60 fields to PAL's 50)
// restarts them once, and the picture numbers run on across it.
TEST_F(AnalogCapture550xTest, ALiveSignalStreamsWithoutRestartsAndAFieldRateChangeRestartsOnce) {
    sim::DecoderSignal signal;
    signal.present = true;
    signal.colour = true;
    signal.lockBits = 0x01;
    signal.sixtyFields = true;
    board_.Decoder().SetSignal(signal);
    // The decoder's lock events of the new signal are handled before the
    // capture starts.
    platform::PlatformSleepMs(1000);
    ASSERT_FALSE(board_.Decoder().InterruptLine());
    Application& app = App(52);
    KsFilter* filter = Open(app);
    CPinScheduler* scheduler = Scheduler(filter);
    ASSERT_NE(nullptr, scheduler);
    std::unique_ptr<KsPin> pin = RunYuy2Pin(filter);
    ASSERT_NE(nullptr, pin);
    ASSERT_TRUE(scheduler->IsSubscribed());
    EXPECT_EQ(1u, scheduler->RestartEventId());

    LONGLONG previous = -1;
    const auto take = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            KsPin::Completed done;
            ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
            EXPECT_EQ(kFrameBytes, done.Header().DataUsed);
            const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
            if (previous >= 0) {
                EXPECT_EQ(previous + 1, info->PictureNumber) << i;
            }
            previous = info->PictureNumber;
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
        }
    };
    // Sixty frames: 120 fields of the signal.
    take(60);
    EXPECT_EQ(0u, scheduler->RestartCount());

    signal.sixtyFields = false;
    board_.Decoder().SetSignal(signal);
    take(10);
    EXPECT_EQ(1u, scheduler->RestartCount());
    take(50);
    EXPECT_EQ(1u, scheduler->RestartCount());
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    board_.Decoder().SetSignal({});
}

// A new data format on a running pin restarts the pin, which the pin
// scheduler may be restarting too: the format waits for the path's busy
// flag (held here as a scheduler restart holds it), then takes effect.
TEST_F(AnalogCapture550xTest, ANewFormatOnARunningPinWaitsForTheSchedulersRestart) {
    Application& app = App(52);
    KsFilter* filter = Open(app);
    std::unique_ptr<KsPin> pin = RunYuy2Pin(filter);
    ASSERT_NE(nullptr, pin);
    KsPin::Completed done;
    ASSERT_TRUE(pin->WaitCompleted(2000, &done));

    InterlockedExchange(&path_->busy, 1);
    std::atomic<bool> finished{false};
    NTSTATUS status = STATUS_PENDING;
    platform::TestThread application("set format", [&] {
        const KS_DATAFORMAT_VIDEOINFOHEADER format = Yuy2Format(720, 480, 333667);
        status = pin->SetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, &format, sizeof(format));
        finished.store(true);
    });
    platform::PlatformSleepMs(300);
    EXPECT_FALSE(finished.load()) << "the format did not wait for the busy flag";
    InterlockedExchange(&path_->busy, 0);
    application.Join();
    EXPECT_EQ(STATUS_SUCCESS, status);
    EXPECT_EQ(0, ReadAcquire(&path_->busy));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    EXPECT_TRUE(pin->WaitCompleted(2000, &done)) << "the pin streams in its new format";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// A card removed by surprise mid-stream completes nothing any more: every
// buffer the application had queued comes back at once with
// STATUS_DEVICE_REMOVED, so does every buffer queued later, the pin cannot
// run again, and it stops and closes as usual.
TEST_F(AnalogCapture550xTest, ASurpriseRemovalGivesEveryQueuedBufferBackAtOnce) {
    Application& app = App(52);
    KsFilter* filter = Open(app);
    std::unique_ptr<KsPin> pin = RunYuy2Pin(filter);
    ASSERT_NE(nullptr, pin);
    KsPin::Completed done;
    ASSERT_TRUE(pin->WaitCompleted(2000, &done));
    EXPECT_EQ(STATUS_SUCCESS, done.status);
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    const size_t queued = pin->Outstanding();
    ASSERT_GE(queued, 8u);

    ASSERT_EQ(STATUS_SUCCESS, pnp_.SurpriseRemoveDevice(device_));
    const uint64_t removed = platform::ClockNowNs();
    for (size_t i = 0; i < queued; ++i) {
        ASSERT_TRUE(pin->WaitCompleted(100, &done)) << "buffer " << i << " of " << queued;
        EXPECT_EQ(STATUS_DEVICE_REMOVED, done.status) << i;
    }
    EXPECT_LE(platform::ClockNowNs() - removed, 100'000'000u) << "every buffer back within 100 ms";

    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    ASSERT_TRUE(pin->WaitCompleted(100, &done));
    EXPECT_EQ(STATUS_DEVICE_REMOVED, done.status) << "a buffer queued later";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_EQ(STATUS_DEVICE_REMOVED, pin->SetState(KSSTATE_RUN));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// Frames the port marks (a source in the other field order makes the port
// give up the frames in flight and the next ones) come back black, in the
// YUY2 black of 0x800A800A, with their picture numbers; the frames after
// them carry the picture. While the decoder blanks the picture every frame
// is black.
TEST_F(AnalogCapture550xTest, MarkedFramesAndFramesTakenWhileBlankedComeBackBlack) {
    GiveNtscPicture(board_.Decoder());
    board_.Bridge().Video(0).SetSecondFieldFirst(true);
    Application& app = App(53);
    KsFilter* filter = Open(app);
    std::unique_ptr<KsPin> pin = RunYuy2Pin(filter);
    ASSERT_NE(nullptr, pin);
    const auto black = [](const UCHAR* data) {
        for (ULONG at = 0; at < kFrameBytes; at += 4)
            if (std::memcmp(data + at, "\x0A\x80\x0A\x80", 4) != 0) return false;
        return true;
    };
    const auto bars = [](const UCHAR* data) {
        for (ULONG line : {0u, 240u, 479u})
            for (ULONG x = 8; x < 1440; x += 97)
                if (data[line * 1440 + x] != sim::ColourBarPattern::BarByte(x, 1440)) return false;
        return true;
    };
    // Black frames first, then pictures.
    std::vector<bool> blackFrames;
    LONGLONG previous = -1;
    const auto take = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            KsPin::Completed done;
            ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
            const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
            if (previous >= 0) {
                EXPECT_EQ(previous + 1, info->PictureNumber);
            }
            previous = info->PictureNumber;
            EXPECT_EQ(0u, info->dwFrameFlags);
            blackFrames.push_back(black(done.data));
            if (!blackFrames.back()) {
                EXPECT_TRUE(bars(done.data)) << "frame " << blackFrames.size() - 1;
            }
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
        }
    };
    take(24);
    const auto firstPicture = std::find(blackFrames.begin(), blackFrames.end(), false);
    EXPECT_GT(firstPicture - blackFrames.begin(), 8) << "the frames in flight and eight more";
    EXPECT_EQ(blackFrames.end(), std::find(firstPicture, blackFrames.end(), true)) << "no black frame after them";

    ASSERT_EQ(RES_OK, path_->videoAdapter->SetBlank(1, DECODER_REQUESTER_TUNING));
    blackFrames.clear();
    take(10);
    // The frame being filled when the blanking came may still hold the
    // picture; from the next one on all are black.
    EXPECT_EQ(std::vector<bool>(9, true), std::vector<bool>(blackFrames.begin() + 1, blackFrames.end()));
    ASSERT_EQ(RES_OK, path_->videoAdapter->SetBlank(0, DECODER_REQUESTER_TUNING));
    blackFrames.clear();
    take(10);
    EXPECT_FALSE(blackFrames.back());
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The video pin's intersection on a 625-line standard (the preferred PAL B
// while the decoder detects none): a field-rate request becomes the frame
// rate with both fields in one frame; an unknown rate does not match; a size
// query reports the VIDEOINFOHEADER format's size.
TEST_F(AnalogCapture550xTest, AFieldRateRequestIntersectsToFullFramesOnA625LineStandard) {
    Application& app = App(46);
    KsFilter* filter = Open(app);
    struct Request {
        KSP_PIN pin;
        KSMULTIPLE_ITEM items;
        KS_DATARANGE_VIDEO range;
    };
    const auto ask = [&](LONGLONG frameTime, ULONG size, UCHAR* out, ULONG* returned) {
        auto* request = static_cast<Request*>(app.Allocate(sizeof(Request)));
        request->pin.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
        request->pin.PinId = 0;
        request->items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KS_DATARANGE_VIDEO), 1};
        request->range = VideoRangeScalable;
        KS_VIDEOINFOHEADER& header = request->range.VideoInfoHeader;
        header.AvgTimePerFrame = frameTime;
        header.bmiHeader.biWidth = 720;
        header.bmiHeader.biHeight = 576;
        return filter->Property(request, sizeof(Request), out, size, returned);
    };
    ULONG returned = 0;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, ask(200000, 0, nullptr, &returned));
    EXPECT_EQ(152u, returned);
    auto* out = static_cast<UCHAR*>(app.Allocate(152));
    ASSERT_EQ(STATUS_SUCCESS, ask(200000, 152, out, &returned));
    const auto* format = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(out);
    EXPECT_EQ(152u, format->DataFormat.FormatSize);
    EXPECT_EQ(400000, format->VideoInfoHeader.AvgTimePerFrame);
    EXPECT_EQ(720, format->VideoInfoHeader.bmiHeader.biWidth);
    EXPECT_EQ(1152, format->VideoInfoHeader.bmiHeader.biHeight);
    EXPECT_EQ(1658880u, format->VideoInfoHeader.bmiHeader.biSizeImage);
    EXPECT_EQ(1658880u, format->DataFormat.SampleSize);
    EXPECT_EQ(1658880u * 25, format->VideoInfoHeader.dwBitRate);
    EXPECT_EQ(1152, format->VideoInfoHeader.rcTarget.bottom);
    EXPECT_EQ(STATUS_NO_MATCH, ask(250000, 152, out, &returned));

    // A VIDEOINFOHEADER2 request: its size is reported before the pin's
    // ranges (VIDEOINFOHEADER ones) turn it down.
    struct Request2 {
        KSP_PIN pin;
        KSMULTIPLE_ITEM items;
        KS_DATARANGE_VIDEO2 range;
    };
    auto* request2 = static_cast<Request2*>(app.Allocate(sizeof(Request2)));
    request2->pin.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
    request2->pin.PinId = 0;
    request2->items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KS_DATARANGE_VIDEO2), 1};
    static_assert(sizeof(KS_DATARANGE_VIDEO2) == 320, "the VIDEOINFOHEADER2 range");
    std::memcpy(&request2->range, &VideoRangeScalable, sizeof(KSDATARANGE));
    request2->range.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO2);
    request2->range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO2;
    request2->range.VideoInfoHeader.AvgTimePerFrame = 400000;
    request2->range.VideoInfoHeader.bmiHeader.biWidth = 720;
    request2->range.VideoInfoHeader.bmiHeader.biHeight = 576;
    returned = 0;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, filter->Property(request2, sizeof(Request2), nullptr, 0, &returned));
    EXPECT_EQ(176u, returned);
    auto* out2 = static_cast<UCHAR*>(app.Allocate(176));
    EXPECT_EQ(STATUS_NO_MATCH, filter->Property(request2, sizeof(Request2), out2, 176, &returned));
}

// A caller's VIDEOINFOHEADER range shorter than a whole one (the list and
// the range's own size say so) is no match, whatever answer buffer comes
// with it: the pin reads a caller's range up to its last field (found by
// the exerciser, seed 20261217, in the sanitizer build: the check was on the
// pin's own range, and the caller's short range was read past its end).
TEST_F(AnalogCapture550xTest, ACallersVideoRangeCutShortIsNoMatch) {
    Application& app = App(46);
    KsFilter* filter = Open(app);
    struct Request {
        KSP_PIN pin;
        KSMULTIPLE_ITEM items;
        KSDATARANGE range;
    };
    auto* out = static_cast<UCHAR*>(app.Allocate(152));
    const ULONG whole = sizeof(KS_DATARANGE_VIDEO);
    for (ULONG cut : {ULONG(sizeof(KSDATARANGE)), ULONG(sizeof(KSDATARANGE) + 40), whole - 1}) {
        // The request ends where the range does.
        const ULONG length = sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + cut;
        auto* request = static_cast<Request*>(app.Allocate(length));
        request->pin.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
        request->pin.PinId = 0;
        request->items = {ULONG(sizeof(KSMULTIPLE_ITEM)) + cut, 1};
        std::memcpy(&request->range, &VideoRangeScalable, sizeof(KSDATARANGE));
        request->range.FormatSize = cut;
        ULONG returned = 0;
        EXPECT_EQ(STATUS_NO_MATCH, filter->Property(request, length, nullptr, 0, &returned)) << cut;
        EXPECT_EQ(STATUS_NO_MATCH, filter->Property(request, length, out, 152, &returned)) << cut;
    }
}

// The noise level reads the low byte of the decoder's value.
TEST_F(AnalogCapture550xTest, TheNoiseLevelReadsTheLowByteOfTheDecodersValue) {
    class NoiseAdapter : public CVideoDecoderAdapter {
    public:
        NoiseAdapter() : CVideoDecoderAdapter(nullptr) {}
        RESULT GetValue(ULONG id, ULONG* value) override {
            if (id != VIDEO_VALUE_NOISE_LEVEL) return RES_NOT_SUPPORTED;
            *value = 0x1FF;
            return RES_OK;
        }
    } noise;
    Application& app = App(54);
    KsFilter* filter = Open(app);
    CVideoDecoderAdapter* real = path_->videoAdapter;
    path_->videoAdapter = &noise;
    auto* request = static_cast<KSPROPERTY*>(app.Allocate(sizeof(KSPROPERTY)));
    *request = {PROPSETID_NOISE_LEVEL, 0, KSPROPERTY_TYPE_GET};
    auto* level = static_cast<UCHAR*>(app.Allocate(1));
    *level = 0x55;
    ULONG returned = 0;
    EXPECT_EQ(STATUS_SUCCESS, filter->Property(request, sizeof(KSPROPERTY), level, 1, &returned));
    EXPECT_EQ(0xFF, *level);
    EXPECT_EQ(1u, returned);
    path_->videoAdapter = real;
}

// GPIO lines and bus access change the board: another application than the
// path's owner is refused and nothing moves; reads of the lines stay open.
TEST_F(AnalogCapture550xTest, GpioAndBusAccessAreTheOwnersOnly) {
    Application& owner = App(47);
    Application& other = App(48);
    card_->pathManager->SetOwner(platform::CallerProcessObject(owner.Id()), RESOURCE_VIDEO, 0, 0);
    KsFilter* filter = Open(other);
    const uint32_t outputs = board_.Bridge().Gpio().Output();
    struct Data {
        KSPROPERTY Property;
        ULONG mask;
        ULONG reserved;
    } data{};
    data.mask = 0x3;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Call(filter, other, PROPSETID_GPIO_DATA, 0, KSPROPERTY_TYPE_SET, &data, 4));
    EXPECT_EQ(outputs, board_.Bridge().Gpio().Output());
    EXPECT_EQ(STATUS_SUCCESS, Call(filter, other, PROPSETID_GPIO_DATA, 0, KSPROPERTY_TYPE_GET, &data, 4));

    board_.Decoder().Writes().Clear();
    BusAccessRequest bus{};
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Call(filter, other, PROPSETID_BUS_ACCESS, 0, KSPROPERTY_TYPE_GET, &bus, 8));
    card_->pathManager->SetOwner(platform::CallerProcessObject(owner.Id()), RESOURCE_VIDEO, 1, 0);
}

// Bus access writes a device on the path's I2C bus at the caller's
// sub-address (most significant byte first); an overlong sub-address or
// data length is refused with nothing on the bus.
TEST_F(AnalogCapture550xTest, BusAccessWritesTheDecoderChipAtTheCallersSubAddress) {
    Application& app = App(49);
    KsFilter* filter = Open(app);
    // The caller's buffers are 32-bit addresses: application memory below 2 GB.
    void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(MAP_FAILED, low);
    platform::RegisterUserMemory(app.Id(), low, 4096);
    auto* bytes = static_cast<UCHAR*>(low);
    bytes[0] = 0x12;
    bytes[1] = 0x34;
    bytes[16] = 0x5A;
    const LONG address = (LONG)(intptr_t)low;
    const auto access = [&](ULONG subLength, ULONG dataLength) {
        auto* request = static_cast<BusAccessRequest*>(app.Allocate(sizeof(BusAccessRequest)));
        request->Property = {PROPSETID_BUS_ACCESS, 0, KSPROPERTY_TYPE_SET};
        request->DeviceAddress = sim::Board550x::kDecoderAddress;
        request->SubAddress = address;
        request->SubAddressLength = subLength;
        auto* data = static_cast<BusAccessData*>(app.Allocate(sizeof(BusAccessData)));
        data->Data = address + 16;
        data->DataLength = dataLength;
        return filter->Property(request, sizeof(BusAccessRequest), data, sizeof(BusAccessData));
    };
    board_.Decoder().Writes().Clear();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, access(5, 1));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, access(2, 65536));
    EXPECT_TRUE(board_.Decoder().Writes().Empty());
    ASSERT_EQ(STATUS_SUCCESS, access(2, 1));
    const auto writes = board_.Decoder().Writes().Entries();
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(0x1234, writes[0].reg);
    EXPECT_EQ(0x5A, writes[0].value);
    munmap(low, 4096);
}

// Decoder adapters that report fixed standard codes.
class CodeAudioAdapter : public CAudioDecoderAdapter {
public:
    CodeAudioAdapter() : CAudioDecoderAdapter(nullptr) {}
    RESULT GetStandard(ULONG* standard) override {
        *standard = code;
        return RES_OK;
    }
    ULONG code = 0;
};

// Decoder adapters whose standard codes the test sets, in place of the
// path's own for as long as the object lives.
class CodeAdapters {
public:
    explicit CodeAdapters(PathRecord* path)
        : path_(path), realVideo_(path->videoAdapter), realAudio_(path->audioAdapter) {
        path->videoAdapter = &video;
        path->audioAdapter = &audio;
    }
    ~CodeAdapters() {
        path_->videoAdapter = realVideo_;
        path_->audioAdapter = realAudio_;
    }
    CodeVideoAdapter video;
    CodeAudioAdapter audio;

private:
    PathRecord* path_;
    CVideoDecoderAdapter* realVideo_;
    CAudioDecoderAdapter* realAudio_;
};

// The first VBI range a filter offers on pin 1.
KS_VBIINFOHEADER FirstVbiRange(KsFilter* filter, Application& app) {
    auto* request = static_cast<KSP_PIN*>(app.Allocate(sizeof(KSP_PIN)));
    request->Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET};
    request->PinId = 1;
    auto* out = static_cast<UCHAR*>(app.Allocate(4096));
    ULONG returned = 0;
    EXPECT_EQ(STATUS_SUCCESS, filter->Property(request, sizeof(KSP_PIN), out, 4096, &returned));
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(out + sizeof(KSMULTIPLE_ITEM));
    return range->VBIInfoHeader;
}

// PAL I from the decoder's PAL code with the audio decoder's code 7: the
// standard the filter reports, and the 625-line VBI template written into
// that filter's VBI range only. Then the lock status by the detected code
// and, without one, by the decoder's lock.
TEST_F(AnalogCapture550xTest, TheStandardFollowsTheDecodersCodesAndRewritesOnlyThisFiltersVbiRange) {
    Application& app = App(50);
    KsFilter* first = Open(app);
    KsFilter* second = Open(app);
    ASSERT_EQ(KS_AnalogVideo_NTSC_M, FirstVbiRange(first, app).VideoStandard) << "the preferred VBI standard, 1";
    CodeVideoAdapter video;
    CodeAudioAdapter audio;
    CVideoDecoderAdapter* realVideo = path_->videoAdapter;
    CAudioDecoderAdapter* realAudio = path_->audioAdapter;
    path_->videoAdapter = &video;
    path_->audioAdapter = &audio;
    video.code = 1;
    audio.code = 7;
    KSPROPERTY_VIDEODECODER_S standard{};
    EXPECT_EQ(STATUS_SUCCESS, Call(first, app, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                                   KSPROPERTY_TYPE_GET, &standard));
    EXPECT_EQ(ULONG(KS_AnalogVideo_PAL_I), standard.Value);
    const KS_VBIINFOHEADER vbi = FirstVbiRange(first, app);
    EXPECT_EQ(ULONG(KS_AnalogVideo_PAL_B), vbi.VideoStandard);
    EXPECT_EQ(6u, vbi.StartLine);
    EXPECT_EQ(28800u, vbi.BufferSize);
    EXPECT_EQ(ULONG(KS_AnalogVideo_NTSC_M), FirstVbiRange(second, app).VideoStandard) << "the other filter's range";

    // Without a detected standard the preferred one (PAL B) gives the lines;
    // it reports a lock only while the decoder holds one.
    struct Case {
        ULONG code, lock, lines, locked;
    } cases[] = {{4, 0, 525, 1}, {1, 0, 625, 1}, {10, 0, 750, 1}, {0, 0, 625, 0}, {0, 3, 625, 1}};
    for (const Case& c : cases) {
        video.code = c.code;
        video.lock = c.lock;
        KSPROPERTY_VIDEODECODER_STATUS2_S status{};
        EXPECT_EQ(STATUS_SUCCESS, Call(first, app, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS2,
                                       KSPROPERTY_TYPE_GET, &status));
        EXPECT_EQ(c.lines, status.NumberOfLines) << c.code;
        EXPECT_EQ(c.locked, status.SignalLocked) << c.code;
        EXPECT_EQ(c.locked, status.ChromaLock) << c.code;
    }
    path_->videoAdapter = realVideo;
    path_->audioAdapter = realAudio;
}

// The VBI template and the preferred VBI standard are written when the
// standard changes, not on every look at it: the decoder's PAL with audio
// code 7 is PAL I, and further STANDARD gets (as every intersection, Acquire
// and scheduler check makes) leave the stored value alone.
TEST_F(AnalogCapture550xTest, ARefinedStandardIsWrittenOnceNotOnEveryLook) {
    Application& app = App(50);
    KsFilter* filter = Open(app);
    CodeAdapters adapters(path_);
    CodeVideoAdapter& video = adapters.video;
    CodeAudioAdapter& audio = adapters.audio;
    video.code = 1;
    audio.code = 7;
    KSPROPERTY_VIDEODECODER_S standard{};
    ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                                   KSPROPERTY_TYPE_GET, &standard));
    EXPECT_EQ(ULONG(KS_AnalogVideo_PAL_I), standard.Value);
    // The key the driver wrote the value under, and a mark in its place.
    const std::string tree = platform::RegistryDumpText();
    const size_t value = tree.find("\"Preferred VBI Standard\"=dword:00000100");
    ASSERT_NE(std::string::npos, value) << "PAL I was written";
    const size_t open = tree.rfind('[', value), close = tree.find(']', open);
    const std::string key = tree.substr(open, close - open + 1);
    frame_test::LoadRegistry(key + "\n\"Preferred VBI Standard\"=dword:00000099\n");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                                       KSPROPERTY_TYPE_GET, &standard));
        EXPECT_EQ(ULONG(KS_AnalogVideo_PAL_I), standard.Value);
    }
    EXPECT_NE(std::string::npos, platform::RegistryDumpText().find("\"Preferred VBI Standard\"=dword:00000099"))
        << "the unchanged standard was not written again";
    // A change of standard writes again.
    video.code = 4;
    audio.code = 8;
    ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                                   KSPROPERTY_TYPE_GET, &standard));
    EXPECT_EQ(ULONG(KS_AnalogVideo_NTSC_M), standard.Value);
    EXPECT_NE(std::string::npos, platform::RegistryDumpText().find("\"Preferred VBI Standard\"=dword:00000001"));
}

// Acquire on a 625-line standard programs the decoder's output window for
// 720 x 576 (two fields of 288 lines) with the variant-1 decoder's VBI lines (Windows 7: VBI from line
// 6 - 2 to 21) and switches the output on; Release switches it off.
TEST_F(AnalogCapture550xTest, AcquireOnA625LineStandardProgramsTheDecodersOutputWindow) {
    Application& app = App(51);
    KsFilter* filter = Open(app);
    RecordingVideoAdapter video;
    video.code = 1;
    CVideoDecoderAdapter* real = path_->videoAdapter;
    path_->videoAdapter = &video;
    const KS_DATAFORMAT_VIDEOINFOHEADER format = Yuy2Format(720, 576, 400000);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(0, &format, sizeof(format), &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    EXPECT_EQ(path_->videoConfig8, video.outputPort);
    EXPECT_EQ(path_->videoConfig5, video.outputMode);
    const VideoOutputFormat& r = video.record;
    // Each field of the woven frame (subformat bits 0 to 2) is 288 lines high.
    EXPECT_EQ((std::vector<ULONG>{0, 24, 720, 312, 288, 720, 0, 1, 1, 0, 4, 720, 21, 1440}),
              (std::vector<ULONG>{r.x0, r.y0, r.x1, r.y1, r.outputHeight, r.outputWidth, r.panOn, r.vbiOn, r.enable,
                                  r.vbiX0, r.vbiY0, r.vbiX1, r.vbiY1, r.vbiWidth}));
    EXPECT_EQ(71u, path_->pictureSubformat) << "625 lines, 25 frames a second";
    EXPECT_EQ(PATH_OUTPUT_VIDEO, path_->outputsInUse & PATH_OUTPUT_VIDEO);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_EQ((std::vector<std::pair<UCHAR, ULONG>>{{path_->videoConfig8, 1}, {path_->videoConfig8, 0}}), video.enabled);
    EXPECT_EQ(0u, path_->outputsInUse & PATH_OUTPUT_VIDEO);
    pin.reset();
    path_->videoAdapter = real;
}

// A new data format on the video pin, by the state the pin is in: in STOP
// it is only checked and kept; past STOP the pin takes it up at once through
// its own steps (PAUSE: acquired twice around a release; ACQUIRE: paused
// first, then as PAUSE; RUN: paused and run again around those), which
// switch the decoder's output on with every Acquire and Run and off with the
// Release, and program the new picture size. (That a running pin streams in
// its new format: ANewFormatOnARunningPinWaitsForTheSchedulersRestart.)
TEST_F(AnalogCapture550xTest, ANewVideoFormatIsTakenUpByTheStepsOfThePinsState) {
    struct Case {
        KSSTATE state;
        std::vector<ULONG> switches; // the decoder output's on (1) and off (0) switches of the set
    } cases[] = {
        {KSSTATE_STOP, {}},
        {KSSTATE_ACQUIRE, {1, 0, 1}},
        {KSSTATE_PAUSE, {1, 0, 1}},
        {KSSTATE_RUN, {1, 0, 1, 1}},
    };
    Application& app = App(51);
    KsFilter* filter = Open(app);
    RecordingVideoAdapter video;
    video.code = 4; // NTSC
    CVideoDecoderAdapter* real = path_->videoAdapter;
    path_->videoAdapter = &video;
    for (const Case& c : cases) {
        std::unique_ptr<KsPin> pin;
        ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(0, &Yuy2FormatOf(720, 480), sizeof(KS_DATAFORMAT_VIDEOINFOHEADER), &pin));
        ASSERT_EQ(STATUS_SUCCESS, pin->SetState(c.state)) << c.state;
        video.enabled.clear();
        // 640 x 480, with a target rectangle left empty (the bitmap's size
        // stands for it) and room to spare in the image size.
        constexpr ULONG kNewBytes = 640 * 480 * 2 + 4096;
        KS_DATAFORMAT_VIDEOINFOHEADER format = Yuy2FormatOf(640, 480);
        format.VideoInfoHeader.rcTarget = {};
        format.VideoInfoHeader.bmiHeader.biSizeImage = kNewBytes;
        format.DataFormat.SampleSize = kNewBytes;
        EXPECT_EQ(STATUS_SUCCESS, pin->SetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, &format,
                                                   sizeof(format)))
            << c.state;
        std::vector<ULONG> switches;
        for (const auto& e : video.enabled) switches.push_back(e.second);
        EXPECT_EQ(c.switches, switches) << c.state;
        auto* ks = static_cast<PKSPIN>(KsGetObjectFromFileObject(pin->FileObject()));
        const KSALLOCATOR_FRAMING_EX* framing = ks->Descriptor->AllocatorFraming;
        EXPECT_EQ(25u, framing->FramingItem[0].Frames) << c.state;
        EXPECT_EQ(kNewBytes, framing->FramingItem[0].PhysicalRange.MinFrameSize) << c.state;
        EXPECT_EQ(kNewBytes, framing->FramingItem[0].FramingRange.Range.MaxFrameSize) << c.state;
        if (c.state != KSSTATE_STOP) {
            EXPECT_EQ(640u, video.record.outputWidth) << "the decoder's output takes the new width";
            EXPECT_EQ(c.state, ks->DeviceState) << "the pin stays in its state";
        }
        ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    }
    path_->videoAdapter = real;
}

// Formats the video pin refuses on the 550x's scalable range (160 x 120 to
// 768 x 576): a width or height outside it, and an image size below
// stride x height. The pin keeps the format it had.
TEST_F(AnalogCapture550xTest, AVideoFormatOutsideTheRangeIsNoMatchAndTheOldFormatStays) {
    struct Case {
        LONG width, height;
        ULONG sizeImage; // 0: width x height x 2
        NTSTATUS status;
    } cases[] = {
        {768, 576, 0, STATUS_SUCCESS},  {769, 576, 0, STATUS_NO_MATCH},           {720, 577, 0, STATUS_NO_MATCH},
        {159, 120, 0, STATUS_NO_MATCH}, {160, 119, 0, STATUS_NO_MATCH},           {160, 120, 0, STATUS_SUCCESS},
        {720, 480, 0, STATUS_SUCCESS},  {720, 480, kFrameBytes - 2, STATUS_NO_MATCH},
    };
    Application& app = App(51);
    KsFilter* filter = Open(app);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(0, &Yuy2FormatOf(720, 480), sizeof(KS_DATAFORMAT_VIDEOINFOHEADER), &pin));
    KS_BITMAPINFOHEADER accepted = Yuy2FormatOf(720, 480).VideoInfoHeader.bmiHeader;
    for (const Case& c : cases) {
        KS_DATAFORMAT_VIDEOINFOHEADER format = Yuy2FormatOf(c.width, c.height);
        if (c.sizeImage) format.VideoInfoHeader.bmiHeader.biSizeImage = c.sizeImage;
        EXPECT_EQ(c.status, pin->SetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, &format,
                                             sizeof(format)))
            << c.width << " x " << c.height << " " << c.sizeImage;
        if (c.status == STATUS_SUCCESS) accepted = format.VideoInfoHeader.bmiHeader;
        auto* ks = static_cast<PKSPIN>(KsGetObjectFromFileObject(pin->FileObject()));
        const auto& kept = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(ks->ConnectionFormat)->VideoInfoHeader.bmiHeader;
        EXPECT_EQ((std::vector<LONG>{accepted.biWidth, accepted.biHeight, (LONG)accepted.biSizeImage}),
                  (std::vector<LONG>{kept.biWidth, kept.biHeight, (LONG)kept.biSizeImage}));
    }
}

// When the pin object's Init fails, Create answers Init's own status: a
// failed allocation of the pin's lock or scratch page is
// STATUS_INSUFFICIENT_RESOURCES, and a later Create succeeds.
TEST_F(AnalogCapture550xTest, AVideoPinWhoseInitFailsAnswersInitsStatus) {
    Application& app = App(51);
    KsFilter* filter = Open(app);
    std::vector<NTSTATUS> statuses;
    for (uint64_t n = 1; n < 64; ++n) {
        std::unique_ptr<KsPin> pin;
        platform::PoolFailNthAllocation(n, DRIVER_ALLOC_TAG);
        const NTSTATUS status = filter->CreatePin(0, &Yuy2FormatOf(720, 480), sizeof(KS_DATAFORMAT_VIDEOINFOHEADER), &pin);
        platform::PoolResetFailureInjection();
        statuses.push_back(status);
        if (status == STATUS_SUCCESS) break;
    }
    ASSERT_EQ(STATUS_SUCCESS, statuses.back());
    // The pin's descriptor and framing are edited first (a failure there is
    // STATUS_UNSUCCESSFUL); then the pin object, its lock and its scratch
    // page are allocated.
    const auto insufficient = std::count(statuses.begin(), statuses.end(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_GE(insufficient, 3) << ::testing::PrintToString(statuses);
}

} // namespace
} // namespace ocq
