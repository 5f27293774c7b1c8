// The variant-3 interrupt unit on the external chip model: enables that
// follow the subscribers, the events read one at a time from the two-level
// block, software events, the saved enables across a power-down, and
// subscribers that leave while their event is being delivered.
#include "driver/components/decoders/InterruptUnit3.h"
#include "driver/components/decoders/tests/Decoder1PathRig.h"
#include "sim/decoder/DecoderInterruptBlock3.h"

#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {
using namespace ocq;
using namespace ocq::decoder_test;
using Block = sim::DecoderInterruptBlock3;

struct Calls {
    std::vector<ULONG> events;
    static void Record(ULONG eventId, PVOID context, ULONG value, PVOID handle) {
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(handle, nullptr);
        static_cast<Calls*>(context)->events.push_back(eventId);
    }
};

class InterruptUnit3Test : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        ASSERT_EQ(path.OpenChip(), RES_OK);
        unit = path.unit;
    }
    void TearDown() override {
        path.Destroy();
        DecoderChipTest::TearDown();
    }
    PVOID Subscribe(ULONG eventId, Calls* calls) {
        PVOID handle = nullptr;
        EXPECT_EQ(InterruptUnit_Subscribe(unit, &handle, eventId, Calls::Record, calls), RES_OK);
        return handle;
    }
    Block& block() { return *path.rig.chip.Interrupts3(); }

    DecoderPathRig path{0, DECODER_VARIANT_3};
    InterruptUnitOps* unit = nullptr;
};

TEST_F(InterruptUnit3Test, OpenQuietsTheBlockAndEnablesFollowTheSubscribers) {
    EXPECT_EQ(path.params.InterruptUnit, unit);
    EXPECT_EQ(block().Value(Block::kGroupEnable), 0);
    Calls calls;
    PVOID first = Subscribe(DECODER3_EVENT_FIELD, &calls);
    EXPECT_EQ(block().Value(Block::kGroupEnable), 0x01);
    EXPECT_EQ(block().Value(Block::kSourceEnable), 0x04);
    const size_t before = path.rig.WriteCount();
    PVOID second = Subscribe(DECODER3_EVENT_FIELD, &calls);
    EXPECT_EQ(path.rig.WriteCount(), before) << "the second subscriber writes nothing";

    ASSERT_EQ(InterruptUnit_Unsubscribe(unit, first), RES_OK);
    EXPECT_EQ(block().Value(Block::kSourceEnable), 0x04);
    EXPECT_EQ(InterruptUnit_Unsubscribe(unit, first), RES_INVALID_ARG) << "a handle no longer in the table";
    ASSERT_EQ(InterruptUnit_Unsubscribe(unit, second), RES_OK);
    EXPECT_EQ(block().Value(Block::kSourceEnable), 0x00);
    EXPECT_EQ(block().Value(Block::kGroupEnable), 0x00);

    // Group 2 has a group bit of its own; 64 and the software ids none.
    PVOID group2 = Subscribe(DECODER3_EVENT_GROUP2, &calls);
    EXPECT_EQ(block().Value(Block::kGroupEnable), 0x08);
    EXPECT_EQ(block().Value(Block::kGroup2Enable), 0x01);
    ASSERT_EQ(InterruptUnit_Unsubscribe(unit, group2), RES_OK);
    EXPECT_EQ(block().Value(Block::kGroupEnable), 0x00);
    const size_t quiet = path.rig.WriteCount();
    PVOID software = Subscribe(DECODER3_EVENT_SOURCE1, &calls);
    EXPECT_EQ(path.rig.WriteCount(), quiet);
    ASSERT_EQ(InterruptUnit_Unsubscribe(unit, software), RES_OK);
}

TEST_F(InterruptUnit3Test, TheTableHoldsThirtyTwoSubscribers) {
    Calls calls;
    std::vector<PVOID> handles;
    for (int i = 0; i < 32; ++i) handles.push_back(Subscribe(100 + i, &calls));
    PVOID handle = nullptr;
    EXPECT_EQ(InterruptUnit_Subscribe(unit, &handle, 1, Calls::Record, &calls), RES_NO_MEMORY);
    EXPECT_EQ(InterruptUnit_Subscribe(unit, nullptr, 1, Calls::Record, &calls), RES_INVALID_ARG);
    ASSERT_EQ(InterruptUnit_Unsubscribe(unit, handles[5]), RES_OK);
    EXPECT_EQ(InterruptUnit_Subscribe(unit, &handle, 1, Calls::Record, &calls), RES_OK);
    // Close drops the rest; the pool check of the fixture sees them freed.
    ASSERT_EQ(InterruptUnit_Close(unit), RES_OK);
    EXPECT_EQ(InterruptUnit_Subscribe(unit, &handle, 1, Calls::Record, &calls), RES_NOT_INITIALIZED);
    EXPECT_EQ(InterruptUnit_Close(unit), RES_NOT_INITIALIZED);
}

TEST_F(InterruptUnit3Test, PendingEventsAreReadOneAtATimeAndTheGroupAcknowledgedLast) {
    Calls calls;
    Subscribe(DECODER3_EVENT_FIELD, &calls);
    Subscribe(DECODER3_EVENT_LOCK, &calls);
    block().Set(Block::kSourceStatus, 0x05);
    EXPECT_EQ(block().Value(Block::kGroupPending), 0x01);
    EXPECT_TRUE(path.rig.chip.InterruptLine());
    const size_t from = path.rig.WriteCount();
    ASSERT_EQ(InterruptUnit_Dispatch(unit, 0), RES_OK);
    EXPECT_EQ(calls.events, (std::vector<ULONG>{DECODER3_EVENT_LOCK, DECODER3_EVENT_FIELD}));
    // 0x05CB bit 0, then bit 2; only then the group, once.
    std::vector<sim::RegisterWrite> acks;
    for (const sim::RegisterWrite& w : path.rig.WritesSince(from))
        if (w.reg == Block::kSourceStatus || w.reg == Block::kGroupPending) acks.push_back(w);
    EXPECT_EQ(acks, (std::vector<sim::RegisterWrite>{
                        {Block::kSourceStatus, 0x01}, {Block::kSourceStatus, 0x04}, {Block::kGroupPending, 0x01}}));
    EXPECT_FALSE(path.rig.chip.InterruptLine());

    // Further status in 0x05CC holds the group pending.
    calls.events.clear();
    block().Set(Block::kHold, 0x10);
    block().Raise(Block::kSourceStatus, 0x04);
    const size_t held = path.rig.WriteCount();
    ASSERT_EQ(InterruptUnit_Dispatch(unit, 0), RES_OK);
    EXPECT_GE(calls.events.size(), 1u);
    for (const sim::RegisterWrite& w : path.rig.WritesSince(held)) EXPECT_NE(w.reg, Block::kGroupPending);
    block().Set(Block::kHold, 0);
}

TEST_F(InterruptUnit3Test, GroupTwoAndSoftwareEvents) {
    Calls calls;
    Subscribe(DECODER3_EVENT_GROUP2, &calls);
    Subscribe(DECODER3_EVENT_SOURCE1, &calls);
    block().Raise(Block::kGroup2Status, 0x01);
    ASSERT_EQ(InterruptUnit_Dispatch(unit, 0), RES_OK);
    EXPECT_EQ(calls.events, (std::vector<ULONG>{DECODER3_EVENT_GROUP2}));
    EXPECT_EQ(block().Value(Block::kGroupPending), 0);
    EXPECT_EQ(block().Value(Block::kGroup2Status), 0);

    calls.events.clear();
    const size_t from = path.rig.WriteCount();
    ASSERT_EQ(InterruptUnit_Dispatch(unit, DECODER3_EVENT_SOURCE1), RES_OK);
    EXPECT_EQ(calls.events, (std::vector<ULONG>{DECODER3_EVENT_SOURCE1}));
    EXPECT_EQ(path.rig.WriteCount(), from) << "a software event touches no register";
}

TEST_F(InterruptUnit3Test, PowerDownSavesTheEnablesAndPowerUpRestoresThem) {
    Calls calls;
    Subscribe(DECODER3_EVENT_FIELD, &calls);
    Subscribe(DECODER3_EVENT_STANDARD, &calls);
    ASSERT_EQ(unit->SetPowerState(unit, 2, 0), RES_OK);
    EXPECT_EQ(block().Value(Block::kGroupEnable), 0);
    EXPECT_EQ(block().Value(Block::kSourceEnable), 0);
    ULONG state = 0;
    ASSERT_EQ(unit->GetPowerState(unit, &state), RES_OK);
    EXPECT_EQ(state, 2u);
    ASSERT_EQ(unit->SetPowerState(unit, 0, 0), RES_OK);
    EXPECT_EQ(block().Value(Block::kGroupEnable), 0x01);
    EXPECT_EQ(block().Value(Block::kSourceEnable), 0x44);
    const size_t from = path.rig.WriteCount();
    ASSERT_EQ(unit->SetPowerState(unit, 0, 0), RES_OK);
    EXPECT_EQ(path.rig.WriteCount(), from) << "the current state again is a no-op";
}

// Close drops the subscriptions without touching the chip; the enables saved
// at a power-down in that run must not come back at the next Open, which
// starts with every source off until its own subscribers arrive.
TEST_F(InterruptUnit3Test, ANewOpenDoesNotRestoreTheEnablesOfAnEarlierRun) {
    Calls calls;
    Subscribe(DECODER3_EVENT_FIELD, &calls);
    Subscribe(DECODER3_EVENT_STANDARD, &calls);
    ASSERT_EQ(unit->SetPowerState(unit, 3, 0), RES_OK);
    ASSERT_EQ(unit->SetPowerState(unit, 0, 0), RES_OK);
    ASSERT_EQ(block().Value(Block::kSourceEnable), 0x44);
    ASSERT_EQ(InterruptUnit_Close(unit), RES_OK);
    ASSERT_EQ(InterruptUnit_Open(unit, &path.params), RES_OK);
    EXPECT_EQ(block().Value(Block::kGroupEnable), 0);
    EXPECT_EQ(block().Value(Block::kSourceEnable), 0);
    // The chip raising a source nobody asked for interrupts no one.
    block().Raise(Block::kSourceStatus, 0x04);
    EXPECT_FALSE(path.rig.chip.InterruptLine());
}

// A subscriber that unsubscribes itself from its own callback is not called
// again, and its record lives until the call that holds it is done.
TEST_F(InterruptUnit3Test, ASubscriberMayLeaveFromItsOwnCallback) {
    struct Leaver {
        InterruptUnitOps* unit;
        PVOID handle;
        int calls = 0;
        static void OnEvent(ULONG, PVOID context, ULONG, PVOID) {
            Leaver* self = static_cast<Leaver*>(context);
            ++self->calls;
            EXPECT_EQ(InterruptUnit_Unsubscribe(self->unit, self->handle), RES_OK);
        }
    };
    Leaver first{unit, nullptr}, second{unit, nullptr};
    ASSERT_EQ(InterruptUnit_Subscribe(unit, &first.handle, 67, Leaver::OnEvent, &first), RES_OK);
    ASSERT_EQ(InterruptUnit_Subscribe(unit, &second.handle, 67, Leaver::OnEvent, &second), RES_OK);
    ASSERT_EQ(InterruptUnit_Dispatch(unit, 67), RES_OK);
    ASSERT_EQ(InterruptUnit_Dispatch(unit, 67), RES_OK);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(block().Value(Block::kSourceEnable), 0);
}

// Unsubscribe waits for a call on another thread that holds the record, so
// that the subscriber may free its context once it returns.
TEST_F(InterruptUnit3Test, UnsubscribeWaitsForACallbackRunningOnAnotherThread) {
    struct Slow {
        std::atomic<bool> inside{false}, done{false};
        static void OnEvent(ULONG, PVOID context, ULONG, PVOID) {
            Slow* self = static_cast<Slow*>(context);
            self->inside = true;
            platform::PlatformSleepMs(50);
            self->done = true;
        }
    } slow;
    PVOID handle = nullptr;
    ASSERT_EQ(InterruptUnit_Subscribe(unit, &handle, 67, Slow::OnEvent, &slow), RES_OK);
    std::atomic<bool> finished{false};
    // Registered before it starts, so virtual time cannot run out the waits
    // below before the dispatcher's first step.
    platform::TestThread dispatcher("dispatcher", [&] {
        InterruptUnit_Dispatch(unit, 67);
        finished = true;
    });
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return slow.inside.load(); }, 1000));
    ASSERT_EQ(InterruptUnit_Unsubscribe(unit, handle), RES_OK);
    EXPECT_TRUE(slow.done) << "Unsubscribe returned while the callback ran";
    EXPECT_TRUE(platform::PlatformWaitFor([&] { return finished.load(); }, 1000));
    dispatcher.Join();
}

TEST_F(InterruptUnit3Test, CreationAndOpenChecks) {
    InterruptUnitOps table{};
    const UCHAR block[1] = {0};
    EXPECT_EQ(InterruptUnit3_Create(nullptr, block, 1), RES_NULL_TABLE);
    EXPECT_EQ(InterruptUnit3_Create(&table, nullptr, 0), RES_NULL_TABLE);
    EXPECT_EQ(InterruptUnit_Open(unit, &path.params), RES_NO_BUS_HANDLE) << "already open";
    ASSERT_EQ(InterruptUnit3_Create(&table, block, 1), RES_OK);
    DecoderOpenParams empty{};
    EXPECT_EQ(table.Open(&table, &empty), RES_NOT_INITIALIZED);
    ULONG state = 0;
    EXPECT_EQ(table.GetPowerState(&table, &state), RES_NOT_INITIALIZED);
    EXPECT_EQ(table.Destroy(&table), RES_OK);
}

} // namespace
