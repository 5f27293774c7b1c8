/*
 * Tests of CPathManager run against one path record whose decoder chip, front end, bridge and HDMI
 * receiver are fakes. Power calls land in time-stamped logs, so a test acts on the manager through
 * AddUser, RemoveUser, Configure, SetOwner or SetPowerState and then reads what reached the fakes.
 * The fixture fills the record before Make builds the manager over it, and a second fixture adds a
 * running interrupt dispatcher and a receiver for the device sleep cases. Idle power-down comes
 * from the manager's own thread, so those tests wait on the clock, while the others read the logs
 * right after the call.
 */
#include "driver/paths/PathManager.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/components/infrared/IrClassPort.h"
#include "driver/paths/AudioTimer.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/paths/InterruptDispatcher.h"
#include "driver/components/infrared/IrTransceiver.h"
#include "driver/paths/tests/InterruptFakes.h"
#include "driver/frame/tests/TestOsServices.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/streaming/Crossbar.h"
#include "platform/device/Clock.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/TestThread.h"

#include <memory>

#include <mutex>
#include <vector>

namespace {
using namespace ocq;
using frame_test::FakeController;
using frame_test::RecordingGpio;
using frame_test::RegistryBoundTest;
using platform::ClockNowNs;
using platform::PlatformSleepMs;
using platform::PlatformWaitFor;

// Nanoseconds in a millisecond, to match ClockNowNs. The 64-bit type matters: 15000 * kMs is
// 15,000,000,000, which does not fit in 32 bits.
constexpr uint64_t kMs = 1000000;

// The argument is whatever second value the fake was given: the wake value for the bridge, the
// parts for the front end, the requester for the chip.
struct PowerCall {
    ULONG state;
    ULONG argument;
    uint64_t atNs;
};

// Power calls seen by one fake, safe against the manager's thread.
class PowerLog {
public:
    void Add(ULONG state, ULONG argument) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back({state, argument, ClockNowNs()});
    }
    // Returns a copy made under the lock, so a test can index it while the manager's thread adds
    // more. Two separate calls may therefore see different lengths.
    std::vector<PowerCall> Calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    size_t Count() { return Calls().size(); }

private:
    std::mutex lock_;
    std::vector<PowerCall> calls_;
};

// Only SetPowerState leaves a trace. The other operations give fixed answers, and those that would
// hand out an object report RES_NOT_SUPPORTED without touching the output pointer.
class PowerBridge : public CBridgeDevice {
public:
    RESULT OpenBus(ULONG, const UCHAR*, ULONG, CBusInterface**, DecoderChipOps*) override {
        return RES_NOT_SUPPORTED;
    }
    RESULT GetRegisterBus(CBusInterface**) override { return RES_NOT_SUPPORTED; }
    RESULT GetGpio(CGpio**) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseGpio(CGpio*) override { return RES_OK; }
    RESULT AttachBoardConfig(CBoardConfig*) override { return RES_OK; }
    RESULT Shutdown() override { return RES_OK; }
    RESULT SetPowerState(ULONG state, ULONG wake) override {
        log.Add(state, wake);
        return RES_OK;
    }
    // Reports 0 whatever state was set last, since the fake keeps no state besides its log.
    RESULT GetPowerState(ULONG* state) override {
        *state = 0;
        return RES_OK;
    }
    RESULT ApplyBoardSettings(const UCHAR*, ULONG) override { return RES_OK; }
    RESULT HasInterface(ULONG, ULONG*) override { return RES_NOT_SUPPORTED; }
    RESULT GetInterface(ULONG, ULONG, PVOID*) override { return RES_NOT_SUPPORTED; }
    RESULT SetInterface(ULONG, ULONG, PVOID) override { return RES_NOT_SUPPORTED; }
    RESULT GetInterruptController(CInterruptController**) override { return RES_NOT_SUPPORTED; }
    void MarkSurpriseRemoved() override {}
    UCHAR IsSurpriseRemoved() override { return 0; }
    RESULT GetStatus() override { return RES_OK; }
    RESULT OnHdmiReceiverCreated() override { return RES_OK; }
    PowerLog log;
};

class FakeFrontEnd : public CFrontEnd {
public:
    ULONG GetSupportedStandards() override { return 0x20; }
    RESULT GetCurrentStandard(ULONG*) override { return RES_NOT_SUPPORTED; }
    RESULT Initialize() override { return RES_OK; }
    RESULT SetPowerState(ULONG state, ULONG parts) override {
        log.Add(state, parts);
        return RES_OK;
    }
    // Tuning is not the path manager's business.
    RESULT Tune(TuneRequest*, ULONG, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT GetStatus(ULONG, ULONG, ULONG*) override { return RES_NOT_SUPPORTED; }
    RESULT GetCapabilities(ULONG, ULONG, ULONG*) override { return RES_NOT_SUPPORTED; }
    RESULT GetParameter(ULONG, PVOID, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT SetParameter(ULONG, PVOID, ULONG) override { return RES_NOT_SUPPORTED; }
    PowerLog log;
};

// Output 0 is routed to input 0 and every pin claims to be a tuner connector, so following the
// route of output 0 ends at the tuner. Other outputs have no route.
class TunerCrossbar : public CCrossbar {
public:
    ULONG GetRoute(ULONG output) override { return output == 0 ? 0 : CROSSBAR_NO_ROUTE; }
    RESULT GetPinInfo(ULONG, CrossbarPinInfo* info, ULONG* connectorType) override {
        info->pinType = CROSSBAR_CONNECTOR_TUNER;
        *connectorType = 0;
        return RES_OK;
    }
};

// A decoder chip table whose power calls land in a log (the table is the
// first member, so the operation finds its chip).
struct FakeChip {
    DecoderChipOps table = {};
    PowerLog log;
    FakeChip() {
        // The operation receives only the table's address, so the cast back to FakeChip holds only
        // while the table stays the first member.
        table.SetPowerState = [](DecoderChipOps* t, ULONG state, ULONG requester) -> RESULT {
            reinterpret_cast<FakeChip*>(t)->log.Add(state, requester);
            return RES_OK;
        };
    }
};

// Counts starts and stops through the same first-member cast as FakeChip. A start is counted even
// when startResult makes it fail.
struct FakeReceiver {
    HdmiReceiverOps table = {};
    RESULT startResult = RES_OK;
    int starts = 0, stops = 0;
    FakeReceiver() {
        table.Start = [](HdmiReceiverOps* t, HdmiPathBinding*) -> RESULT {
            auto* self = reinterpret_cast<FakeReceiver*>(t);
            ++self->starts;
            return self->startResult;
        };
        table.Stop = [](HdmiReceiverOps* t) -> RESULT {
            ++reinterpret_cast<FakeReceiver*>(t)->stops;
            return RES_OK;
        };
    }
};

// Gives distinct addresses to serve as process identities; nothing here reads through them. The
// index must be 0 to 3.
PEPROCESS Process(int n) {
    // Static storage keeps the addresses the same from call to call, so Process(1) in a claim
    // equals Process(1) in a later check.
    static char processes[4];
    return reinterpret_cast<PEPROCESS>(&processes[n]);
}

class PathManagerTest : public RegistryBoundTest {
protected:
    void SetUp() override {
        RegistryBoundTest::SetUp();
        records = new CPathRecordTable();
        // The record comes zeroed, so components that a test does not set, such as the crossbar
        // and the audio timer, stay null.
        path = records->Append(0);
        ASSERT_NE(path, nullptr);
        path->componentMask = COMPONENT_DECODER_CHIP | COMPONENT_ANALOG_DEMOD;
        path->decoder.DecoderChip = &chip.table;
        path->frontEnd = &frontEnd;
    }
    void TearDown() override {
        // The manager goes first because it was given the record array and may have a thread
        // running. The audio timer must go before the records, as its pointer is read from one of
        // them.
        delete manager;
        delete path->audioTimer;
        delete records;
        RegistryBoundTest::TearDown();
    }
    // The manager receives the record array and count as they stand now, so no record may be
    // appended afterwards: growth frees the old array. A second Make in one test needs the earlier
    // manager deleted first, because the pointer is simply overwritten.
    CPathManager* Make(ULONG powerSave, ULONG deviceId = 0x5631) {
        manager = new CPathManager(powerSave, &services, &bridge, nullptr, records->Records(),
                                   records->Count(), deviceId);
        EXPECT_EQ(manager->Status(), RES_OK);
        return manager;
    }

    CPathRecordTable* records = nullptr;
    PathRecord* path = nullptr;
    PowerBridge bridge;
    FakeChip chip;
    FakeFrontEnd frontEnd;
    CPathManager* manager = nullptr;
};

TEST_F(PathManagerTest, TheChipIsPoweredOnceAndDownAfterAFullIdlePeriod) {
    Make(1);
    // Nobody uses the path: the first idle pass powers the chip down.
    ASSERT_TRUE(PlatformWaitFor([&] { return chip.log.Count() == 1; }, 16000, 10));
    EXPECT_EQ(chip.log.Calls()[0].state, 3u);

    // The first user brings the chip to state 0 and the second finds it powered, so the log grows
    // from one call to two, not three.
    manager->AddUser(POWER_CLASS_DECODER, 0);
    manager->AddUser(POWER_CLASS_DECODER, 0);
    ASSERT_EQ(chip.log.Count(), 2u);
    EXPECT_EQ(chip.log.Calls()[1].state, 0u);
    EXPECT_EQ(chip.log.Calls()[1].argument, 1u);

    manager->RemoveUser(POWER_CLASS_DECODER, 0);
    // Twenty seconds is longer than the 15 second minimum idle time checked below, so the
    // remaining user is what keeps the chip up.
    PlatformSleepMs(20000);
    EXPECT_EQ(chip.log.Count(), 2u) << "one user is left";
    manager->RemoveUser(POWER_CLASS_DECODER, 0);
    // Taken after the release, so the measured idle time is not overstated. A power-down logged
    // before this stamp would wrap the unsigned difference and fail the upper bound.
    uint64_t lastUse = ClockNowNs();
    ASSERT_TRUE(PlatformWaitFor([&] { return chip.log.Count() == 3; }, 31000, 10));
    PowerCall down = chip.log.Calls()[2];
    EXPECT_EQ(down.state, 3u);
    // The window runs from one 15 second period to two, which fits a periodic check that wants a
    // whole period without users. The 31 second wait above leaves one second over the upper bound.
    EXPECT_GE(down.atNs - lastUse, 15000 * kMs);
    EXPECT_LE(down.atNs - lastUse, 30000 * kMs);
    // The 5631 bridge hears which domains are idle: decoders and digital.
    EXPECT_EQ(bridge.log.Calls().back().state, 1u);
    EXPECT_EQ(bridge.log.Calls().back().argument, 3u);
}

// A device power cycle back to D0 powers every part of the path: the path's
// record says so afterwards, and an idle path is powered down by the idle
// pass again (the record kept from the way down, no class active after D2
// or the path marked low-power after D3, held it powered for good).
TEST_F(PathManagerTest, AfterAPowerCycleAnIdlePathIsPoweredDownAgain) {
    for (ULONG sleep : {2u, 3u}) {
        SCOPED_TRACE(sleep);
        Make(1);
        // The count is tested first because back() on an empty vector is undefined, and the log
        // may still be empty when polling starts.
        ASSERT_TRUE(PlatformWaitFor([&] { return chip.log.Count() > 0 && chip.log.Calls().back().state == 3; },
                                    31000, 10));
        // The first argument is the new device state and the second the one being left, so the
        // wake below passes 0 and then the sleep state.
        ASSERT_EQ(manager->SetPowerState(sleep, 0), RES_OK);
        ASSERT_EQ(manager->SetPowerState(0, sleep), RES_OK);
        ASSERT_EQ(chip.log.Calls().back().state, 0u) << "the wake powers the chip";
        const uint64_t woke = ClockNowNs();
        ASSERT_TRUE(PlatformWaitFor(
            [&] {
                // State 3 alone would not say who sent the call. The idle pass carries argument 1,
                // while a device sleep carries 0xFFFFFFFF, as
                // DeviceSleepStopsAndWakeRestartsEverything checks.
                const PowerCall last = chip.log.Calls().back();
                return last.state == 3 && last.argument == 1;
            },
            31000, 10));
        EXPECT_GE(chip.log.Calls().back().atNs - woke, 15000 * kMs) << "a full idle period after the wake";
        // Each round builds its own manager. Clearing the pointer keeps TearDown from deleting it
        // again if the next round stops before Make.
        delete manager;
        manager = nullptr;
    }
}

TEST_F(PathManagerTest, WithoutPowerSavingNothingIsEverPoweredDown) {
    Make(0);
    EXPECT_FALSE(manager->IsThreadRunning());
    // With power saving off the request still reports success, although the chip log stays empty
    // to the end of the test.
    EXPECT_EQ(manager->Configure(POWER_CLASS_DECODER, PATH_POWER_DOWN, 0, FALSE), STATUS_SUCCESS);
    manager->AddUser(POWER_CLASS_DECODER, 0);
    manager->RemoveUser(POWER_CLASS_DECODER, 0);
    // Forty seconds is beyond the 30 seconds within which a power-saving manager has to act, so an
    // idle pass would have shown by now.
    PlatformSleepMs(40000);
    EXPECT_EQ(chip.log.Count(), 0u);
}

TEST_F(PathManagerTest, ASingle5500PathWithNothingActiveLetsTheBridgeRest) {
    Make(1, 0x5500);
    // Configure acts before it returns, so the logs are read straight away without waiting for an
    // idle pass.
    EXPECT_EQ(manager->Configure(POWER_CLASS_ALL, PATH_POWER_DOWN, 0, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(chip.log.Calls().back().state, 1u) << "550x chips go to state 1";
    ASSERT_EQ(bridge.log.Count(), 1u);
    EXPECT_EQ(bridge.log.Calls()[0].state, 1u);
    // Here the argument has all bits set, whereas the 5631 bridge in the first test gets a mask of
    // the idle domains.
    EXPECT_EQ(bridge.log.Calls()[0].argument, 0xFFFFFFFFu);
    EXPECT_EQ(frontEnd.log.Calls().back().argument, (ULONG)FE_PART_ANALOG);
}

TEST_F(PathManagerTest, ASecondProcessCannotClaimAnOwnedClass) {
    Make(0);
    // In SetOwner the third argument is 0 to claim and 1 to release, and the last is the path
    // index. SetOwner's effect is read back through IsOwner.
    manager->SetOwner(Process(1), RESOURCE_VIDEO, 0, 0);
    manager->SetOwner(Process(2), RESOURCE_VIDEO, 0, 0);
    EXPECT_EQ(manager->IsOwner(Process(1), RESOURCE_VIDEO, 0), 1u);
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_VIDEO, 0), 0u);
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_CONTROL, 0), 1u);
    // The refused claim made process 2 nothing else either.
    EXPECT_EQ(manager->IsOwner(Process(1), RESOURCE_SETTINGS, 0), 1u);
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_SETTINGS, 0), 0u);
    // A release by the wrong process changes nothing; by the owner frees it.
    manager->SetOwner(Process(2), RESOURCE_VIDEO, 1, 0);
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_VIDEO, 0), 0u);
    manager->SetOwner(Process(1), RESOURCE_VIDEO, 1, 0);
    // Process 2 never got the class, yet the answer is 1: a class without an owner counts as
    // everyone's.
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_VIDEO, 0), 1u);
    // Settings follow the video claim. They were closed to process 2 while process 1 held video
    // and open up with its release.
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_SETTINGS, 0), 1u);
}

// Two pins of one process hold a class twice: the class stays the
// process's until both released it; a release by another process counts
// for nothing.
TEST_F(PathManagerTest, AClassClaimedTwiceByOneProcessIsFreeOnlyAfterTwoReleases) {
    Make(0);
    for (ULONG resourceClass : {RESOURCE_VIDEO, RESOURCE_CUSTOM_STREAM}) {
        SCOPED_TRACE(resourceClass);
        manager->SetOwner(Process(1), resourceClass, 0, 0);
        manager->SetOwner(Process(1), resourceClass, 0, 0);
        // Neither the claim nor the release of process 2 may move the count, which stays at 2. The
        // release by process 1 then leaves 1, and its next one 0.
        manager->SetOwner(Process(2), resourceClass, 0, 0);
        manager->SetOwner(Process(2), resourceClass, 1, 0);
        manager->SetOwner(Process(1), resourceClass, 1, 0);
        EXPECT_EQ(manager->IsOwner(Process(2), resourceClass, 0), 0u) << "one hold left";
        manager->SetOwner(Process(1), resourceClass, 1, 0);
        EXPECT_EQ(manager->IsOwner(Process(2), resourceClass, 0), 1u);
        // One release more than there were claims. If the count fell to -1, the next claim would
        // only bring it back to 0 and the class would look free to process 1.
        manager->SetOwner(Process(1), resourceClass, 1, 0);
        manager->SetOwner(Process(2), resourceClass, 0, 0);
        EXPECT_EQ(manager->IsOwner(Process(1), resourceClass, 0), 0u) << "a release too many frees nothing more";
        // Drops the hold so the next round does not start with an owner left over from this one.
        manager->SetOwner(Process(2), resourceClass, 1, 0);
    }
}

TEST_F(PathManagerTest, TransportStreamInputIsTakenOverUnlessTheCustomStreamIsOwned) {
    Make(0);
    manager->SetOwner(Process(1), RESOURCE_TS_INPUT, 0, 0);
    manager->SetOwner(Process(2), RESOURCE_TS_INPUT, 0, 0);
    // Unlike video, a second claim wins here: process 2 replaces process 1 without any release in
    // between.
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_TS_INPUT, 0), 1u);
    EXPECT_EQ(manager->IsOwner(Process(1), RESOURCE_TS_INPUT, 0), 0u);
    // Once process 3 holds the custom stream, the new claim by process 1 is refused and process 2
    // keeps the input.
    manager->SetOwner(Process(3), RESOURCE_CUSTOM_STREAM, 0, 0);
    manager->SetOwner(Process(1), RESOURCE_TS_INPUT, 0, 0);
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_TS_INPUT, 0), 1u);
}

TEST_F(PathManagerTest, ClaimsRaceForOneOwner) {
    Make(0);
    std::atomic<bool> go{false};
    std::vector<std::unique_ptr<platform::TestThread>> threads;
    // Each thread takes its own copy of p, because the loop variable changes while threads start.
    // They wait on go so that the four claims come as close together as possible.
    for (int p = 0; p < 4; ++p)
        threads.push_back(std::make_unique<platform::TestThread>("claim", [&, p] {
            while (!go) PlatformSleepMs(1);
            manager->SetOwner(Process(p), RESOURCE_AUDIO, 0, 0);
        }));
    go = true;
    // Destroying the thread objects has to wait for their claims, since ownership is read directly
    // afterwards.
    threads.clear();
    int owners = 0;
    // The sum tells the outcomes apart: with no owner IsOwner answers 1 to each of the four
    // processes, giving 4, while a single winner gives 1.
    for (int p = 0; p < 4; ++p) owners += (int)manager->IsOwner(Process(p), RESOURCE_AUDIO, 0);
    EXPECT_EQ(owners, 1);
}

TEST_F(PathManagerTest, WithSynchronisationDisabledEveryoneOwnsEverything) {
    // Set before Make, so that the parameter is there when the manager is constructed.
    SetParameter("Syncronization disabled", 0);
    Make(0);
    manager->SetOwner(Process(1), RESOURCE_VIDEO, 0, 0);
    // Runs through classes 0 to 13, including video, which process 1 has just claimed.
    for (ULONG resourceClass = 0; resourceClass < 14; ++resourceClass)
        EXPECT_EQ(manager->IsOwner(Process(2), resourceClass, 0), 1u) << resourceClass;
}

TEST_F(PathManagerTest, PathsBeyondTheCardAreRefused) {
    Make(1);
    // The card has one path, index 0, so 1 is the first index out of range.
    EXPECT_EQ(manager->Configure(POWER_CLASS_DECODER, PATH_POWER_UP, 1, FALSE),
              STATUS_UNSUCCESSFUL);
    manager->AddUser(POWER_CLASS_DECODER, 1);
    manager->RemoveUser(POWER_CLASS_DECODER, 7);
    manager->SetOwner(Process(1), RESOURCE_VIDEO, 0, 1);
    EXPECT_EQ(manager->IsOwner(Process(1), RESOURCE_VIDEO, 1), 0u);
    // Nobody holds this class, which on a valid path would give 1. An index out of range gives 0
    // instead.
    EXPECT_EQ(manager->IsOwner(Process(1), RESOURCE_CONTROL, 5), 0u);
    // AddUser and RemoveUser return nothing that is checked, so the empty chip log is what shows
    // they had no effect.
    EXPECT_EQ(chip.log.Count(), 0u);
    EXPECT_FALSE(manager->IsBusy());
}

TEST_F(PathManagerTest, ClaimingVideoWithTheTunerRoutedLinksTheOwnerAndPowersTheTuner) {
    TunerCrossbar crossbar;
    path->crossbar = &crossbar;
    Make(1);
    // Powers everything down first, so that the claim has a tuner to power up. The count taken
    // next separates its call from the earlier ones.
    manager->Configure(POWER_CLASS_ALL, PATH_POWER_DOWN, 0, FALSE);
    size_t frontEndCalls = frontEnd.log.Count();
    manager->SetOwner(Process(1), RESOURCE_VIDEO, 0, 0);
    ASSERT_EQ(frontEnd.log.Count(), frontEndCalls + 1);
    EXPECT_EQ(frontEnd.log.Calls().back().state, 0u);
    EXPECT_EQ(frontEnd.log.Calls().back().argument, (ULONG)FE_PART_ANALOG);
    // Process 1 never claimed tuning. It gets the class through its video claim because the
    // crossbar routes the tuner, and loses it with the video release below.
    EXPECT_EQ(manager->IsOwner(Process(1), RESOURCE_TUNING, 0), 1u);
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_TUNING, 0), 0u);
    manager->SetOwner(Process(1), RESOURCE_VIDEO, 1, 0);
    EXPECT_EQ(manager->IsOwner(Process(2), RESOURCE_TUNING, 0), 1u);
}

TEST_F(PathManagerTest, TheFirstTunerListenerStartsTheAudioTimerAndTheLastStopsIt) {
    // Static because TearDown deletes the timer after this body has returned, and the table it was
    // given must still exist then.
    static AudioDecoderOps audioTable = {};
    // The record holds the timer for the fixture, whose TearDown deletes it.
    path->audioTimer = new CAudioTimer(&audioTable, &services);
    Make(0);
    services.failTimer = true;
    manager->AddUser(POWER_CLASS_ANALOG, 0);
    EXPECT_EQ(path->audioTimer->Listeners(), 0) << "a failed start takes the count back";
    services.failTimer = false;
    manager->AddUser(POWER_CLASS_ANALOG, 0);
    manager->AddUser(POWER_CLASS_ANALOG, 0);
    EXPECT_EQ(path->audioTimer->Listeners(), 2);
    EXPECT_TRUE(path->audioTimer->IsPolling());
    // The count goes from 2 to 1, so polling goes on. The next removal brings it to 0 and stops
    // it.
    manager->RemoveUser(POWER_CLASS_ANALOG, 0);
    EXPECT_TRUE(path->audioTimer->IsPolling());
    manager->RemoveUser(POWER_CLASS_ANALOG, 0);
    EXPECT_FALSE(path->audioTimer->IsPolling());
    // A removal without a matching user must leave the count at 0 rather than -1, or the next
    // listener would not be counted as the first.
    manager->RemoveUser(POWER_CLASS_ANALOG, 0);
    EXPECT_EQ(path->audioTimer->Listeners(), 0);
}

// Starts the dispatcher in SetUp, so its thread is already running when a test takes its first
// thread count.
class PathManagerPowerTest : public PathManagerTest {
protected:
    void SetUp() override {
        PathManagerTest::SetUp();
        dispatcher = new CInterruptDispatcher(0x5631, 0, 0, 4, &controller, &gpio, &services);
        path->dispatcher = dispatcher;
        path->decoder.InterruptUnit = &unit;
        path->hdmi.receiver = &receiver.table;
        ASSERT_EQ(dispatcher->Start(&unit), RES_OK);
    }
    void TearDown() override {
        delete dispatcher;
        PathManagerTest::TearDown();
    }
    FakeController controller;
    RecordingGpio gpio;
    InterruptUnitOps unit = {};
    FakeReceiver receiver;
    CInterruptDispatcher* dispatcher = nullptr;
};

TEST_F(PathManagerPowerTest, DeviceSleepStopsAndWakeRestartsEverything) {
    // This count includes the dispatcher's thread. The manager therefore adds one, and deleting
    // both at the end leaves one fewer than here.
    size_t threadsBefore = platform::ClockTestRegisteredThreadCount();
    Make(1);
    EXPECT_EQ(platform::ClockTestRegisteredThreadCount(), threadsBefore + 1);
    // The second round shows that a wake restores enough for another sleep: stops and starts must
    // each rise by exactly one per round.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(manager->SetPowerState(3, 0), RES_OK);
        EXPECT_FALSE(dispatcher->IsThreadRunning());
        EXPECT_FALSE(manager->IsThreadRunning());
        EXPECT_EQ(receiver.stops, round + 1);
        EXPECT_EQ(chip.log.Calls().back().state, 3u);
        EXPECT_EQ(chip.log.Calls().back().argument, 0xFFFFFFFFu);
        EXPECT_EQ(bridge.log.Calls().back().state, 3u);

        EXPECT_EQ(manager->SetPowerState(0, 3), RES_OK);
        EXPECT_TRUE(dispatcher->IsThreadRunning());
        EXPECT_TRUE(manager->IsThreadRunning());
        EXPECT_EQ(receiver.starts, round + 1);
        EXPECT_EQ(frontEnd.log.Calls().back().state, 0u);
        // One manager thread and one dispatcher thread, never a second of either.
        EXPECT_EQ(platform::ClockTestRegisteredThreadCount(), threadsBefore + 1);
    }
    // One past D3, so it is refused as an invalid argument.
    EXPECT_EQ(manager->SetPowerState(4, 0), RES_INVALID_ARG);
    delete manager;
    // Cleared because TearDown deletes both pointers again, and deleting null does nothing.
    manager = nullptr;
    delete dispatcher;
    dispatcher = nullptr;
    path->dispatcher = nullptr;
    EXPECT_EQ(platform::ClockTestRegisteredThreadCount(), threadsBefore - 1);
}

TEST_F(PathManagerPowerTest, AFailedReceiverRestartFailsTheWakeAndFreesTheManager) {
    Make(1);
    ASSERT_EQ(manager->SetPowerState(3, 0), RES_OK);
    // Set only after the sleep, so that the failure hits the restart during the wake.
    receiver.startResult = RES_WRITE_FAILED;
    // The receiver's own RES_WRITE_FAILED is not passed on; the wake reports a general failure.
    EXPECT_EQ(manager->SetPowerState(0, 3), (RESULT)STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(manager->IsBusy());
    // No transition is left running: a power change goes ahead.
    size_t chipCalls = chip.log.Count();
    manager->Configure(POWER_CLASS_DECODER, PATH_POWER_DOWN, 0, FALSE);
    // A transition still marked as running would show up here as a missing chip call.
    EXPECT_EQ(chip.log.Count(), chipCalls + 1);
}

} // namespace
