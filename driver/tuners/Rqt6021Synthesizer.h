// The RQT6021's two synthesisers as both chip revisions program them: the
// oscillator divider of a band row and its three shadow registers. Both
// revisions' drivers go through these, so the registers have one writer.
#pragma once

#include "driver/tuners/Rqt6021Registers.h"
#include "driver/tuners/Rqt6021Tables.h"

// N = ((multiplier x f/1000) << 7) / 125 in 32-bit unsigned arithmetic, f the
// oscillator in Hz.
inline ULONG Rqt6021_Divider(const Rqt6021PllRow& row, ULONG frequencyHz) {
    return ((row.Multiplier * (frequencyHz / 1000)) << 7) / 125;
}

// The divider of an oscillator frequency into the shadow registers of a
// synthesiser whose band byte sits at bandRegister (0x08 the calibration
// synthesiser, 0x0C the main one): the next register takes bits 16-22 (its
// bit 7 kept), the two after it bits 8-15 and 0-7. The band byte is the
// caller's: the revisions mask it differently.
inline void Rqt6021_SetDivider(UCHAR* regs, UCHAR bandRegister, const Rqt6021PllRow& row, ULONG frequencyHz) {
    const ULONG n = Rqt6021_Divider(row, frequencyHz);
    regs[bandRegister + 1] = (UCHAR)((regs[bandRegister + 1] & 0x80) | ((n >> 16) & 0x7F));
    regs[bandRegister + 2] = (UCHAR)(n >> 8);
    regs[bandRegister + 3] = (UCHAR)n;
}

// The calibration synthesiser, alike in both revisions but for the table:
// the row's band byte whole, then the divider.
inline void Rqt6021_ProgramCalSynthesizer(UCHAR* regs, const Rqt6021PllRow& row, ULONG frequencyHz) {
    regs[RQT6021_REG_CAL_PLL_BAND] = row.BandByte;
    Rqt6021_SetDivider(regs, RQT6021_REG_CAL_PLL_BAND, row, frequencyHz);
}

static_assert(RQT6021_REG_CAL_PLL_N2 == RQT6021_REG_CAL_PLL_BAND + 1 &&
                  RQT6021_REG_CAL_PLL_N0 == RQT6021_REG_CAL_PLL_BAND + 3,
              "the calibration synthesiser's divider follows its band byte");
static_assert(RQT6021_REG_MAIN_PLL_N2 == RQT6021_REG_MAIN_PLL_BAND + 1 &&
                  RQT6021_REG_MAIN_PLL_N0 == RQT6021_REG_MAIN_PLL_BAND + 3,
              "the main synthesiser's divider follows its band byte");
