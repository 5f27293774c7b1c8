// Capture on a modelled 550x card end to end: the test card's path uses the
// real CBridge550xDevice on the 550x board profile's bridge model, set up
// with the settings of the board's EEPROM record, the card's ISR and DPC call
// the bridge's CInterruptController550x, and the capture pins open their
// ports through the bridge's OpenPort: transport-stream port 6 (the model's
// TS input writes packets), VBI port 2 (raw lines of the model's VBI path)
// and video port 0 (the colour-bar picture of the model's video path, frame
// by frame or as two woven fields), alone and with VBI beside it while the
// video path stops by itself and the port's worker restarts it.
#include "driver/streaming/tests/ModelledBridgeCard.h"

#include "driver/bridge/550x/Bridge550xDevice.h"
#include "driver/bridge/550x/VideoPort550x.h"
#include "driver/streaming/PortPin.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"
#include "sim/board/Board550x.h"
#include "sim/bridge/550x/VbiEngine550x.h"
#include "sim/bridge/550x/VideoEngine550x.h"
#include "sim/source/ColourBarPattern.h"
#include "sim/source/TsPacketSource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::KsPin;

constexpr ULONG kVideoPin = 0, kVbiPin = 1;
constexpr ULONG kTsPort = 6;
constexpr ULONG kPacketSize = 188;
// As many whole packets as fit the test pin's frame.
constexpr ULONG kPackets = kFrameSize / kPacketSize;
constexpr ULONG kBytes = kPackets * kPacketSize;
constexpr ULONG kFrames = 30;
constexpr ULONG kBar0 = 0xFE000000;
constexpr ULONG kVbiPort = 2;
constexpr ULONG kVbiFirstLine = 9;
constexpr ULONG kVbiPitch = 1440;
// As many whole lines as fit the test pin's frame.
constexpr ULONG kVbiLines = kFrameSize / kVbiPitch;
constexpr ULONG kVbiFormat[PORT_FORMAT_WORDS] = {8, kVbiPitch, kVbiLines, kVbiPitch, kVbiFirstLine,
                                                 0, 0,         PORT_TYPE_VBI, 0};
// 22 x 302 pixels of YUY2: a frame of exactly the test pin's frame size.
constexpr ULONG kWidth = 22, kStride = 2 * kWidth, kHeight = kFrameSize / kStride;
static_assert(kStride * kHeight == kFrameSize);
// Subformats: whole frames, one per hardware buffer (kind 3), and both
// fields woven into one frame (kind 7, two hardware buffers a frame).
constexpr ULONG kFrameKind = 3, kWovenKind = 7;
constexpr LONGLONG kFieldPeriod100ns = sim::VideoEngine550x::kFieldPeriodNs / 100;
constexpr uint64_t kSuperviseNs = CVideoPort550x::SUPERVISE_MS * 1'000'000ull;

constexpr std::array<ULONG, PORT_FORMAT_WORDS> VideoFormat(ULONG subformat) {
    return {16, kWidth, kHeight, kStride, 0, 0, subformat, PORT_TYPE_VIDEO, 0};
}

// Whether a VBI frame holds the raw lines of the window, which starts one
// line after the format's first line.
::testing::AssertionResult IsVbiFrame(const uint8_t* data) {
    for (ULONG n = 0; n < kVbiLines; ++n)
        for (ULONG b = 0; b < kVbiPitch; ++b)
            if (data[n * kVbiPitch + b] != sim::VbiEngine550x::Sample(kVbiFirstLine + 1 + n, b))
                return ::testing::AssertionFailure() << "line " << n << " byte " << b;
    return ::testing::AssertionSuccess();
}

class Bridge550xCaptureTest : public ModelledBridgeCardTest {
protected:
    void BeforeStart() override {
        board_ = std::make_unique<sim::Board550x>();
        // The bridge alone: its video input gets the engine's own colour
        // bars rather than the decoder chip's output.
        board_->Bridge().Video(0).SetSignal(nullptr);
        config_ = std::make_unique<bridge_test::ModelConfigBus>(board_->Bridge().Function());
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5500;
        id.RevisionId = 1;
        id.Bar0Low = kBar0;
        ASSERT_NO_FATAL_FAILURE(AttachBridge(board_->Bridge().Function(), id, config_.get(), board_->Layout(),
                                             sim::Board550x::kTypeBridgeSettings,
                                             sim::Board550x::kBridgeSettingsSize));
        const ULONG format[PORT_FORMAT_WORDS] = {8, kPacketSize, kPackets, kPacketSize, 0, 0, 3, PORT_TYPE_TS, 0};
        Card().SetPin(kVideoPin, kTsPort, format);
        Card().SetPin(kVbiPin, kVbiPort, kVbiFormat);
    }
    void AfterRemove() override {
        ModelledBridgeCardTest::AfterRemove();
        config_.reset();
        board_.reset();
    }
    void SetVideoPin(ULONG subformat, ULONG headerSize = 0) {
        const std::array<ULONG, PORT_FORMAT_WORDS> format = VideoFormat(subformat);
        ULONG words[PORT_FORMAT_WORDS];
        std::copy(format.begin(), format.end(), words);
        Card().SetPin(kVideoPin, 0, words, headerSize);
    }
    sim::VideoEngine550x& Video() { return board_->Bridge().Video(0); }
    sim::VbiEngine550x& Vbi() { return board_->Bridge().Vbi(0); }

    std::unique_ptr<sim::Board550x> board_;
    std::unique_ptr<bridge_test::ModelConfigBus> config_;
};

TEST_F(Bridge550xCaptureTest, ThirtyFramesOfTransportStreamArriveInOrder) {
    std::unique_ptr<KsPin> pin;
    ASSERT_NO_FATAL_FAILURE(RunPin(0, &pin));

    uint32_t expected = 0;
    CollectFrames(*pin, 0, kFrames, [&](ULONG i, const KsPin::Completed& done) {
        // The test pin reports the frame's mapped extent; the packets fill
        // its whole-packet part.
        ASSERT_GE(done.Header().DataUsed, kBytes);
        // The frames follow each other without a gap: the packet numbers
        // run on from the first frame's first packet.
        // (The PAT and PMT packets between them are skipped.)
        if (i == 0) expected = sim::TsPacketSource::FirstNumber(done.data, kBytes);
        for (ULONG n = 0; n < kPackets; ++n) {
            const uint8_t* packet = done.data + n * kPacketSize;
            ASSERT_EQ(sim::TsPacketSource::kSync, packet[0]) << "frame " << i << " packet " << n;
            if (sim::TsPacketSource::IsTablePacket(packet)) continue;
            ASSERT_EQ(expected, sim::TsPacketSource::NumberOf(packet)) << "frame " << i << " packet " << n;
            ASSERT_EQ(expected & 0xF, sim::TsPacketSource::ContinuityOf(packet)) << "frame " << i << " packet " << n;
            ++expected;
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(Card().isrCalls.load(), 0);
    EXPECT_TRUE(board_->Bridge().TsInput(0).Running());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(board_->Bridge().TsInput(0).Running());
}

TEST_F(Bridge550xCaptureTest, VbiFramesCarryTheRawLinesOfTheVbiWindow) {
    std::unique_ptr<KsPin> pin;
    ASSERT_NO_FATAL_FAILURE(RunPin(kVbiPin, &pin));
    // The port starts once the stream holds enough frames, which the
    // framework's processing may queue a moment after the buffers came.
    EXPECT_TRUE(platform::PlatformWaitFor([&] { return Vbi().Running(); }, 100));

    CollectFrames(*pin, kVbiPin, 12, [&](ULONG i, const KsPin::Completed& done) {
        ASSERT_GE(done.Header().DataUsed, kVbiLines * kVbiPitch);
        ASSERT_TRUE(IsVbiFrame(done.data)) << "frame " << i;
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(0u, Vbi().Dma().Faults());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(Vbi().Running());
}

TEST_F(Bridge550xCaptureTest, VideoFramesCarryTheColourBarsWithConsecutiveCounters) {
    SetVideoPin(kFrameKind);
    std::unique_ptr<KsPin> pin;
    ASSERT_NO_FATAL_FAILURE(RunPin(kVideoPin, &pin));
    EXPECT_TRUE(platform::PlatformWaitFor([&] { return Video().Running(); }, 100));

    CollectFrames(*pin, kVideoPin, kFrames, ColourBarFrames(kHeight, kStride));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(0u, Video().Dma().Faults());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(Video().Running());
}

// Both paths of input 0 run; the video path stops by itself. The port's
// worker finds it stopped within its period and starts it again with the VBI
// path's bits kept: VBI frames arrive throughout, one per field, none lost.
TEST_F(Bridge550xCaptureTest, TheWorkerRestartsAStoppedVideoPathWhileVbiKeepsDelivering) {
    SetVideoPin(kFrameKind);
    std::unique_ptr<KsPin> vbi, video;
    ASSERT_NO_FATAL_FAILURE(RunPin(kVbiPin, &vbi));
    ASSERT_NO_FATAL_FAILURE(RunPin(kVideoPin, &video));

    ULONG vbiFrames = 0, videoFrames = 0, vbiFramesWhileStopped = 0;
    LONGLONG firstVbiTime = 0;
    // Takes what both pins completed and requeues, until `done` holds or
    // 2 s have passed.
    auto pump = [&](const std::function<bool()>& done) {
        const uint64_t deadline = platform::ClockNowNs() + 2'000'000'000ull;
        while (!done()) {
            KsPin::Completed frame;
            while (TakeFrame(*vbi, kVbiPin, &frame)) {
                ASSERT_TRUE(IsVbiFrame(frame.data)) << "VBI frame " << vbiFrames;
                const LONGLONG time = frame.Header().PresentationTime.Time;
                if (vbiFrames == 0) firstVbiTime = time;
                // One frame per field: a lost field would put every later
                // frame a whole period late.
                const LONGLONG due = firstVbiTime + (LONGLONG)vbiFrames * kFieldPeriod100ns;
                ASSERT_LT(std::llabs(time - due), kFieldPeriod100ns / 2) << "VBI frame " << vbiFrames;
                ++vbiFrames;
                if (!Video().Running()) ++vbiFramesWhileStopped;
            }
            while (TakeFrame(*video, kVideoPin, &frame)) {
                const uint32_t counter = sim::ColourBarPattern::CounterOf(frame.data);
                ASSERT_TRUE(IsColourBarLine(frame.data + (kHeight - 1) * kStride, kStride, counter, kHeight - 1))
                    << "video frame " << videoFrames;
                ++videoFrames;
            }
            ASSERT_LT(platform::ClockNowNs(), deadline) << "VBI " << vbiFrames << ", video " << videoFrames;
            platform::PlatformSleepMs(1);
        }
    };
    ASSERT_NO_FATAL_FAILURE(pump([&] { return videoFrames >= 6; }));
    EXPECT_EQ(1u, Video().Starts());

    // The first restart comes at the worker's next pass, wherever its
    // period stood; stopped again at once, the path waits a whole period.
    uint64_t restartNs = 0;
    for (uint64_t round = 1; round <= 2; ++round) {
        Video().StopByItself();
        const uint64_t stoppedAt = platform::ClockNowNs();
        vbiFramesWhileStopped = 0;
        ASSERT_NO_FATAL_FAILURE(pump([&] { return Video().Running(); }));
        restartNs = platform::ClockNowNs() - stoppedAt;
        EXPECT_EQ(round + 1, Video().Starts());
        EXPECT_LE(restartNs, kSuperviseNs + 2'000'000) << "round " << round << ": within the worker's period";
        EXPECT_EQ(0x0C000000u, board_->Bridge().VideoInput(0).Value(0x000) & 0x0C000000u) << "VBI run bits kept";
    }
    EXPECT_GE(restartNs, kSuperviseNs - 2'000'000) << "the worker's period";
    EXPECT_GE(vbiFramesWhileStopped, kSuperviseNs / sim::VbiEngine550x::kFieldPeriodNs - 1)
        << "VBI frames kept coming while video was stopped";
    const ULONG videoBefore = videoFrames;
    ASSERT_NO_FATAL_FAILURE(pump([&] { return videoFrames >= videoBefore + 6; }));
    EXPECT_EQ(0u, Vbi().Dma().Faults());
    EXPECT_EQ(0u, Video().Dma().Faults());
    ASSERT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_STOP));
    ASSERT_EQ(STATUS_SUCCESS, vbi->SetState(KSSTATE_STOP));
    EXPECT_FALSE(Video().Running());
    EXPECT_FALSE(Vbi().Running());
}

// The video stream waits for its start minimum while the VBI path of the
// same input runs; then the VBI pin stops just as the frame that reaches the
// minimum is queued, which starts the video port from inside the interrupt
// lock. The VBI port's stop is held between its read and its write of the
// shared control word until the video start has had its chance (20 ms): the
// ports' lock keeps the start out until the VBI write is done, so neither
// path loses its run bits: the video path starts once and keeps running (a
// stale write would stop it until the worker's next pass), and VBI stays
// stopped.
TEST_F(Bridge550xCaptureTest, AVideoStartFromTheWaitingStateAndAVbiStopKeepEachOthersRunBits) {
    SetVideoPin(kFrameKind);
    std::atomic<std::thread::id> holdReader{};
    std::atomic<bool> held{false}, queued{false}, stopped{false};
    board_->Bridge().VideoInput(0).SetControlReadHook([&] {
        std::thread::id me = std::this_thread::get_id();
        if (!holdReader.compare_exchange_strong(me, std::thread::id{})) return; // one read of one thread
        held = true;
        platform::PlatformWaitFor([&] { return queued.load(); }, 20);
    });
    std::unique_ptr<KsPin> vbi, video;
    ASSERT_NO_FATAL_FAILURE(RunPin(kVbiPin, &vbi));
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return Vbi().Running(); }, 100));
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(*app_, *filter_, &video, kVideoPin));
    ASSERT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_RUN));
    const ULONG startMinimum = 4;
    ASSERT_EQ(STATUS_SUCCESS, video->QueueBuffers(startMinimum - 1, kFrameSize, 0));
    ASSERT_FALSE(Video().Running()) << "waiting for the start minimum";

    // Registered before it starts, so virtual time cannot run out the wait
    // for its held read before its first step.
    platform::TestThread stopper("vbi-stop", [&] {
        holdReader = std::this_thread::get_id();
        EXPECT_EQ(STATUS_SUCCESS, vbi->SetState(KSSTATE_STOP));
        stopped = true;
    });
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return held.load(); }, 1000));
    EXPECT_EQ(STATUS_SUCCESS, video->QueueBuffers(1, kFrameSize, 0));
    queued = true;
    EXPECT_TRUE(platform::PlatformWaitFor([&] { return stopped.load(); }, 1000));
    stopper.Join();

    const uint32_t control = board_->Bridge().VideoInput(0).Value(0x000);
    EXPECT_TRUE(Video().Running()) << std::hex << "control " << control;
    EXPECT_EQ(1u, Video().Starts()) << "a video path stopped by a stale write comes back only by the worker";
    EXPECT_FALSE(Vbi().Running()) << std::hex << "control " << control;
    ULONG frames = 0;
    ASSERT_TRUE(platform::PlatformWaitFor([&] {
        KsPin::Completed done;
        while (TakeFrame(*video, kVideoPin, &done)) ++frames;
        return frames >= 4;
    }, 1000));
    ASSERT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_STOP));
    EXPECT_FALSE(Video().Running());
}

// Woven frames: the two fields of a frame fill two hardware buffers, the
// first field the even rows, the second field one stride in. A source that
// starts with a second field makes the port find a field-order mismatch in
// its first status reads and turn its phase: the frames in flight (one per
// slot) and the next 8 frames it programs are marked unusable (frame flags
// 0xFFFFFFFF), no field goes to a frame the stream has retired, and the
// frames after the marked ones are woven in order. A source in the expected
// order marks nothing.
class Bridge550xWovenCaptureTest : public Bridge550xCaptureTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Bridge550xWovenCaptureTest, AMismatchMarksTheFramesInFlightAndEightMoreThenFramesAreWovenInOrder) {
    const bool secondFieldFirst = GetParam();
    Video().SetSecondFieldFirst(secondFieldFirst);
    SetVideoPin(kWovenKind, PIN_HEADER_WITH_FRAME_INFO);
    std::unique_ptr<KsPin> pin;
    ASSERT_NO_FATAL_FAILURE(RunPin(kVideoPin, &pin));

    constexpr ULONG kWovenFrames = 24;
    std::vector<bool> unusable;
    std::vector<std::vector<uint8_t>> frames;
    CollectFrames(*pin, kVideoPin, kWovenFrames, [&](ULONG, const KsPin::Completed& done) {
        ASSERT_EQ(sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO), done.header.size());
        const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
        unusable.push_back(info->dwFrameFlags == 0xFFFFFFFF);
        frames.emplace_back(done.data, done.data + kFrameSize);
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));

    const ULONG marked = (ULONG)std::count(unusable.begin(), unusable.end(), true);
    const ULONG inFlight = CVideoPort550x::SlotsForKind(kWovenKind);
    const ULONG from = secondFieldFirst ? inFlight + CVideoPort550x::UNUSABLE_FRAMES : 0; // first usable frame
    EXPECT_EQ(from, marked);
    for (ULONG i = 0; i < from; ++i) EXPECT_TRUE(unusable[i]) << "frame " << i;
    uint32_t previous = 0;
    for (ULONG i = from; i < kWovenFrames; ++i) {
        const uint8_t* data = frames[i].data();
        const uint32_t counter = sim::ColourBarPattern::CounterOf(data);
        // A first field: captures alternate from the source's first field.
        EXPECT_EQ(secondFieldFirst ? 1u : 0u, counter & 1) << "frame " << i;
        if (i > from) {
            EXPECT_EQ(previous + 2, counter) << "frame " << i;
        }
        previous = counter;
        for (ULONG row = 0; row < kHeight; ++row)
            ASSERT_TRUE(IsColourBarLine(data + row * kStride, kStride, counter + (row & 1), row / 2))
                << "frame " << i << " row " << row;
    }
    EXPECT_EQ(0u, Video().Dma().Faults()) << "no field written to a frame given back";
}

INSTANTIATE_TEST_SUITE_P(FieldOrders, Bridge550xWovenCaptureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SecondFieldFirst" : "FirstFieldFirst";
                         });

} // namespace
} // namespace ocq::streaming_test
