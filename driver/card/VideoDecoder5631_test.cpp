// The variant-2 video decoder on a modelled 5631 card started through the
// Plug and Play manager: the board's video block and signals, the
// supervision locking to the composite signal through the bridge's
// interrupt and the path's dispatcher thread, and the bridge's clock
// manager selecting an input through the chip's route table, the chip
// node's interface 3 that the start handed to the bridge.
#include "driver/card/tests/CardDriver.h"

#include <atomic>

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/components/decoders/variant2/VideoDecoder2Context.h"
#include "driver/card/ComponentNode.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"
#include "sim/board/Board5631.h"

namespace ocq::frame_test {
namespace {

struct Counter {
    std::atomic<unsigned> calls{0};
    static void Callback(ULONG, PVOID context, ULONG, PVOID) { ++static_cast<Counter*>(context)->calls; }
};

class VideoDecoder5631Test : public CardDriverTest {
protected:
    void TearDown() override {
        CardDriverTest::TearDown();
        board_.reset();
    }
    PathRecord* StartCard() {
        board_ = std::make_unique<sim::Board5631>();
        device_ = Plug(board_->Bridge().Function());
        EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device_));
        CDeviceObject* card = Card(device_);
        return card ? card->GetPath(0) : nullptr;
    }
    VideoDecoder2Context* Context(PathRecord* path) {
        return static_cast<VideoDecoder2Context*>(path->decoder.VideoDecoder->State);
    }
    // The supervision's state, read under its lock (it runs on the path's
    // dispatcher thread); 5 once it has locked to a signal.
    static ULONG SupervisionState(VideoDecoder2Context* c) {
        ComponentOs_LockAcquire(c->SupervisionLock);
        const ULONG state = c->SupervisionState;
        ComponentOs_LockRelease(c->SupervisionLock);
        return state;
    }
    static bool WaitForSignalLock(VideoDecoder2Context* c, uint64_t ms) {
        return platform::PlatformWaitFor([c] { return SupervisionState(c) == 5; }, ms);
    }
    // The bridge's clock manager, which the start handed the chip's routes.
    CClockManager5631* ClockManager() {
        PVOID clock = nullptr;
        EXPECT_EQ(RES_OK, Card(device_)->GetBridge()->GetInterface(INTERFACE_ID_CLOCK, 0, &clock));
        return static_cast<CClockManager5631*>(clock);
    }
    // The card started, its supervision locked to the board's signal, and
    // the bridge's clock manager.
    void StartLockedOnItsSignal(PathRecord** path, VideoDecoder2Context** c, CClockManager5631** manager) {
        *path = StartCard();
        ASSERT_NE(nullptr, *path);
        *c = Context(*path);
        ASSERT_TRUE(WaitForSignalLock(*c, 1000));
        *manager = ClockManager();
        ASSERT_NE(nullptr, *manager);
    }
    // The decoder's input as its GetInput reports it (0 when it fails).
    static ULONG InputOf(PathRecord* path) {
        VideoDecoderOps* video = path->decoder.VideoDecoder;
        ULONG input = 0;
        EXPECT_EQ(RES_OK, video->GetInput(video, &input));
        return input;
    }

    std::unique_ptr<sim::Board5631> board_;
    platform::PnpDevice* device_ = nullptr;
};

TEST_F(VideoDecoder5631Test, TheBoardsBlockOpensCvbs1AndTheSupervisionLocksOnItsSignal) {
    PathRecord* path = StartCard();
    ASSERT_NE(nullptr, path);
    ASSERT_NE(nullptr, path->decoder.VideoDecoder);
    VideoDecoder2Context* c = Context(path);
    EXPECT_EQ(1u, c->Open);
    EXPECT_EQ(0u, c->Routes.PresentClasses & ROUTE_CLASS_AUDIO) << "the tuner's sound does not pass the front end";
    EXPECT_EQ(0x1u, board_->Bridge().FrontEnd().SelectedConnection());
    // The composite status reached the supervision on the dispatcher thread.
    ASSERT_TRUE(WaitForSignalLock(c, 1000));
    ULONG standard = 0;
    ASSERT_EQ(RES_OK, path->decoder.VideoDecoder->GetVideoStandard(path->decoder.VideoDecoder, &standard));
    EXPECT_EQ(2u, standard) << "the board's 60-field signal on CVBS_1";
}

TEST_F(VideoDecoder5631Test, TheClockManagerSelectsAnInputThroughTheChipsRouteTable) {
    PathRecord* path = StartCard();
    ASSERT_NE(nullptr, path);
    CDeviceObject* card = Card(device_);
    ComponentDirectoryEntry* entry = nullptr;
    ASSERT_EQ(RES_OK, card->directory.Get(sim::Board5631::kDecoderId, &entry));
    auto* node = static_cast<CComponentNode*>(entry->Object);
    ASSERT_NE(nullptr, node);
    PVOID adapter = nullptr;
    ASSERT_EQ(RES_OK, node->GetInterface(INTERFACE_ID_CLOCK, 0, &adapter));
    CBridgeDevice* bridge = card->GetBridge();
    // The start handed the chip's interface 3 to the bridge already.
    EXPECT_EQ(RES_CONFLICT, bridge->SetInterface(INTERFACE_ID_CLOCK, 0, adapter));
    CClockManager5631* manager = ClockManager();
    ASSERT_NE(nullptr, manager);

    Counter changed;
    PVOID handle = nullptr;
    InterruptUnitOps* unit = path->decoder.InterruptUnit;
    ASSERT_EQ(RES_OK, InterruptUnit_Subscribe(unit, &handle, DECODER2_EVENT_INPUT_CHANGED, Counter::Callback,
                                              &changed));
    ASSERT_EQ(RES_OK, manager->ConfigureClock(4, 0, 2, 0));
    EXPECT_EQ(0x2u, board_->Bridge().FrontEnd().SelectedConnection());
    EXPECT_EQ(1u, changed.calls.load());
    EXPECT_EQ(2u, InputOf(path));
    EXPECT_EQ(RES_OK, InterruptUnit_Unsubscribe(unit, handle));
}

// Two applications at once: one's crossbar selects input 2 (ConfigureClock,
// the route table's Select) while the other's capture pin takes the video
// clock (AcquireClock, the table's Acquire). The pin comes while the
// crossbar's switch waits 80 ms for the input to settle: the manager keeps it
// out of the route table until the switch is done, and it then claims the
// crossbar's input. Let in at once, it would claim the route and switch the
// input in the middle of the crossbar's switch, on the same decoder state.
TEST_F(VideoDecoder5631Test, APinTakingTheVideoClockWaitsForTheCrossbarsRouteSwitch) {
    PathRecord* path = nullptr;
    VideoDecoder2Context* c = nullptr;
    CClockManager5631* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartLockedOnItsSignal(&path, &c, &manager));
    sim::FrontEndBlock5631& frontEnd = board_->Bridge().FrontEnd();

    std::atomic<RESULT> configured{RES_NOT_INITIALIZED}, acquired{RES_NOT_INITIALIZED};
    platform::TestThread crossbar("crossbar", [&] { configured = manager->ConfigureClock(4, 0, 2, 0); });
    // The switch has selected the connection and waits for it to settle.
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return frontEnd.SelectedConnection() == 0x2; }, 1000));
    platform::TestThread pin("pin", [&] { acquired = manager->AcquireClock(4, 0); });
    platform::PlatformSleepMs(40);
    EXPECT_EQ(0u, c->Routes.RouteMask & ROUTE_CLASS_VIDEO) << "the pin claimed the route inside the switch";
    EXPECT_EQ(0x2u, frontEnd.SelectedConnection());
    crossbar.Join();
    pin.Join();

    EXPECT_EQ(RES_OK, configured.load());
    EXPECT_EQ(RES_OK, acquired.load());
    EXPECT_EQ((ULONG)ROUTE_CLASS_VIDEO, c->Routes.RouteMask & ROUTE_CLASS_VIDEO);
    EXPECT_TRUE(manager->RecordActive(2));
    EXPECT_EQ(2u, InputOf(path));
    EXPECT_EQ(0x2u, frontEnd.SelectedConnection());
}

// A crossbar switching between inputs 1 and 2 (ConfigureClock: the route
// table's Select, its front-end selection and 80 ms settle wait) while input
// and composite-status events run the supervision on another thread: the
// supervision reads the front end's current connection under its lock while
// the switch changes it. The switch selects and applies under the same
// lock, so that, once both are done and the supervision has locked again,
// the driver's record of the connection is what the chip has selected.
TEST_F(VideoDecoder5631Test, ARouteSwitchAndTheSupervisionShareTheFrontEndsCurrentConnection) {
    PathRecord* path = nullptr;
    VideoDecoder2Context* c = nullptr;
    CClockManager5631* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartLockedOnItsSignal(&path, &c, &manager));
    InterruptUnitOps* unit = path->decoder.InterruptUnit;

    constexpr int kSwitches = 6;
    std::atomic<int> refused{0};
    std::atomic<bool> switching{true};
    platform::TestThread crossbar("crossbar", [&] {
        for (int i = 0; i < kSwitches; ++i)
            if (manager->ConfigureClock(4, 0, i % 2 ? 2 : 1, 0) != RES_OK) ++refused;
        switching = false;
    });
    platform::TestThread events("events", [&] {
        while (switching) {
            InterruptUnit_Dispatch(unit, DECODER2_EVENT_INPUT_CHANGED);
            InterruptUnit_Dispatch(unit, DECODER2_EVENT_COMPOSITE);
            platform::PlatformSleepMs(10);
        }
    });
    crossbar.Join();
    events.Join();
    EXPECT_EQ(0, refused.load());

    // The last switch chose input 2 (connection 2); the supervision finds
    // its signal again.
    ASSERT_TRUE(WaitForSignalLock(c, 2000));
    ComponentOs_LockAcquire(c->SupervisionLock);
    const ULONG recorded = c->FrontEnd->CurrentGroup0;
    ComponentOs_LockRelease(c->SupervisionLock);
    EXPECT_EQ(0x2u, recorded);
    EXPECT_EQ(0x2u, board_->Bridge().FrontEnd().SelectedConnection());
    EXPECT_EQ(2u, InputOf(path));
}

// D3 and back with the video route held (class 4, acquired through the
// clock manager as the crossbar does): the search starts again at once and
// the blank lifts when the composite status reports the lock.
TEST_F(VideoDecoder5631Test, ADevicePowerCycleWithTheVideoRouteHeldFindsTheSignalAgain) {
    PathRecord* path = nullptr;
    VideoDecoder2Context* c = nullptr;
    CClockManager5631* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartLockedOnItsSignal(&path, &c, &manager));
    ASSERT_EQ(RES_OK, manager->AcquireClock(4, 0));
    EXPECT_EQ((ULONG)ROUTE_CLASS_VIDEO, c->Routes.RouteMask & ROUTE_CLASS_VIDEO);

    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD3));
    EXPECT_EQ(1, c->PoweredDown);
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD0));
    EXPECT_EQ(0, c->PoweredDown);
    EXPECT_EQ(0u, c->PowerState);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return SupervisionState(c) == 5 && c->BlankCount == 0; }, 1000));
    EXPECT_EQ(1u, InputOf(path));
}

} // namespace
} // namespace ocq::frame_test
