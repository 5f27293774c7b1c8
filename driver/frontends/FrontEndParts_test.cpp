/*
 * These tests feed hand-made settings blocks to the option decoder and call the parts search with
 * missing arguments, checking that refused input leaves cleared results.
 */
#include "driver/frontends/FrontEndParts.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/tests/TuningFakes.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq;

// The record keeps the pointer, so the caller's array must live as long as the record is used.
ComponentRecord RecordWithSettings(const UCHAR* settings, USHORT length) {
    ComponentRecord record{};
    record.Settings = settings;
    record.SettingsLength = length;
    return record;
}

TEST(FrontEndOptionsTest, OptionsComeFromAKind2BlockWithData) {
    const UCHAR block[] = {2, 3, 0x11, 0x22, 0x33};
    FrontEndConfig config{};
    FrontEnd_OptionsFromRecord(RecordWithSettings(block, sizeof(block)), &config);
    EXPECT_EQ(config.OptionCount, 3);
    // Comparing addresses proves that the options point into the block, just past its two header
    // bytes.
    EXPECT_EQ(config.Options, block + 2);
}

TEST(FrontEndOptionsTest, OtherBlocksGiveNoOptions) {
    const UCHAR wrongKind[] = {1, 1, 0x11};
    const UCHAR noData[] = {2, 0, 0x11};
    const UCHAR pastTheBlock[] = {2, 4, 0x11, 0x22};   // claims more than it holds
    // The cases fail in turn on the kind, on a zero data length, on 4 claimed bytes where 4 - 2 =
    // 2 remain, on a block length of 0 and on a null block.
    for (auto [block, length] : {std::pair{wrongKind, (USHORT)3}, std::pair{noData, (USHORT)3},
                                 std::pair{pastTheBlock, (USHORT)4},
                                 std::pair{wrongKind, (USHORT)0},
                                 std::pair{(const UCHAR*)nullptr, (USHORT)3}}) {
        FrontEndConfig config{};
        // A stale count shows that the decoder resets it even when it refuses the block.
        config.OptionCount = 9;
        FrontEnd_OptionsFromRecord(RecordWithSettings(block, length), &config);
        EXPECT_EQ(config.OptionCount, 0);
        EXPECT_EQ(config.Options, nullptr);
    }
}

class FrontEndPartsTest : public frame_test::PoolCheckedTest {};

TEST_F(FrontEndPartsTest, MissingArgumentsGive40AndACleanRecord) {
    // Left uninitialised on purpose: the null checks below pass only if the search clears the
    // record itself.
    FrontEndParts parts;
    test::FakeOsServices os;
    EXPECT_EQ(FrontEnd_FindParts(0, nullptr, nullptr, &os, &parts), RES_NULL_ARG);
    EXPECT_EQ(parts.Registry, nullptr);
    EXPECT_EQ(parts.AddressMux, nullptr);
    EXPECT_EQ(FrontEnd_FindParts(0, nullptr, nullptr, &os, nullptr), RES_NULL_ARG);
    // Releasing after a failed search must work, since that is how a front end that stopped early
    // cleans up.
    FrontEnd_ReleaseParts(&parts);
}

} // namespace
