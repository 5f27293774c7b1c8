// The variant-1 decoder chip object on the external chip model: Open's
// identification and clock record, Close, the instance limit, and the power
// cascade with its clock switching.
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChip1.h"
#include "driver/components/decoders/DecoderClockRecord.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/tests/HookedBus.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq;
using namespace ocq::decoder_test;
using sim::RegisterWrite;

// Index of the first run of consecutive register writes from reg with the
// given bytes, or -1.
long FindRun(const std::vector<RegisterWrite>& writes, uint16_t reg, std::vector<uint8_t> bytes) {
    // Adding to i, not subtracting from the size, keeps the unsigned arithmetic from wrapping when
    // there are fewer writes than bytes: with 3 writes and 6 bytes the loop does not run and the
    // result is -1. The register number rises with each byte, so six bytes from 0x0080 need
    // adjacent writes to 0x0080 through 0x0085.
    for (size_t i = 0; i + bytes.size() <= writes.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < bytes.size() && match; ++k)
            match = writes[i + k] == RegisterWrite{(uint16_t)(reg + k), bytes[k]};
        if (match) return (long)i;
    }
    return -1;
}

// Every test gets a fresh chip model and a fresh path. The path's params go to Open, and its calls
// list records the power notifications in the order they arrive.
class DecoderChip1Test : public DecoderChipTest {
protected:
    // A failed creation is recorded but does not stop the test, so the returned pointer may be
    // null.
    DecoderChipOps* Create(std::vector<UCHAR> block = ChipBlock(DECODER_CONFIG_ID)) {
        DecoderChipOps* chip = nullptr;
        EXPECT_EQ(rig.Create(1, block, &chip), RES_OK);
        return chip;
    }
    void Destroy(DecoderChipOps* chip) { EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK); }

    ExternalChipRig rig;
    FakePath path;
};

TEST_F(DecoderChip1Test, OpenIdentifiesTheChipAndAppliesItsClockBlockInGroupOrder) {
    // The two known revision codes and one unknown code. All three come from a chip with the right
    // identification, so even the unknown code opens, as revision 4.
    struct Case {
        uint32_t code;
        ULONG revision;
    } cases[] = {{0xA22011, 2}, {0xC12201, 1}, {0x123456, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        rig.chip.SetRevision(c.code);
        DecoderChipOps* chip = Create();
        ASSERT_NE(chip, nullptr);
        // Taken after creation, so the writes made while building the gate do not count as part of
        // Open.
        const size_t mark = rig.WriteCount();
        ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
        DecoderChip1State* state = DecoderChip1_State(chip);
        EXPECT_EQ(state->Common.Revision, c.revision);
        EXPECT_EQ(DecoderClock_Record(state->Instance)->State, (ULONG)DECODER_CLOCK_STATE_APPLIED);
        // Starts outside the valid range 0 to 3, so the 0 expected below can only come from the
        // call.
        ULONG power = 9;
        EXPECT_EQ(chip->GetPowerState(chip, &power), RES_OK);
        EXPECT_EQ(power, 0u);
        EXPECT_EQ(DecoderChip_Open(chip, &path.params), RES_INVALID_ARG) << "already open";

        // The bytes below belong to revision 2 with the default configuration, so the other two
        // cases skip the comparison.
        if (c.revision == 2) {
            const std::vector<RegisterWrite> writes = rig.WritesSince(mark);
            // Each entry is the position of one register group in the write log. The last is the
            // single write of 0xFF to 0x051B, which must come after all the clock groups.
            const long runs[] = {
                FindRun(writes, 0x0080, {0x00, 0x01, 0x3F, 0x38, 0x08, 0x01}),
                FindRun(writes, 0x0400, {0x80, 0x07, 0x3F, 0x38, 0x08, 0x01}),
                FindRun(writes, 0x0585, {0x04, 0x00, 0x1A, 0x38, 0x08, 0xC1}),
                FindRun(writes, 0x07A8, {0x07, 0x81, 0x79, 0x09, 0x1F, 0x01}),
                FindRun(writes, 0x07AE, {0x20, 0xD7, 0x1A, 0x00}),
                FindRun(writes, 0x07B4, {0x81, 0x87, 0x35, 0x31, 0x03, 0x01}),
                FindRun(writes, 0x07BA, {0x38, 0xAB, 0x1A, 0x00}),
                FindRun(writes, 0x051B, {0xFF}),
            };
            for (size_t i = 0; i < std::size(runs); ++i) {
                // Stops at a missing group, since a position of -1 would make the order comparison
                // that follows meaningless.
                ASSERT_GE(runs[i], 0) << i;
                if (i > 0) {
                    EXPECT_GT(runs[i], runs[i - 1]) << i;
                }
            }
        }
        ASSERT_EQ(DecoderChip_Close(chip), RES_OK);
        Destroy(chip);
    }
}

TEST_F(DecoderChip1Test, AnUnknownChipFailsToOpenAndGetsItsClockFieldsBack) {
    // These bytes put 0x12, 0x34, 0x56 and 0x78 into 0x0518 to 0x051B, all different from what the
    // identification writes there, so a field that is not put back shows up. The mailbox bit
    // starts clear and the 0x07AC bit starts set.
    rig.chip.SetRegisterWord(0x0518, 0x78563412, 4);
    rig.chip.SetRegisterWord(0x0784, 0x00000000, 4);
    rig.chip.SetRegisterWord(0x07AC, 0x00000100, 4);
    rig.chip.SetWrongIdentification(true);
    DecoderChipOps* chip = Create();
    const size_t mark = rig.WriteCount();
    // The error is the clock record's refusal of revision 0; the identification itself succeeds.
    EXPECT_EQ(DecoderChip_Open(chip, &path.params), (RESULT)DECODER_CLOCK_UNKNOWN_REVISION);
    // Without this check the comparisons below would also pass if Open had never touched the
    // registers.
    EXPECT_GE(FindRun(rig.WritesSince(mark), 0x0518, {0x01}), 0) << "the identification ran";
    EXPECT_EQ(rig.chip.RegisterWord(0x0518, 4), 0x78563412u);
    // Mask 0x200 is bit 9, which the identification sets for the revision read, so finding it
    // clear shows that it was restored.
    EXPECT_EQ(rig.chip.RegisterWord(0x0784, 4) & 0x200, 0u);
    EXPECT_EQ(rig.chip.RegisterWord(0x07AC, 4) & 0x100, 0x100u);
    ULONG power = 0;
    EXPECT_EQ(chip->GetPowerState(chip, &power), RES_NOT_INITIALIZED);
    // The result is not checked, because the chip never became open.
    DecoderChip_Close(chip);
    Destroy(chip);
}

TEST_F(DecoderChip1Test, AnOpenWhoseClockStepFailsLeavesTheRecordFreeForTheNextOpen) {
    HookedBus bus(&rig.busTable);
    // Identification does not write to this register, so Open gets as far as the clock block and
    // fails with the record already taken.
    bus.FailWritesTo(0x0080, RES_BUS_FAILURE);
    const std::vector<UCHAR> block = ChipBlock(DECODER_CONFIG_ID);
    // Goes through the factory directly, because this chip has to sit on the hooked bus.
    ComponentSettings settings = SettingsOf(1, block);
    DecoderChipOps* chip = nullptr;
    ASSERT_EQ(DecoderChip_Create(&settings, &bus.table, &chip), RES_OK);
    const ULONG instance = DecoderChip1_State(chip)->Instance;
    EXPECT_EQ(DecoderChip_Open(chip, &path.params), RES_BUS_FAILURE) << "the clock block's first group";
    // The failed Open gives the record up and leaves it in the state from which it can be
    // registered again.
    EXPECT_EQ(DecoderClock_Record(instance)->State, (ULONG)DECODER_CLOCK_STATE_SHUT_DOWN);
    EXPECT_EQ(DecoderChip1_State(chip)->Clock, nullptr);

    // The bus works again: the same chip opens, without a Close between.
    bus.FailWritesTo(0, RES_OK);
    // Would fail with a wrong-state error if the first attempt still held the record.
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    EXPECT_EQ(DecoderClock_Record(instance)->State, (ULONG)DECODER_CLOCK_STATE_APPLIED);
    ASSERT_EQ(DecoderChip_Close(chip), RES_OK);
    Destroy(chip);
}

TEST_F(DecoderChip1Test, CloseShutsTheClockRecordDownAndWrites0403) {
    DecoderChipOps* chip = Create();
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    const ULONG instance = DecoderChip1_State(chip)->Instance;
    const size_t mark = rig.WriteCount();
    ASSERT_EQ(DecoderChip_Close(chip), RES_OK);
    const std::vector<RegisterWrite> writes = rig.WritesSince(mark);
    // Shutting the record down clears the four clock registers 0x0518 to 0x051B in one run.
    EXPECT_GE(FindRun(writes, 0x0518, {0, 0, 0, 0}), 0);
    // The control write must be the very last one, after the clock registers.
    EXPECT_EQ(writes.back(), (RegisterWrite{0x0403, 0x31}));
    EXPECT_EQ(DecoderClock_Record(instance)->State, (ULONG)DECODER_CLOCK_STATE_SHUT_DOWN);
    EXPECT_EQ(DecoderChip1_State(chip)->Common.Open, 0u);
    // Open and Close may repeat.
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    ASSERT_EQ(DecoderChip_Close(chip), RES_OK);
    Destroy(chip);
}

// Drives record 3 directly, with no chip object, so each refusal comes from the record's own
// checks and not from Open.
TEST_F(DecoderChip1Test, ClockRecordsRefuseOutOfOrderSteps) {
    // Instances run from 0 to 14, so 15 is the first one out of range.
    EXPECT_EQ(DecoderClock_Register(15, &rig.busTable, DECODER_CONFIG_ID, 2), (RESULT)DECODER_CLOCK_BAD_INSTANCE);
    EXPECT_EQ(DecoderClock_Register(3, &rig.busTable, 0x1234, 2), (RESULT)DECODER_CLOCK_BAD_ARGUMENT);
    EXPECT_EQ(DecoderClock_Register(3, nullptr, DECODER_CONFIG_ID, 2), (RESULT)DECODER_CLOCK_BAD_ARGUMENT);
    // Open relies on this refusal to reject a chip whose identification did not match.
    EXPECT_EQ(DecoderClock_Register(3, &rig.busTable, DECODER_CONFIG_ID, 0), (RESULT)DECODER_CLOCK_UNKNOWN_REVISION);
    ASSERT_EQ(DecoderClock_Register(3, &rig.busTable, DECODER_CONFIG_ID_6000, 1), RES_OK);
    // A record that is already registered cannot be registered again, even with the same
    // arguments.
    EXPECT_EQ(DecoderClock_Register(3, &rig.busTable, DECODER_CONFIG_ID_6000, 1), (RESULT)DECODER_CLOCK_WRONG_STATE);
    DecoderClockRecord* record = nullptr;
    // Registered but neither taken nor loaded, so there is nothing to apply yet.
    EXPECT_EQ(DecoderClock_Apply(DecoderClock_Record(3)), (RESULT)DECODER_CLOCK_WRONG_STATE);
    ASSERT_EQ(DecoderClock_Take(3, &record), RES_OK);
    EXPECT_EQ(DecoderClock_Take(3, &record), (RESULT)DECODER_CLOCK_WRONG_STATE);
    // Taken but not loaded, so the clocks cannot be operated yet.
    EXPECT_EQ(DecoderClock_Operation(record, DECODER_CLOCK_OP_ENABLE, 1), (RESULT)DECODER_CLOCK_WRONG_STATE);
    ASSERT_EQ(DecoderClock_Load(record), RES_OK);
    // Configuration 0x6000 on a revision-1 chip.
    EXPECT_EQ(record->Settings[7], 0x01);
    EXPECT_EQ(record->Settings[20], 0x4F);
    // Power states end at 3, so 4 is the first invalid one.
    EXPECT_EQ(DecoderClock_SetPower(record, 4, 1), (RESULT)DECODER_CLOCK_BAD_POWER_STATE);
    // The driver's unload empties the records.
    DecoderComponents_ResetGlobals();
    // State 0 is an empty record. Without the reset, the registration below would be refused
    // because the record is still held.
    EXPECT_EQ(DecoderClock_Record(3)->State, 0u);
    EXPECT_EQ(DecoderClock_Register(3, &rig.busTable, DECODER_CONFIG_ID, 2), RES_OK);
}

TEST_F(DecoderChip1Test, FifteenChipsAtMostAndAFreedInstanceIsTakenAgain) {
    std::vector<DecoderChipOps*> chips;
    for (int i = 0; i < 15; ++i) chips.push_back(Create());
    EXPECT_EQ(DecoderChip1_State(chips[14])->Instance, 14u);
    // Counted with all fifteen chips alive, so an equal count afterwards shows that the refused
    // creation kept no block.
    const size_t blocks = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    // A marker that is never dereferenced. It shows that the factory itself sets the result to
    // null on failure.
    DecoderChipOps* sixteenth = reinterpret_cast<DecoderChipOps*>(1);
    EXPECT_EQ(rig.Create(1, ChipBlock(DECODER_CONFIG_ID), &sixteenth), RES_NOT_SUPPORTED);
    EXPECT_EQ(sixteenth, nullptr);
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), blocks);
    // Makes 6 the only free instance, so the next chip has to receive that number.
    Destroy(chips[6]);
    DecoderChipOps* again = Create();
    EXPECT_EQ(DecoderChip1_State(again)->Instance, 6u);
    // Put back into the list so that the final loop destroys each chip exactly once.
    chips[6] = again;
    for (DecoderChipOps* chip : chips) Destroy(chip);
}

TEST_F(DecoderChip1Test, BadSettingsAreRefusedWithoutAllocating) {
    // Both refusals happen before an instance or a state is allocated, which leaves one
    // short-lived table for each of the two attempts; the limit of two below comes from that.
    const uint64_t before = platform::PoolLastSequence();
    DecoderChipOps* chip = nullptr;
    EXPECT_EQ(rig.Create(1, {0x6E, 0x7D, 0x00}, &chip), RES_NULL_ARG);
    EXPECT_EQ(rig.Create(1, {}, &chip), RES_NULL_ARG);
    EXPECT_EQ(chip, nullptr);
    // Only the factory's table came and went.
    EXPECT_LE(platform::PoolLastSequence(), before + 2);
}

TEST_F(DecoderChip1Test, SettingsBytesFourAndFiveAreKept) {
    // Byte 0x85 is expected as value 5 with the flag in bit 7 set. Byte 0x0E is binary 1110, which
    // gives mode A 2 from the low two bits and mode B 3 from the two above them.
    DecoderChipOps* chip = Create(ChipBlock(DECODER_CONFIG_ID, {0x85, 0x0E}));
    const DecoderChipState& common = DecoderChip1_State(chip)->Common;
    EXPECT_EQ(common.Byte4Value, 5);
    EXPECT_EQ(common.Byte4Flag, 1);
    EXPECT_EQ(common.ModeA, 2);
    EXPECT_EQ(common.ModeB, 3);
    Destroy(chip);
    // This block leaves the optional bytes out: the byte 4 value then reads 0xFF, and mode A falls
    // back to 0.
    chip = Create();
    EXPECT_EQ(DecoderChip1_State(chip)->Common.Byte4Value, 0xFF);
    EXPECT_EQ(DecoderChip1_State(chip)->Common.ModeA, 0);
    Destroy(chip);
}

TEST_F(DecoderChip1Test, PowerChangesSwitchTheClocksAndReachThePathInOrder) {
    DecoderChipOps* chip = Create();
    EXPECT_EQ(DecoderChip_SetPowerState(chip, 3, 1), RES_NOT_INITIALIZED) << "not open";
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    EXPECT_EQ(DecoderChip_SetPowerState(chip, 0, 1), RES_OK);
    EXPECT_TRUE(path.calls.empty()) << "the current state";

    ASSERT_EQ(DecoderChip_SetPowerState(chip, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(path.calls, (std::vector<std::string>{"unit 3", "video 3", "audio 3"}));
    // The four bytes from 0x0518 read 0x00, 0x00, 0x00 and 0x81, lowest address first.
    EXPECT_EQ(rig.chip.RegisterWord(0x0518, 4), 0x81000000u) << "clocks off, 0x051B keeps bits 0 and 7";

    path.calls.clear();
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 0, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    // The infrared decoder appears here although it was not told about state 3, since only the
    // upward list contains it.
    EXPECT_EQ(path.calls, (std::vector<std::string>{"unit 0", "video 0", "audio 0", "ir 0"}));
    // The enables come back from their shadows, keeping 0x0518 bit 4 and
    // 0x051A bit 5 as the switched-off chip has them.
    EXPECT_EQ(rig.chip.Register(0x0518), 0xEF);
    EXPECT_EQ(rig.chip.Register(0x051A), 0xDF);

    // State 1 only touches the video decoder; mode A 0 picks the power-down
    // form of the clock state.
    path.calls.clear();
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 1, 1), RES_OK);
    EXPECT_EQ(path.calls, (std::vector<std::string>{"video 1"}));
    // The clocks are not all off as in state 3: 0x0518 to 0x051B hold 0x02, 0x0C, 0x80 and 0xC0.
    EXPECT_EQ(rig.chip.RegisterWord(0x0518, 4), 0xC0800C02u);
    path.calls.clear();
    // Opens the gate bit in the model by hand, so that its closing on the way back to state 0 can
    // be seen.
    rig.chip.SetRegister(0x0523, 1);
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 0, 1), RES_OK);
    // Leaving state 1 tells only the video decoder, not the whole upward list.
    EXPECT_EQ(path.calls, (std::vector<std::string>{"video 0"}));
    EXPECT_EQ(rig.chip.Register(0x0523) & 1, 0) << "the gate closes coming back from state 1";
    EXPECT_EQ(DecoderChip_SetPowerState(chip, 4, 1), RES_INVALID_ARG);
    DecoderChip_Close(chip);
    Destroy(chip);
}

TEST_F(DecoderChip1Test, ModeAOneKeepsTheClocksRunningInStateOne) {
    // The second optional byte, 0x01, sets mode A to 1, so PowerDown asks the clock record for
    // state 1 without its power-down form.
    DecoderChipOps* chip = Create(ChipBlock(DECODER_CONFIG_ID, {0x00, 0x01}));
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 1, 1), RES_OK);
    // The sum is 0x70, whereas the power-down form in the test above leaves 0xC0 in the same
    // register.
    EXPECT_EQ(rig.chip.Register(0x051B), 0x30 | 0x40);
    DecoderChip_Close(chip);
    Destroy(chip);
}

} // namespace
