/*
 * Supplies the register image, the band tables and the integer arithmetic used to program the
 * tuner. A frequency sum picks a row from one of the two band tables, and the divider function
 * turns that sum, a multiplier and a step into two bytes. The functions keep no state, and the
 * lookup relies on rows sorted by rising upper frequency.
 */
#include "driver/tuners/Rqt3340A.h"

// Register 0x00 first.
const UCHAR RQT3340A_DEFAULT_REGISTERS[RQT3340A_REGISTER_COUNT] = {
    0x00, 0x00, 0x00, 0x1C, 0x04, 0xAB, 0x0C, 0x04, 0x22, 0xFF, 0xE0, 0x00, 0x39};

// Analog TV and FM; upper frequency, then A B C D E.
const Rqt3340ABandRow RQT3340A_ANALOG_BAND_TABLE[26] = {
    {48750000, 2, 4, 2, 0, 3},  {56875000, 3, 4, 2, 0, 3},  {67250000, 0, 3, 2, 0, 3},
    {81250000, 1, 3, 2, 0, 3},  {97500000, 2, 3, 2, 0, 3},  {113750000, 3, 3, 2, 1, 1},
    {134500000, 0, 2, 2, 1, 1}, {154000000, 1, 2, 2, 1, 1}, {162500000, 1, 2, 2, 1, 1},
    {181000000, 2, 2, 2, 1, 1}, {195000000, 2, 2, 2, 2, 1}, {227500000, 3, 2, 2, 2, 3},
    {269000000, 0, 1, 2, 2, 3}, {325000000, 1, 1, 2, 2, 1}, {390000000, 2, 1, 2, 3, 3},
    {455000000, 3, 1, 2, 3, 3}, {520000000, 0, 0, 2, 3, 1}, {538000000, 0, 0, 2, 3, 1},
    {554000000, 1, 0, 2, 3, 1}, {620000000, 1, 0, 2, 4, 0}, {650000000, 1, 0, 2, 4, 0},
    {700000000, 2, 0, 2, 4, 0}, {780000000, 2, 0, 2, 4, 0}, {820000000, 3, 0, 2, 4, 0},
    {870000000, 3, 0, 2, 4, 0}, {911000000, 3, 0, 2, 4, 0},
};

// DVB-T and ATSC.
const Rqt3340ABandRow RQT3340A_DIGITAL_BAND_TABLE[27] = {
    {48750000, 3, 4, 2, 0, 1},  {56875000, 3, 4, 2, 0, 1},  {67250000, 0, 3, 2, 0, 1},
    {81250000, 1, 3, 2, 0, 1},  {97500000, 2, 3, 2, 0, 1},  {113750000, 3, 3, 2, 1, 1},
    {134500000, 0, 2, 2, 1, 1}, {154000000, 1, 2, 2, 1, 1}, {162500000, 1, 2, 2, 1, 1},
    {183000000, 2, 2, 2, 1, 1}, {195000000, 2, 2, 2, 2, 1}, {227500000, 3, 2, 2, 2, 1},
    {269000000, 0, 1, 2, 2, 1}, {290000000, 1, 1, 2, 2, 1}, {325000000, 1, 1, 2, 3, 1},
    {390000000, 2, 1, 2, 3, 1}, {455000000, 3, 1, 2, 3, 1}, {520000000, 0, 0, 2, 3, 1},
    {538000000, 0, 0, 2, 3, 1}, {550000000, 1, 0, 2, 3, 1}, {620000000, 1, 0, 2, 4, 0},
    {650000000, 1, 0, 2, 4, 0}, {700000000, 2, 0, 2, 4, 0}, {780000000, 2, 0, 2, 4, 0},
    {820000000, 3, 0, 2, 4, 0}, {870000000, 3, 0, 2, 4, 0}, {911000000, 3, 0, 2, 4, 0},
};

// LNA option 0 is "no LNA"; options 1-5 give the kind (IF demodulator kind 1)
// or the kind + 5 (kind 3).
const Rqt3340ALnaKindRow RQT3340A_LNA_KIND_TABLE[2] = {
    {TUNER_ANALOG_DEMOD_KIND1, {0, 1, 2, 3, 4, 5}},
    {TUNER_ANALOG_DEMOD_I2C, {0, 6, 7, 8, 9, 10}},
};

// The upper limit is inclusive: 56875000 picks the row with that limit and 56875001 the next one.
// A sum above the last limit gets the last row, and the table needs at least one row.
const Rqt3340ABandRow& Rqt3340A_BandRow(const Rqt3340ABandRow* table, ULONG rows, ULONG sumHz) {
    ULONG i = 0;
    while (i + 1 < rows && table[i].UpperHz < sumHz) ++i;
    return table[i];
}

ULONG Rqt3340A_Multiplier(UCHAR b) { return b <= 3 ? 1u << b : 16u; }

// High is the whole part of sum times multiplier over 16 MHz and Low is the fraction, with its
// lowest step bits zero. For 500 MHz, multiplier 1 and step 2, q is 2000, High is 0x1F and Low is
// 0x40. The product must stay below 4.096 GHz for High to fit.
Rqt3340ADivider Rqt3340A_Divider(ULONG sumHz, ULONG multiplier, ULONG step) {
    if (step > 4) step = 4;
    const ULONGLONG q = (ULONGLONG)(256u >> step) * sumHz * multiplier / 16000000u;
    Rqt3340ADivider d;
    d.High = (UCHAR)(q >> (8 - step));
    d.Low = (UCHAR)(((q & 0xFF) << step) & 0xFF);
    return d;
}
