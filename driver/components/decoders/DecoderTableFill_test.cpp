/*
 * Checks which stub ends up in an empty slot for a given variant, and that a slot filled
 * beforehand is left alone. Each test completes a zeroed table and then either asks which stub a
 * slot holds or calls through it and compares the result. No real decoder code is involved.
 */
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderTableFill.h"
#include "driver/components/decoders/SlotStubs.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/frame/hal/DecoderChipOps.h"

#include <gtest/gtest.h>

namespace {

// Returns 42, which differs from both stub results (0 and 19), so a replaced slot would show.
RESULT OwnClose(DecoderChipOps*, HalBusFunctionTable*) { return 42; }

TEST(DecoderTableFillTest, VideoSlotsLeftToTheStubsPerVariant) {
    struct Case {
        ULONG variant;
        bool destroyZero, setInputZero, outputFormatZero, statusFieldZero;
    };
    // Each flag says whether the slot must hold the zero stub; for variant 2 that is SetInput and
    // GetStatusField, while Destroy and SetOutputFormat must not.
    const Case cases[] = {
        {1, true, false, false, false},
        {2, false, true, false, true},
        {3, false, false, true, true},
    };
    for (const Case& c : cases) {
        VideoDecoderOps table{};
        VideoDecoder_CompleteTable(&table, c.variant);
        EXPECT_EQ(IsSlotReturnZero(table.Destroy), c.destroyZero) << c.variant;
        EXPECT_EQ(IsSlotReturnZero(table.SetInput), c.setInputZero) << c.variant;
        EXPECT_EQ(IsSlotReturnZero(table.SetOutputFormat), c.outputFormatZero) << c.variant;
        EXPECT_EQ(IsSlotReturnZero(table.GetStatusField), c.statusFieldZero) << c.variant;
        // Empty slots that callers reach answer 19 instead of crashing.
        EXPECT_EQ(table.SetAuxControl(&table, 1), RES_NOT_SUPPORTED) << c.variant;
        // Variants 1 and 3 reach this result through their own case, variant 2 through the general
        // fill.
        EXPECT_EQ(table.SetNoiseLevel(&table, 3), RES_NOT_SUPPORTED) << c.variant;
    }
}

TEST(DecoderTableFillTest, ChipSlotsPerVariantAndOwnOperationsKept) {
    DecoderChipOps v2{};
    DecoderChip_CompleteTable(&v2, 2);
    // A non-null start value makes the clearing visible; the pointer is only compared, never
    // dereferenced.
    DecoderGateControl* gate = reinterpret_cast<DecoderGateControl*>(0x1);
    EXPECT_EQ(v2.GetGateControl(&v2, &gate), RES_NOT_SUPPORTED);
    EXPECT_EQ(gate, nullptr);
    PVOID object = reinterpret_cast<PVOID>(0x1);
    EXPECT_EQ(v2.GetGate(&v2, 0, nullptr, nullptr, &object), RES_NOT_SUPPORTED);
    EXPECT_EQ(object, nullptr);

    DecoderChipOps v3{};
    DecoderChip_CompleteTable(&v3, 3);
    EXPECT_EQ(v3.CloseSubBus(&v3, nullptr), RES_OK);
    EXPECT_EQ(v3.ReleaseGateControl(&v3, nullptr), RES_OK);
    EXPECT_EQ(v3.ReleaseGate(&v3, nullptr), RES_OK);
    EXPECT_EQ(v3.Slot9(&v3), RES_NOT_SUPPORTED);

    // Variant 3 is the telling choice, because it would put the zero stub into CloseSubBus if the
    // slot were empty.
    DecoderChipOps own{};
    own.CloseSubBus = OwnClose;
    DecoderChip_CompleteTable(&own, 3);
    EXPECT_EQ(own.CloseSubBus(&own, nullptr), 42u);
}

TEST(DecoderTableFillTest, AudioVariant3RouteAndLevelSlots) {
    AudioDecoderOps table{};
    AudioDecoder_CompleteTable(&table, 3);
    ULONG mode = 0, sub = 0;
    EXPECT_EQ(table.GetRouteMode(&table, &mode, &sub), RES_OK);
    EXPECT_EQ(table.SetRouteMode(&table, 1, 2), RES_OK);
    EXPECT_EQ(table.SetLevelIndex(&table, 1), RES_NOT_SUPPORTED);
    // Restart is not named in the variant 3 branch, so this covers the general fill.
    EXPECT_EQ(table.Restart(&table), RES_NOT_SUPPORTED);
}
} // namespace
