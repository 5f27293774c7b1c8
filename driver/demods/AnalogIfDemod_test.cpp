/*
 * Checks the shared analog demodulator helpers without hardware. The video standard table and the
 * AFC bands are compared with literal expected values, so a changed constant in the driver shows
 * up as a failure. The status tests run the common GetStatus on a fake whose lock flag, step and
 * result are set by each test.
 */
#include "driver/demods/AnalogIfDemod.h"

#include "driver/demods/tests/FakeDemods.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/ks.h"

#include <gtest/gtest.h>

namespace {
using ocq::test::FakeAnalogIfDemod;

// One input standard with the three values its mapping must give. Code and IF centre are written
// as plain numbers in the table, not through the driver's constants.
struct StandardCase {
    ULONG standard;
    ULONG code;
    ULONG ifCenter;
    ULONG stored;
};

class VideoStandardTableTest : public ::testing::TestWithParam<StandardCase> {};

TEST_P(VideoStandardTableTest, MapsToCodeIfCentreAndStoredStandard) {
    const StandardCase& c = GetParam();
    const AnalogVideoStandardMapping m = AnalogIfDemod_MapVideoStandard(c.standard);
    EXPECT_EQ(m.Code, c.code);
    EXPECT_EQ(m.IfCenterHz, c.ifCenter);
    EXPECT_EQ(m.StoredStandard, c.stored);
}

// Each recognised standard must come back unchanged as the stored one. The last rows cover the
// fallback, including two valid bits combined, which match no single case.
INSTANTIATE_TEST_SUITE_P(
    Standards, VideoStandardTableTest,
    ::testing::Values(
        StandardCase{KS_AnalogVideo_NTSC_M, 1, 5750000, KS_AnalogVideo_NTSC_M},
        StandardCase{KS_AnalogVideo_NTSC_M_J, 1, 5750000, KS_AnalogVideo_NTSC_M_J},
        StandardCase{KS_AnalogVideo_PAL_M, 1, 5750000, KS_AnalogVideo_PAL_M},
        StandardCase{KS_AnalogVideo_PAL_N, 1, 5750000, KS_AnalogVideo_PAL_N},
        StandardCase{KS_AnalogVideo_PAL_N_COMBO, 1, 5750000, KS_AnalogVideo_PAL_N_COMBO},
        StandardCase{KS_AnalogVideo_PAL_B, 2, 6750000, KS_AnalogVideo_PAL_B},
        StandardCase{KS_AnalogVideo_SECAM_B, 2, 6750000, KS_AnalogVideo_SECAM_B},
        StandardCase{KS_AnalogVideo_PAL_G, 4, 7750000, KS_AnalogVideo_PAL_G},
        StandardCase{KS_AnalogVideo_PAL_H, 4, 7750000, KS_AnalogVideo_PAL_H},
        StandardCase{KS_AnalogVideo_SECAM_G, 4, 7750000, KS_AnalogVideo_SECAM_G},
        StandardCase{KS_AnalogVideo_SECAM_H, 4, 7750000, KS_AnalogVideo_SECAM_H},
        StandardCase{KS_AnalogVideo_PAL_I, 8, 7750000, KS_AnalogVideo_PAL_I},
        StandardCase{KS_AnalogVideo_PAL_D, 16, 7750000, KS_AnalogVideo_PAL_D},
        StandardCase{KS_AnalogVideo_SECAM_D, 16, 7750000, KS_AnalogVideo_SECAM_D},
        StandardCase{KS_AnalogVideo_SECAM_K, 16, 7750000, KS_AnalogVideo_SECAM_K},
        StandardCase{KS_AnalogVideo_SECAM_L, 32, 7750000, KS_AnalogVideo_SECAM_L},
        StandardCase{KS_AnalogVideo_SECAM_L1, 64, 1750000, KS_AnalogVideo_SECAM_L1},
        // Anything else is programmed as code 2 and kept as PAL-G.
        StandardCase{0, 2, 6750000, KS_AnalogVideo_PAL_G},
        StandardCase{KS_AnalogVideo_NTSC_433, 2, 6750000, KS_AnalogVideo_PAL_G},
        StandardCase{KS_AnalogVideo_PAL_60, 2, 6750000, KS_AnalogVideo_PAL_G},
        StandardCase{KS_AnalogVideo_SECAM_K1, 2, 6750000, KS_AnalogVideo_PAL_G},
        StandardCase{KS_AnalogVideo_NTSC_M | KS_AnalogVideo_PAL_B, 2, 6750000,
                     KS_AnalogVideo_PAL_G}));

TEST(AfcLadderTest, RegisterBytesMapToSteps) {
    // The bands follow on from each other and together cover all 256 byte values, so both edges of
    // every band are tested, such as 63 giving 2 and 64 giving -2.
    const struct {
        UCHAR from, to;
        LONG step;
    } bands[] = {{0, 18, 0},   {19, 37, 1},   {38, 63, 2},  {64, 90, -2},
                 {91, 109, -1}, {110, 127, 0}, {128, 255, 0}};
    // The counter is wider than the byte it tests: a UCHAR would wrap from 255 to 0 and the last
    // band would never end.
    for (const auto& b : bands)
        for (ULONG v = b.from; v <= b.to; ++v)
            EXPECT_EQ(AnalogIfDemod_AfcStepFromRegister((UCHAR)v), b.step) << v;
}

TEST(AnalogIfDemodStatusTest, LockKindsGiveTheLockFlagAndAfcTheStep) {
    FakeAnalogIfDemod demod;
    demod.locked = 1;
    demod.afcStep = -2;
    ULONG out = 99;
    for (ULONG kind : {(ULONG)FE_STATUS_SIGNAL_STRENGTH, (ULONG)FE_STATUS_LOCKED}) {
        // Reset in each round, so that a kind which writes nothing cannot pass on the 1 left by
        // the round before.
        out = 99;
        EXPECT_EQ(demod.GetStatus(kind, &out), RES_OK);
        EXPECT_EQ(out, 1u);
    }
    EXPECT_EQ(demod.GetStatus(FE_STATUS_AFC, &out), RES_OK);
    // The step comes back through an unsigned output, so it is cast to LONG before the comparison.
    EXPECT_EQ((LONG)out, -2);
}

TEST(AnalogIfDemodStatusTest, OtherKindsGive62UntouchedAndNullGives40) {
    FakeAnalogIfDemod demod;
    ULONG out = 99;
    EXPECT_EQ(demod.GetStatus(FE_STATUS_QUALITY, &out), RES_WRONG_STATE);
    // The 99 put in beforehand shows that the refused kind left the output alone.
    EXPECT_EQ(out, 99u);
    EXPECT_EQ(demod.GetStatus(FE_STATUS_LOCKED, nullptr), RES_NULL_ARG);
    // Both refusals must come before the demodulator is asked for anything.
    EXPECT_TRUE(demod.calls.empty());
}

TEST(AnalogIfDemodStatusTest, TheAfcReadsFailureIsReturned) {
    FakeAnalogIfDemod demod;
    // A failure of the AFC read has to reach the caller even when only the lock flag was asked
    // for, since both come from the same read.
    demod.afcResult = RES_BUS_FAILURE;
    ULONG out = 0;
    EXPECT_EQ(demod.GetStatus(FE_STATUS_LOCKED, &out), RES_BUS_FAILURE);
}

} // namespace
