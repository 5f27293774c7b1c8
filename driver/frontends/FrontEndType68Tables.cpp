/*
 * Holds the constant register, band and IF tables of the front end and the two lookups over them:
 * from a video standard to its IF bytes, and from an oscillator frequency to its band row. Both
 * lookups walk their rows in order and return the first match, so row order is part of the data.
 * Nothing here changes at run time.
 */
#include "driver/frontends/FrontEndType68Tables.h"

#include "platform/ks.h"

const Type68RegisterWrite TYPE68_DEMOD_INIT_WRITES[TYPE68_DEMOD_INIT_WRITE_COUNT] = {
    {0x03, 0x00}, {0x04, 0x00}, {0x07, 0x10}, {0x08, 0x9C}, {0x11, 0x32}, {0x12, 0x77}, {0x13, 0x00},
    {0x7C, 0x07}, {0x7D, 0x61}, {0x7E, 0x01}, {0xC2, 0x2A}, {0xC5, 0x06}, {0xC6, 0x00}, {0xC8, 0xE2},
};

const Type68RegisterWrite TYPE68_DEMOD_IF_WRITES[TYPE68_DEMOD_IF_WRITE_COUNT] = {
    {0x09, 0x76}, {0x0A, 0xAC}, {0x0B, 0x40}, {0x0C, 0x30}, {0x2C, 0x00}, {0x2D, 0x00}, {0x2E, 0xA2},
};

const Type68CarrierMode TYPE68_CARRIER_MODES[TYPE68_CARRIER_MODE_COUNT] = {
    {2, 0}, {2, 1}, {0, 0}, {0, 1}, {1, 1},
};

const Type68IfStandardRow TYPE68_IF_STANDARD_ROWS[TYPE68_IF_STANDARD_ROW_COUNT] = {
    {KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_G, 0x16, 0x70, 0x49},
    {KS_AnalogVideo_PAL_D, 0x16, 0x70, 0x4B},
    {KS_AnalogVideo_PAL_I, 0x16, 0x70, 0x4A},
    {KS_AnalogVideo_SECAM_K, 0x8A, 0x30, 0x20},
    {KS_AnalogVideo_SECAM_L, 0x06, 0x4E, 0x4B},
    {KS_AnalogVideo_SECAM_L1, 0x86, 0x4E, 0x53},
    {0, 0x20, 0x00, 0x20},   // SECAM-K1 and every other standard
};

// A row matches when the standard is not zero and has no bit outside the row's mask: PAL-B, PAL-G
// or both together take row 0, while PAL-B with PAL-D fits no single row and falls to the last.
const Type68IfStandardRow& Type68_IfStandardRow(ULONG videoStandard) {
    for (ULONG i = 0; i + 1 < TYPE68_IF_STANDARD_ROW_COUNT; ++i)
        if (videoStandard & TYPE68_IF_STANDARD_ROWS[i].VideoStandards &&
            !(videoStandard & ~TYPE68_IF_STANDARD_ROWS[i].VideoStandards))
            return TYPE68_IF_STANDARD_ROWS[i];
    return TYPE68_IF_STANDARD_ROWS[TYPE68_IF_STANDARD_ROW_COUNT - 1];
}

const Type68BandBits TYPE68_BAND_BITS[TYPE68_BAND_COUNT] = {
    {0xF9, 0x01},   // low
    {0xFA, 0x02},   // mid
    {0xFC, 0x04},   // high
};

namespace {

// F is 64 bits wide, so a plain comparison would still end at 4,294,967,295; this value is tested
// for by itself and accepts any F.
constexpr ULONG F_UNLIMITED = 0xFFFFFFFF;

// Plan 0: the same bands for both modes, C1 untouched.
const Type68BandRow PLAN_0_ROWS[] = {
    {154250000, TYPE68_BAND_LOW, 0xFF, 0x00},
    {442000000, TYPE68_BAND_MID, 0xFF, 0x00},
    {863250000, TYPE68_BAND_HIGH, 0xFF, 0x00},
};

// Plan 1: each band split where the DMB-TH control byte changes.
const Type68BandRow PLAN_1_ROWS[] = {
    {180000000, TYPE68_BAND_LOW, 0xBF, 0x38},
    {193000000, TYPE68_BAND_LOW, 0xF7, 0x70},
    {366000000, TYPE68_BAND_MID, 0xBF, 0x38},
    {478000000, TYPE68_BAND_MID, 0xF7, 0x70},
    {662000000, TYPE68_BAND_HIGH, 0xBF, 0x38},
    {840000000, TYPE68_BAND_HIGH, 0xF7, 0x70},
    {F_UNLIMITED, TYPE68_BAND_HIGH, 0xFF, 0x78},
};

} // namespace

const Type68BandPlan TYPE68_BAND_PLANS[2] = {
    {48250000, PLAN_0_ROWS, ARRAYSIZE(PLAN_0_ROWS), 0xAF, 0x20, 0xAF, 0x20},
    {0, PLAN_1_ROWS, ARRAYSIZE(PLAN_1_ROWS), 0xDF, 0x50, 0xEF, 0x60},
};

// Needs the rows in ascending MaximumF: 510,130,000 in plan 1 passes the 478,000,000 row and stops
// at 662,000,000, high band.
const Type68BandRow* Type68_FindBand(const Type68BandPlan& plan, ULONGLONG f) {
    if (f < plan.MinimumF) return nullptr;
    for (ULONG i = 0; i < plan.RowCount; ++i) {
        const Type68BandRow& row = plan.Rows[i];
        if (f <= row.MaximumF || row.MaximumF == F_UNLIMITED) return &row;
    }
    return nullptr;
}
