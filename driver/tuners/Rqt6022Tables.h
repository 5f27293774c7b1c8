// The RQT6022's constant tables: the candidate frequencies and corrections of
// its twelve RF filter calibration points, and the register fields of its 17
// reception modes. Drivers copy the calibration table per object.
#pragma once

#include "platform/nt.h"

constexpr ULONG RQT6022_CAL_POINTS = 12;
constexpr ULONG RQT6022_CAL_BANDS = 8;
constexpr ULONG RQT6022_CAL_CANDIDATES = 4;

struct Rqt6022CalFrequencyRow {
    ULONG Point;
    ULONG CandidatesHz[RQT6022_CAL_CANDIDATES];
    CHAR Corrections[RQT6022_CAL_CANDIDATES];
};
static_assert(sizeof(Rqt6022CalFrequencyRow) == 24, "a calibration row is 6 words");

extern const Rqt6022CalFrequencyRow RQT6022_CAL_FREQ_TABLE[RQT6022_CAL_POINTS];

// The calibration point at the lower edge of each of the eight bands.
extern const UCHAR RQT6022_BAND_POINTS[RQT6022_CAL_BANDS];

// The words of a mode-table row.
enum : ULONG {
    RQT6022_MODE_IF = 0,              // Hz at the channel centre
    RQT6022_MODE_CENTRE_OFFSET = 1,   // Hz, signed: the channel centre minus the requested frequency
    RQT6022_MODE_13_LOW = 2,          // 0x13 bits 0-2
    RQT6022_MODE_13_MID = 3,          // 0x13 bits 3-4
    RQT6022_MODE_12 = 4,              // 0x12 bits 0-2
    RQT6022_MODE_13_BIT5 = 5,         // 0x13 bit 5
    RQT6022_MODE_13_HIGH = 6,         // 0x23 bit 1 = non-zero; 0x13 bits 6-7 = (word - 1) & 3
    RQT6022_MODE_23_BIT0 = 7,
    RQT6022_MODE_0C = 8,              // 0x0C bits 0-3
    RQT6022_MODE_0D = 9,              // 0x0D bits 0-4
    RQT6022_MODE_0F_LOW_BAND = 10,    // 0x0F bits 0-2 below 291 MHz
    RQT6022_MODE_0F_HIGH_BAND = 11,   // 0x0F bits 0-2 from 291 MHz
    RQT6022_MODE_10 = 12,             // 0x10 bits 0-3
    RQT6022_MODE_11_LOW = 13,         // 0x11 bits 0-3
    RQT6022_MODE_11_BIT4 = 14,
    RQT6022_MODE_0F_BIT7 = 15,
    RQT6022_MODE_0F_BITS56 = 16,
    RQT6022_MODE_0F_BIT3 = 17,
    RQT6022_MODE_0E = 18,             // 0x0E bits 0-3
    RQT6022_MODE_1B_BIT5 = 19,
    RQT6022_MODE_25_ACTION = 20,      // revision 0x10: 1 or 2, what register 0x25 gets
    RQT6022_MODE_WORDS = 21,
};

// The rows the drivers use.
enum : ULONG {
    RQT6022_MODE_DVBT_6MHZ = 0,
    RQT6022_MODE_DVBT_7MHZ = 1,
    RQT6022_MODE_DVBT_8MHZ = 2,
    RQT6022_MODE_ANALOG_MN = 3,
    RQT6022_MODE_ANALOG_B = 4,
    RQT6022_MODE_ANALOG_GH = 5,
    RQT6022_MODE_ANALOG_I = 6,
    RQT6022_MODE_ANALOG_DK = 7,
    RQT6022_MODE_ANALOG_L = 8,
    RQT6022_MODE_ANALOG_L1 = 9,
    RQT6022_MODE_FM = 10,
    RQT6022_MODE_QAM = 12,
    RQT6022_MODE_DVBC = 13,
    RQT6022_MODE_ISDBT = 14,
    RQT6022_MODE_8VSB = 15,
    RQT6022_MODE_DMBTH = 16,
    RQT6022_MODE_COUNT = 17,
};

extern const LONG RQT6022_MODE_TABLE[RQT6022_MODE_COUNT][RQT6022_MODE_WORDS];
