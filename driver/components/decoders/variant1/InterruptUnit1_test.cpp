// The variant-1 interrupt unit over a variant-1 chip object on the external
// chip model: subscriptions enable and disable the chip's bits, dispatches
// clear them and call the subscribers, power and close keep the hardware and
// the pool straight.
#include "driver/components/decoders/variant1/InterruptUnit1.h"

#include <gtest/gtest.h>

#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant1/InterruptRegisters1.h"
#include "driver/frame/os/PoolMemory.h"
#include "sim/decoder/DecoderInterruptBlock1.h"

namespace ocq::decoder_test {
namespace {

using sim::DecoderInterruptBlock1;
using sim::RegisterWrite;

// A bus over the chip's that fails every transfer while told to.
struct FlakyBus {
    HalBusFunctionTable table{};
    HalBusFunctionTable* inner = nullptr;
    bool failing = false;

    // The table's Context holds the address of this object, so a FlakyBus must stay where it was
    // built and outlive whoever got the table. Only Write and Read are filled in; the other
    // entries of the table stay null.
    explicit FlakyBus(HalBusFunctionTable* over) : inner(over) {
        table.Context = this;
        table.Write = [](HalBusFunctionTable* t, PCVOID a, ULONG al, PCVOID d, ULONG dl) -> RESULT {
            FlakyBus* self = static_cast<FlakyBus*>(t->Context);
            // The flag is looked at on each transfer, so a test can break and mend the bus between
            // two calls. A refused write never reaches the inner bus, which leaves the chip
            // model's registers and its write count as they were.
            return self->failing ? RES_BUS_FAILURE : self->inner->Write(self->inner, a, al, d, dl);
        };
        table.Read = [](HalBusFunctionTable* t, PCVOID a, ULONG al, PVOID d, ULONG dl) -> RESULT {
            FlakyBus* self = static_cast<FlakyBus*>(t->Context);
            return self->failing ? RES_BUS_FAILURE : self->inner->Read(self->inner, a, al, d, dl);
        };
    }
};

// A chip table that hands out the flaky bus.
struct FlakyChip {
    DecoderChipOps ops{};
    explicit FlakyChip(FlakyBus* bus) {
        // The function table takes plain function pointers, so the lambda cannot capture the bus;
        // it travels in State instead.
        ops.State = bus;
        ops.GetBusHandle = [](DecoderChipOps* t, HalBusFunctionTable** out) -> RESULT {
            *out = &static_cast<FlakyBus*>(t->State)->table;
            return RES_OK;
        };
    }
};

// Each call: the event id and how many register writes the chip had seen.
struct Recorder {
    // Has to be set before an event reaches Callback, which dereferences it. The fixture does so
    // in SetUp; the fault test leaves it null and counts on no callback running.
    ExternalChipRig* rig = nullptr;
    std::vector<std::pair<ULONG, size_t>> calls;
    std::vector<ULONG> values;
    std::vector<PVOID> handles;

    static void Callback(ULONG id, PVOID context, ULONG value, PVOID handle) {
        Recorder* self = static_cast<Recorder*>(context);
        // The write count at the moment of the call shows where the callback ran among the
        // register writes: a count of mark + 2 means that exactly two writes came before it.
        self->calls.emplace_back(id, self->rig->WriteCount());
        self->values.push_back(value);
        self->handles.push_back(handle);
    }
    std::vector<ULONG> Ids() const {
        std::vector<ULONG> ids;
        for (const auto& call : calls) ids.push_back(call.first);
        return ids;
    }
};

class InterruptUnit1Test : public DecoderChipTest {
protected:
    // Leaves the unit created but not open, so that each test picks its own moment for Open and
    // can also try calls before it.
    void SetUp() override {
        DecoderChipTest::SetUp();
        ASSERT_EQ(RES_OK, rig.Create(DECODER_VARIANT_1, ChipBlock(DECODER_CONFIG_ID), &chip));
        params.DecoderChip = chip;
        ComponentSettings settings = SettingsOf(DECODER_VARIANT_1, {});
        ASSERT_EQ(RES_OK, InterruptUnit_Create(&settings, &unit));
        recorder.rig = &rig;
    }
    // The unit goes before the chip, because it works over the chip's bus. A table is freed only
    // once its Destroy has succeeded. The null checks cover a SetUp that stopped at an assertion,
    // since TearDown runs then too.
    void TearDown() override {
        if (unit && unit->Destroy(unit) == RES_OK) FreeMemory(unit);
        if (chip && chip->Destroy(chip) == RES_OK) FreeMemory(chip);
        DecoderChipTest::TearDown();
    }

    DecoderInterruptBlock1& Irq() { return *rig.chip.Interrupts(); }
    InterruptUnit1Context* Context() { return static_cast<InterruptUnit1Context*>(unit->Context); }

    PVOID Subscribe(ULONG id) {
        // Stays null when the subscription is refused; the failed expectation is recorded and the
        // test carries on.
        PVOID handle = nullptr;
        EXPECT_EQ(RES_OK, unit->Subscribe(unit, &handle, id, Recorder::Callback, &recorder));
        return handle;
    }

    ExternalChipRig rig;
    DecoderChipOps* chip = nullptr;
    InterruptUnitOps* unit = nullptr;
    DecoderOpenParams params{};
    Recorder recorder;
};

TEST_F(InterruptUnit1Test, OpenResetsTheHardwareBindsEveryHardwareEventAndASecondOpenChangesNothing) {
    // Both bits are latched before Open, so the test can see that Open itself clears what was
    // pending on the first level.
    Irq().Raise(DecoderInterruptBlock1::kFirstLevel, 8);
    Irq().Raise(DecoderInterruptBlock1::kSd, 6);
    const size_t start = rig.WriteCount();
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    EXPECT_EQ(unit, params.InterruptUnit);
    const std::vector<RegisterWrite> writes = rig.WritesSince(start);
    ASSERT_GE(writes.size(), 4u);
    // First the first level goes off and its pending bits are cleared.
    EXPECT_EQ((RegisterWrite{0x500, 0}), writes[0]);
    EXPECT_EQ((RegisterWrite{0x501, 0}), writes[1]);
    EXPECT_EQ((RegisterWrite{0x502, 0}), writes[2]);
    // The status is cleared by writing back the bits that were set, low byte first: bit 8 is bit 0
    // of the high byte, hence 0x00 to 0x502 and 0x01 to 0x503.
    EXPECT_EQ((RegisterWrite{0x503, 0x01}), writes[3]);
    EXPECT_EQ(0, Irq().Status(DecoderInterruptBlock1::kFirstLevel));
    for (unsigned g = 0; g < DecoderInterruptBlock1::kGroupCount; ++g)
        EXPECT_EQ(0, Irq().Enable(static_cast<DecoderInterruptBlock1::Group>(g))) << g;
    InterruptUnit1Context* c = Context();
    // Comparing the two conditions for equality checks both directions: a software event that
    // holds a bit fails, and so does a hardware event without one.
    for (ULONG i = 0; i < DECODER_EVENT_SOURCE_COUNT; ++i)
        EXPECT_EQ(kDecoderEventSources1[i].Software != 0, c->Sources[i].Bit == nullptr) << i;

    const size_t mark = rig.WriteCount();
    InterruptRegisterSet1* registers = c->Registers;
    // A refused second Open must neither reset the chip again nor replace the register set, as
    // either would lose the bits already claimed by the first.
    EXPECT_EQ(RES_NO_BUS_HANDLE, unit->Open(unit, &params));
    EXPECT_EQ(mark, rig.WriteCount());
    EXPECT_EQ(registers, c->Registers);
}

TEST_F(InterruptUnit1Test, SubscribeRefusesIdsOutsideTheTableAndArgumentsItCannotUse) {
    PVOID handle = nullptr;
    // The unit is created but not yet open, and that is reported even though the id and the
    // arguments are good.
    EXPECT_EQ(RES_NOT_INITIALIZED, unit->Subscribe(unit, &handle, 1, Recorder::Callback, &recorder));
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    // 81 lies above INTERRUPT_UNIT1_MAX_EVENT_ID (80), while 6 and 76 lie within the range but
    // have no entry in the event table. Both cases give the same result.
    for (ULONG id : {81u, 6u, 76u})
        EXPECT_EQ(RES_NOT_SUPPORTED, unit->Subscribe(unit, &handle, id, Recorder::Callback, &recorder)) << id;
    EXPECT_EQ(RES_INVALID_ARG, unit->Subscribe(unit, nullptr, 1, Recorder::Callback, &recorder));
    EXPECT_EQ(RES_INVALID_ARG, unit->Subscribe(unit, &handle, 1, nullptr, &recorder));
    EXPECT_EQ(nullptr, handle);
    // The pool count was taken after Open, so a subscription allocated by one of the refused calls
    // and not freed again would show here.
    EXPECT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG));
}

TEST_F(InterruptUnit1Test, TheFirstSubscriberEnablesItsGroupBitAndTheLastOneLeavingDisablesOnlyThat) {
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    PVOID level = Subscribe(DECODER1_EVENT_LEVEL);
    EXPECT_EQ(1u << DecoderInterruptBlock1::kSdLevelBit, Irq().Enable(DecoderInterruptBlock1::kSd));
    // Bit 4 of the first level is the summary of the SD group. Enabling the group's first bit must
    // enable it too, or the group's interrupts would never get through the first level.
    EXPECT_EQ(1u << 4, Irq().Enable(DecoderInterruptBlock1::kFirstLevel));
    InterruptBitRecord& summary = Context()->Registers->FirstLevel[4];
    EXPECT_EQ(INTERRUPT_BIT_HANDLED, summary.State);
    EXPECT_EQ((PVOID)InterruptRegs1_DispatchGroup, (PVOID)summary.Handler);

    size_t mark = rig.WriteCount();
    PVOID second = Subscribe(DECODER1_EVENT_LEVEL);
    EXPECT_EQ(mark, rig.WriteCount()) << "a second subscriber touches no register";

    // What bit 6 latched before it had a subscriber is cleared as it is
    // enabled in the running group, not dispatched as a new event.
    Irq().Raise(DecoderInterruptBlock1::kSd, DecoderInterruptBlock1::kSdFieldRateBit);
    PVOID field = Subscribe(DECODER1_EVENT_FIELD_RATE);
    // Bit 5 (event 64) and bit 6 (event 1) together: 0x20 | 0x40 = 0x60. The new bit is added to
    // the group's enables without dropping the one already there.
    EXPECT_EQ(0x60u, Irq().Enable(DecoderInterruptBlock1::kSd));
    EXPECT_EQ(0u, Irq().Status(DecoderInterruptBlock1::kSd));
    EXPECT_FALSE(rig.chip.InterruptLine());
    mark = rig.WriteCount();
    EXPECT_EQ(RES_OK, unit->Unsubscribe(unit, field));
    // The 16-bit enable is written as two bytes, low byte first. Taking bit 6 out of 0x0060 leaves
    // 0x0020, so 0x509 gets 0x20 and 0x50a gets 0x00.
    EXPECT_EQ((std::vector<RegisterWrite>{{0x509, 0x20}, {0x50a, 0x00}}), rig.WritesSince(mark));
    // The summary bit has to stay on while another bit of its group, here bit 5, is still enabled.
    EXPECT_EQ(1u << 4, Irq().Enable(DecoderInterruptBlock1::kFirstLevel));

    EXPECT_EQ(RES_OK, unit->Unsubscribe(unit, level));
    EXPECT_EQ(0x20u, Irq().Enable(DecoderInterruptBlock1::kSd)) << "one subscriber of 64 is left";
    // With the last subscriber of the group's last enabled bit gone, the summary bit on the first
    // level goes off along with the group's own enable.
    EXPECT_EQ(RES_OK, unit->Unsubscribe(unit, second));
    EXPECT_EQ(0u, Irq().Enable(DecoderInterruptBlock1::kSd));
    EXPECT_EQ(0u, Irq().Enable(DecoderInterruptBlock1::kFirstLevel));
}

TEST_F(InterruptUnit1Test, AThirtyThirdSubscriberAndAStaleHandleLeaveThePoolAsItWas) {
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    std::vector<PVOID> handles;
    // Fills every slot of one event, INTERRUPT_UNIT1_SLOTS in all, in the order 0 to 31, so
    // handles[k] sits in slot k.
    for (int i = 0; i < 32; ++i) handles.push_back(Subscribe(DECODER1_EVENT_INPUT_CHANGED));
    size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    PVOID extra = nullptr;
    EXPECT_EQ(RES_NO_MEMORY,
              unit->Subscribe(unit, &extra, DECODER1_EVENT_INPUT_CHANGED, Recorder::Callback, &recorder));
    EXPECT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG));

    ASSERT_EQ(RES_OK, unit->Unsubscribe(unit, handles[5]));
    // Counted afresh, because the successful Unsubscribe has just returned one subscription to the
    // pool.
    pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    // The freed handle is only compared, never read.
    EXPECT_EQ(RES_INVALID_ARG, unit->Unsubscribe(unit, handles[5]));
    // The address of a stack variable can match no slot. It must be refused without being read as
    // a subscription or handed to the pool.
    int local = 0;
    EXPECT_EQ(RES_INVALID_ARG, unit->Unsubscribe(unit, &local));
    EXPECT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG));

    // The freed slot is the lowest free one again.
    PVOID again = Subscribe(DECODER1_EVENT_INPUT_CHANGED);
    // Entry 9 of the event table is event 67. Slot 5 is its only free slot, with 0 to 4 and 6 to
    // 31 still occupied, so the new subscription has to land there.
    EXPECT_EQ(again, Context()->Sources[9].Slots[5]);
}

TEST_F(InterruptUnit1Test, SoftwareAndFirstLevelEventsDispatchedById) {
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    PVOID software = Subscribe(DECODER1_EVENT_INPUT_CHANGED);
    Subscribe(DECODER1_EVENT_INPUT_CHANGED);
    size_t mark = rig.WriteCount();
    EXPECT_EQ(RES_OK, unit->Dispatch(unit, DECODER1_EVENT_INPUT_CHANGED));
    // A software event has no chip bit to clear, so raising it must not touch the bus at all.
    EXPECT_EQ(mark, rig.WriteCount());
    EXPECT_EQ((std::vector<ULONG>{67, 67}), recorder.Ids());
    EXPECT_EQ((std::vector<ULONG>{1, 1}), recorder.values);
    // The first handle delivered is that of the first subscriber, which shows that callbacks run
    // in slot order.
    EXPECT_EQ(software, recorder.handles[0]);

    // Only the calls are emptied; values and handles keep the two entries of the software event.
    recorder.calls.clear();
    Subscribe(DECODER1_EVENT_IR_IN);
    Irq().Raise(DecoderInterruptBlock1::kFirstLevel, DecoderInterruptBlock1::kIrInBit);
    mark = rig.WriteCount();
    EXPECT_EQ(RES_OK, unit->Dispatch(unit, DECODER1_EVENT_IR_IN));
    // Bit 11 is 0x0800, split into 0x00 for the low status byte and 0x08 for the high one. Writing
    // only this bit leaves other pending bits alone.
    EXPECT_EQ((std::vector<RegisterWrite>{{0x502, 0x00}, {0x503, 0x08}}), rig.WritesSince(mark));
    ASSERT_EQ(1u, recorder.calls.size());
    EXPECT_EQ(mark + 2, recorder.calls[0].second) << "the bit is cleared before the subscribers run";
    // An id without a table entry is an invalid argument to Dispatch, whereas Subscribe answers
    // RES_NOT_SUPPORTED for the same id.
    EXPECT_EQ(RES_INVALID_ARG, unit->Dispatch(unit, 6));
}

TEST_F(InterruptUnit1Test, DispatchZeroRunsThePendingGroupBitsThenClearsTheSummaryThenTheFirstLevelSources) {
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    Subscribe(DECODER1_EVENT_FIELD_RATE);
    Subscribe(DECODER1_EVENT_LEVEL);
    Subscribe(DECODER1_EVENT_IR_IN);
    // A pending SD bit nobody subscribed stays pending.
    Irq().Raise(DecoderInterruptBlock1::kSd, 0);
    Irq().Raise(DecoderInterruptBlock1::kSd, DecoderInterruptBlock1::kSdFieldRateBit);
    Irq().Raise(DecoderInterruptBlock1::kSd, DecoderInterruptBlock1::kSdLevelBit);
    Irq().Raise(DecoderInterruptBlock1::kFirstLevel, DecoderInterruptBlock1::kIrInBit);
    // 0x0810 is bit 11 (the IR input) and bit 4 (the summary of the SD group, raised through bits
    // 5 and 6).
    EXPECT_EQ(0x0810, Irq().Status(DecoderInterruptBlock1::kFirstLevel));
    EXPECT_TRUE(rig.chip.InterruptLine());

    const size_t mark = rig.WriteCount();
    EXPECT_EQ(RES_OK, unit->Dispatch(unit, 0));
    // The group's bits are cleared one at a time in ascending order, and the summary only after
    // them. Bit 11 comes last because the first level is walked upwards as well, from 4 to 11.
    EXPECT_EQ((std::vector<RegisterWrite>{{0x50b, 0x20}, {0x50c, 0x00},   // SD bit 5 (event 64)
                                          {0x50b, 0x40}, {0x50c, 0x00},   // SD bit 6 (event 1)
                                          {0x502, 0x10}, {0x503, 0x00},   // first-level bit 4
                                          {0x502, 0x00}, {0x503, 0x08}}), // bit 11 (event 68)
              rig.WritesSince(mark));
    ASSERT_EQ(3u, recorder.calls.size());
    EXPECT_EQ((std::vector<ULONG>{64, 1, 68}), recorder.Ids());
    EXPECT_EQ(mark + 2, recorder.calls[0].second);
    EXPECT_EQ(mark + 4, recorder.calls[1].second);
    // Clearing the summary takes the fifth and sixth write and calls nobody, and clearing bit 11
    // takes the next two, so the third callback sees eight writes.
    EXPECT_EQ(mark + 8, recorder.calls[2].second);
    // Bit 0 has no subscriber and is not enabled. It therefore stays latched without holding the
    // interrupt line up.
    EXPECT_EQ(0x0001, Irq().Status(DecoderInterruptBlock1::kSd));
    EXPECT_FALSE(rig.chip.InterruptLine());
}

TEST_F(InterruptUnit1Test, LowPowerStatesAreRecordedAndWorkingAgainReEnablesExactlyTheSubscribedBits) {
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    Subscribe(DECODER1_EVENT_LOCK);
    Subscribe(DECODER1_EVENT_IR_OUT);
    // This bit is enabled and then disabled again before the power change, so that a re-enable of
    // everything ever subscribed would show up in the HD group.
    PVOID gone = Subscribe(DECODER1_EVENT_HD_CAPTURE);
    ASSERT_EQ(RES_OK, unit->Unsubscribe(unit, gone));

    size_t mark = rig.WriteCount();
    EXPECT_EQ(RES_OK, unit->SetPowerState(unit, DECODER_POWER_STANDBY2, 0));
    // Entering a low power state only records it; no register is written.
    EXPECT_EQ(mark, rig.WriteCount());
    ULONG state = 0;
    EXPECT_EQ(RES_OK, unit->GetPowerState(unit, &state));
    EXPECT_EQ(DECODER_POWER_STANDBY2, state);

    // The chip lost its enables while powered down.
    HalBusFunctionTable* bus = nullptr;
    ASSERT_EQ(RES_OK, chip->GetBusHandle(chip, &bus));
    const ULONG zero = 0;
    // The enables are zeroed directly over the chip's bus, past the unit, so what the unit
    // remembers of its subscriptions is unchanged and has to be enough to rebuild them.
    ASSERT_EQ(RES_OK, RegisterField_Write(bus, 0, &kInterruptFirstEnable, &zero));
    ASSERT_EQ(RES_OK, RegisterField_Write(bus, 0, &kInterruptGroups1[1].Enable, &zero));

    EXPECT_EQ(RES_OK, unit->SetPowerState(unit, DECODER_POWER_ON, 0));
    // Event 2 is an SD bit and needs the summary bit 4 on the first level as well as its own;
    // event 69 is a first-level bit and needs only that.
    EXPECT_EQ((1u << 4) | (1u << DecoderInterruptBlock1::kIrOutBit),
              Irq().Enable(DecoderInterruptBlock1::kFirstLevel));
    EXPECT_EQ(1u << DecoderInterruptBlock1::kSdLockBit, Irq().Enable(DecoderInterruptBlock1::kSd));
    EXPECT_EQ(0u, Irq().Enable(DecoderInterruptBlock1::kHd));
    EXPECT_EQ(RES_OK, unit->GetPowerState(unit, &state));
    EXPECT_EQ(DECODER_POWER_ON, state);
}

TEST_F(InterruptUnit1Test, CloseFreesTheSubscriptionsAndLeavesTheUnitClosed) {
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    // Taken after Open but before the subscriptions, so an equal count after Close means that both
    // of them were freed, the hardware one and the software one.
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    PVOID handle = Subscribe(DECODER1_EVENT_FIELD_RATE);
    Subscribe(DECODER1_EVENT_LOCK_TIMER);
    EXPECT_EQ(RES_OK, unit->Close(unit));
    EXPECT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG));
    EXPECT_EQ(0u, Irq().Enable(DecoderInterruptBlock1::kSd));
    // Close has already freed the memory behind this handle. The unit's state is what refuses the
    // call, so a late Unsubscribe is answered instead of reading the handle.
    EXPECT_EQ(RES_NOT_INITIALIZED, unit->Unsubscribe(unit, handle));
    EXPECT_EQ(RES_NOT_INITIALIZED, unit->Dispatch(unit, 0));
    EXPECT_EQ(RES_NOT_INITIALIZED, unit->Close(unit));

    // Opened again it works as before.
    ASSERT_EQ(RES_OK, unit->Open(unit, &params));
    Subscribe(DECODER1_EVENT_FIELD_RATE);
    EXPECT_EQ(1u << DecoderInterruptBlock1::kSdFieldRateBit, Irq().Enable(DecoderInterruptBlock1::kSd));
}

// Builds its own rig instead of using the fixture, because the flaky bus has to sit between the
// unit and the chip from the moment of Open.
TEST(InterruptUnit1FaultTest, AnEnableThatFailsRefusesTheSubscription) {
    DecoderComponents_ResetGlobals();
    // Counted before the inner scope opens; the last comparison is made after the rig and the
    // tables in it are gone, so it covers the whole life of the unit.
    const size_t baseline = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    {
        ExternalChipRig rig;
        FlakyBus bus(&rig.busTable);
        FlakyChip chip(&bus);
        DecoderOpenParams params{};
        params.DecoderChip = &chip.ops;
        InterruptUnitOps table{};
        ASSERT_EQ(RES_OK, InterruptUnit1_Create(&table, nullptr, 0));
        ASSERT_EQ(RES_OK, table.Open(&table, &params));
        const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
        // Set only now, since Open itself needs a working bus.
        bus.failing = true;
        PVOID handle = nullptr;
        Recorder recorder;
        EXPECT_EQ(INTERRUPT_REGS1_HARDWARE_FAILED,
                  table.Subscribe(&table, &handle, DECODER1_EVENT_FIELD_RATE, Recorder::Callback, &recorder));
        EXPECT_EQ(nullptr, handle);
        EXPECT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG));
        // Entry 0 is event 1. An empty mask shows that the slot taken for the refused subscription
        // was given back, so the next attempt counts as the first subscriber again and enables the
        // bit.
        EXPECT_EQ(0u, static_cast<InterruptUnit1Context*>(table.Context)->Sources[0].Mask);

        // A dispatch whose status read fails dispatches nothing.
        EXPECT_EQ(RES_OK, table.Dispatch(&table, 0));
        // Working again fails while the bus does, and keeps the state.
        ASSERT_EQ(RES_OK, table.SetPowerState(&table, DECODER_POWER_OFF, 0));
        EXPECT_EQ(RES_NO_BUS_HANDLE, table.SetPowerState(&table, DECODER_POWER_ON, 0));
        ULONG state = 0;
        EXPECT_EQ(RES_OK, table.GetPowerState(&table, &state));
        EXPECT_EQ(DECODER_POWER_OFF, state);
        bus.failing = false;
        // The unit accepts a subscription although its recorded power state is still off; only the
        // bus decides whether the enable works.
        EXPECT_EQ(RES_OK, table.Subscribe(&table, &handle, DECODER1_EVENT_FIELD_RATE, Recorder::Callback, &recorder));

        // A bit that cannot be released keeps the unit open.
        bus.failing = true;
        // A Close that fails to release a bit gives the same code as a Close on a closed unit, so
        // the code alone does not tell a caller which of the two happened.
        EXPECT_EQ(RES_NOT_INITIALIZED, table.Close(&table));
        EXPECT_EQ(RES_OK, table.GetPowerState(&table, &state));
        // The bus has to work again before Destroy, which must still release the bit that Close
        // could not.
        bus.failing = false;
        EXPECT_EQ(RES_OK, table.Destroy(&table));
    }
    EXPECT_EQ(baseline, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG));
    DecoderComponents_ResetGlobals();
}

} // namespace
} // namespace ocq::decoder_test
