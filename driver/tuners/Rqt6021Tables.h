// The RQT6021 silicon tuner's constant tables: band selection, RF filter
// tracking, calibration points, thermometer, the two synthesisers, the
// standard codes and the analog television IF settings.
//
// Every revision-A driver reads them as they stand (the multi-standard
// driver too), revision B reuses the lower RF filter table, the RQT6022
// driver the analog television table, so the tables are constant data in
// this header.
//
// Rows are looked up with one rule everywhere: the first row, in table
// order, whose bound is at least the value; when none is, the last row.
// Frequencies are in Hz.
#pragma once

#include "platform/nt.h"

// A table whose rows start with an upper bound.
template <typename Row, ULONG N>
constexpr ULONG Rqt6021_RowIndex(const Row (&table)[N], ULONG value) {
    for (ULONG i = 0; i < N; ++i)
        if (table[i].UpperBound >= value) return i;
    return N - 1;
}

template <typename Row, ULONG N>
constexpr const Row& Rqt6021_Row(const Row (&table)[N], ULONG value) {
    return table[Rqt6021_RowIndex(table, value)];
}

// Bits 0-2 of register 0x07 and bits 0-2 of register 0x03.
struct Rqt6021BandRow {
    ULONG UpperBound;
    UCHAR Value;
};

inline constexpr Rqt6021BandRow RQT6021_REG7_BAND_TABLE[3] = {
    {200000000, 5}, {600000000, 6}, {865000000, 7},
};

inline constexpr Rqt6021BandRow RQT6021_REG3_BAND_TABLE[7] = {
    {62000000, 0},  {84000000, 1},  {100000000, 2}, {140000000, 3},
    {170000000, 4}, {180000000, 5}, {865000000, 6},
};

// Bits 0-4 of register 0x04 (the RF tracking filter within its band).
inline constexpr Rqt6021BandRow RQT6021_REG4_TABLE[85] = {
    {45400000, 31},  {45800000, 30},  {46200000, 29},  {46700000, 28},  {47100000, 27},
    {47500000, 26},  {47900000, 25},  {49600000, 23},  {51200000, 22},  {52900000, 21},
    {54500000, 20},  {56200000, 19},  {57800000, 18},  {59500000, 17},  {61100000, 16},
    {67600000, 13},  {74200000, 12},  {80700000, 11},  {87200000, 10},  {93800000, 9},
    {100300000, 8},  {106900000, 7},  {113400000, 6},  {119900000, 5},  {126500000, 4},
    {133000000, 3},  {139500000, 2},  {146100000, 1},  {152600000, 0},  {154300000, 31},
    {156100000, 30}, {157800000, 29}, {159500000, 28}, {161200000, 27}, {163000000, 26},
    {164700000, 25}, {170200000, 23}, {175800000, 22}, {181300000, 21}, {186900000, 20},
    {192400000, 19}, {198000000, 18}, {203500000, 17}, {216200000, 20}, {228900000, 19},
    {241600000, 18}, {254400000, 17}, {267100000, 16}, {279800000, 15}, {292500000, 14},
    {305200000, 13}, {317900000, 12}, {330700000, 11}, {343400000, 10}, {356100000, 9},
    {368800000, 8},  {381500000, 7},  {394200000, 6},  {406900000, 5},  {419700000, 4},
    {432400000, 3},  {445100000, 2},  {457800000, 1},  {476300000, 25}, {494800000, 24},
    {513300000, 23}, {531800000, 22}, {550300000, 21}, {568900000, 20}, {587400000, 19},
    {605900000, 18}, {624400000, 17}, {642900000, 16}, {661400000, 15}, {679900000, 14},
    {698400000, 13}, {716900000, 12}, {735400000, 11}, {753900000, 10}, {772500000, 9},
    {791000000, 8},  {809500000, 7},  {828000000, 6},  {846500000, 5},  {865000000, 4},
};

// One calibration band: bits 5-7 of register 0x04, and the correction of the
// RF tracking value that the RF calibration measures at up to three points.
// The driver keeps a copy per object and rewrites the measured words.
struct Rqt6021CalBandRow {
    ULONG UpperBound;
    ULONG BandCode;     // equals the row number
    ULONG Point[3];     // where the calibration found the points; 0 = none yet
    LONG SlopeBelow;    // below point 2 (or everywhere with fewer than three points)
    LONG OffsetAtPoint1;
    LONG SlopeAbove;    // above point 2
    LONG OffsetAtPoint2;
    ULONG Nominal[3];   // nominal point frequencies; 0 = no point
};

static_assert(sizeof(Rqt6021CalBandRow) == 48, "a calibration band is 12 words");

constexpr ULONG RQT6021_CAL_BANDS = 7;

inline constexpr Rqt6021CalBandRow RQT6021_CAL_BAND_TABLE[RQT6021_CAL_BANDS] = {
    {47900000, 0, {0, 0, 0}, 0, 0, 0, 0, {46000000, 0, 0}},
    {61100000, 1, {0, 0, 0}, 0, 0, 0, 0, {52200000, 0, 0}},
    {152600000, 2, {0, 0, 0}, 0, 0, 0, 0, {70100000, 136800000, 0}},
    {164700000, 3, {0, 0, 0}, 0, 0, 0, 0, {156700000, 0, 0}},
    {203500000, 4, {0, 0, 0}, 0, 0, 0, 0, {186250000, 0, 0}},
    {457800000, 5, {0, 0, 0}, 0, 0, 0, 0, {230000000, 345000000, 426000000}},
    {865000000, 6, {0, 0, 0}, 0, 0, 0, 0, {489500000, 697500000, 842000000}},
};

// Register 0x1C during a calibration measurement: bits 4-6 = A, bits 2-3 = B.
struct Rqt6021Reg28Row {
    ULONG UpperBound;
    ULONG A;
    ULONG B;
    ULONG Unused;
};

inline constexpr Rqt6021Reg28Row RQT6021_REG28_TABLE[5] = {
    {47900000, 3, 2, 3}, {61100000, 4, 1, 3}, {350000000, 3, 0, 3},
    {720000000, 2, 1, 3}, {865000000, 3, 3, 3},
};

// Where to look for a calibration point: the level register 0x19 must reach
// the threshold within the span around the point.
struct Rqt6021CalSearchRow {
    ULONG UpperBound;   // the point's nominal frequency
    UCHAR Threshold;
    ULONG SpanHz;
};

inline constexpr Rqt6021CalSearchRow RQT6021_CAL_SEARCH_TABLE[12] = {
    {46000000, 4, 1800000},   {52200000, 10, 1500000},  {70100000, 1, 4000000},
    {136800000, 24, 4000000}, {156700000, 24, 4000000}, {186250000, 10, 4000000},
    {230000000, 10, 4000000}, {345000000, 24, 4000000}, {426000000, 14, 4000000},
    {489500000, 30, 4000000}, {697500000, 50, 4000000}, {842000000, 58, 4000000},
};

// The thermometer: the code in bits 0-3 of register 0x01, read in the low or
// the high range (bit 5). Looked up by code with the common rule.
struct Rqt6021ThermoRow {
    ULONG UpperBound;   // the code
    ULONG LowRangeDegrees;
    ULONG HighRangeDegrees;
};

inline constexpr Rqt6021ThermoRow RQT6021_THERMO_TABLE[16] = {
    {0, 40, 92},   {1, 62, 94},   {2, 66, 98},   {3, 64, 96},   {4, 74, 106},  {5, 72, 104},
    {6, 68, 100},  {7, 70, 102},  {8, 90, 122},  {9, 88, 120},  {10, 84, 116}, {11, 86, 118},
    {12, 76, 108}, {13, 78, 110}, {14, 82, 114}, {15, 80, 112},
};

// A synthesiser band: the band byte and the multiplier of the oscillator
// divider N = ((multiplier x f/1000) << 7) / 125, f the oscillator in Hz.
struct Rqt6021PllRow {
    ULONG UpperBound;
    UCHAR BandByte;
    ULONG Multiplier;
};

// The second (calibration) synthesiser, registers 0x08-0x0B.
inline constexpr Rqt6021PllRow RQT6021_CAL_PLL_TABLE[35] = {
    {33812500, 0xDD, 208},  {36625000, 0xDC, 192},  {39937500, 0xDB, 176},
    {43937500, 0xDA, 160},  {48812500, 0xD9, 144},  {54937500, 0xD8, 128},
    {62812500, 0xD3, 112},  {67625000, 0xCD, 104},  {73250000, 0xCC, 96},
    {79875000, 0xCB, 88},   {87875000, 0xCA, 80},   {97625000, 0xC9, 72},
    {109875000, 0xC8, 64},  {125625000, 0xC3, 56},  {135250000, 0xBD, 52},
    {146500000, 0xBC, 48},  {159750000, 0xBB, 44},  {175750000, 0xBA, 40},
    {195250000, 0xB9, 36},  {219750000, 0xB8, 32},  {251250000, 0xB3, 28},
    {270500000, 0xAD, 26},  {293000000, 0xAC, 24},  {319500000, 0xAB, 22},
    {351500000, 0xAA, 20},  {390500000, 0xA9, 18},  {439500000, 0xA8, 16},
    {502500000, 0xA3, 14},  {541000000, 0x9D, 13},  {586000000, 0x9C, 12},
    {639000000, 0x9B, 11},  {703000000, 0x9A, 10},  {781000000, 0x99, 9},
    {879000000, 0x98, 8},   {1005000000, 0x93, 7},
};

// The main synthesiser, registers 0x0C-0x0F.
inline constexpr Rqt6021PllRow RQT6021_MAIN_PLL_TABLE[40] = {
    {33125000, 0x5F, 240},  {35500000, 0x5E, 224},  {38187500, 0x5D, 208},
    {41375000, 0x5C, 192},  {45125000, 0x5B, 176},  {49687500, 0x5A, 160},
    {55187500, 0x59, 144},  {62125000, 0x58, 128},  {66250000, 0x4F, 120},
    {71000000, 0x4E, 112},  {76375000, 0x4D, 104},  {82750000, 0x4C, 96},
    {90250000, 0x4B, 88},   {99375000, 0x4A, 80},   {110375000, 0x49, 72},
    {124250000, 0x48, 64},  {132500000, 0x3F, 60},  {142000000, 0x3E, 56},
    {152750000, 0x3D, 52},  {165500000, 0x3C, 48},  {180500000, 0x3B, 44},
    {198750000, 0x3A, 40},  {220750000, 0x39, 36},  {248500000, 0x38, 32},
    {265000000, 0x2F, 30},  {284000000, 0x2E, 28},  {305500000, 0x2D, 26},
    {331000000, 0x2C, 24},  {361000000, 0x2B, 22},  {397500000, 0x2A, 20},
    {441500000, 0x29, 18},  {497000000, 0x28, 16},  {530000000, 0x1F, 15},
    {568000000, 0x1E, 14},  {611000000, 0x1D, 13},  {662000000, 0x1C, 12},
    {722000000, 0x1B, 11},  {795000000, 0x1A, 10},  {883000000, 0x19, 9},
    {994000000, 0x18, 8},
};

// --- the two long tables, generated from their anchors ----------------------

// RQT6021_RFCAL_TABLE, the nominal RF tracking value (register 0x1D): 437
// rows with bounds from 41 to 865 MHz, in 1 MHz steps up to 250 MHz and from
// 736 MHz on, in 5 MHz steps from 255 to 735 MHz. The value rises within each
// calibration band and falls back at its start, piecewise linearly between
// the anchors below; it stays within 14..189.
struct Rqt6021RfCalRow {
    ULONG UpperBound;
    UCHAR Value;
};

struct Rqt6021Anchor {
    ULONG FrequencyHz;
    LONG Value;
};

inline constexpr Rqt6021Anchor RQT6021_RFCAL_ANCHORS[] = {
    {41000000, 15},  {43000000, 28},  {45000000, 47},  {47000000, 72},    // band 0
    {48000000, 14},  {61000000, 96},                                      // band 1
    {62000000, 22},  {152000000, 189},                                    // band 2
    {153000000, 40}, {164000000, 120},                                    // band 3
    {165000000, 30}, {203000000, 150},                                    // band 4
    {204000000, 25}, {457000000, 175},                                    // band 5
    {458000000, 30}, {864000000, 184}, {865000000, 185},                  // band 6
};

// The value at a frequency, linear between the two anchors around it
// (truncating); the first or last anchor's value outside them.
template <ULONG N>
constexpr LONG Rqt6021_Interpolate(const Rqt6021Anchor (&anchors)[N], ULONG frequencyHz) {
    if (frequencyHz <= anchors[0].FrequencyHz) return anchors[0].Value;
    for (ULONG i = 1; i < N; ++i) {
        const Rqt6021Anchor& a = anchors[i - 1];
        const Rqt6021Anchor& b = anchors[i];
        if (frequencyHz <= b.FrequencyHz)
            return a.Value + (LONG)((LONGLONG)(b.Value - a.Value) *
                                    (LONGLONG)(frequencyHz - a.FrequencyHz) /
                                    (LONGLONG)(b.FrequencyHz - a.FrequencyHz));
    }
    return anchors[N - 1].Value;
}

constexpr ULONG RQT6021_RFCAL_ROWS = 437;
constexpr ULONG RQT6021_RFCAL_FINE_LOW_ROWS = 210;    // 41..250 MHz
constexpr ULONG RQT6021_RFCAL_COARSE_ROWS = 97;       // 255..735 MHz

constexpr ULONG Rqt6021_RfCalBound(ULONG row) {
    constexpr ULONG MHZ = 1000000;
    if (row < RQT6021_RFCAL_FINE_LOW_ROWS) return (41 + row) * MHZ;
    row -= RQT6021_RFCAL_FINE_LOW_ROWS;
    if (row < RQT6021_RFCAL_COARSE_ROWS) return (255 + 5 * row) * MHZ;
    return (736 + row - RQT6021_RFCAL_COARSE_ROWS) * MHZ;
}

struct Rqt6021RfCalTable {
    Rqt6021RfCalRow Rows[RQT6021_RFCAL_ROWS];
};

constexpr Rqt6021RfCalTable Rqt6021_MakeRfCalTable() {
    Rqt6021RfCalTable table = {};
    for (ULONG row = 0; row < RQT6021_RFCAL_ROWS; ++row) {
        const ULONG bound = Rqt6021_RfCalBound(row);
        table.Rows[row] = {bound, (UCHAR)Rqt6021_Interpolate(RQT6021_RFCAL_ANCHORS, bound)};
    }
    return table;
}

inline constexpr Rqt6021RfCalTable RQT6021_RFCAL = Rqt6021_MakeRfCalTable();
inline constexpr const Rqt6021RfCalRow (&RQT6021_RFCAL_TABLE)[RQT6021_RFCAL_ROWS] =
    RQT6021_RFCAL.Rows;

// RQT6021_TEMP_COEF_TABLE, the temperature coefficient of register 0x1D
// (change per 1000 degrees): 101 rows with bounds 47.9, 61.1 and 82 MHz,
// then every 8 MHz from 90 to 850 MHz, then 859 and 865 MHz; the
// coefficient rises from 0 to 154, linearly between the anchors.
struct Rqt6021TempCoefRow {
    ULONG UpperBound;
    LONG Coefficient;
};

inline constexpr Rqt6021Anchor RQT6021_TEMP_COEF_ANCHORS[] = {
    {47900000, 0}, {61100000, 10}, {82000000, 20}, {859000000, 143}, {865000000, 154},
};

constexpr ULONG RQT6021_TEMP_COEF_ROWS = 101;

constexpr ULONG Rqt6021_TempCoefBound(ULONG row) {
    constexpr ULONG MHZ = 1000000;
    switch (row) {
    case 0: return 47900000;
    case 1: return 61100000;
    case 2: return 82000000;
    case RQT6021_TEMP_COEF_ROWS - 2: return 859 * MHZ;
    case RQT6021_TEMP_COEF_ROWS - 1: return 865 * MHZ;
    default: return (82 + 8 * (row - 2)) * MHZ;
    }
}

struct Rqt6021TempCoefTable {
    Rqt6021TempCoefRow Rows[RQT6021_TEMP_COEF_ROWS];
};

constexpr Rqt6021TempCoefTable Rqt6021_MakeTempCoefTable() {
    Rqt6021TempCoefTable table = {};
    for (ULONG row = 0; row < RQT6021_TEMP_COEF_ROWS; ++row) {
        const ULONG bound = Rqt6021_TempCoefBound(row);
        table.Rows[row] = {bound, Rqt6021_Interpolate(RQT6021_TEMP_COEF_ANCHORS, bound)};
    }
    return table;
}

inline constexpr Rqt6021TempCoefTable RQT6021_TEMP_COEF = Rqt6021_MakeTempCoefTable();
inline constexpr const Rqt6021TempCoefRow (&RQT6021_TEMP_COEF_TABLE)[RQT6021_TEMP_COEF_ROWS] =
    RQT6021_TEMP_COEF.Rows;

// --- standard codes -------------------------------------------------------------

// What a standard code sets: the IF, register 0x05 = (0x05 AND Reg5Keep) OR
// Reg5Set. Codes 4 to 11 are the analog ones (register 0x0C bit 7 clear,
// register 0x25 = 0x2C); the others are digital (bit set, 0x37). Code 11
// (FM) also sets register 0x06 bit 7, unless the board's FM option or IF
// demodulator kind 1 says otherwise. Code 17 does not exist.
struct Rqt6021StandardRow {
    ULONG IfHz;
    UCHAR Reg5Keep;
    UCHAR Reg5Set;
    bool Valid;
};

enum : ULONG {
    RQT6021_CODE_QAM = 0,              // 8VSB/QAM, demodulator IF code 0 or other
    RQT6021_CODE_DVBT_6MHZ = 1,
    RQT6021_CODE_DVBT_7MHZ = 2,
    RQT6021_CODE_DVBT_8MHZ = 3,
    RQT6021_CODE_ANALOG_6MHZ = 4,      // NTSC, PAL-M, PAL-N
    RQT6021_CODE_PAL_B = 5,
    RQT6021_CODE_PAL_GH = 6,
    RQT6021_CODE_PAL_I = 7,
    RQT6021_CODE_PAL_DK = 8,
    RQT6021_CODE_SECAM_L = 9,
    RQT6021_CODE_SECAM_L1 = 10,
    RQT6021_CODE_FM = 11,
    RQT6021_CODE_ISDBT_6MHZ = 12,
    RQT6021_CODE_ISDBT_8MHZ = 13,
    RQT6021_CODE_VSB_IF7 = 14,         // demodulator IF code 7
    RQT6021_CODE_VSB_IF7_B = 15,
    RQT6021_CODE_QAM_IF8 = 16,         // demodulator IF code 8
    RQT6021_CODE_ISDBT_IF4 = 18,       // ISDB-T 6 MHz, demodulator IF code 4
    RQT6021_CODE_DMBTH_8MHZ = 19,
    RQT6021_CODE_COUNT = 20,
};

constexpr ULONG RQT6021_FM_IF_KIND1_HZ = 5500000;

inline constexpr Rqt6021StandardRow RQT6021_STANDARD_TABLE[RQT6021_CODE_COUNT] = {
    {4000000, 0xFD, 0x1D, true},   // 0
    {3300000, 0xFC, 0x1C, true},   // 1
    {3500000, 0xFC, 0x1C, true},   // 2
    {4000000, 0xFD, 0x1D, true},   // 3
    {5400000, 0xEC, 0x0C, true},   // 4
    {6400000, 0xED, 0x0D, true},   // 5
    {6750000, 0xED, 0x0D, true},   // 6
    {7250000, 0xEE, 0x0E, true},   // 7
    {6850000, 0xED, 0x0D, true},   // 8
    {6750000, 0xED, 0x0D, true},   // 9
    {1250000, 0xEE, 0x0E, true},   // 10
    {1250000, 0xF8, 0x18, true},   // 11
    {4000000, 0xFD, 0x1D, true},   // 12
    {5000000, 0xFF, 0x1F, true},   // 13
    {5380000, 0xFF, 0x1F, true},   // 14
    {5380000, 0xFF, 0x1F, true},   // 15
    {3250000, 0xFD, 0x1D, true},   // 16
    {0, 0, 0, false},              // 17
    {3300000, 0xFD, 0x1D, true},   // 18
    {4570000, 0xFD, 0x1D, true},   // 19
};

constexpr bool Rqt6021_IsAnalogCode(ULONG code) {
    return code >= RQT6021_CODE_ANALOG_6MHZ && code <= RQT6021_CODE_FM;
}

// --- analog television ----------------------------------------------------------

// What an analog TV tune programs for a KS analog video standard: the
// standard code and IF, and the IF demodulator's NCO word, channel
// bandwidth and filter coefficients (in the argument order of
// SetFilterCoefficientsA and SetFilterCoefficientsB).
struct Rqt6021AnalogTvRow {
    ULONG Standards;    // KS analog video standard bits of the row
    ULONG Code;
    ULONG IfHz;
    ULONG NcoWord;
    UCHAR BandwidthMhz;
    USHORT FilterA[4];
    USHORT FilterB[6];
};

constexpr ULONG RQT6021_ANALOG_TV_ROWS = 7;
// Row 1 (PAL-B) serves every value that no row lists.
constexpr ULONG RQT6021_ANALOG_TV_DEFAULT_ROW = 1;

inline constexpr Rqt6021AnalogTvRow RQT6021_ANALOG_TV_TABLE[RQT6021_ANALOG_TV_ROWS] = {
    // NTSC-M, NTSC-M-J, NTSC-4.43, PAL-M, PAL-N, PAL-N combination
    {0x100607, RQT6021_CODE_ANALOG_6MHZ, 5400000, 0x99999A, 6,
     {0xF405, 0xCE0B, 0xE60A, 0x1E21}, {0x0014, 0x0FD4, 0x009C, 0x0F30, 0x018C, 0x0218}},
    // PAL-B, SECAM-B
    {0x001010, RQT6021_CODE_PAL_B, 6400000, 0x86A315, 7,
     {0xC110, 0xDF0F, 0x1314, 0x4024}, {0x0004, 0x000E, 0x0010, 0x0008, 0x0040, 0x0384}},
    // PAL-D, SECAM-D, SECAM-K, SECAM-K1
    {0x032020, RQT6021_CODE_PAL_DK, 6850000, 0x7E1A8C, 7,
     {0xC111, 0xE60D, 0x1310, 0x4C1D}, {0x0019, 0x0FCA, 0x0081, 0x0F66, 0x0110, 0x024C}},
    // PAL-G, PAL-H, SECAM-H
    {0x0080C0, RQT6021_CODE_PAL_GH, 6750000, 0x800000, 8,
     {0xBE12, 0xE50F, 0x1715, 0x4627}, {0x001C, 0x0FC4, 0x0088, 0x0F4C, 0x0120, 0x0284}},
    // PAL-I
    {0x000100, RQT6021_CODE_PAL_I, 7250000, 0x7684BE, 8,
     {0x0302, 0xD708, 0xF107, 0x120A}, {0x001C, 0x0FC8, 0x0094, 0x0F54, 0x0138, 0x0284}},
    // SECAM-L
    {0x040000, RQT6021_CODE_SECAM_L, 6750000, 0x800000, 7,
     {0xF209, 0xD907, 0xF202, 0x200B}, {0x001B, 0x0FCF, 0x0081, 0x0F59, 0x010A, 0x0265}},
    // SECAM-L1
    {0x080000, RQT6021_CODE_SECAM_L1, 1250000, 0x17B426, 8,
     {0xF209, 0xD907, 0xF202, 0x200B}, {0x001B, 0x0FCF, 0x0081, 0x0F59, 0x010A, 0x0265}},
};

// The row of a video standard: the row that lists its bit when the value is
// one bit, else the PAL-B row.
constexpr const Rqt6021AnalogTvRow& Rqt6021_AnalogTvRow(ULONG videoStandard) {
    const bool oneBit = videoStandard != 0 && (videoStandard & (videoStandard - 1)) == 0;
    if (oneBit)
        for (ULONG i = 0; i < RQT6021_ANALOG_TV_ROWS; ++i)
            if (RQT6021_ANALOG_TV_TABLE[i].Standards & videoStandard) return RQT6021_ANALOG_TV_TABLE[i];
    return RQT6021_ANALOG_TV_TABLE[RQT6021_ANALOG_TV_DEFAULT_ROW];
}
