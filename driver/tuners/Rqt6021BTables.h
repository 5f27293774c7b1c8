// The constant tables of the RQT6021's earlier revision (driver CRqt6021B):
// its start image and calibration passes, its mode codes, and the band
// tables of its RF programming. The band tables are looked up with the rule
// of Rqt6021Tables.h (the first row whose bound is at least the value, the
// last row above every bound); the register-0x03 table and the lower
// register-0x04 table are revision A's (RQT6021_REG3_BAND_TABLE,
// RQT6021_REG4_TABLE).
#pragma once

#include "platform/nt.h"
#include "driver/tuners/Rqt6021Registers.h"
#include "driver/tuners/Rqt6021Tables.h"

// Registers 0x00-0x26 as the start-up loads them.
inline constexpr UCHAR RQT6021B_START_IMAGE[RQT6021_REGISTER_COUNT] = {
    0x83, 0x08, 0x80, 0xC6, 0xDF, 0x16, 0x60, 0x80, 0x80,               // 0x00-0x08
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                           // 0x09-0x0F
    0xFF, 0x01, 0x84, 0x41, 0x01, 0x84, 0x40, 0x07,                     // 0x10-0x17
    0x00, 0x00, 0x96, 0x0F, 0xC1, 0x00, 0x8F, 0x00,                     // 0x18-0x1F
    0x00, 0x00, 0x00, 0x20, 0x33, 0x48, 0xB0,                           // 0x20-0x26
};

// Register 0x20 and register 0x23 take these values one by one after the
// start image.
inline constexpr UCHAR RQT6021B_START_SEQUENCE[4] = {0x00, 0x03, 0x43, 0x4C};
inline constexpr UCHAR RQT6021B_TRIGGER_SEQUENCE[4] = {0xA0, 0xA7, 0xE7, 0xEC};

// One of the three calibration passes of a full start-up: registers
// 0x05-0x0F first, then registers 0x05-0x0B.
struct Rqt6021BCalPass {
    UCHAR First[11];
    UCHAR Second[7];
};

inline constexpr Rqt6021BCalPass RQT6021B_CAL_PASSES[3] = {
    {{0x1F, 0x66, 0x81, 0xCC, 0x6C, 0x00, 0x00, 0xCD, 0x77, 0x08, 0x00},
     {0x1F, 0x66, 0x85, 0xCB, 0x66, 0x70, 0x00}},
    {{0x1F, 0x66, 0x82, 0xA8, 0x66, 0x00, 0x00, 0xA9, 0x73, 0x1A, 0x00},
     {0x1F, 0x66, 0x86, 0xA8, 0x66, 0xA0, 0x00}},
    {{0x1F, 0x66, 0x83, 0x98, 0x65, 0x00, 0x00, 0x99, 0x71, 0xCD, 0x00},
     {0x1F, 0x66, 0x87, 0x98, 0x65, 0x50, 0x00}},
};

// A mode code: its IF, the reference width from which the RF programming
// places its calibration and first oscillator frequencies, and its filter
// bits (register 0x05 bits 0-4, register 0x06 bit 7, register 0x0C bit 7,
// register 0x25). The codes are numbered as revision A's (RQT6021_CODE_*).
struct Rqt6021BModeRow {
    ULONG IfHz;
    ULONG ReferenceWidthHz;
    UCHAR Standard;
    UCHAR FmBit;
    UCHAR DigitalBit;
    UCHAR IfFilter;
    bool Valid;
};

constexpr ULONG RQT6021B_MODE_COUNT = 19;
constexpr ULONG RQT6021B_FM_IF_KIND1_HZ = 5500000;

inline constexpr Rqt6021BModeRow RQT6021B_MODE_TABLE[RQT6021B_MODE_COUNT] = {
    {4000000, 6000000, 0x18, 0, 1, 0x37, true},   // 0 8VSB/QAM, IF code other
    {3300000, 6000000, 0x1C, 0, 1, 0x37, true},   // 1 DVB-T 6 MHz
    {3500000, 6000000, 0x1C, 0, 1, 0x37, true},   // 2 DVB-T 7 MHz
    {4000000, 7000000, 0x1D, 0, 1, 0x37, true},   // 3 DVB-T 8 MHz
    {5750000, 6000000, 0x1D, 0, 0, 0x2C, true},   // 4 analog M/N
    {6750000, 7000000, 0x1E, 0, 0, 0x2C, true},   // 5 analog B
    {7750000, 8000000, 0x1F, 0, 0, 0x2C, true},   // 6 analog G/H
    {7750000, 8000000, 0x1F, 0, 0, 0x2C, true},   // 7 analog I
    {7750000, 8000000, 0x1F, 0, 0, 0x2C, true},   // 8 analog D/K
    {7750000, 8000000, 0x1F, 0, 0, 0x2C, true},   // 9 analog L
    {1250000, 1500000, 0x1F, 0, 0, 0x2C, true},   // 10 analog L'
    {1250000, 250000, 0x18, 1, 0, 0x2C, true},    // 11 FM (IF and FM bit by the board)
    {4000000, 6000000, 0x19, 0, 1, 0x37, true},   // 12 ISDB-T, 4.0 MHz IF
    {5000000, 8000000, 0x1B, 0, 1, 0x37, true},   // 13 ISDB-T 8 MHz
    {5380000, 8000000, 0x1B, 0, 1, 0x37, true},   // 14 8VSB/QAM, IF code 7
    {5380000, 9000000, 0x1B, 0, 1, 0x37, true},   // 15 not used by the tunes
    {3250000, 6000000, 0x18, 0, 1, 0x37, true},   // 16 8VSB/QAM, IF code 8
    {0, 0, 0, 0, 0, 0, false},                    // 17 does not exist
    {3300000, 6000000, 0x19, 0, 1, 0x37, true},   // 18 ISDB-T, 3.3 MHz IF
};

// The mode codes 3 to 10 (DVB-T 8 MHz and the analog TV codes) place the
// calibration and first oscillator below the RF, and freeze the AGC around
// a tune when the setting asks for it.
constexpr bool Rqt6021B_IsLowSideMode(ULONG code) { return code >= 3 && code <= 10; }

// Register 0x07 bits 0-2: 0 above 865 MHz.
inline constexpr Rqt6021BandRow RQT6021B_REG7_TABLE[5] = {
    {30000000, 4}, {200000000, 5}, {600000000, 6}, {865000000, 7}, {0xFFFFFFFF, 0},
};

// RQT6021B_REG4_HIGH_TABLE: register 0x04 bits 5-7.
inline constexpr Rqt6021BandRow RQT6021B_REG4_HIGH_TABLE[7] = {
    {47900000, 0},  {61100000, 1},  {152600000, 2}, {164700000, 3},
    {203500000, 4}, {457800000, 5}, {865000000, 6},
};

// RQT6021B_REG28_TABLE: register 0x1C bits 4-6 (A) and 2-3 (B).
inline constexpr Rqt6021Reg28Row RQT6021B_REG28_TABLE[4] = {
    {61100000, 7, 1, 0}, {350000000, 4, 0, 0}, {720000000, 3, 0, 0}, {865000000, 4, 0, 0},
};

// RQT6021B_REG29_TABLE: register 0x1D, written only up to 61.1 MHz.
constexpr ULONG RQT6021B_REG29_TOP_HZ = 61100000;
inline constexpr Rqt6021BandRow RQT6021B_REG29_TABLE[17] = {
    {41000000, 30}, {43000000, 48}, {45000000, 67}, {46000000, 77}, {47000000, 84},
    {47900000, 100}, {49100000, 32}, {50000000, 34}, {51000000, 42}, {53000000, 50},
    {55000000, 53}, {56000000, 60}, {57000000, 63}, {58000000, 72}, {59000000, 77},
    {60000000, 88}, {61100000, 95},
};

// RQT6021B_CAL_PLL_TABLE: register 0x08 and the multiplier of registers
// 0x09-0x0B.
inline constexpr Rqt6021PllRow RQT6021B_CAL_PLL_TABLE[35] = {
    {33000000, 221, 208},  {36000000, 220, 192},  {40000000, 219, 176},  {44000000, 218, 160},
    {49000000, 217, 144},  {55000000, 216, 128},  {63000000, 211, 112},  {67000000, 205, 104},
    {73000000, 204, 96},   {80000000, 203, 88},   {88000000, 202, 80},   {98000000, 201, 72},
    {110000000, 200, 64},  {126000000, 195, 56},  {135000000, 189, 52},  {147000000, 188, 48},
    {160000000, 187, 44},  {176000000, 186, 40},  {196000000, 185, 36},  {220000000, 184, 32},
    {252000000, 179, 28},  {271000000, 173, 26},  {294000000, 172, 24},  {321000000, 171, 22},
    {353000000, 170, 20},  {392000000, 169, 18},  {441000000, 168, 16},  {505000000, 163, 14},
    {543000000, 157, 13},  {589000000, 156, 12},  {642000000, 155, 11},  {707000000, 154, 10},
    {785000000, 153, 9},   {883000000, 152, 8},   {1010000000, 147, 7},
};

// RQT6021B_MAIN_PLL_TABLE: register 0x0C bits 0-6 (the post-divider byte,
// whose bit 3 the DC-to-DC setting may force) and the multiplier of
// registers 0x0D-0x0F.
inline constexpr Rqt6021PllRow RQT6021B_MAIN_PLL_TABLE[40] = {
    {32000000, 95, 240},  {35000000, 94, 224},  {37000000, 93, 208},  {41000000, 92, 192},
    {44000000, 91, 176},  {49000000, 90, 160},  {54000000, 89, 144},  {61000000, 88, 128},
    {65000000, 79, 120},  {70000000, 78, 112},  {75000000, 77, 104},  {82000000, 76, 96},
    {89000000, 75, 88},   {98000000, 74, 80},   {109000000, 73, 72},  {123000000, 72, 64},
    {131000000, 63, 60},  {141000000, 62, 56},  {151000000, 61, 52},  {164000000, 60, 48},
    {179000000, 59, 44},  {197000000, 58, 40},  {219000000, 57, 36},  {246000000, 56, 32},
    {263000000, 47, 30},  {282000000, 46, 28},  {303000000, 45, 26},  {329000000, 44, 24},
    {359000000, 43, 22},  {395000000, 42, 20},  {438000000, 41, 18},  {493000000, 40, 16},
    {526000000, 31, 15},  {564000000, 30, 14},  {607000000, 29, 13},  {658000000, 28, 12},
    {718000000, 27, 11},  {790000000, 26, 10},  {877000000, 25, 9},   {987000000, 24, 8},
};
