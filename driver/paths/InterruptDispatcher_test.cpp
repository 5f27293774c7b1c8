/*
 * Runs the dispatcher against a fake controller, GPIO, services and unit, and compares what these
 * recorded with what starting, interrupting and stopping should cause. A test makes a dispatcher,
 * binds a table with a start call, then delivers interrupts at DISPATCH_LEVEL. The dispatches
 * follow later on the dispatcher's own thread, so the tests wait for a count instead of reading it
 * at once. Where the outcome depends on interrupts piling up first, the thread is held at a gate
 * until they are in.
 */
#include "driver/paths/InterruptDispatcher.h"
#include "driver/bridge/Gpio.h"
#include "driver/paths/tests/InterruptFakes.h"
#include "driver/frame/tests/TestOsServices.h"
#include "platform/device/Clock.h"
#include "platform/testing/KernelHooks.h"

#include <mutex>
#include <string>
#include <vector>

namespace {
using namespace ocq;
using frame_test::GatedThread;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;
using frame_test::TestOsServices;
using frame_test::FakeController;
using frame_test::RecordingGpio;
using frame_test::Registration;
using platform::PlatformSleepMs;
using platform::PlatformWaitFor;

// A decoder interrupt unit that records its dispatches. The table is the
// first member so that an operation finds its unit from the table pointer.
struct FakeUnit {
    InterruptUnitOps table = {};
    std::mutex lock;
    std::vector<ULONG> dispatched;
    std::function<void()> onDispatch; // runs inside a dispatch (on the thread)

    FakeUnit() {
        table.Dispatch = [](InterruptUnitOps* t, ULONG id) -> RESULT {
            auto* self = reinterpret_cast<FakeUnit*>(t);
            {
                // The guard ends before the hook runs: the mutex is not recursive, so a hook that
                // called Count or Dispatched under it would deadlock.
                std::lock_guard<std::mutex> guard(self->lock);
                self->dispatched.push_back(id);
            }
            if (self->onDispatch) self->onDispatch();
            return RES_OK;
        };
    }
    std::vector<ULONG> Dispatched() {
        std::lock_guard<std::mutex> guard(lock);
        return dispatched;
    }
    size_t Count() { return Dispatched().size(); }
};

class InterruptDispatcherTest : public PoolCheckedTest {
protected:
    // The destructor unregisters sources and joins the thread, so it has to run here, while the
    // fakes the dispatcher points to are still alive.
    void TearDown() override {
        delete dispatcher;
        dispatcher = nullptr;
        PoolCheckedTest::TearDown();
    }
    // Overwrites the pointer without freeing the previous dispatcher, so a test that makes a
    // second one deletes the first itself. The last one is left to TearDown.
    CInterruptDispatcher* Make(ULONG deviceId, ULONG revision, ULONG vector, ULONG mode) {
        dispatcher = new CInterruptDispatcher(deviceId, revision, vector, mode, &controller, &gpio,
                                              &services);
        return dispatcher;
    }
    // An interrupt of a source as the controller's DPC delivers it.
    void Interrupt(ULONG vector) {
        // Deferred expects this level and a 4-byte number passed by address. Its result is dropped
        // here, so a test that needs the result calls Deferred directly.
        IrqlScope dpc(DISPATCH_LEVEL);
        dispatcher->Deferred(&vector, sizeof(vector));
    }
    // Lets the held-back thread run.
    void OpenThread() { ASSERT_EQ(services.lastThread->Open(), RES_OK); }

    // Members are built in this order, and services takes the device's pointer, so device has to
    // stay ahead of it.
    frame_test::FakeDeviceObject device;
    TestOsServices services{device.get()};
    FakeController controller;
    RecordingGpio gpio;
    FakeUnit unit;
    CInterruptDispatcher* dispatcher = nullptr;
};

// 40 - 33 = pin 7, and 1 << 7 = 0x80: the expected GPIO strings show these as "pin 7" and "pulse
// 80".
constexpr ULONG kVector = 40; // GPIO pin 7
constexpr ULONG kPinMask = 0x80;

TEST_F(InterruptDispatcherTest, Start550xDrivesArmsAndRegistersThePin) {
    ASSERT_EQ(Make(0x5501, 1, kVector, 0)->Status(), RES_OK);
    EXPECT_EQ(dispatcher->Start(&unit.table), RES_OK);
    // The comparison includes the order: mode 0 drives the pin high first, then the pin is armed.
    EXPECT_EQ(gpio.Ops(), (std::vector<std::string>{"pin 7=1", "pulse 80 levels 0/0 bank 0"}));
    EXPECT_EQ(controller.registered, (std::vector<Registration>{{kVector, 0}}));
    EXPECT_EQ(dispatcher->RegisteredCount(), 1u);
    EXPECT_TRUE(dispatcher->IsThreadRunning());
    // The same table again registers nothing more.
    EXPECT_EQ(dispatcher->Start(&unit.table), RES_OK);
    EXPECT_EQ(controller.registered.size(), 1u);
}

TEST_F(InterruptDispatcherTest, Mode1DrivesThePinLowAndMode2LeavesIt) {
    Make(0x5500, 1, kVector, 1);
    dispatcher->Start(&unit.table);
    EXPECT_EQ(gpio.Ops().front(), "pin 7=0");
    delete dispatcher;
    gpio.Clear();
    Make(0x5500, 1, kVector, 2);
    dispatcher->Start(&unit.table);
    // Mode 2 sets no level, so the arming pulse comes first, where mode 1 had recorded "pin 7=0".
    EXPECT_EQ(gpio.Ops().front(), "pulse 80 levels 0/0 bank 0");
}

TEST_F(InterruptDispatcherTest, TwoInterruptsBeforeTheThreadRunsGiveOneDispatch) {
    services.gateThreads = true;
    Make(0x5502, 1, kVector, 0);
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    // Drops what Start recorded, so the list checked below holds only what follows the interrupts.
    gpio.Clear();
    Interrupt(kVector);
    Interrupt(kVector);
    OpenThread();
    ASSERT_TRUE(PlatformWaitFor([&] { return unit.Count() == 1; }, 1000));
    // The unit records a dispatch before the pin is armed again, so the count alone does not show
    // that the pulse is done. The wait covers that and gives an unwanted second dispatch time to
    // appear.
    PlatformSleepMs(500);
    EXPECT_EQ(unit.Dispatched(), (std::vector<ULONG>{0}));
    // Revision 1: the pin is armed again after the dispatch.
    EXPECT_EQ(gpio.Ops(), (std::vector<std::string>{"pulse 80 levels 80/80 bank 0"}));
}

TEST_F(InterruptDispatcherTest, Revision2IsNotRearmed) {
    // Same device id, vector and mode as the previous test, where revision 1 led to a pulse after
    // the dispatch.
    Make(0x5502, 2, kVector, 0);
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    gpio.Clear();
    Interrupt(kVector);
    ASSERT_TRUE(PlatformWaitFor([&] { return unit.Count() == 1; }, 1000));
    PlatformSleepMs(100);
    EXPECT_TRUE(gpio.Ops().empty());
}

TEST_F(InterruptDispatcherTest, AnInterruptDuringADispatchIsDispatchedOnceMore) {
    Make(0x5501, 2, kVector, 0);
    int reentries = 0;
    unit.onDispatch = [&] {
        // Only the first dispatch raises another interrupt, or each would cause the next without
        // end. The thread took the signalled flag before dispatching, so this interrupt sets it
        // anew and the total is 1 + 1 = 2.
        if (reentries++ == 0) Interrupt(kVector); // arrives while the unit is busy
    };
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    Interrupt(kVector);
    ASSERT_TRUE(PlatformWaitFor([&] { return unit.Count() == 2; }, 1000));
    PlatformSleepMs(200);
    EXPECT_EQ(unit.Count(), 2u);
}

TEST_F(InterruptDispatcherTest, HdmiEventSourceIsFiredWhenNoUnitIsBound) {
    struct FakeSource {
        HdmiEventSourceOps table = {};
        std::atomic<int> fired{0};
    } source;
    source.table.Fire = [](HdmiEventSourceOps* t, ULONG id) -> RESULT {
        // Another id would leave the count at 0, and the wait below would time out.
        if (id == 0) ++reinterpret_cast<FakeSource*>(t)->fired;
        return RES_OK;
    };
    Make(0x5500, 2, kVector, 0);
    ASSERT_EQ(dispatcher->StartHdmi(&source.table), RES_OK);
    Interrupt(kVector);
    ASSERT_TRUE(PlatformWaitFor([&] { return source.fired == 1; }, 1000));
}

TEST_F(InterruptDispatcherTest, Pending5631SourcesAreDispatchedByBitThenWord) {
    // With the thread held, all three sources are pending together. A free thread could take them
    // one by one as they arrive, and the scan order would not show.
    services.gateThreads = true;
    Make(0x5631, 0, 0, 4);
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    for (ULONG source : {0u, 32u, 1u})
        ASSERT_EQ(dispatcher->EnableSource(&unit.table, 2, source), RES_OK);
    EXPECT_EQ(controller.registered, (std::vector<Registration>{{0, 2}, {32, 2}, {1, 2}}));
    Interrupt(1);
    Interrupt(32);
    Interrupt(0);
    OpenThread();
    ASSERT_TRUE(PlatformWaitFor([&] { return unit.Count() == 3; }, 1000));
    // The scan takes bit 0 of each word before bit 1: source 0 (word 0, bit 0), 32 (word 1, bit
    // 0), then 1 (word 0, bit 1), though they fired as 1, 32, 0. The id is the source number with
    // bit 31 set.
    EXPECT_EQ(unit.Dispatched(), (std::vector<ULONG>{0x80000000, 0x80000020, 0x80000001}));
}

TEST_F(InterruptDispatcherTest, WhilePoweredDownNothingWakesAndSourcesStayPending) {
    Make(0x5631, 0, 0, 4);
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    ASSERT_EQ(dispatcher->EnableSource(&unit.table, 1, 5), RES_OK);
    ASSERT_EQ(dispatcher->EnableSource(&unit.table, 1, 6), RES_OK);
    dispatcher->SetPowerState(3);
    Interrupt(6);
    PlatformSleepMs(500);
    EXPECT_EQ(unit.Count(), 0u);
    dispatcher->SetPowerState(0);
    // Restoring power is followed by a fresh interrupt because source 6, still pending, is picked
    // up with the next wake-up.
    Interrupt(5);
    ASSERT_TRUE(PlatformWaitFor([&] { return unit.Count() == 2; }, 1000));
    // Source 6 fired first but comes second: both are in word 0 and bit 5 is scanned before bit 6.
    EXPECT_EQ(unit.Dispatched(), (std::vector<ULONG>{0x80000005, 0x80000006}));
}

// An interrupt whose wake-up the thread had not dispatched when the
// dispatcher was stopped (a power-down right behind it) does not keep the
// restarted dispatcher from waking.
TEST_F(InterruptDispatcherTest, AWakeUpLeftByAStopDoesNotSilenceTheRestart) {
    services.gateThreads = true;
    Make(0x5631, 0, 0, 4);
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    ASSERT_EQ(dispatcher->EnableSource(&unit.table, 1, 5), RES_OK);
    Interrupt(5);
    ASSERT_EQ(dispatcher->Stop(), RES_OK);
    // This has to come before the next Start, which joins the old thread and would wait on one
    // still held at the gate.
    OpenThread(); // the thread sees the stop and ends without dispatching
    services.gateThreads = false;
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    Interrupt(5);
    ASSERT_TRUE(PlatformWaitFor([&] { return unit.Count() == 1; }, 1000));
    // Source 5 fired twice, but pending sources are single bits, not counts, so one dispatch is
    // expected.
    EXPECT_EQ(unit.Dispatched(), (std::vector<ULONG>{0x80000005}));
}

TEST_F(InterruptDispatcherTest, SourcesEnabledWhileStoppedRegisterAtStartWithTheirModes) {
    Make(0x5631, 0, 0, 4);
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    ASSERT_EQ(dispatcher->Stop(), RES_OK);
    // Stop leaves the unit bound, so its requests are still accepted and kept for the next Start.
    // Repeating a request is fine with the same mode and refused with a different one.
    EXPECT_EQ(dispatcher->EnableSource(&unit.table, 0, 70), RES_OK);
    EXPECT_EQ(dispatcher->EnableSource(&unit.table, 1, 70), RES_INVALID_ARG);
    EXPECT_EQ(dispatcher->EnableSource(&unit.table, 0, 70), RES_OK);
    EXPECT_EQ(dispatcher->EnableSource(&unit.table, 3, 71), RES_INVALID_ARG);
    // Sources run from 0 to 127, so 128 is the first one out of range.
    EXPECT_EQ(dispatcher->EnableSource(&unit.table, 0, 128), RES_INVALID_ARG);
    FakeUnit other;
    EXPECT_EQ(dispatcher->EnableSource(&other.table, 0, 72), RES_INVALID_ARG);
    EXPECT_TRUE(controller.registered.empty());

    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    EXPECT_EQ(controller.registered, (std::vector<Registration>{{70, 0}}));
    EXPECT_EQ(dispatcher->Start(&unit.table), RES_OK);
    EXPECT_EQ(controller.registered.size(), 1u);

    EXPECT_EQ(dispatcher->DisableSource(70), RES_OK);
    EXPECT_EQ(controller.unregistered, (std::vector<ULONG>{70}));
    EXPECT_EQ(dispatcher->RegisteredCount(), 0u);
}

TEST_F(InterruptDispatcherTest, StartChecksItsArgumentsAndState) {
    EXPECT_EQ(Make(0x5631, 0, 0, 4)->Start(nullptr), RES_NULL_ARG);
    delete dispatcher;
    // 51 is one past the last GPIO vector, 50.
    EXPECT_EQ(Make(0x5501, 1, 51, 0)->Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(dispatcher->Start(&unit.table), RES_NOT_INITIALIZED);
    delete dispatcher;
    EXPECT_EQ(Make(0x1234, 1, kVector, 0)->Status(), RES_NOT_INITIALIZED);
    delete dispatcher;
    services.failThread = true;
    EXPECT_EQ(Make(0x5631, 0, 0, 4)->Status(), RES_NOT_INITIALIZED);
    services.failThread = false;
    delete dispatcher;
    // A refused registration ends Start with the controller's own result, before a thread is
    // running.
    controller.registerResult = RES_INVALID_ARG;
    Make(0x5500, 1, kVector, 0);
    EXPECT_EQ(dispatcher->Start(&unit.table), RES_INVALID_ARG);
    EXPECT_FALSE(dispatcher->IsThreadRunning());
}

TEST_F(InterruptDispatcherTest, StopRestartAndTeardownKeepOneThread) {
    size_t threadsBefore = platform::ClockTestRegisteredThreadCount();
    Make(0x5501, 2, kVector, 0);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
        // Stop does not wait for the old thread, but Start joins it first, so the count is exactly
        // one more in every round.
        EXPECT_EQ(platform::ClockTestRegisteredThreadCount(), threadsBefore + 1);
        Interrupt(kVector);
        ASSERT_TRUE(PlatformWaitFor([&] { return unit.Count() == (size_t)round + 1; }, 1000));
        ASSERT_EQ(dispatcher->Stop(), RES_OK);
        // Already false here although Stop has not waited for the thread to finish.
        EXPECT_FALSE(dispatcher->IsThreadRunning());
        // A stopped dispatcher takes no interrupts.
        {
            IrqlScope dpc(DISPATCH_LEVEL);
            ULONG vector = kVector;
            EXPECT_EQ(dispatcher->Deferred(&vector, 4), RES_NOT_INITIALIZED);
        }
    }
    EXPECT_EQ(controller.unregistered, (std::vector<ULONG>{kVector, kVector, kVector}));
    ASSERT_EQ(dispatcher->Start(&unit.table), RES_OK);
    // Deleting a started dispatcher stops it too, which gives the fourth unregistration, and joins
    // its thread.
    delete dispatcher;
    dispatcher = nullptr;
    EXPECT_EQ(platform::ClockTestRegisteredThreadCount(), threadsBefore);
    EXPECT_EQ(controller.unregistered.size(), 4u);
}

} // namespace
