/*
 * Converts a demodulator reading to an SNR by a linear table search, and that SNR to a quality
 * percentage by a second search over a ladder. The first matching entry wins in both, so the order
 * of the entries is part of the logic. For example, 8VSB code 900 first reaches the row at 897 and
 * gives 2700, which is below the 2750 step and so gives 80 percent. The tables are constant and no
 * state is kept between calls.
 */
#include "driver/demods/VsbSnrTables.h"

namespace {

struct SnrRow {
    USHORT Bound;   // 8VSB: lowest code of the row; QAM: highest error of the row
    USHORT Snr;     // hundredths of a dB
};

constexpr ULONG VSB_CODE_FULL_SCALE = 1023;
constexpr ULONG VSB_SNR_FULL_SCALE = 7700;

// Bounds must fall from row to row, because the search stops at the first one the code reaches; a
// low bound placed early would hide the rows after it.
const SnrRow VSB_8VSB_ROWS[] = {
    {924, 3000}, {919, 2950}, {912, 2850}, {907, 2800}, {902, 2750}, {897, 2700}, {892, 2650},
    {886, 2600}, {880, 2550}, {874, 2500}, {865, 2450}, {859, 2400}, {851, 2350}, {842, 2300},
    {833, 2250}, {824, 2200}, {813, 2150}, {803, 2100}, {789, 2050}, {779, 2000}, {768, 1950},
    {754, 1900}, {741, 1850}, {726, 1800}, {708, 1750}, {690, 1700}, {672, 1650}, {657, 1600},
    {638, 1550}, {617, 1500}, {543, 1450}, {520, 1400}, {508, 1350}, {498, 1300}, {493, 1250},
    {475, 1200}, {301, 1110},
};

// Bounds must rise here, the reverse of the 8VSB table: an error of 25 passes 24, stops at 26 and
// gives 2620. An error of 0 gets the first row.
const SnrRow VSB_64QAM_ROWS[] = {
    {11, 3000}, {14, 2900}, {17, 2800}, {21, 2700}, {22, 2680}, {23, 2660}, {24, 2640}, {26, 2620},
    {27, 2600}, {28, 2580}, {29, 2560}, {31, 2540}, {32, 2520}, {33, 2500}, {34, 2490}, {35, 2480},
    {36, 2470}, {37, 2460}, {38, 2450}, {39, 2440}, {40, 2430}, {41, 2410}, {42, 2400}, {43, 2390},
    {44, 2380}, {45, 2370}, {46, 2360}, {47, 2350}, {48, 2340}, {49, 2330}, {50, 2320}, {51, 2310},
    {52, 2300}, {54, 2290}, {55, 2280}, {56, 2270}, {57, 2260}, {58, 2250}, {59, 2240}, {61, 2230},
    {62, 2220}, {64, 2210}, {65, 2200}, {67, 2190}, {68, 2180}, {69, 2170}, {71, 2160}, {72, 2150},
    {74, 2140}, {75, 2130}, {77, 2120}, {79, 2110}, {80, 2100}, {82, 2090}, {83, 2080}, {84, 2070},
    {86, 2060}, {88, 2050}, {90, 2040}, {92, 2030}, {94, 2020}, {95, 2010}, {103, 2000},
};

const SnrRow VSB_256QAM_ROWS[] = {
    {11, 4000}, {12, 3900}, {14, 3800}, {16, 3700}, {18, 3600}, {21, 3500}, {22, 3460}, {23, 3440},
    {24, 3420}, {25, 3400}, {26, 3380}, {27, 3340}, {28, 3320}, {29, 3300}, {30, 3280}, {31, 3260},
    {32, 3240}, {33, 3220}, {34, 3200}, {36, 3180}, {38, 3160}, {39, 3140}, {40, 3120}, {41, 3100},
    {42, 3080}, {45, 3060}, {46, 3040}, {48, 3020}, {50, 3000}, {52, 2980}, {53, 2970}, {54, 2960},
    {55, 2950}, {56, 2940}, {58, 2930}, {59, 2920}, {60, 2910}, {62, 2900}, {63, 2890}, {64, 2880},
    {65, 2870}, {67, 2860}, {68, 2850}, {70, 2840}, {71, 2830}, {73, 2820}, {74, 2810}, {75, 2800},
    {76, 2790}, {77, 2780}, {80, 2770}, {82, 2760}, {83, 2750}, {85, 2740}, {86, 2730}, {88, 2720},
    {89, 2710}, {91, 2700}, {92, 2690}, {94, 2680}, {95, 2670}, {97, 2660}, {99, 2650}, {101, 2640},
    {103, 2630}, {104, 2620}, {105, 2610}, {109, 2600},
};

// The nine steps of a ladder: below step i the quality is 10 x (i + 1).
constexpr ULONG LADDER_STEPS = 9;
const USHORT VSB_8VSB_LADDER[LADDER_STEPS] = {1700, 1850, 2000, 2150, 2300, 2450, 2600, 2750, 2900};
const USHORT VSB_64QAM_LADDER[LADDER_STEPS] = {2100, 2200, 2300, 2400, 2500, 2600, 2700, 2800, 2900};
const USHORT VSB_256QAM_LADDER[LADDER_STEPS] = {3100, 3200, 3300, 3400, 3500, 3600, 3700, 3800, 3900};

// The row count is deduced from the array, so rows can be added without changing a length
// elsewhere.
template <ULONG N>
ULONG QamSnr(const SnrRow (&rows)[N], ULONG error) {
    for (const SnrRow& row : rows)
        if (error <= row.Bound) return row.Snr;
    return 0;
}

} // namespace

ULONG VsbSnr_From8VsbCode(ULONG code) {
    // Must come before the search, since 1023 would otherwise match the first row and give 3000.
    if (code == VSB_CODE_FULL_SCALE) return VSB_SNR_FULL_SCALE;
    for (const SnrRow& row : VSB_8VSB_ROWS)
        if (code >= row.Bound) return row.Snr;
    return 0;
}

ULONG VsbSnr_From64QamError(ULONG error) { return QamSnr(VSB_64QAM_ROWS, error); }

ULONG VsbSnr_From256QamError(ULONG error) { return QamSnr(VSB_256QAM_ROWS, error); }

ULONG VsbSnr_FromReading(ULONG mode, ULONG reading) {
    switch (mode) {
    case VSB_MODE_8VSB: return VsbSnr_From8VsbCode(reading);
    case VSB_MODE_64QAM: return VsbSnr_From64QamError(reading);
    case VSB_MODE_256QAM: return VsbSnr_From256QamError(reading);
    // An unknown mode gives SNR 0, the same value as a reading outside the tables.
    default: return 0;
    }
}

ULONG VsbSnr_Quality(ULONG mode, ULONG snr) {
    // Any mode other than 8VSB and 64QAM uses the 256QAM ladder, so an unknown mode still gets a
    // percentage.
    const USHORT* steps = mode == VSB_MODE_8VSB    ? VSB_8VSB_LADDER
                          : mode == VSB_MODE_64QAM ? VSB_64QAM_LADDER
                                                   : VSB_256QAM_LADDER;
    // The comparison is strict, so an SNR equal to a step counts as having reached it: 8VSB 1699
    // gives 10 and 1700 gives 20. The result is never 0, as even SNR 0 gives 10.
    for (ULONG i = 0; i < LADDER_STEPS; ++i)
        if (snr < steps[i]) return 10 * (i + 1);
    return 100;
}
