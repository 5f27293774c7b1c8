/*
 * Checks the channel conversion in both directions and the tables behind it. A parameterised test
 * runs the frequency search over requests at the edges of the match window, and plain tests cover
 * refused input, null outputs and an overridden conversion. The last two tests read the tables
 * directly, so a wrong table entry can be told apart from a wrong search.
 */
#include "driver/tuners/ChannelMap.h"
#include "driver/tuners/ChannelTables.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

// CChannelMap has a protected constructor; deriving from it is what lets the tests create a map on
// the stack.
class ChannelMap : public CChannelMap {};

constexpr LONG k8Vsb = 23;
constexpr LONG k64Qam = 3;
constexpr LONG k256Qam = 11;

// One search request with the status and both outputs it must give. The outputs are compared on
// failures too, because a miss still writes them.
struct FrequencyCase {
    ULONG frequency;
    LONG modulation;
    UCHAR column;
    RESULT result;
    ULONG channel;
    ULONG channelFrequency;
};

class FrequencyToChannelTest : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyToChannelTest, FindsTheFirstChannelAtOrLessThan4MHzAbove) {
    const FrequencyCase& c = GetParam();
    ChannelMap map;
    // The seeds are no valid answer, so a miss that expects channel 0 proves that the search wrote
    // the output.
    ULONG channel = 0xDEAD, frequency = 0xDEAD;
    EXPECT_EQ(map.FrequencyToChannel(c.frequency, c.modulation, &channel, &frequency, c.column),
              c.result);
    EXPECT_EQ(channel, c.channel);
    EXPECT_EQ(frequency, c.channelFrequency);
}

// The window is half open: 59,000,001 Hz is 3,999,999 below channel 3 and matches, while
// 59,000,000 Hz is a full 4 MHz below and fails. A miss on 8VSB leaves 803 MHz, the value of
// channel 69, as the last one tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrequencyToChannelTest,
    ::testing::Values(
        FrequencyCase{57000000, k8Vsb, 0, RES_OK, 2, 57000000},
        FrequencyCase{57000000, k8Vsb, 1, RES_OK, 2, 57028615},
        FrequencyCase{803000000, k8Vsb, 0, RES_OK, 69, 803000000},
        // Matches come only from below, and 4 MHz above is too far.
        FrequencyCase{59000001, k8Vsb, 0, RES_OK, 3, 63000000},
        FrequencyCase{59000000, k8Vsb, 0, RES_INVALID_ARG, 0, 803000000},
        FrequencyCase{57000001, k8Vsb, 0, RES_INVALID_ARG, 0, 803000000},
        // Cable channel 1 has no column-0 frequency; matching starts at 2.
        FrequencyCase{57000000, k64Qam, 0, RES_OK, 2, 57000000},
        FrequencyCase{73000000, k64Qam, 1, RES_OK, 1, 75000000},
        // An unknown modulation walks the cable range and finds nothing.
        FrequencyCase{57000000, 20, 0, RES_INVALID_ARG, 0, 0},
        // Columns beyond the table: QAM reads column 1, 8VSB column 0.
        FrequencyCase{123000000, k256Qam, 7, RES_OK, 14, 123000000},
        FrequencyCase{57000000, k8Vsb, 7, RES_OK, 2, 57000000}));

TEST(ChannelMapTest, FrequenciesOutsideTheBandAreRefusedWithOutputsUntouched) {
    ChannelMap map;
    // These lie 1 Hz below 55 MHz and 1 Hz above 803 MHz, so both limits themselves count as
    // inside the band.
    for (ULONG f : {54999999u, 803000001u}) {
        // Different seeds for the two outputs show that the range check returns before either is
        // cleared.
        ULONG channel = 77, frequency = 88;
        EXPECT_EQ(map.FrequencyToChannel(f, k8Vsb, &channel, &frequency, 0), RES_INVALID_ARG);
        EXPECT_EQ(channel, 77u);
        EXPECT_EQ(frequency, 88u);
    }
}

TEST(ChannelMapTest, NullOutputsGive17) {
    ChannelMap map;
    ULONG value = 0;
    EXPECT_EQ(map.FrequencyToChannel(57000000, k8Vsb, nullptr, &value, 0), RES_NOT_INITIALIZED);
    EXPECT_EQ(map.FrequencyToChannel(57000000, k8Vsb, &value, nullptr, 0), RES_NOT_INITIALIZED);
    EXPECT_EQ(map.ChannelToFrequency(2, k8Vsb, nullptr, 0), RES_NOT_INITIALIZED);
}

TEST(ChannelMapTest, ChannelToFrequencyChecksModulationAndChannelRange) {
    ChannelMap map;
    ULONG f = 1;
    EXPECT_EQ(map.ChannelToFrequency(98, k256Qam, &f, 4), RES_OK);
    EXPECT_EQ(f, 109775000u);
    f = 1;
    // Channel 1 is within the cable range, so the call succeeds although column 0 holds 0 for it;
    // a caller cannot take RES_OK as proof of a usable frequency.
    EXPECT_EQ(map.ChannelToFrequency(1, k64Qam, &f, 0), RES_OK);
    EXPECT_EQ(f, 0u);
    // The numbers just outside each table: 0 and 126 for cable, 1 and 70 for broadcast. Resetting
    // f to 1 before each call shows that a refusal still clears the output.
    for (auto [channel, modulation] : {std::tuple{0u, k64Qam}, std::tuple{126u, k64Qam},
                                       std::tuple{1u, k8Vsb}, std::tuple{70u, k8Vsb}}) {
        f = 1;
        EXPECT_EQ(map.ChannelToFrequency(channel, modulation, &f, 0), RES_INVALID_ARG);
        EXPECT_EQ(f, 0u);
    }
    for (LONG modulation : {-1, 0, 1, 20}) {
        f = 1;
        EXPECT_EQ(map.ChannelToFrequency(2, modulation, &f, 0), RES_NOT_INITIALIZED);
        EXPECT_EQ(f, 0u);
    }
}

// The search asks the object's own conversion, so a driver can move channels.
TEST(ChannelMapTest, FrequencyToChannelUsesTheOverriddenConversion) {
    // With this conversion channel 5 gives 65 MHz, 500 kHz above the request. The real broadcast
    // table has nothing within 4 MHz above 64.5 MHz (channel 4 is at 69 MHz), so a match can come
    // only from the override.
    class Shifted : public CChannelMap {
    public:
        RESULT ChannelToFrequency(ULONG channel, LONG, ULONG* f, UCHAR) override {
            *f = 60000000 + channel * 1000000;
            return RES_OK;
        }
    } map;
    ULONG channel = 0, f = 0;
    EXPECT_EQ(map.FrequencyToChannel(64500000, k8Vsb, &channel, &f, 0), RES_OK);
    EXPECT_EQ(channel, 5u);
    EXPECT_EQ(f, 65000000u);
}

TEST(ChannelTablesTest, BroadcastPlan) {
    const auto& t = BROADCAST_CHANNEL_TABLE.Rows;
    EXPECT_EQ(t[1][0], 0u);
    EXPECT_EQ(t[1][1], 0u);
    EXPECT_EQ(t[4][0], 69000000u);
    EXPECT_EQ(t[5][0], 79000000u);
    EXPECT_EQ(t[7][0], 177000000u);
    EXPECT_EQ(t[13][0], 213000000u);
    EXPECT_EQ(t[14][0], 473000000u);
    EXPECT_EQ(t[69][0], 803000000u);
    // Column 1 must keep the same 28,615 Hz offset on every channel, across the jumps between the
    // bands.
    for (ULONG ch = 2; ch <= 69; ++ch) EXPECT_EQ(t[ch][1], t[ch][0] + 28615) << ch;
}

TEST(ChannelTablesTest, CablePlansMatchTheTellingRows) {
    const auto& t = CABLE_CHANNEL_TABLE.Rows;
    // Each row is a channel number followed by its five plan columns, hence the col + 1 below. The
    // rows chosen include the channels with special offsets and the ends of the range.
    const ULONG rows[][6] = {
        {1, 0, 75000000, 73753600, 75012500, 73753600},
        {2, 57000000, 57000000, 55752700, 57025000, 55752700},
        {5, 79000000, 79000000, 77753900, 79012500, 77753900},
        {6, 85000000, 85000000, 83754200, 85012500, 83754200},
        {14, 123012500, 123000000, 121756000, 123012500, 121756000},
        {42, 333025000, 333000000, 331766500, 333025000, 331766500},
        {95, 93000000, 93000000, 91754500, 93012500, 91754500},
        {98, 111025000, 111000000, 109755400, 111012500, 109775000},
        {99, 117025000, 117000000, 115755700, 117012500, 115775000},
        {125, 801000000, 801000000, 799789900, 801012500, 799789900},
    };
    for (const auto& row : rows)
        for (int col = 0; col < 5; ++col)
            EXPECT_EQ(t[row[0]][col], row[col + 1]) << "channel " << row[0] << " column " << col;
}

} // namespace
