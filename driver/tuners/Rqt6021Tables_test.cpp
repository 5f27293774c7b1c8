// The RQT6021 tables: the shape and anchors of the two generated tables, the
// one look-up rule, and the analog television rows.
#include "driver/tuners/Rqt6021Tables.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The table is built at compile time from anchors, so this checks row placement and interpolation
// together.
TEST(Rqt6021TablesTest, TheTrackingTableHasItsShapeBoundsAndAnchors) {
    const auto& table = RQT6021_RFCAL_TABLE;
    ASSERT_EQ(437u, std::size(table));
    EXPECT_EQ(41000000u, table[0].UpperBound);
    EXPECT_EQ(865000000u, table[436].UpperBound);
    ULONG oneMhzSteps = 0;
    UCHAR low = 255, high = 0;
    for (ULONG i = 0; i < std::size(table); ++i) {
        if (i) {
            // The look-up takes the first row that reaches the value, so a row whose bound did not
            // exceed its predecessor's could never be chosen.
            ASSERT_GT(table[i].UpperBound, table[i - 1].UpperBound) << i;
            oneMhzSteps += table[i].UpperBound - table[i - 1].UpperBound == 1000000;
        }
        low = std::min(low, table[i].Value);
        high = std::max(high, table[i].Value);
    }
    // 339 of the 436 steps are 1 MHz: 209 from 41 to 250 MHz and 130 from 735 to 865 MHz.
    EXPECT_GT(oneMhzSteps, std::size(table) / 2) << "mostly 1 MHz steps";
    // The extremes are the anchors at 48 MHz (14) and 152 MHz (189); interpolated values cannot
    // leave the range of their two anchors.
    EXPECT_EQ(14, low);
    EXPECT_EQ(189, high);
    for (auto [hz, value] : {std::pair{41000000u, 15}, {43000000u, 28}, {45000000u, 47},
                             {864000000u, 184}, {865000000u, 185}})
        EXPECT_EQ(value, Rqt6021_Row(table, hz).Value) << hz;
}

TEST(Rqt6021TablesTest, TheTemperatureTableHasItsShapeBoundsAndAnchors) {
    const auto& table = RQT6021_TEMP_COEF_TABLE;
    ASSERT_EQ(101u, std::size(table));
    for (ULONG i = 1; i < std::size(table); ++i) {
        ASSERT_GT(table[i].UpperBound, table[i - 1].UpperBound) << i;
        ASSERT_GE(table[i].Coefficient, table[i - 1].Coefficient) << i;
    }
    // Each frequency is both an anchor and a row bound, so the coefficient is exact; in between it
    // truncates, as at 90 MHz: 20 + 123 * 8 / 777 = 21.
    for (auto [hz, value] : {std::pair{47900000u, 0}, {61100000u, 10}, {82000000u, 20},
                             {859000000u, 143}, {865000000u, 154}})
        EXPECT_EQ(value, Rqt6021_Row(table, hz).Coefficient) << hz;
}

TEST(Rqt6021TablesTest, ARowIsTheFirstWhoseBoundReachesTheValueElseTheLast) {
    // A bound belongs to its own row; 1 Hz more moves to the next.
    EXPECT_EQ(5, Rqt6021_Row(RQT6021_REG7_BAND_TABLE, 200000000).Value);
    EXPECT_EQ(6, Rqt6021_Row(RQT6021_REG7_BAND_TABLE, 200000001).Value);
    EXPECT_EQ(7, Rqt6021_Row(RQT6021_REG7_BAND_TABLE, 900000000).Value);
    EXPECT_EQ(6u, Rqt6021_RowIndex(RQT6021_CAL_BAND_TABLE, 900000000));
    EXPECT_EQ(8u, Rqt6021_Row(RQT6021_MAIN_PLL_TABLE, 1200000000).Multiplier);
    // Just past the 152.6 MHz bound the filter value jumps from 0 back to 31.
    EXPECT_EQ(31, Rqt6021_Row(RQT6021_REG4_TABLE, 152700000).Value);
    // The thermometer is looked up by its code with the same rule.
    EXPECT_EQ(90u, Rqt6021_Row(RQT6021_THERMO_TABLE, 8).LowRangeDegrees);
}

TEST(Rqt6021TablesTest, VideoStandardsWithoutARowTakeThePalBRow) {
    struct Case {
        ULONG standard;
        ULONG code;
    } cases[] = {
        {0x1, RQT6021_CODE_ANALOG_6MHZ},   {0x100000, RQT6021_CODE_ANALOG_6MHZ},
        {0x40, RQT6021_CODE_PAL_GH},       {0x20000, RQT6021_CODE_PAL_DK},
        {0x80000, RQT6021_CODE_SECAM_L1},  {0x4000, RQT6021_CODE_PAL_B},    // SECAM-G
        {0x800, RQT6021_CODE_PAL_B},       {0, RQT6021_CODE_PAL_B},         // PAL-60, none
        {0x41, RQT6021_CODE_PAL_B},                                        // two bits
    };
    // For 0x41 both bits have rows, but 0x41 & 0x40 is not zero, so the one-bit check fails and
    // the default row is returned.
    for (const Case& c : cases) EXPECT_EQ(c.code, Rqt6021_AnalogTvRow(c.standard).Code) << c.standard;
}

} // namespace
