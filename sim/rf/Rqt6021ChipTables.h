// The RQT6021 tuner chip's own constants, as its register map gives them:
// what the model decodes the driver's writes with. They are the model's
// copy, not the driver's, so that a wrong entry in the driver's tables shows
// up as a wrong tune instead of reading back as right.
#pragma once

#include <cstdint>

namespace ocq::sim::rqt6021 {

// A synthesiser band: the band byte written to the band register and the
// divider multiplier it selects; the oscillator is N x 125 kHz /
// (multiplier x 128) for the 23-bit divider N.
struct SynthBand {
    uint8_t band;
    uint32_t multiplier;
};

// The calibration synthesiser (registers 0x08-0x0B).
inline constexpr SynthBand kCalSynthBands[] = {
    {0xDD, 208}, {0xDC, 192}, {0xDB, 176}, {0xDA, 160}, {0xD9, 144}, {0xD8, 128}, {0xD3, 112},
    {0xCD, 104}, {0xCC, 96},  {0xCB, 88},  {0xCA, 80},  {0xC9, 72},  {0xC8, 64},  {0xC3, 56},
    {0xBD, 52},  {0xBC, 48},  {0xBB, 44},  {0xBA, 40},  {0xB9, 36},  {0xB8, 32},  {0xB3, 28},
    {0xAD, 26},  {0xAC, 24},  {0xAB, 22},  {0xAA, 20},  {0xA9, 18},  {0xA8, 16},  {0xA3, 14},
    {0x9D, 13},  {0x9C, 12},  {0x9B, 11},  {0x9A, 10},  {0x99, 9},   {0x98, 8},   {0x93, 7},
};

// The main synthesiser (registers 0x0C-0x0F; band bits 0-2 and 4-6).
inline constexpr SynthBand kMainSynthBands[] = {
    {0x5F, 240}, {0x5E, 224}, {0x5D, 208}, {0x5C, 192}, {0x5B, 176}, {0x5A, 160}, {0x59, 144},
    {0x58, 128}, {0x4F, 120}, {0x4E, 112}, {0x4D, 104}, {0x4C, 96},  {0x4B, 88},  {0x4A, 80},
    {0x49, 72},  {0x48, 64},  {0x3F, 60},  {0x3E, 56},  {0x3D, 52},  {0x3C, 48},  {0x3B, 44},
    {0x3A, 40},  {0x39, 36},  {0x38, 32},  {0x2F, 30},  {0x2E, 28},  {0x2D, 26},  {0x2C, 24},
    {0x2B, 22},  {0x2A, 20},  {0x29, 18},  {0x28, 16},  {0x1F, 15},  {0x1E, 14},  {0x1D, 13},
    {0x1C, 12},  {0x1B, 11},  {0x1A, 10},  {0x19, 9},   {0x18, 8},
};

// The thermometer (register 0x01 bits 0-3): the temperature each code
// stands for in the low range and in the high range (bit 5).
struct ThermoCode {
    uint8_t code;
    int lowRangeDegrees;
    int highRangeDegrees;
};

inline constexpr ThermoCode kThermometer[] = {
    {0, 40, 92},   {1, 62, 94},   {2, 66, 98},   {3, 64, 96},   {4, 74, 106},  {5, 72, 104},
    {6, 68, 100},  {7, 70, 102},  {8, 90, 122},  {9, 88, 120},  {10, 84, 116}, {11, 86, 118},
    {12, 76, 108}, {13, 78, 110}, {14, 82, 114}, {15, 80, 112},
};

// The nominal frequencies of the calibration points, Hz.
inline constexpr uint32_t kCalPointsHz[] = {
    46000000,  52200000,  70100000,  136800000, 156700000, 186250000,
    230000000, 345000000, 426000000, 489500000, 697500000, 842000000,
};

// The RF tracking value the chip measures (register 0x1D): within each
// calibration band it rises linearly between these points and falls back at
// the next band's start. The chip measures on a grid: 1 MHz steps from 41 to
// 250 MHz and from 736 to 865 MHz, 5 MHz steps from 255 to 735 MHz; a
// frequency reads the value of the first grid point at or above it.
struct TrackingPoint {
    uint32_t hz;
    int value;
};

inline constexpr TrackingPoint kTrackingPoints[] = {
    {41000000, 15},  {43000000, 28},  {45000000, 47},  {47000000, 72},
    {48000000, 14},  {61000000, 96},
    {62000000, 22},  {152000000, 189},
    {153000000, 40}, {164000000, 120},
    {165000000, 30}, {203000000, 150},
    {204000000, 25}, {457000000, 175},
    {458000000, 30}, {864000000, 184}, {865000000, 185},
};

// What each standard field (register 0x05 bits 0-4) sets up: the IF filter
// the tuned carrier passes through, as the band of IFs it passes, and the
// IF at its centre (where a demodulator that does not set its own IF
// listens). Several tuning codes share a field: the filter passes each of
// their IFs, and the oscillator the driver programs decides which carrier
// lands where in it.
struct StandardField {
    uint8_t field;
    uint32_t ifHz;       // the filter's nominal IF
    uint32_t passLowHz;  // the band of IFs the filter passes
    uint32_t passHighHz;
    int digital;         // register 0x0C bit 7 the field needs; -1 either
};

// Revision A.
inline constexpr StandardField kRevisionAStandards[] = {
    {0x1D, 4000000, 3000000, 4800000, -1},  // digital 6-8 MHz channels
    {0x1C, 3300000, 3000000, 3800000, -1},  // narrow digital channels
    {0x0C, 5400000, 5000000, 5800000, -1},  // analog 6 MHz systems
    {0x0D, 6400000, 6200000, 7000000, -1},  // analog 7-8 MHz systems
    {0x0E, 7250000, 1000000, 7500000, -1},  // analog I and L' (the wide filter)
    {0x18, 1250000, 1000000, 5750000, -1},  // FM
    {0x1F, 5000000, 4800000, 5600000, -1},  // 8 MHz ISDB-T, 8VSB at 5.38 MHz
};

// Revision B tells digital and analog filters of one field apart by
// register 0x0C bit 7.
inline constexpr StandardField kRevisionBStandards[] = {
    {0x18, 4000000, 3000000, 4200000, 1},  {0x1C, 3300000, 3000000, 3800000, 1},
    {0x1D, 4000000, 3800000, 4200000, 1},  {0x1D, 5750000, 5500000, 6000000, 0},
    {0x1E, 6750000, 6500000, 7000000, 0},  {0x1F, 7750000, 1000000, 8000000, 0},
    {0x18, 1250000, 1000000, 5750000, 0},  {0x19, 4000000, 3000000, 4200000, 1},
    {0x1B, 5000000, 4800000, 5600000, 1},
};

} // namespace ocq::sim::rqt6021
