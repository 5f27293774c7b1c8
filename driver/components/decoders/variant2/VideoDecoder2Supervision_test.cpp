// The variant-2 video decoder's supervision on the 5631 model and the
// virtual clock: the composite search after an input change, the lock seen
// by the 640 ms timer or the composite status, event 76 for a changed
// standard, the component search's lock rules, the tuner's front-end reset,
// the scan's choice and a device power cycle. The model's status sources
// reach the decoder when a test hands them to the interrupt unit.
#include "driver/components/decoders/variant2/VideoDecoder2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/VideoCore2.h"
#include "driver/components/decoders/variant2/VideoDecoder2Internal.h"
#include "driver/components/decoders/variant2/tests/Video2PathRig.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

namespace ocq::decoder_test {
namespace {

using platform::PlatformSleepMs;

constexpr ULONG kFrontEndControl = 0x00, kDetector = 0x44, kCompositePath = 0x2398, kComponentPath = 0x239C,
                kOutputStage = 0x33F4, kBlankBrightness = 0x2424, kOutputSelect = 0x2410;

sim::AnalogVideoSignal Composite(uint8_t colourSystem) {
    sim::AnalogVideoSignal signal;
    signal.sixtyFields = false;
    signal.colourSystem = colourSystem;
    return signal;
}

// Counts the events of one id and keeps the clock time of the last.
struct EventCounter {
    unsigned count = 0;
    uint64_t lastNs = 0;
    PVOID handle = nullptr;
    static void Callback(ULONG, PVOID self, ULONG, PVOID) {
        auto* counter = static_cast<EventCounter*>(self);
        ++counter->count;
        counter->lastNs = platform::ClockNowNs();
    }
};

class VideoDecoder2SupervisionTest : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        rig = std::make_unique<Video2PathRig>();
    }
    void TearDown() override {
        for (EventCounter& counter : counters)
            if (counter.handle) InterruptUnit_Unsubscribe(&rig->unit, counter.handle);
        rig.reset();
        DecoderChipTest::TearDown();
    }
    RESULT Open(const std::vector<UCHAR>& block = {}) {
        const RESULT result = rig->Open(block);
        video = rig->video;
        c = rig->Context();
        return result;
    }
    // A counter of the fixture's, so that TearDown unsubscribes it.
    EventCounter& Count(ULONG event) {
        EventCounter& counter = counters.emplace_back();
        EXPECT_EQ(InterruptUnit_Subscribe(&rig->unit, &counter.handle, event, EventCounter::Callback, &counter),
                  RES_OK);
        return counter;
    }
    // The supervision's state, read under its lock (timers run on the DPC
    // thread).
    ULONG State() {
        ComponentOs_LockAcquire(c->SupervisionLock);
        const ULONG state = c->SupervisionState;
        ComponentOs_LockRelease(c->SupervisionLock);
        return state;
    }
    ULONG Reg(ULONG address) { return rig->Reg(address); }
    size_t ResetPulses() {
        size_t pulses = 0;
        for (ULONG value : rig->bus.WritesTo(Block2Address(kFrontEndControl))) pulses += (value >> 4) & 1;
        return pulses;
    }

    std::unique_ptr<Video2PathRig> rig;
    VideoDecoderOps* video = nullptr;
    VideoDecoder2Context* c = nullptr;
    std::deque<EventCounter> counters;
};

TEST_F(VideoDecoder2SupervisionTest, AnInputChangeSearchesTheCompositePathAndTheTimerFindsTheLock) {
    // Open's default route (CVBS_1, no signal yet) is the input change:
    // state 1, blanked.
    ASSERT_EQ(Open(), RES_OK);
    EXPECT_EQ(State(), 1u);
    EXPECT_EQ(Reg(kDetector) >> 12 & 0xFF, 0u);
    EXPECT_EQ(Reg(kComponentPath) & 1, 0u);
    EXPECT_EQ(Reg(kCompositePath) >> 2 & 1, 1u);
    EXPECT_EQ(Reg(kOutputStage) & 1, 1u);
    EXPECT_EQ(Reg(kBlankBrightness), 0u) << "blanked by the input change";
    EXPECT_EQ(Reg(kOutputSelect) & 7, 1u);

    // The signal arrives; its status event is not handed on: the timer
    // finds the lock.
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    PlatformSleepMs(600);
    EXPECT_EQ(State(), 1u);
    PlatformSleepMs(100);
    EXPECT_EQ(State(), 5u);
    EXPECT_EQ(Reg(kBlankBrightness), 128u) << "the blank lifted with the brightness";
    EXPECT_EQ(Reg(kOutputSelect) & 7, 0u);
    EXPECT_EQ(c->BlankCount, 0);
    EXPECT_EQ(c->LatchedStandard, 1u);

    // Event 67 restarts the search at once.
    const uint64_t before = platform::ClockNowNs();
    ASSERT_EQ(InterruptUnit_Dispatch(&rig->unit, 67), RES_OK);
    EXPECT_EQ(State(), 1u);
    PlatformSleepMs(300);
    ASSERT_EQ(InterruptUnit_Dispatch(&rig->unit, 67), RES_OK);
    EventCounter& timer = Count(74);
    PlatformSleepMs(700);
    EXPECT_EQ(timer.count, 1u);
    EXPECT_GE(timer.lastNs - before, 940'000'000ull) << "the timer started again by the second event";
    EXPECT_EQ(State(), 5u);
}

TEST_F(VideoDecoder2SupervisionTest, AChangedStandardIsAnnouncedOnceWithEvent76) {
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    ASSERT_EQ(Open(), RES_OK);
    PlatformSleepMs(700);
    ASSERT_EQ(State(), 5u);
    ASSERT_EQ(c->LatchedStandard, 1u);
    EventCounter& changed = Count(76);

    // Lock lost: search again; regained with standard 3: announced.
    rig->raised.clear();
    rig->model.DecoderInputs().Detach(0x1);
    rig->DispatchRaised();
    EXPECT_EQ(State(), 1u);
    rig->model.DecoderInputs().Attach(0x1, Composite(1));
    rig->DispatchRaised();
    EXPECT_EQ(State(), 5u);
    EXPECT_EQ(changed.count, 1u);
    EXPECT_EQ(c->LatchedStandard, 3u);

    // The same standard again: nothing.
    rig->model.DecoderInputs().Detach(0x1);
    rig->DispatchRaised();
    rig->model.DecoderInputs().Attach(0x1, Composite(1));
    rig->DispatchRaised();
    EXPECT_EQ(State(), 5u);
    EXPECT_EQ(changed.count, 1u);
}

// Event 76 goes out once the supervision lock is free: a subscriber may call
// back into the decoder (here it reads the supervision state under that
// lock, which would stop a thread that held it already).
TEST_F(VideoDecoder2SupervisionTest, Event76SubscribersMayCallBackIntoTheDecoder) {
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    ASSERT_EQ(Open(), RES_OK);
    PlatformSleepMs(700);
    ASSERT_EQ(State(), 5u);
    struct Reader {
        std::function<ULONG()> state;
        std::vector<ULONG> states;
        PVOID handle = nullptr;
        static void Callback(ULONG, PVOID self, ULONG, PVOID) {
            auto* reader = static_cast<Reader*>(self);
            reader->states.push_back(reader->state());
        }
    } reader{[this] { return State(); }, {}};
    ASSERT_EQ(InterruptUnit_Subscribe(&rig->unit, &reader.handle, 76, Reader::Callback, &reader), RES_OK);
    rig->raised.clear();
    rig->model.DecoderInputs().Detach(0x1);
    rig->DispatchRaised();
    rig->model.DecoderInputs().Attach(0x1, Composite(1));
    rig->DispatchRaised();
    EXPECT_EQ(reader.states, std::vector<ULONG>{5u});
    EXPECT_EQ(InterruptUnit_Unsubscribe(&rig->unit, reader.handle), RES_OK);
}

// The streaming side asks for the standard (and latches the first one found)
// on its own thread while the supervision latches the standards it locks to:
// the latched word is shared without a common lock.
TEST_F(VideoDecoder2SupervisionTest, StandardQueriesRaceNotTheSupervisionsLatch) {
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    ASSERT_EQ(Open(), RES_OK);
    PlatformSleepMs(700);
    ASSERT_EQ(State(), 5u);
    std::atomic<bool> done{false};
    platform::TestThread application("standard queries", [&] {
        while (!done.load()) {
            ULONG index = 0;
            video->GetVideoStandard(video, &index);
        }
    });
    for (int cycle = 0; cycle < 40; ++cycle) {
        rig->raised.clear();
        rig->model.DecoderInputs().Detach(0x1);
        rig->DispatchRaised();
        rig->model.DecoderInputs().Attach(0x1, Composite(cycle % 2 ? 1 : 0));
        rig->DispatchRaised();
    }
    done.store(true);
    application.Join();
    EXPECT_EQ(State(), 5u);
    EXPECT_EQ(Video2_LatchedStandard(c), 3u);
}

TEST_F(VideoDecoder2SupervisionTest, TheComponentSearchCountsOnlyItsOwnLockStates) {
    // YPbPr 1 on 0x200, wired; a component signal there.
    ASSERT_EQ(Open(Video2Block(Video2Words({{0, 0x1263}, {8, 0x200}}))), RES_OK);
    sim::AnalogVideoSignal ypbpr;
    ypbpr.component = true;
    ypbpr.componentFormat = 3;
    rig->model.DecoderInputs().Attach(0x200, ypbpr);
    ASSERT_EQ(Video2_SelectConnection(c, 0x200), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_Select(c->FrontEnd, 0x200), RES_OK); // again: its ADCs powered
    ASSERT_EQ(VideoCore2_SelectComponent(c->Core), RES_OK);
    ULONG lock = 0;
    ASSERT_EQ(VideoCore2_LockState(c->Core, &lock), RES_OK);
    ASSERT_EQ(lock, 3u);

    ComponentOs_LockAcquire(c->SupervisionLock);
    c->SupervisionState = 2;
    ComponentOs_LockRelease(c->SupervisionLock);
    ASSERT_EQ(rig->unit.Dispatch(&rig->unit, InterruptUnit_SourceEventId(101)), RES_OK);
    EXPECT_EQ(State(), 2u) << "517 needs lock state 2";
    ASSERT_EQ(InterruptUnit_Dispatch(&rig->unit, 74), RES_OK);
    EXPECT_EQ(State(), 6u) << "74 needs lock state 3";
    EXPECT_EQ(Reg(0x2388) & 0xFF, 161u) << "format 3";
    EXPECT_EQ(Reg(0x2384) & 0xFF, 43u);
    EXPECT_EQ(Reg(0x2380) & 0x33, 3u);
}

TEST_F(VideoDecoder2SupervisionTest, ALockOnTheTunerInputPulsesTheFrontEndReset10MsLater) {
    rig->model.DecoderInputs().Attach(0x1000, Composite(0));
    ASSERT_EQ(Open(Video2Block(Video2Words({{1, 0x1000}}))), RES_OK);
    ASSERT_EQ(c->CurrentVideoInput, 0u);
    ULONG lock = 0;
    ASSERT_EQ(VideoCore2_LockState(c->Core, &lock), RES_OK);
    ASSERT_EQ(lock, 3u);
    const size_t pulses = ResetPulses();
    ASSERT_EQ(rig->unit.Dispatch(&rig->unit, InterruptUnit_SourceEventId(107)), RES_OK);
    EXPECT_EQ(ResetPulses(), pulses);
    PlatformSleepMs(15);
    EXPECT_EQ(ResetPulses(), pulses + 1);
    PlatformSleepMs(50);
    EXPECT_EQ(ResetPulses(), pulses + 1) << "one expiry per start";

    // Another tuner connection word: no pulse.
    c->Settings[VIDEO2_WORD_TUNER] = 0x400;
    ASSERT_EQ(rig->unit.Dispatch(&rig->unit, InterruptUnit_SourceEventId(107)), RES_OK);
    PlatformSleepMs(15);
    EXPECT_EQ(ResetPulses(), pulses + 1);
}

TEST_F(VideoDecoder2SupervisionTest, TheScanChoosesByTheMeasuredLevels) {
    // Channel A wires 1, 0x20 and 0x200: the fallback is the third.
    ASSERT_EQ(Open(Video2Block(Video2Words({{0, 0x1263}, {8, 0x200}, {17, 1}}))), RES_OK);
    ASSERT_EQ(c->AutoScan, 1);
    ASSERT_NE(c->ScanTimer, nullptr);
    ASSERT_EQ(c->FrontEnd->CurrentGroup0, 0x1u);
    struct Case {
        ULONG l0, l1, choice;
    } cases[] = {{51, 51, 0x1}, {50, 60, 0x20}, {40, 40, 0x200}, {60, 40, 0x1}, {51, 52, 0x20}};
    for (const Case& k : cases) {
        c->Levels[0] = k.l0;
        c->Levels[1] = k.l1;
        EXPECT_EQ(Video2_ScanChoice(c), k.choice) << k.l0 << " " << k.l1;
    }
    // The third connection's ADCs claimed by the auxiliary routes: the
    // channel's first wired one.
    UCHAR adcs = 0;
    ASSERT_EQ(AnalogFrontEnd_AdcMaskOf(c->FrontEnd, 0x200, &adcs), RES_OK);
    c->Routes.AuxiliaryClaims = adcs;
    c->Levels[0] = c->Levels[1] = 40;
    EXPECT_EQ(Video2_ScanChoice(c), 0x1u);
}

TEST_F(VideoDecoder2SupervisionTest, WithAutoScanTheLockMeasuresBothConnectionsOfTheChannel) {
    sim::AnalogVideoSignal second = Composite(0);
    second.level = 400;
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    rig->model.DecoderInputs().Attach(0x20, second);
    ASSERT_EQ(Open(Video2Block(Video2Words({{17, 1}}))), RES_OK);
    PlatformSleepMs(640 + 5);
    // 30 ms for each measurement.
    PlatformSleepMs(70);
    EXPECT_EQ(State(), 5u);
    EXPECT_GE(c->Levels[0], 51u);
    EXPECT_EQ(c->Levels[1], 400u);
}

TEST_F(VideoDecoder2SupervisionTest, APowerCycleSearchesAtOnceAndLiftsTheBlankOnLock) {
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    ASSERT_EQ(Open(), RES_OK);
    InputRouteOps* routes = rig->Routes();
    ASSERT_EQ(routes->Acquire(routes, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
    PlatformSleepMs(700);
    ASSERT_EQ(State(), 5u);

    rig->model.DecoderInputs().Detach(0x1);
    ASSERT_EQ(video->SetPowerState(video, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(c->PoweredDown, 1);
    for (PVOID handle : c->Subscriptions) EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(c->SearchTimer, nullptr);
    ULONG value = 0;
    EXPECT_EQ(video->GetBrightness(video, &value), RES_OK) << "the locks live on";

    ASSERT_EQ(video->SetPowerState(video, 0, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(c->PoweredDown, 0);
    EXPECT_EQ(State(), 1u) << "the search started at once";
    EXPECT_EQ(Reg(kOutputSelect) & 7, 1u) << "blanked";
    EXPECT_EQ(c->BlankCount, 1);
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    PlatformSleepMs(700);
    EXPECT_EQ(State(), 5u);
    EXPECT_EQ(Reg(kOutputSelect) & 7, 0u) << "the blank lifted on lock";
    EXPECT_EQ(c->BlankCount, 0);

    // A video stream's stop releases the supervision, its start arms it.
    ASSERT_EQ(video->SetPowerState(video, 1, 1), RES_OK);
    EXPECT_EQ(c->EventsArmed, 0);
    EXPECT_EQ(c->SearchTimer, nullptr);
    ASSERT_EQ(video->SetPowerState(video, 0, 1), RES_OK);
    EXPECT_EQ(c->EventsArmed, 1);
    EXPECT_NE(c->SearchTimer, nullptr);
}

// Composite lock state 2 (sync and fields found, not held) counts as locked
// and gives the standard without a colour system; lock state 1 (sync pulses
// only) does not: the status event keeps the search, the locked state
// searches again.
TEST_F(VideoDecoder2SupervisionTest, APartlyLockedCompositeSignalIsLockedASyncOnlyOneIsNot) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(State(), 1u);
    sim::AnalogVideoSignal signal = Composite(0);
    signal.lock = sim::VideoSignalLock::SyncOnly;
    rig->model.DecoderInputs().Attach(0x1, signal);
    rig->DispatchRaised();
    EXPECT_EQ(State(), 1u) << "523 with lock state 1";
    EXPECT_EQ(c->SignalPresent, 0);
    PlatformSleepMs(700);
    EXPECT_EQ(State(), 1u) << "74 with lock state 1: searched again";
    EXPECT_EQ(Reg(kBlankBrightness), 0u) << "still blanked";

    signal.lock = sim::VideoSignalLock::Partial;
    rig->model.DecoderInputs().Attach(0x1, signal);
    rig->DispatchRaised();
    EXPECT_EQ(State(), 5u) << "523 with lock state 2";
    EXPECT_EQ(c->SignalPresent, 1);
    EXPECT_EQ(Reg(kBlankBrightness), 128u) << "the blank lifted";
    ULONG standard = 0, code = 0;
    ASSERT_EQ(video->GetVideoStandard(video, &standard), RES_OK);
    EXPECT_EQ(standard, 6u) << "50 fields, no colour system";
    EXPECT_EQ(c->LatchedStandard, 6u);
    ASSERT_EQ(video->GetLockStatus(video, &code), RES_OK);
    EXPECT_EQ(code, 2u);

    // Full lock and back to partial: still locked.
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    rig->DispatchRaised();
    rig->model.DecoderInputs().Attach(0x1, signal);
    rig->DispatchRaised();
    EXPECT_EQ(State(), 5u);
    // Down to sync pulses: lost, searched again.
    signal.lock = sim::VideoSignalLock::SyncOnly;
    rig->model.DecoderInputs().Attach(0x1, signal);
    rig->DispatchRaised();
    EXPECT_EQ(State(), 1u);
    EXPECT_EQ(c->SignalPresent, 0);
}

// On the component path a signal without lock (component lock state 1)
// neither ends the search nor keeps the locked state.
TEST_F(VideoDecoder2SupervisionTest, AComponentSignalWithoutLockEndsNoSearchAndLosesTheLock) {
    ASSERT_EQ(Open(Video2Block(Video2Words({{0, 0x1263}, {8, 0x200}}))), RES_OK);
    sim::AnalogVideoSignal ypbpr;
    ypbpr.component = true;
    ypbpr.lock = sim::VideoSignalLock::Partial;
    rig->model.DecoderInputs().Attach(0x200, ypbpr);
    ASSERT_EQ(Video2_SelectConnection(c, 0x200), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_Select(c->FrontEnd, 0x200), RES_OK);
    auto componentSearch = [&] {
        ComponentOs_LockAcquire(c->SupervisionLock);
        c->SupervisionState = 2;
        ComponentOs_LockRelease(c->SupervisionLock);
        ASSERT_EQ(VideoCore2_SelectComponent(c->Core), RES_OK);
    };
    componentSearch();
    ULONG lock = 0;
    ASSERT_EQ(VideoCore2_LockState(c->Core, &lock), RES_OK);
    ASSERT_EQ(lock, 1u);
    ASSERT_EQ(InterruptUnit_Dispatch(&rig->unit, 74), RES_OK);
    EXPECT_EQ(State(), 1u) << "nothing locked: on to the composite search";
    EXPECT_EQ(Reg(kComponentPath) & 1, 0u);

    ypbpr.lock = sim::VideoSignalLock::Full;
    rig->model.DecoderInputs().Attach(0x200, ypbpr);
    componentSearch();
    ASSERT_EQ(InterruptUnit_Dispatch(&rig->unit, 74), RES_OK);
    ASSERT_EQ(State(), 6u);
    rig->raised.clear();
    ypbpr.lock = sim::VideoSignalLock::Partial;
    rig->model.DecoderInputs().Attach(0x200, ypbpr);
    rig->DispatchRaised();
    EXPECT_EQ(State(), 1u) << "517 with lock state 1: searched again";
    EXPECT_EQ(c->SignalPresent, 0);
}

// Lock state 2 on a component status event: the component path reports only
// 0, 1 and 3, so the core reports 2 there only while the chip kept the
// composite path (a path select it did not take). The component search then
// takes the partial lock as its lock, and the locked state keeps it.
TEST_F(VideoDecoder2SupervisionTest, WithThePathSelectNotTakenAComponentEventSeesThePartialLock) {
    ASSERT_EQ(Open(Video2Block(Video2Words({{0, 0x1263}, {8, 0x200}}))), RES_OK);
    rig->model.VideoCore().SetPathSelectStuck(true);
    sim::AnalogVideoSignal signal = Composite(0);
    signal.lock = sim::VideoSignalLock::Partial;
    rig->model.DecoderInputs().Attach(0x200, signal);
    ASSERT_EQ(Video2_SelectConnection(c, 0x200), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_Select(c->FrontEnd, 0x200), RES_OK);
    ComponentOs_LockAcquire(c->SupervisionLock);
    c->SupervisionState = 2;
    ComponentOs_LockRelease(c->SupervisionLock);
    ASSERT_EQ(VideoCore2_SelectComponent(c->Core), RES_OK);
    EXPECT_EQ(Reg(kComponentPath) & 1, 0u) << "not taken";

    const ULONG component = InterruptUnit_SourceEventId(101);
    ASSERT_EQ(rig->unit.Dispatch(&rig->unit, component), RES_OK);
    EXPECT_EQ(State(), 6u) << "517 with lock state 2";
    EXPECT_EQ(c->SignalPresent, 1);
    EXPECT_EQ(Reg(0x2388) & 0xFF, 151u) << "format 2 of the composite path's 50 fields";
    ASSERT_EQ(rig->unit.Dispatch(&rig->unit, component), RES_OK);
    EXPECT_EQ(State(), 6u) << "lock state 2 again: kept";

    signal.lock = sim::VideoSignalLock::SyncOnly;
    rig->model.DecoderInputs().Attach(0x200, signal);
    ASSERT_EQ(rig->unit.Dispatch(&rig->unit, component), RES_OK);
    EXPECT_EQ(State(), 1u) << "lock state 1: searched again";
}

// The first standard found after Open is announced too: the decoder's own
// standard reads on the way to the locked state (the hue rule, the output
// timing) latch nothing. A standard the streaming side has asked for is
// latched and not announced again.
TEST_F(VideoDecoder2SupervisionTest, TheFirstStandardFoundIsAnnounced) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(State(), 1u);
    EventCounter& changed = Count(76);
    rig->model.DecoderInputs().Attach(0x1, Composite(1));
    rig->DispatchRaised();
    ASSERT_EQ(State(), 5u);
    EXPECT_EQ(changed.count, 1u);
    EXPECT_EQ(c->LatchedStandard, 3u);

    // A new decoder whose stream asked for the standard first.
    for (EventCounter& counter : counters)
        if (counter.handle) InterruptUnit_Unsubscribe(&rig->unit, counter.handle);
    counters.clear();
    rig = std::make_unique<Video2PathRig>();
    rig->model.DecoderInputs().Attach(0x1, Composite(1));
    ASSERT_EQ(Open(), RES_OK);
    EventCounter& again = Count(76);
    ULONG standard = 0;
    ASSERT_EQ(video->GetVideoStandard(video, &standard), RES_OK);
    ASSERT_EQ(standard, 3u);
    PlatformSleepMs(700);
    ASSERT_EQ(State(), 5u);
    EXPECT_EQ(again.count, 0u);
}

} // namespace
} // namespace ocq::decoder_test
