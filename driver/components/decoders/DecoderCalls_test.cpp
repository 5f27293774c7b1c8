/*
 * Checks that calls through a missing table or an empty slot return RES_NULL_ARG, and that a table
 * is freed only after its Destroy succeeds.
 */
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/frame/tests/FrameTestSupport.h"

namespace {
using namespace ocq;
using frame_test::PoolCheckedTest;

class DecoderCallsTest : public PoolCheckedTest {};

// Neither stub frees the table, so the freeing is left to DecoderComponent_DestroyTable.
RESULT DestroyOk(VideoDecoderOps*) { return RES_OK; }
RESULT DestroyBusy(VideoDecoderOps*) { return RES_BUSY; }

TEST_F(DecoderCallsTest, MissingTablesAndSlotsAnswerNullArgument) {
    DecoderOpenParams params{};
    EXPECT_EQ(DecoderChip_Open(nullptr, &params), RES_NULL_ARG);
    // Value initialization leaves every slot null, which tests the slot check separately from the
    // table check.
    DecoderChipOps chip{};
    EXPECT_EQ(DecoderChip_SetPowerState(&chip, 0, 1), RES_NULL_ARG);
    InterruptUnitOps unit{};
    PVOID handle = nullptr;
    EXPECT_EQ(InterruptUnit_Subscribe(&unit, &handle, 1, nullptr, nullptr), RES_NULL_ARG);
    EXPECT_EQ(InterruptUnit_Dispatch(nullptr, 67), RES_NULL_ARG);
    // The source number stays in the low bits: 5 combined with the flag 0x80000000.
    EXPECT_EQ(InterruptUnit_SourceEventId(5), 0x80000005u);
}

TEST_F(DecoderCallsTest, TheOwnerFreesATableOnlyWhenDestroySucceeds) {
    auto* table = static_cast<VideoDecoderOps*>(AllocZeroed(sizeof(VideoDecoderOps)));
    ASSERT_NE(table, nullptr);
    table->Destroy = DestroyBusy;
    EXPECT_EQ(DecoderComponent_DestroyTable(table), RES_BUSY); // left allocated
    // Writing to the table again relies on the failed Destroy having left it allocated.
    table->Destroy = DestroyOk;
    EXPECT_EQ(DecoderComponent_DestroyTable(table), RES_OK);   // freed (the pool check tells)
    EXPECT_EQ(DecoderComponent_DestroyTable<VideoDecoderOps>(nullptr), RES_NULL_ARG);
}
} // namespace
