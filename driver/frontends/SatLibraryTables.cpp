/*
 * Translates tune parameters into the codes the two satellite libraries expect, and turns raw
 * level and error readings into percentages. The functions keep no state and work from constant
 * tables or short case lists, with a fallback for values they do not know. Both percentage
 * functions take the first matching row, so their tables must stay in ascending order.
 */
#include "driver/frontends/SatLibraryTables.h"

namespace {

// BDA BinaryConvolutionCodeRate values by column.
constexpr ULONG kFecColumns[] = {1, 2, 3, 4, 5, 6, 8, 13, 14};  // 1/2 2/3 3/4 3/5 4/5 5/6 7/8 8/9 9/10
// Also the index of the extra "other" column, as each code row has kColumns + 1 entries.
constexpr ULONG kColumns = sizeof(kFecColumns) / sizeof(kFecColumns[0]);

// Rows: DVB-S, DVB-S2 QPSK, DVB-S2 8PSK; the last column is "other".
constexpr UCHAR kModulationCodes[3][kColumns + 1] = {
    {46, 47, 48, 46, 46, 49, 50, 46, 46, 46},
    {4, 6, 7, 5, 8, 9, 0, 10, 11, 0},
    {0, 13, 14, 12, 0, 15, 0, 16, 17, 0},
};

struct LevelStep {
    // Inclusive upper limit.
    USHORT UpTo;
    UCHAR Percent;
};
constexpr LevelStep kLevelSteps[] = {{0, 0},   {10, 1},  {30, 5},  {40, 10},  {50, 20},  {60, 30}, {70, 40},
                                     {80, 50}, {90, 60}, {100, 70}, {110, 80}, {120, 90}};
constexpr UCHAR kLevelAbove = 100;

constexpr ULONG kQualityScale = 6648;

} // namespace

// Thresholds are exclusive upper limits. 300000 appears twice and the first row wins: v = 299,999
// gives 1, while v = 300,000 moves on to the 400000 row and gives 0.
const SatQualityRow SAT_QUALITY_TABLE[SAT_QUALITY_ROWS] = {
    {1, 100, " VBER < 1.0 10^(-7)"},
    {2, 100, " VBER < 2.0 10^(-7)"},
    {4, 100, " VBER < 4.0 10^(-7)"},
    {6, 100, " VBER < 6.0 10^(-7)"},
    {8, 100, " VBER < 8.0 10^(-7)"},
    {10, 100, " VBER < 1.0 10^(-6)"},
    {20, 100, " VBER < 2.0 10^(-6)"},
    {40, 100, " VBER < 4.0 10^(-6)"},
    {60, 100, " VBER < 6.0 10^(-6)"},
    {80, 100, " VBER < 8.0 10^(-6)"},
    {100, 100, " VBER < 1.0 10^(-5)"},
    {200, 100, " VBER < 2.0 10^(-5)"},
    {400, 100, " VBER < 4.0 10^(-5)"},
    {600, 100, " VBER < 6.0 10^(-5)"},
    {800, 90, " VBER < 8.0 10^(-5)"},
    {1000, 80, " VBER < 1.0 10^(-4)"},
    {2000, 70, " VBER < 2.0 10^(-4)"},
    {4000, 60, " VBER < 4.0 10^(-4)"},
    {6000, 50, " VBER < 6.0 10^(-4)"},
    {8000, 40, " VBER < 8.0 10^(-4)"},
    {10000, 35, " VBER < 1.0 10^(-3)"},
    {20000, 30, " VBER < 2.0 10^(-3)"},
    {30000, 25, " VBER < 3.0 10^(-3)"},
    {40000, 20, " VBER < 4.0 10^(-3)"},
    {50000, 15, " VBER < 5.0 10^(-3)"},
    {60000, 10, " VBER < 6.0 10^(-3)"},
    {70000, 9, " VBER < 7.0 10^(-3)"},
    {80000, 8, " VBER < 8.0 10^(-3)"},
    {90000, 7, " VBER < 9.0 10^(-3)"},
    {100000, 6, " VBER < 1.0 10^(-2)"},
    {120000, 5, " VBER < 1.2 10^(-2)"},
    {140000, 4, " VBER < 1.4 10^(-2)"},
    {160000, 3, " VBER < 1.6 10^(-2)"},
    {180000, 2, " VBER < 1.8 10^(-2)"},
    {300000, 1, " VBER < 3.0 10^(-2)"},
    {300000, 0, " VBER < 3.0 10^(-2)"},
    {400000, 0, " VBER < 4.0 10^(-2)"},
    {500000, 0, " VBER < 5.0 10^(-2)"},
    {600000, 0, " VBER < 6.0 10^(-2)"},
    {700000, 0, " VBER < 7.0 10^(-2)"},
    {800000, 0, " VBER < 8.0 10^(-2)"},
    {900000, 0, " VBER < 9.0 10^(-2)"},
    {1000000, 0, " VBER < 1.0 10^(-1)"},
};

bool SatLib_IsS2(ULONG modulation) {
    // The same two values select the S2 rows in SatLib_ModulationCode.
    return modulation == SAT_MODULATION_S2_QPSK || modulation == SAT_MODULATION_8PSK;
}

ULONG SatLib_ModulationCode(ULONG modulation, ULONG fecRate) {
    const ULONG row = modulation == SAT_MODULATION_S2_QPSK ? 1 : modulation == SAT_MODULATION_8PSK ? 2 : 0;
    // Starts at "other" and stays there for an unlisted rate. Modulation 20 with rate 3 reads row
    // 0, column 2, which is 48; S2 QPSK with rate 8 reads 0.
    ULONG column = kColumns;
    for (ULONG i = 0; i < kColumns; ++i)
        if (kFecColumns[i] == fecRate) column = i;
    return kModulationCodes[row][column];
}

ULONG SatLib_RateConstant(SatLibrary library, ULONG fecRate) {
    switch (fecRate) {
    case 1: return 172;
    case 2: return 170;
    case 3: return 166;
    case 6: return 142;
    case 8: return library == SatLibrary::A ? 44 : 46;
    // Covers every unlisted rate; for library A the value equals that of rate 1.
    default: return library == SatLibrary::A ? 172 : 174;
    }
}

ULONG SatLib_PilotValue(SatLibrary library, ULONG pilot) {
    // Unlisted settings share a value with none of the listed ones: 2 for library A, 0 for library
    // B.
    if (library == SatLibrary::A) return pilot == 1 ? 0 : pilot == 2 ? 1 : 2;
    return pilot == 1 ? 2 : pilot == 2 ? 1 : 0;
}

ULONG SatLib_LevelPercent(USHORT level) {
    for (const LevelStep& step : kLevelSteps)
        if (level <= step.UpTo) return step.Percent;
    // Reached from level 121 on.
    return kLevelAbove;
}

ULONG SatLib_QualityPercent(ULONG packets, ULONG errors) {
    // Must come before the division below.
    if (packets == 0) return 0;
    // 64 bits: the product passes 32 bits from some 646,000 errors on.
    const ULONGLONG v = (ULONGLONG)errors * kQualityScale / packets;
    for (const SatQualityRow& row : SAT_QUALITY_TABLE)
        if (row.Threshold > v) return row.Percent;
    // Reached when v is 1,000,000 or more.
    return 0;
}
