// The HD capture filter on the streaming test card: a recording HDMI
// receiver table and event source in path 0's record, a board image whose
// HDMI receiver record names the receiver's kind, the video pin on the
// card's fake video port (port 0) and the audio pin on its fake audio port
// (port 6).
#include "driver/streaming/HdCaptureFilter.h"

#include "driver/frame/buses/PciIdentity.h"
#include "driver/components/hdmi/HdmiEventSourceOps.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/streaming/HdmiAudioPin.h"
#include "driver/streaming/VideoCapturePin.h"
#include "driver/streaming/tests/StreamingCard.h"
#include "platform/device/Clock.h"
#include "platform/testing/CallerContext.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/board/BoardImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kAudioPort = 6;
constexpr ULONG kWidth = 720, kHeight = 480, kFrameBytes = kWidth * kHeight * 2;
constexpr ULONG ALL_ONES = 0xFFFFFFFF;

// A receiver table that answers from its fields and records what it is told.
struct RecordingReceiver {
    HdmiReceiverOps ops{};
    std::mutex mutex;
    ULONG format = HDMI_FORMAT_480I60;
    RESULT formatResult = RES_OK;
    ULONG rateCode = HDMI_AUDIO_RATE_48000;
    RESULT rateResult = RES_OK;
    UCHAR picture[2] = {0x40, 0x30};
    RESULT pictureResult = RES_OK;
    HdmiPictureControlRange range = {HDMI_RANGE_VALID, 0, 0, 0, 1, 0};
    RESULT optionResult = RES_OK;
    std::vector<std::pair<ULONG, ULONG>> outputStates;     // (state, mask)
    std::vector<std::pair<UCHAR, UCHAR>> pictureSets;      // (control, value)
    std::vector<ULONG> optionInstances;

    static RecordingReceiver& Of(HdmiReceiverOps* t) { return *static_cast<RecordingReceiver*>(t->State); }

    RecordingReceiver() {
        ops.State = this;
        ops.InstanceIndex = 5;
        ops.SetOutputState = [](HdmiReceiverOps* t, ULONG state, ULONG mask) -> RESULT {
            std::lock_guard<std::mutex> guard(Of(t).mutex);
            Of(t).outputStates.emplace_back(state, mask);
            return RES_OK;
        };
        ops.GetVideoFormat = [](HdmiReceiverOps* t, ULONG* format) -> RESULT {
            if (Of(t).formatResult != RES_OK) return Of(t).formatResult;
            *format = Of(t).format;
            return RES_OK;
        };
        ops.GetAudioSampleRate = [](HdmiReceiverOps* t, ULONG*, ULONG* rate) -> RESULT {
            if (Of(t).rateResult != RES_OK) return Of(t).rateResult;
            *rate = Of(t).rateCode;
            return RES_OK;
        };
        ops.SetPictureControl = [](HdmiReceiverOps* t, UCHAR control, UCHAR value) -> RESULT {
            Of(t).pictureSets.emplace_back(control, value);
            return RES_OK;
        };
        ops.GetPictureControl = [](HdmiReceiverOps* t, UCHAR control, UCHAR* value) -> RESULT {
            if (Of(t).pictureResult != RES_OK) return Of(t).pictureResult;
            *value = Of(t).picture[control];
            return RES_OK;
        };
        ops.GetPictureControlRange = [](HdmiReceiverOps* t, UCHAR, HdmiPictureControlRange* range) -> RESULT {
            *range = Of(t).range;
            return RES_OK;
        };
    }
    // Fills the option slots (no receiver model does).
    void OfferOption() {
        ops.GetOption = [](ULONG instance, UCHAR* value, HdmiReceiverOps* t) -> RESULT {
            Of(t).optionInstances.push_back(instance);
            *value = 7;
            return Of(t).optionResult;
        };
    }
    std::vector<std::pair<ULONG, ULONG>> OutputStates() {
        std::lock_guard<std::mutex> guard(mutex);
        return outputStates;
    }
};

// An event source that records the virtual time of each Fire.
struct RecordingEventSource {
    HdmiEventSourceOps ops{};
    std::mutex mutex;
    std::vector<std::pair<ULONG, uint64_t>> fired; // (event id, ns)

    RecordingEventSource() {
        ops.State = this;
        ops.Fire = [](HdmiEventSourceOps* t, ULONG eventId) -> RESULT {
            auto& self = *static_cast<RecordingEventSource*>(t->State);
            std::lock_guard<std::mutex> guard(self.mutex);
            self.fired.emplace_back(eventId, platform::ClockNowNs());
            return RES_OK;
        };
    }
    std::vector<std::pair<ULONG, uint64_t>> Fired() {
        std::lock_guard<std::mutex> guard(mutex);
        return fired;
    }
};

class HdCaptureTest : public StreamingCardTest {
protected:
    void BeforeStart() override { Card().plainFilters = {&HdCaptureFilterDescriptor}; }
    void SetUp() override {
        StreamingCardTest::SetUp();
        PathRecord* path = Card().Path();
        path->hdmi.receiver = &receiver_.ops;
        path->hdmiReceiverRef = &receiver_.ops;
        path->hdmi.eventSource = &events_.ops;
        path->videoInputKind = kVideoPort;
        path->audioInputKind = kAudioPort;
        platform::RegistryReset();
        platform::RegistryBindDevice(pnpDevice_->PhysicalDeviceObject(), frame_test::kDeviceKey,
                                     frame_test::kDriverKey);
        registry_ = new CRegistry(pnpDevice_->PhysicalDeviceObject());
    }
    void TearDown() override {
        pins_.clear();
        filter_.reset();
        Card().device.boardConfig = nullptr;
        if (PathRecord* path = Card().Path()) {
            path->hdmi.receiver = nullptr;
            path->hdmiReceiverRef = nullptr;
            path->hdmi.eventSource = nullptr;
        }
        delete boardConfig_;
        delete eeprom_;
        delete registry_;
        platform::RegistryUnbindDevice(pnpDevice_->PhysicalDeviceObject());
        StreamingCardTest::TearDown();
    }

    // The board image: path 0's HDMI receiver of the kind (none without one).
    void Board(int kind) {
        sim::BoardImageBuilder layout;
        layout.Add(0, 0, 0, 0x10000, 0, 0, {0x00});
        if (kind >= 0)
            layout.Add(2, 0, 0, COMPONENT_HDMI_RECEIVER, (uint16_t)kind, 0, {0x98})
                .WithBlock(COMPONENT_HDMI_RECEIVER, {0x03});
        // The chip's whole memory: the image, then erased bytes.
        std::vector<uint8_t> bytes = layout.Image();
        bytes.resize(8192, 0xFF);
        eeprom_ = new ocq::test::MemoryBus(bytes);
        PciIdentity identity = {};
        identity.VendorId = 0x1C97;
        identity.DeviceId = 0x5500;
        boardConfig_ = new CBoardConfig(eeprom_, registry_, Card().device.os, &identity);
        ASSERT_EQ(RES_OK, boardConfig_->Status);
        Card().device.boardConfig = boardConfig_;
    }

    NTSTATUS Open(Application& app, std::unique_ptr<KsFilter>* filter) {
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, pnpDevice_->PhysicalDeviceObject());
        EXPECT_EQ(1u, links.size());
        return links.empty() ? STATUS_UNSUCCESSFUL : KsFilter::Open(app, links[0].symbolicLink, filter);
    }
    KsFilter& Open(int kind = 0) {
        Board(kind);
        EXPECT_EQ(STATUS_SUCCESS, Open(app_, &filter_));
        return *filter_;
    }

    NTSTATUS CreateVideoPin(std::unique_ptr<KsPin>* pin, LONGLONG frameTime = 333667) {
        auto* format = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(app_.Allocate(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)));
        *format = {};
        format->DataFormat = {sizeof(*format), 0, kFrameBytes, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_YUY2,
                              KSDATAFORMAT_SPECIFIER_VIDEOINFO};
        format->VideoInfoHeader.rcTarget = {0, 0, (LONG)kWidth, (LONG)kHeight};
        format->VideoInfoHeader.AvgTimePerFrame = frameTime;
        format->VideoInfoHeader.bmiHeader = {sizeof(KS_BITMAPINFOHEADER), (LONG)kWidth, (LONG)kHeight, 1, 16,
                                             0x32595559, kFrameBytes, 0, 0, 0, 0};
        return filter_->CreatePin(0, format, sizeof(*format), pin);
    }
    NTSTATUS CreateAudioPin(ULONG rate, std::unique_ptr<KsPin>* pin) {
        auto* format = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(app_.Allocate(sizeof(KSDATAFORMAT_WAVEFORMATEX)));
        format->DataFormat = {sizeof(KSDATAFORMAT_WAVEFORMATEX), 0, 4, 0, KSDATAFORMAT_TYPE_AUDIO,
                              KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
        format->WaveFormatEx = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
        return filter_->CreatePin(1, format, sizeof(*format), pin);
    }

    template <typename Record>
    NTSTATUS Call(const GUID& set, ULONG id, ULONG flags, Record* record, Application* app = nullptr,
                  KsFilter* filter = nullptr, ULONG dataSize = sizeof(Record), ULONG* returned = nullptr) {
        Application& a = app ? *app : app_;
        auto* request = static_cast<Record*>(a.Allocate(sizeof(Record)));
        auto* data = static_cast<Record*>(a.Allocate(sizeof(Record)));
        *request = *record;
        request->Property = {set, id, flags};
        *data = *request;
        const NTSTATUS status = (filter ? filter : filter_.get())->Property(request, sizeof(Record), data, dataSize,
                                                                            returned);
        *record = *data;
        return status;
    }

    // A video intersection of the descriptor's range with the frame time.
    NTSTATUS Intersect(ULONG rangeIndex, LONGLONG frameTime, KS_DATAFORMAT_VIDEOINFOHEADER* out) {
        struct Request {
            KSP_PIN pin;
            KSMULTIPLE_ITEM items;
            KS_DATARANGE_VIDEO range;
        };
        auto* request = static_cast<Request*>(app_.Allocate(sizeof(Request)));
        request->pin.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
        request->pin.PinId = 0;
        request->items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KS_DATARANGE_VIDEO), 1};
        request->range = *reinterpret_cast<const KS_DATARANGE_VIDEO*>(
            HdCaptureFilterDescriptor.PinDescriptors[0].PinDescriptor.DataRanges[rangeIndex]);
        request->range.VideoInfoHeader.AvgTimePerFrame = frameTime;
        auto* data = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(app_.Allocate(sizeof(*out)));
        const NTSTATUS status = filter_->Property(request, sizeof(Request), data, sizeof(*out));
        *out = *data;
        return status;
    }
    // The audio intersection of the descriptor's PCM range.
    NTSTATUS IntersectAudio(KSDATAFORMAT_WAVEFORMATEX* out) {
        struct Request {
            KSP_PIN pin;
            KSMULTIPLE_ITEM items;
            KSDATARANGE_AUDIO range;
        };
        auto* request = static_cast<Request*>(app_.Allocate(sizeof(Request)));
        request->pin.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
        request->pin.PinId = 1;
        request->items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO), 1};
        request->range = *reinterpret_cast<const KSDATARANGE_AUDIO*>(
            HdCaptureFilterDescriptor.PinDescriptors[1].PinDescriptor.DataRanges[0]);
        auto* data = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(app_.Allocate(sizeof(*out)));
        const NTSTATUS status = filter_->Property(request, sizeof(Request), data, sizeof(*out));
        *out = *data;
        return status;
    }

    template <typename T>
    static T* ObjectOf(KsPin& pin) {
        auto* ks = static_cast<PKSPIN>(KsGetObjectFromFileObject(pin.FileObject()));
        return ks ? static_cast<T*>(ks->Context) : nullptr;
    }

    RecordingReceiver receiver_;
    RecordingEventSource events_;
    Application app_{71};
    std::unique_ptr<KsFilter> filter_;
    std::vector<std::unique_ptr<KsPin>> pins_;
    CRegistry* registry_ = nullptr;
    CBusInterface* eeprom_ = nullptr;
    CBoardConfig* boardConfig_ = nullptr;
};

// The intersection offers the caller's frame time at the receiver's frame
// family; field rates and 24 frames stay as asked; another rate matches
// nothing.
TEST_F(HdCaptureTest, VideoIntersectionTakesTheReceiversFrameFamily) {
    Open();
    struct Case {
        ULONG format;
        ULONG range; // index of the descriptor's range
        LONGLONG asked, given;
        ULONG perSecond;
    };
    const Case cases[] = {
        {HDMI_FORMAT_1080P24, 7, 416667, 416667, 24}, // 1920 x 1080
        {HDMI_FORMAT_NONE, 1, 333667, 400000, 25},    // 720 x 480 on no signal: the 50 Hz family
        {HDMI_FORMAT_480I60, 3, 400000, 333667, 30},  // 720 x 576 on a 60 Hz source
        {HDMI_FORMAT_1080I60, 0, 166833, 166833, 60}, // fields stay fields
        {HDMI_FORMAT_576P50, 2, 200000, 200000, 50},
    };
    for (const Case& c : cases) {
        receiver_.format = c.format;
        KS_DATAFORMAT_VIDEOINFOHEADER out{};
        ASSERT_EQ(STATUS_SUCCESS, Intersect(c.range, c.asked, &out)) << c.format;
        const KS_VIDEOINFOHEADER& header = out.VideoInfoHeader;
        EXPECT_EQ(c.given, header.AvgTimePerFrame) << c.format;
        EXPECT_EQ(header.bmiHeader.biSizeImage * c.perSecond, header.dwBitRate) << c.format;
        EXPECT_EQ(header.bmiHeader.biSizeImage, out.DataFormat.SampleSize);
    }
    KS_DATAFORMAT_VIDEOINFOHEADER out{};
    EXPECT_EQ(STATUS_NO_MATCH, Intersect(1, 250000, &out));
}

// Acquire takes the port format of the receiver's format index: frame time
// and subformat from its table, the receiver's kind in the last word.
TEST_F(HdCaptureTest, PortFormatFollowsTheReceiversFormatIndex) {
    Open(3);
    struct Case {
        ULONG format;
        LONGLONG frameTime;
        ULONG subformat;
    };
    const Case cases[] = {{HDMI_FORMAT_1080P24, 434783, 547}, {HDMI_FORMAT_1080I50, 400000, 103},
                          {HDMI_FORMAT_480I60, 333667, 135}};
    for (const Case& c : cases) {
        receiver_.format = c.format;
        std::unique_ptr<KsPin> pin;
        ASSERT_EQ(STATUS_SUCCESS, CreateVideoPin(&pin));
        ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE)) << c.format;
        const ULONG* block = Card().Port(kVideoPort).block;
        EXPECT_EQ(16u, block[PORT_WORD_BITS]);
        EXPECT_EQ(kWidth, block[PORT_WORD_WIDTH]);
        EXPECT_EQ(kHeight, block[PORT_WORD_HEIGHT]);
        EXPECT_EQ(kWidth * 2, block[PORT_WORD_STRIDE]);
        EXPECT_EQ(c.subformat, block[PORT_WORD_SUBFORMAT]) << c.format;
        EXPECT_EQ(3u, block[PORT_WORD_TIMING]);
        EXPECT_EQ(c.subformat, Card().Path()->pictureSubformat);
        EXPECT_EQ(c.frameTime, ObjectOf<CVideoCapturePin>(*pin)->FrameTime()) << c.format;
        EXPECT_EQ(30u, ObjectOf<CVideoCapturePin>(*pin)->BlackFrames());
        EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    }
    // A receiver that cannot tell its format fails Acquire.
    receiver_.formatResult = RES_NOT_INITIALIZED;
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreateVideoPin(&pin));
    EXPECT_NE(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
}

// The receiver's output goes on at Acquire from STOP and off at the pause
// out of RUN, which gives the queued frames back empty; frames the port
// marked come back black, the others whole with rising picture numbers.
// When the video pin object's Init fails, Create answers Init's own status:
// a failed allocation of the pin's lock or scratch page is
// STATUS_INSUFFICIENT_RESOURCES (after the descriptor edits of the format,
// whose failures are STATUS_UNSUCCESSFUL, and the pin object itself), and
// the next Create succeeds.
TEST_F(HdCaptureTest, AVideoPinWhoseInitFailsAnswersInitsStatus) {
    Open();
    std::vector<NTSTATUS> statuses;
    for (uint64_t n = 1; n < 64; ++n) {
        std::unique_ptr<KsPin> pin;
        platform::PoolFailNthAllocation(n, DRIVER_ALLOC_TAG);
        const NTSTATUS status = CreateVideoPin(&pin);
        platform::PoolResetFailureInjection();
        statuses.push_back(status);
        if (status == STATUS_SUCCESS) break;
    }
    ASSERT_EQ(STATUS_SUCCESS, statuses.back());
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), STATUS_INSUFFICIENT_RESOURCES), 3)
        << ::testing::PrintToString(statuses);
}

TEST_F(HdCaptureTest, RunningSwitchesTheReceiverOutputAndMarkedFramesComeBackBlack) {
    Open();
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreateVideoPin(&pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{HDMI_OUTPUT_ON, ALL_ONES}}), receiver_.OutputStates());
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    LONGLONG lastPicture = -1;
    for (int i = 0; i < 4; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << i;
        EXPECT_EQ(kFrameBytes, done.Header().DataUsed);
        EXPECT_EQ(333667, done.Header().Duration);
        const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(&done.Header() + 1);
        EXPECT_GT(info->PictureNumber, lastPicture);
        lastPicture = info->PictureNumber;
        ULONG word = 0;
        std::memcpy(&word, done.data + 8, 4);
        EXPECT_NE(ANALOG_VIDEO_BLACK, word) << "the port's picture, not the pre-fill";
    }

    Card().Port(kVideoPort).markUnusable = true;
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(2, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    for (int i = 0; i < 2; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << i;
        ASSERT_EQ(kFrameBytes, done.Header().DataUsed);
        std::vector<ULONG> words(kFrameBytes / 4);
        std::memcpy(words.data(), done.data, kFrameBytes);
        EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](ULONG w) { return w == ANALOG_VIDEO_BLACK; }));
    }

    // Paused with frames queued: the port stops, the output goes off and
    // the queued frames come back empty.
    Card().Port(kVideoPort).markUnusable = false;
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(3, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{HDMI_OUTPUT_ON, ALL_ONES}, {HDMI_OUTPUT_OFF, ALL_ONES}}),
              receiver_.OutputStates());
    for (int i = 0; i < 3; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << i;
        EXPECT_EQ(0u, done.Header().DataUsed);
    }
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_EQ(2u, receiver_.OutputStates().size()) << "stopping from PAUSE leaves the output alone";
}

// Audio: the receiver's rate for the intersection (48 kHz when it cannot
// tell), a buffer of one video frame of samples rounded to 64 bytes, a rate
// the pin has no buffer for refused, and no format change outside STOP.
TEST_F(HdCaptureTest, AudioFormatFollowsTheReceiversRateAndFrameRate) {
    Open();
    KSDATAFORMAT_WAVEFORMATEX out{};
    receiver_.rateCode = HDMI_AUDIO_RATE_44100;
    ASSERT_EQ(STATUS_SUCCESS, IntersectAudio(&out));
    EXPECT_EQ(44100u, out.WaveFormatEx.nSamplesPerSec);
    EXPECT_EQ(44100u * 4, out.WaveFormatEx.nAvgBytesPerSec);
    receiver_.rateResult = RES_NULL_ARG;
    ASSERT_EQ(STATUS_SUCCESS, IntersectAudio(&out));
    EXPECT_EQ(48000u, out.WaveFormatEx.nSamplesPerSec);

    std::unique_ptr<KsPin> pin;
    EXPECT_EQ(STATUS_NO_MATCH, CreateAudioPin(22050, &pin));
    receiver_.format = HDMI_FORMAT_480I60;
    ASSERT_EQ(STATUS_SUCCESS, CreateAudioPin(44100, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    EXPECT_EQ(5888u / 4, Card().Port(kAudioPort).block[2]) << "44100 / 30 x 4 = 5880, rounded up to 5888";
    auto* format = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(app_.Allocate(sizeof(KSDATAFORMAT_WAVEFORMATEX)));
    format->DataFormat = {sizeof(KSDATAFORMAT_WAVEFORMATEX), 0, 4, 0, KSDATAFORMAT_TYPE_AUDIO,
                          KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    format->WaveFormatEx = {WAVE_FORMAT_PCM, 2, 32000, 128000, 4, 16, 0};
    auto* request = static_cast<KSPROPERTY*>(app_.Allocate(sizeof(KSPROPERTY)));
    *request = {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, pin->Property(request, sizeof(KSPROPERTY), format, sizeof(*format)));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));

    // 32 kHz on a 60 Hz source counts 25 frames: 1280 samples.
    EXPECT_EQ(5120u, HdmiAudioBufferBytes(32000, HDMI_FORMAT_480I60));
    EXPECT_EQ(7680u, HdmiAudioBufferBytes(48000, HDMI_FORMAT_1080I50));
    EXPECT_EQ(6400u, HdmiAudioBufferBytes(48000, HDMI_FORMAT_NONE));
}

// Buffers retired closer than 10 ms after the previous stamp move forward
// by one buffer duration, those more than 50 ms after it back by one; the
// gap is kept.
TEST_F(HdCaptureTest, AudioStampsAreEvenedOutAndTheGapIsKept) {
    Open();
    receiver_.format = HDMI_FORMAT_480I60;
    const LONGLONG duration = 5888LL * 10000000 / (2 * 44100 * 2);
    struct Case {
        uint64_t periodNs;
        LONGLONG shift;
    };
    for (const Case& c : {Case{5'000'000, duration}, Case{60'000'000, -duration}}) {
        Card().Port(kAudioPort).SetPeriodNs(c.periodNs);
        std::unique_ptr<KsPin> pin;
        ASSERT_EQ(STATUS_SUCCESS, CreateAudioPin(44100, &pin));
        ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
        ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, 5888));
        std::vector<LONGLONG> times;
        for (int i = 0; i < 4; ++i) {
            KsPin::Completed done;
            ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << i;
            EXPECT_EQ(5888u, done.Header().DataUsed);
            EXPECT_EQ(0u, done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY & (i ? ~0u : 0u));
            times.push_back(done.Header().PresentationTime.Time);
        }
        const LONGLONG period = (LONGLONG)c.periodNs / 100;
        EXPECT_EQ(period + c.shift, times[1] - times[0]);
        // The kept gap: the last raw stamp against the moved one before it.
        EXPECT_EQ(period - c.shift, ObjectOf<CHdmiAudioPin>(*pin)->LastGap());
        EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    }
}

// A polled receiver (kind 0) gets the tick every 50 ms while the filter is
// open and none after Close; kind 2 gets none.
TEST_F(HdCaptureTest, PolledReceiversTickEvery50msUntilClose) {
    Open(0);
    platform::PlatformSleepMs(510);
    auto fired = events_.Fired();
    ASSERT_GE(fired.size(), 9u);
    ASSERT_LE(fired.size(), 11u);
    for (size_t i = 0; i < fired.size(); ++i) {
        EXPECT_EQ(HDMI_EVENT_TICK, fired[i].first);
        if (i) {
            EXPECT_EQ(50'000'000u, fired[i].second - fired[i - 1].second);
        }
    }
    filter_.reset();
    const size_t atClose = events_.Fired().size();
    platform::PlatformSleepMs(200);
    EXPECT_EQ(atClose, events_.Fired().size());
}

TEST_F(HdCaptureTest, UnpolledReceiversGetNoTick) {
    Open(2);
    platform::PlatformSleepMs(200);
    EXPECT_TRUE(events_.Fired().empty());
}

// A path without an HDMI receiver record refuses the filter (the pool check
// of the fixture sees that nothing stays behind).
TEST_F(HdCaptureTest, APathWithoutAReceiverRecordRefusesTheFilter) {
    Board(-1);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Open(app_, &filter_));
    EXPECT_TRUE(events_.Fired().empty());
}

// STANDARD reports the bit of the receiver's format; formats without a bit
// of their own, and none, report the "other" bit.
TEST_F(HdCaptureTest, StandardGetReportsTheFormatsBit) {
    Open();
    const std::pair<ULONG, ULONG> cases[] = {
        {HDMI_FORMAT_1080I60, 0x80000000}, {4, 0x00100000}, {10, 0x00100000},
        {HDMI_FORMAT_NONE, 0x00100000},    {HDMI_FORMAT_480P60, 0x02000000}, {HDMI_FORMAT_1080P24, 0x00200000},
    };
    for (const auto& [format, bit] : cases) {
        receiver_.format = format;
        KSPROPERTY_VIDEODECODER_S standard{};
        ASSERT_EQ(STATUS_SUCCESS, Call(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                                       KSPROPERTY_TYPE_GET, &standard));
        EXPECT_EQ(bit, standard.Value) << format;
    }
}

// Picture controls: the set passes the low byte, and needs the path's
// settings owner; basic support describes the receiver's range; a get the
// receiver refuses fails. The option needs the receiver's option slot; the
// probe answers.
TEST_F(HdCaptureTest, PictureControlsOptionAndProbe) {
    Open();
    KSPROPERTY_VIDEOPROCAMP_S control{};
    control.Value = 0x1FF;
    ASSERT_EQ(STATUS_SUCCESS, Call(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST,
                                   KSPROPERTY_TYPE_SET, &control));
    EXPECT_EQ((std::vector<std::pair<UCHAR, UCHAR>>{{HDMI_PICTURE_CONTRAST, 0xFF}}), receiver_.pictureSets);

    // Another application holds the path: its settings are not ours to set.
    Application other(72);
    Card().device.pathManager->SetOwner(platform::CallerProcessObject(other.Id()), RESOURCE_VIDEO, 0, 0);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Call(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                        KSPROPERTY_TYPE_SET, &control));
    EXPECT_EQ(1u, receiver_.pictureSets.size());
    Card().device.pathManager->SetOwner(platform::CallerProcessObject(other.Id()), RESOURCE_VIDEO, 1, 0);

    control = {};
    ASSERT_EQ(STATUS_SUCCESS, Call(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                   KSPROPERTY_TYPE_GET, &control));
    EXPECT_EQ(0x40, control.Value);
    EXPECT_EQ(ULONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), control.Capabilities);
    receiver_.pictureResult = RES_NOT_INITIALIZED;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Call(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                        KSPROPERTY_TYPE_GET, &control));

    // A receiver without picture controls: the range 0..0, step 1.
    struct Stepped {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER members;
        KSPROPERTY_STEPPING_LONG stepping;
    };
    auto* request = static_cast<KSPROPERTY*>(app_.Allocate(sizeof(KSPROPERTY)));
    *request = {PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_BASICSUPPORT};
    auto* stepped = static_cast<Stepped*>(app_.Allocate(sizeof(Stepped)));
    ASSERT_EQ(STATUS_SUCCESS, filter_->Property(request, sizeof(KSPROPERTY), stepped, sizeof(Stepped)));
    EXPECT_EQ(1u, stepped->stepping.SteppingDelta);
    EXPECT_EQ(0, stepped->stepping.Bounds.SignedMinimum);
    EXPECT_EQ(0, stepped->stepping.Bounds.SignedMaximum);
    receiver_.range.Valid = 2;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, filter_->Property(request, sizeof(KSPROPERTY), stepped, sizeof(Stepped)));

    // The option: without the receiver's slot refused; with it, the
    // receiver's answer decides.
    auto option = [&](UCHAR* value) {
        auto* ask = static_cast<KSPROPERTY*>(app_.Allocate(sizeof(KSPROPERTY)));
        *ask = {PROPSETID_HDMI_RECEIVER_OPTION, 0, KSPROPERTY_TYPE_GET};
        auto* data = static_cast<UCHAR*>(app_.Allocate(1));
        *data = 0x55;
        const NTSTATUS status = filter_->Property(ask, sizeof(KSPROPERTY), data, 1);
        *value = *data;
        return status;
    };
    UCHAR value = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, option(&value));
    receiver_.OfferOption();
    ASSERT_EQ(STATUS_SUCCESS, option(&value));
    EXPECT_EQ(7, value);
    EXPECT_EQ(std::vector<ULONG>{5}, receiver_.optionInstances) << "the table's instance index";
    receiver_.optionResult = RES_NOT_SUPPORTED;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, option(&value));

    for (ULONG flags : {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET}) {
        auto* probe = static_cast<KSPROPERTY*>(app_.Allocate(sizeof(KSPROPERTY)));
        *probe = {PROPSETID_HD_CAPTURE_PROBE, 0, flags};
        auto* data = static_cast<UCHAR*>(app_.Allocate(1));
        EXPECT_EQ(STATUS_SUCCESS, filter_->Property(probe, sizeof(KSPROPERTY), data, 1));
    }
}

} // namespace
} // namespace ocq::streaming_test
