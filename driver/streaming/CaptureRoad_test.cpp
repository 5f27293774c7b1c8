// The capture road end to end: an application drives the test card's
// capture pin through the kernel-streaming client; the pin claims its
// resource class, opens its port stream on a fake port and maps the
// application's buffers into page tables; the port's DMA engine fills them
// through the physical address space and raises the card's interrupt, and
// completions come back through the ISR (retire, refill) and the DPC
// (OnFramesCompleted). All on virtual time.
#include "driver/streaming/tests/StreamingCard.h"

#include "platform/device/Clock.h"

#include <cstring>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;
using platform::CallerProcessObject;
using platform::LockedMdlCount;

class CaptureRoadTest : public StreamingCardTest {
protected:
    // The fill number the port wrote into a completed frame, after checking
    // the frame's pattern at a spread of offsets (the first page came back
    // through the bounce page).
    static uint32_t CheckFrame(const KsPin::Completed& done) {
        // The port writes the fill number into the first four bytes and (b ^ fill) & 0xFF into
        // each offset b checked after them. With fill 3, offset 4 must hold 7, and offset 513
        // (0x201) gives 0x202, cut to 2. A mismatch does not end the test, so the number is
        // returned for a damaged frame too.
        uint32_t fill = 0;
        std::memcpy(&fill, done.data, 4);
        // A step of 509 puts about eight samples in a 4096-byte page. It shares no factor with
        // 256, so the low byte of the offset changes from one sample to the next.
        for (ULONG b = 4; b < kFrameSize; b += 509)
            EXPECT_EQ((uint8_t)((b ^ fill) & 0xFF), done.data[b]) << "byte " << b << " of fill " << fill;
        // The steps need not land on the last byte, so it is checked by itself: a transfer that
        // ended short would show here.
        EXPECT_EQ((uint8_t)(((kFrameSize - 1) ^ fill) & 0xFF), done.data[kFrameSize - 1]);
        return fill;
    }
};

// Walks the states one at a time to pin down what each step does: ACQUIRE claims the class and
// opens the port, RUN without buffers starts nothing, the queued buffers do, and STOP takes it all
// back.
TEST_F(CaptureRoadTest, EightBuffersComeBackInOrderThroughTheInterruptRoad) {
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    CPathManager* manager = Card().device.pathManager;

    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    EXPECT_EQ(1, Card().bridge.opens.load());
    // The question is put for process 2, which holds nothing: 0 means another process has the
    // class. The same call after STOP must answer 1.
    EXPECT_EQ(0u, manager->IsOwner(CallerProcessObject(2), RESOURCE_VIDEO, 0)) << "class 3 is claimed";
    EXPECT_EQ(kFrameSize / 4, Card().Port(kVideoPort).block[PORT_WORD_HEIGHT]) << "format set on the port";
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    EXPECT_FALSE(Card().Port(kVideoPort).Running()) << "waits for the start minimum of frames";

    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize, 0, 0x10));
    // Both marks start at zero and must rise with each buffer, so the first frame needs a fill
    // number of at least 1. Fills 1, 2, 4 would pass; 1, 2, 2 would mean that one fill came back
    // in two buffers.
    uint32_t lastFill = 0;
    LONGLONG lastTime = 0;
    for (unsigned i = 0; i < 8; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "buffer " << i;
        EXPECT_EQ(STATUS_SUCCESS, done.status);
        EXPECT_EQ(i, done.sequence);
        const KSSTREAM_HEADER& header = done.Header();
        EXPECT_EQ(kFrameSize, header.DataUsed);
        EXPECT_TRUE(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
        EXPECT_EQ(i == 0 ? PIN_RESTART_HEADER_FLAGS : 0u, header.OptionsFlags & PIN_RESTART_HEADER_FLAGS)
            << "the discontinuity flags go with the first frame after PAUSE to RUN";
        EXPECT_EQ(1u, header.PresentationTime.Numerator);
        EXPECT_EQ(1u, header.PresentationTime.Denominator);
        EXPECT_GT(header.PresentationTime.Time, lastTime);
        lastTime = header.PresentationTime.Time;
        const uint32_t fill = CheckFrame(done);
        EXPECT_GT(fill, lastFill);
        lastFill = fill;
    }
    EXPECT_GT(Card().isrCalls.load(), 0);
    EXPECT_GT(Card().dpcCalls.load(), 0);
    EXPECT_EQ(0, Card().Port(kVideoPort).dmaFaults.load());
    EXPECT_EQ(0, Card().Port(kVideoPort).overlongTables.load());

    // The pin is still open here, so the port's close, the removal of the interrupt handler and
    // the release of the class must come from the change to STOP, not from closing the pin.
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_EQ(1, Card().bridge.closes.load());
    EXPECT_EQ(0u, Card().controller.HandlerCount());
    EXPECT_GE(Card().Port(kVideoPort).resets.load(), 1);
    EXPECT_EQ(1u, manager->IsOwner(CallerProcessObject(2), RESOURCE_VIDEO, 0)) << "class 3 is free again";
}

TEST_F(CaptureRoadTest, EveryFrameFinishedBeforeAnInterruptComesBackInItsDpc) {
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    // Set before the port can start, so that the very first interrupt already stands for four
    // frames.
    Card().Port(kVideoPort).framesPerInterrupt = 4;
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize, 0, 0x10));

    // The first interrupt finds four finished frames: all four come back at
    // its clock time, in order, none left for a later DPC. The rest follow in
    // order as the port fills them.
    uint64_t at[8] = {};
    for (unsigned i = 0; i < 8; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "buffer " << i;
        EXPECT_EQ(i, done.sequence);
        EXPECT_EQ(kFrameSize, done.Header().DataUsed);
        at[i] = platform::ClockNowNs();
    }
    // Virtual time does not move while one DPC hands back its frames, so equal clock readings show
    // that the four came together. A frame left for a later DPC would carry a later time.
    for (unsigned i = 1; i < 4; ++i) EXPECT_EQ(at[0], at[i]) << "frame " << i << " of the first interrupt";
    // The fifth frame belongs to a later interrupt. Its later time shows that the clock does
    // advance between interrupts, without which the equal times above would prove nothing.
    EXPECT_GT(at[4], at[0]);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

TEST_F(CaptureRoadTest, FramesQueuedWhileTheInterruptRetiresSlotsAreNeitherLostNorReordered) {
    // One frame every millisecond: the application queues new buffers while
    // the interrupt thread retires and refills slots and the DPC completes.
    Card().Port(kVideoPort).SetPeriodNs(1'000'000);
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize, 0, 0x10));
    uint32_t lastFill = 0;
    // Eight buffers are queued before the loop and eight more at i = 0, 8, ... 48, which makes 8 +
    // 7 * 8 = 64, one for each wait. At i = 8, for example, 16 were queued and 8 collected, so the
    // new batch brings the outstanding ones back to 16. At least eight stay outstanding until the
    // last batch drains, so queueing and retiring keep overlapping.
    for (unsigned i = 0; i < 64; ++i) {
        if (i % 8 == 0 && i < 56) {
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize, 0, 0x10));
        }
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "buffer " << i;
        // The sequence number shows that no buffer was skipped or overtaken, and the rising fill
        // number below shows the same order on the port's side, so a swap of contents between two
        // buffers is caught as well.
        EXPECT_EQ(i, done.sequence);
        EXPECT_EQ(kFrameSize, done.Header().DataUsed);
        const uint32_t fill = CheckFrame(done);
        EXPECT_GT(fill, lastFill);
        lastFill = fill;
    }
    EXPECT_EQ(0, Card().Port(kVideoPort).dmaFaults.load());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

TEST_F(CaptureRoadTest, StopWhileRunningGivesQueuedBuffersBackEmpty) {
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(12, kFrameSize));
    KsPin::Completed done;
    // Waiting for one filled frame makes sure the port is really running when STOP comes, with
    // buffers both in its slots and behind them.
    ASSERT_TRUE(pin->WaitCompleted(1000, &done));
    EXPECT_EQ(kFrameSize, done.Header().DataUsed);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    // Twelve were queued and one was collected, so 11 must return, whether they sat in a slot or
    // still waited. The loop ends at the first 10 ms without a completion.
    size_t back = 0;
    while (pin->WaitCompleted(10, &done)) ++back;
    EXPECT_EQ(11u, back);
    // A buffer completed with its pages still locked would be counted here.
    EXPECT_EQ(0u, LockedMdlCount());
    EXPECT_EQ(1, Card().bridge.closes.load());
}

TEST_F(CaptureRoadTest, ASecondApplicationIsRefusedTheClassUntilTheFirstCloses) {
    Application first(1), second(2);
    auto filterA = OpenFilter(first);
    auto filterB = OpenFilter(second);
    ASSERT_TRUE(filterA && filterB);
    std::unique_ptr<KsPin> pinA, pinB;
    // Creating a pin claims nothing, so both applications get one; the contest for the class comes
    // with ACQUIRE.
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(first, *filterA, &pinA));
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(second, *filterB, &pinB));
    ASSERT_EQ(STATUS_SUCCESS, pinA->SetState(KSSTATE_ACQUIRE));
    CPinScheduler* schedulerB = Scheduler();
    ASSERT_NE(nullptr, schedulerB);

    EXPECT_EQ(STATUS_UNSUCCESSFUL, pinB->SetState(KSSTATE_ACQUIRE));
    // Preset to RUN so that a GetState that succeeds without writing an answer cannot pass for
    // STOP.
    KSSTATE state = KSSTATE_RUN;
    ASSERT_EQ(STATUS_SUCCESS, pinB->GetState(&state));
    EXPECT_EQ(KSSTATE_STOP, state);
    EXPECT_EQ(0u, schedulerB->PinCount()) << "a refused pin is not scheduled";
    EXPECT_EQ(1, Card().bridge.opens.load()) << "a refused pin opens no port";

    // The pin is closed straight from ACQUIRE without a STOP before it, so closing alone has to
    // give the class back.
    pinA.reset(); // the first application closes its pin
    EXPECT_EQ(STATUS_SUCCESS, pinB->SetState(KSSTATE_ACQUIRE));
    EXPECT_EQ(1u, schedulerB->PinCount());
}

TEST_F(CaptureRoadTest, AStateChangeGoesAheadAfterTwentyWaitsOnABusyPath) {
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    PathRecord* path = Card().Path();
    InterlockedExchange(&path->busy, 1); // somebody left the flag set
    const uint64_t before = platform::ClockNowNs();
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    const uint64_t waitedMs = (platform::ClockNowNs() - before) / 1'000'000;
    // Nobody clears the flag, so all 20 waits of 75 ms run out: at least 1500 ms, and less than
    // the 1575 ms that a 21st wait would make.
    EXPECT_GE(waitedMs, 20u * 75u);
    EXPECT_LT(waitedMs, 21u * 75u);
    EXPECT_EQ(0, ReadAcquire(&path->busy)) << "the change releases the flag it took";

    // A free flag costs no wait.
    const uint64_t again = platform::ClockNowNs();
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    // The bound is the length of one wait, so even a single wait on the free flag would fail.
    EXPECT_LT(platform::ClockNowNs() - again, 75'000'000u);
}

TEST_F(CaptureRoadTest, InputChangeRestartsTheRunningPinWithoutLosingFrames) {
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    CPinScheduler* scheduler = Scheduler();
    ASSERT_NE(nullptr, scheduler);
    // Creating the pin does not subscribe the scheduler to the decoder events; the state change
    // below does.
    EXPECT_FALSE(scheduler->IsSubscribed());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    EXPECT_TRUE(scheduler->IsSubscribed());
    EXPECT_EQ(PIN_SCHEDULER_RESTART_EVENT, scheduler->RestartEventId());
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize));
    KsPin::Completed done;
    // One frame is taken first so that the restart meets a streaming port, with the other seven
    // buffers still to come.
    ASSERT_TRUE(pin->WaitCompleted(1000, &done));
    FakePort& port = Card().Port(kVideoPort);
    // The counts so far include the port's first start, so the restart is measured as a
    // difference: exactly one more stop and one more start.
    const int stops = port.stops.load(), starts = port.starts.load();

    // Event 532 wakes the thread but restarts nothing.
    Card().unit.Fire(PIN_SCHEDULER_SECOND_EVENT);
    // Nothing signals that an event was ignored, so the test gives the scheduler's thread 50 ms of
    // virtual time before it looks at the count.
    platform::PlatformSleepMs(50);
    EXPECT_EQ(0u, scheduler->RestartCount());

    Card().unit.Fire(PIN_SCHEDULER_RESTART_EVENT);
    // The port's counters are read as soon as this count reaches 1, so the scheduler must raise it
    // only after the pin has been paused and run again.
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return scheduler->RestartCount() == 1; }, 1000));
    EXPECT_EQ(stops + 1, port.stops.load());
    EXPECT_EQ(starts + 1, port.starts.load());
    EXPECT_EQ(0, ReadAcquire(&Card().Path()->busy));

    // The frames in flight were kept and repacked: all come back filled.
    for (unsigned i = 1; i < 8; ++i) {
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "buffer " << i;
        EXPECT_EQ(i, done.sequence);
        EXPECT_EQ(STATUS_SUCCESS, done.status);
        EXPECT_EQ(kFrameSize, done.Header().DataUsed);
        CheckFrame(done);
    }

    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(scheduler->IsSubscribed()) << "the last pin leaves the decoder events";
    // With the pin stopped, the same event must reach nobody: the count stays at the one restart
    // from before.
    Card().unit.Fire(PIN_SCHEDULER_RESTART_EVENT);
    platform::PlatformSleepMs(50);
    EXPECT_EQ(1u, scheduler->RestartCount());
}

// A restart pauses and runs again only the running pin, but closes the
// processing gate of the paused pin too until every pin has run again.
TEST_F(CaptureRoadTest, ARestartClosesAndReopensThePausedPinsGateToo) {
    // Lines of 4 bytes, kFrameSize / 4 of them, fill exactly one test frame. The pin called vbi
    // below carries this audio-type format on port 6.
    const ULONG secondFormat[PORT_FORMAT_WORDS] = {32, 1, kFrameSize / 4, 4, 0, 0, 0, PORT_TYPE_AUDIO, 0};
    Card().SetPin(1, 6, secondFormat);
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> video, vbi;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &video, 0));
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &vbi, 1));
    ASSERT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, vbi->SetState(KSSTATE_PAUSE));
    ASSERT_EQ(STATUS_SUCCESS, video->QueueBuffers(4, kFrameSize));
    KsPin::Completed done;
    // The first frame proves that the video port has already started, so the hook set below sees
    // the restart's start and not the initial one.
    ASSERT_TRUE(video->WaitCompleted(1000, &done));
    CPinScheduler* scheduler = Scheduler();
    ASSERT_NE(nullptr, scheduler);
    PKSGATE vbiGate = KsPinGetAndGate(static_cast<PKSPIN>(KsGetObjectFromFileObject(vbi->FileObject())));
    ASSERT_NE(nullptr, vbiGate);
    // The gate is judged against its own count before the event: closing it takes one away,
    // opening it again puts that one back.
    const LONG open = vbiGate->Count;
    FakePort& videoPort = Card().Port(kVideoPort);
    FakePort& vbiPort = Card().Port(6);
    const int vbiStarts = vbiPort.starts.load(), vbiStops = vbiPort.stops.load();
    // Preset to the open count, so that the check for one less fails if the hook is never called.
    std::atomic<LONG> duringRun{open};
    // The closed gate can be seen only in the middle of a restart, since it is open again by the
    // end. The video port's start falls inside that stretch, so the count is sampled there.
    videoPort.onStart = [&] { duringRun.store(vbiGate->Count); };

    Card().unit.Fire(PIN_SCHEDULER_RESTART_EVENT);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return scheduler->RestartCount() == 1; }, 1000));
    // The hook refers to locals of this test, so it is removed once the restart is over and before
    // they go out of scope.
    videoPort.onStart = nullptr;
    EXPECT_EQ(open - 1, duringRun.load()) << "the paused pin's gate is closed while the running pin restarts";
    EXPECT_EQ(open, vbiGate->Count) << "and open again afterwards";
    EXPECT_EQ(vbiStarts, vbiPort.starts.load()) << "the paused pin is not run";
    EXPECT_EQ(vbiStops, vbiPort.stops.load()) << "nor paused";
    ASSERT_TRUE(video->WaitCompleted(1000, &done)) << "the running pin streams on";

    ASSERT_EQ(STATUS_SUCCESS, vbi->SetState(KSSTATE_STOP));
    ASSERT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_STOP));
}

// A decoder interrupt unit that does not know the second event (as the
// variant-1 decoder's does not) still gets the first pin: the scheduler
// listens to the restart event alone, restarts the pin on it, and leaves the
// unit when the pin stops.
TEST_F(CaptureRoadTest, AUnitWithoutTheSecondEventStillRestartsTheFirstPin) {
    // Set before the pin exists, so that the scheduler's first subscription already meets the
    // refusal.
    Card().unit.refuseSecond = true;
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    CPinScheduler* scheduler = Scheduler();
    ASSERT_NE(nullptr, scheduler);
    EXPECT_TRUE(scheduler->IsSubscribed());
    EXPECT_EQ(1u, scheduler->PinCount()) << "the pin that subscribed is kept";
    {
        // The unit's set of events is read under its mutex, and the block gives the mutex up
        // before the unit is called again below.
        std::lock_guard<std::mutex> guard(Card().unit.mutex);
        EXPECT_EQ(1u, Card().unit.subscribed.count(PIN_SCHEDULER_RESTART_EVENT));
        EXPECT_EQ(0u, Card().unit.subscribed.count(PIN_SCHEDULER_SECOND_EVENT));
    }
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, kFrameSize));
    KsPin::Completed done;
    ASSERT_TRUE(pin->WaitCompleted(1000, &done));
    const int starts = Card().Port(kVideoPort).starts.load();
    Card().unit.Fire(PIN_SCHEDULER_RESTART_EVENT);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return scheduler->RestartCount() == 1; }, 1000));
    EXPECT_EQ(starts + 1, Card().Port(kVideoPort).starts.load());
    ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "the pin streams on";

    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(scheduler->IsSubscribed());
    // Taken only after STOP, because leaving the unit changes the set that this lock guards.
    std::lock_guard<std::mutex> guard(Card().unit.mutex);
    EXPECT_TRUE(Card().unit.subscribed.empty()) << "the unit is left when the last pin stops";
}

TEST_F(CaptureRoadTest, ABridgeWithTheClockInterfaceRestartsOnEvent76) {
    // Set before the pin is created, so the interface is there whenever the scheduler chooses its
    // restart event.
    Card().bridge.clockInterfaces = 1;
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    // ACQUIRE is enough to subscribe; the pin needs neither buffers nor RUN for it.
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    EXPECT_EQ(PIN_SCHEDULER_RESTART_EVENT_CLOCKED, Scheduler()->RestartEventId());
    std::lock_guard<std::mutex> guard(Card().unit.mutex);
    // The event numbers are written out instead of using the constants, so a changed constant
    // fails here.
    EXPECT_EQ(1u, Card().unit.subscribed.count(76));
    EXPECT_EQ(1u, Card().unit.subscribed.count(532));
}

} // namespace
} // namespace ocq::streaming_test
