// The port stream on the test card's audio port: format checks, the start
// minimum, a queue that runs dry, and the states ClearFormat accepts. The
// ring is retired by the card's real interrupt thread and completions come
// through its DPC.
#include "driver/streaming/tests/StreamingCard.h"

#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/streaming/PinClock.h"
#include "platform/device/Clock.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ocq::streaming_test {
namespace {

constexpr ULONG kAudioPort = 6;

// Takes every completed frame off the stream, as a pin's DPC would.
class CollectingCompletion : public CFrameCompletion {
public:
    RESULT OnFramesCompleted() override {
        PortFrameRecord record;
        if (!stream || stream->DequeueFrame(&record) != RES_OK) return RES_OK;
        std::lock_guard<std::mutex> guard(mutex);
        done.push_back(record);
        return RES_OK;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return done.size();
    }
    CPortStream* stream = nullptr;
    std::mutex mutex;
    std::vector<PortFrameRecord> done;
};

class PortStreamTest : public StreamingCardTest {
protected:
    void SetUp() override {
        StreamingCardTest::SetUp();
        ASSERT_EQ(RES_OK, OpenPortStream(&Card().bridge, kAudioPort, &stream_));
        completion_.stream = stream_;
        scratchTable_ = Card().device.os->AllocDmaBuffer();
        format_ = {};
        const ULONG block[PORT_FORMAT_WORDS] = {16, 2, 1024, 4, 0, 0, 0, PORT_TYPE_AUDIO, 0};
        std::memcpy(format_.block, block, sizeof(block));
        format_.scratchTable = scratchTable_;
        format_.clock = &clock_;
        format_.interruptLock = Card().device.sync;
        format_.completion = &completion_;
        format_.frameCount = 20;
    }
    void TearDown() override {
        if (stream_) {
            stream_->Drain();
            PortFrameRecord record;
            while (stream_->DequeueFrame(&record) == RES_OK) delete record.pageTable;
            for (PortFrameRecord& r : completion_.done) delete r.pageTable;
            stream_->ClearFormat();
            ClosePortStream(&Card().bridge, stream_);
        }
        delete scratchTable_;
        StreamingCardTest::TearDown();
    }
    PortFrameRecord Frame(ULONG number) {
        PortFrameRecord record{};
        record.pageTable = Card().device.os->AllocDmaBuffer();
        record.tableLength = 8;
        record.mapNumber = number;
        record.state = FRAME_PENDING;
        return record;
    }

    CPortStream* stream_ = nullptr;
    CollectingCompletion completion_;
    CPinClock clock_{nullptr}; // no reference clock: time stamps 0
    CDmaBuffer* scratchTable_ = nullptr;
    PortStreamFormat format_{};
};

TEST_F(PortStreamTest, FormatsAreCheckedAndTheStreamClearsOnlyWhenDrained) {
    PortStreamFormat wrongType = format_;
    wrongType.block[PORT_WORD_TYPE] = PORT_TYPE_VIDEO;
    EXPECT_EQ(RES_INVALID_ARG, stream_->SetFormat(&wrongType));
    PortStreamFormat noClock = format_;
    noClock.clock = nullptr;
    EXPECT_EQ(RES_INVALID_ARG, stream_->SetFormat(&noClock));
    ASSERT_EQ(RES_OK, stream_->SetFormat(&format_));
    EXPECT_EQ(PORT_STREAM_FORMAT_SET, stream_->State());
    EXPECT_EQ(RES_STATE_NOT_ALLOWED, stream_->SetFormat(&format_));

    PortFrameRecord record;
    EXPECT_EQ(RES_NOT_FOUND, stream_->DequeueFrame(&record));
    const int resets = Card().Port(kAudioPort).resets.load();
    EXPECT_EQ(RES_STATE_NOT_ALLOWED, stream_->ClearFormat());
    EXPECT_EQ(resets + 1, Card().Port(kAudioPort).resets.load()) << "the port is reset first";

    // A frame left in the lists keeps the stream from clearing; each one
    // taken tells how many are left behind it, oldest first.
    for (ULONG n = 0; n < 3; ++n) {
        PortFrameRecord frame = Frame(n);
        ASSERT_EQ(RES_OK, stream_->QueueFrame(&frame));
    }
    ASSERT_EQ(RES_OK, stream_->Drain());
    for (ULONG n = 0; n < 3; ++n) {
        if (n == 2) {
            EXPECT_EQ(RES_CONFLICT, stream_->ClearFormat());
        }
        ULONG remaining = 99;
        ASSERT_EQ(RES_OK, stream_->DequeueFrame(&record, &remaining));
        EXPECT_EQ(n, record.mapNumber);
        EXPECT_EQ(2 - n, remaining);
        delete record.pageTable;
    }
    ULONG remaining = 99;
    EXPECT_EQ(RES_NOT_FOUND, stream_->DequeueFrame(&record, &remaining));
    EXPECT_EQ(0u, remaining);
    EXPECT_EQ(RES_OK, stream_->ClearFormat());
    EXPECT_EQ(PORT_STREAM_IDLE, stream_->State());
    EXPECT_EQ(RES_INVALID_ARG, stream_->SetFormat(&format_)) << "the port type is gone after ClearFormat";
}

TEST_F(PortStreamTest, ControlWordsGoToThePortInAnyState) {
    ASSERT_EQ(RES_OK, stream_->WriteControl(0x7060));
    ASSERT_EQ(RES_OK, stream_->SetFormat(&format_));
    ASSERT_EQ(RES_OK, stream_->WriteControl(0x7080));
    EXPECT_EQ((std::vector<ULONG>{0x7060, 0x7080}), Card().Port(kAudioPort).controls);
}

TEST_F(PortStreamTest, TheFrameThatReachesTheStartMinimumStartsThePortAndADryQueueCountsMisses) {
    FakePort& port = Card().Port(kAudioPort);
    ASSERT_EQ(RES_OK, stream_->SetFormat(&format_));
    ASSERT_EQ(RES_OK, stream_->Stop(1));
    ASSERT_EQ(RES_OK, stream_->Start(1));
    EXPECT_EQ(PORT_STREAM_WAITING, stream_->State());
    EXPECT_EQ(1u, Card().controller.HandlerCount());
    for (ULONG i = 0; i < 3; ++i) {
        PortFrameRecord frame = Frame(i);
        ASSERT_EQ(RES_OK, stream_->QueueFrame(&frame));
    }
    EXPECT_FALSE(port.Running());
    PortFrameRecord fourth = Frame(3);
    ASSERT_EQ(RES_OK, stream_->QueueFrame(&fourth));
    EXPECT_EQ(PORT_STREAM_RUNNING, stream_->State());
    EXPECT_TRUE(port.Running());
    EXPECT_EQ(4, port.scratchPrograms.load()) << "slots 4 to 7 hold the scratch frame";

    ASSERT_TRUE(platform::PlatformWaitFor([&] { return completion_.Count() == 4; }, 1000));
    platform::PlatformSleepMs(100); // the queue is dry: scratch slots complete
    PortFrameRecord late = Frame(4);
    ASSERT_EQ(RES_OK, stream_->QueueFrame(&late));
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return completion_.Count() == 5; }, 1000));
    std::lock_guard<std::mutex> guard(completion_.mutex);
    for (ULONG i = 0; i < 5; ++i) {
        EXPECT_EQ(i, completion_.done[i].mapNumber);
        EXPECT_EQ(i, completion_.done[i].sequenceNumber);
        EXPECT_EQ(FRAME_FILLED, completion_.done[i].state);
    }
    EXPECT_EQ(0u, completion_.done[3].missedCount);
    EXPECT_GT(completion_.done[4].missedCount, completion_.done[3].missedCount);
}

// A frame queued while the ring is full waits for a scratch slot; the
// interrupt puts it into the first scratch slot at least two ahead of the
// hardware, also once every scratch slot was taken and retired frames left
// their slots to the scratch frame.
TEST_F(PortStreamTest, AQueuedFrameTakesTheScratchSlotAheadOfTheHardware) {
    FakePort& port = Card().Port(kAudioPort);
    port.reportedSlot = 0; // the hardware stays in slot 0: nothing retires
    ASSERT_EQ(RES_OK, stream_->SetFormat(&format_));
    ASSERT_EQ(RES_OK, stream_->Stop(1));
    ASSERT_EQ(RES_OK, stream_->Start(1));
    for (ULONG i = 0; i < 4; ++i) {
        PortFrameRecord frame = Frame(i);
        ASSERT_EQ(RES_OK, stream_->QueueFrame(&frame));
    }
    ASSERT_EQ(PORT_STREAM_RUNNING, stream_->State());
    ASSERT_EQ(8, port.programs.load()) << "four frames, four scratch slots";
    for (ULONG i = 4; i < 8; ++i) {
        PortFrameRecord frame = Frame(i);
        ASSERT_EQ(RES_OK, stream_->QueueFrame(&frame));
        EXPECT_EQ((int)i + 4, port.programs.load()) << "the ring is full: the frame waits";
        ASSERT_TRUE(platform::PlatformWaitFor([&] { return port.programs.load() == (int)i + 5; }, 1000));
    }
    EXPECT_EQ(4, port.scratchPrograms.load()) << "slots 4 to 7 now hold frames 4 to 7";

    // Slots 0 to 6 retire: the queue is dry, so each gets the scratch frame;
    // a frame queued next takes the first of them ahead of the hardware.
    port.reportedSlot = 7;
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return completion_.Count() == 7; }, 1000));
    EXPECT_EQ(4 + 7, port.scratchPrograms.load());
    const int programs = port.programs.load();
    PortFrameRecord late = Frame(8);
    ASSERT_EQ(RES_OK, stream_->QueueFrame(&late));
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return port.programs.load() == programs + 1; }, 1000));
    EXPECT_EQ(4 + 7, port.scratchPrograms.load());
    platform::PlatformSleepMs(50); // more interrupts: the frame is not programmed twice
    EXPECT_EQ(programs + 1, port.programs.load());
}

TEST_F(PortStreamTest, QueueingNeedsAFormatAndAPendingFrame) {
    PortFrameRecord frame = Frame(0);
    EXPECT_EQ(RES_STATE_NOT_ALLOWED, stream_->QueueFrame(&frame));
    ASSERT_EQ(RES_OK, stream_->SetFormat(&format_));
    frame.state = FRAME_FILLED;
    EXPECT_EQ(RES_INVALID_ARG, stream_->QueueFrame(&frame));
    EXPECT_EQ(RES_INVALID_ARG, stream_->QueueFrame(nullptr));
    delete frame.pageTable;
}

// A buffer status that fails (the card is gone: 17) or reports a slot
// outside the ring leaves the ring as it is: the interrupt answers the
// error, nothing more completes, and a drain gives every client frame back
// exactly once.
TEST_F(PortStreamTest, AStatusFaultAtInterruptTimeTouchesNothing) {
    struct Case {
        const char* name;
        RESULT status;
        LONG slot;
        RESULT answer;
    };
    for (const Case c : {Case{"card gone", RES_NOT_INITIALIZED, -1, RES_NOT_INITIALIZED},
                         Case{"slot outside the ring", RES_OK, 8, RES_INVALID_ARG}}) {
        SCOPED_TRACE(c.name);
        if (!stream_) {
            ASSERT_EQ(RES_OK, OpenPortStream(&Card().bridge, kAudioPort, &stream_));
        }
        completion_.stream = stream_;
        FakePort& port = Card().Port(kAudioPort);
        ASSERT_EQ(RES_OK, stream_->SetFormat(&format_));
        ASSERT_EQ(RES_OK, stream_->Stop(1));
        ASSERT_EQ(RES_OK, stream_->Start(1));
        constexpr ULONG kFrames = 6;
        for (ULONG i = 0; i < kFrames; ++i) {
            PortFrameRecord frame = Frame(i);
            ASSERT_EQ(RES_OK, stream_->QueueFrame(&frame));
        }
        ASSERT_TRUE(platform::PlatformWaitFor([&] { return completion_.Count() >= 1; }, 1000));

        port.statusResult = c.status;
        port.reportedSlot = c.slot;
        struct Call {
            CPortStream* stream;
            RESULT result;
        } call{stream_, RES_OK};
        ASSERT_EQ(RES_OK, Card().device.sync->Synchronize(
                              [](PVOID context) -> BOOLEAN {
                                  auto* call = static_cast<Call*>(context);
                                  call->result = call->stream->OnBufferInterrupt();
                                  return TRUE;
                              },
                              &call));
        EXPECT_EQ(c.answer, call.result);
        const size_t completed = completion_.Count();
        const int statusReads = port.statusReads.load();
        platform::PlatformSleepMs(50); // interrupts keep coming
        EXPECT_GT(port.statusReads.load(), statusReads);
        EXPECT_EQ(completed, completion_.Count()) << "nothing retired after the fault";

        port.statusResult = RES_OK;
        port.reportedSlot = -1;
        ASSERT_EQ(RES_OK, stream_->Stop(1));
        ASSERT_EQ(RES_OK, stream_->Drain());
        std::vector<ULONG> returned;
        PortFrameRecord record;
        while (stream_->DequeueFrame(&record) == RES_OK) {
            returned.push_back(record.mapNumber);
            delete record.pageTable;
        }
        {
            std::lock_guard<std::mutex> guard(completion_.mutex);
            for (PortFrameRecord& r : completion_.done) {
                returned.push_back(r.mapNumber);
                delete r.pageTable;
            }
            completion_.done.clear();
        }
        std::sort(returned.begin(), returned.end());
        std::vector<ULONG> all(kFrames);
        for (ULONG i = 0; i < kFrames; ++i) all[i] = i;
        EXPECT_EQ(all, returned) << "every client frame back once";
        ASSERT_EQ(RES_OK, stream_->ClearFormat());
        ASSERT_EQ(RES_OK, ClosePortStream(&Card().bridge, stream_));
        stream_ = nullptr;
    }
}

// A stream deleted while still registered (a pin that never drained) leaves
// the controller: no handler points at freed memory.
TEST_F(PortStreamTest, AStreamDeletedWhileRegisteredLeavesTheController) {
    ASSERT_EQ(RES_OK, stream_->SetFormat(&format_));
    ASSERT_EQ(RES_OK, stream_->Stop(1));
    ASSERT_EQ(RES_OK, stream_->Start(1));
    ASSERT_EQ(PORT_STREAM_WAITING, stream_->State());
    ASSERT_EQ(1u, Card().controller.HandlerCount());
    ASSERT_EQ(RES_OK, ClosePortStream(&Card().bridge, stream_));
    stream_ = nullptr;
    EXPECT_EQ(0u, Card().controller.HandlerCount());
}

} // namespace
} // namespace ocq::streaming_test
