// The data of the DMB-TH/analog tuner-module front end (type 68): the
// demodulator's register writes, the carrier modes of its search, the
// analog IF demodulator's bytes per video standard and the two band plans.
#pragma once

#include "platform/nt.h"

// One register write of the DMB-TH demodulator.
struct Type68RegisterWrite {
    UCHAR Register;
    UCHAR Value;
};

constexpr ULONG TYPE68_DEMOD_INIT_WRITE_COUNT = 14;
// The set-up after the reset pulse, in order.
extern const Type68RegisterWrite TYPE68_DEMOD_INIT_WRITES[TYPE68_DEMOD_INIT_WRITE_COUNT];

constexpr ULONG TYPE68_DEMOD_IF_WRITE_COUNT = 7;
// The demodulator's IF of 36.13 MHz and the writes that follow it.
extern const Type68RegisterWrite TYPE68_DEMOD_IF_WRITES[TYPE68_DEMOD_IF_WRITE_COUNT];

// A carrier mode of the acquisition: register 0x04 bits 0-1 and register
// 0x37 bit 7.
struct Type68CarrierMode {
    UCHAR ModeBits;
    UCHAR PnBit;
};

constexpr ULONG TYPE68_CARRIER_MODE_COUNT = 5;
// Attempt n tries mode n mod 5.
extern const Type68CarrierMode TYPE68_CARRIER_MODES[TYPE68_CARRIER_MODE_COUNT];

// The analog IF demodulator's bytes B, C, E for the video standards that
// share them; the last row (mask 0) serves every other standard.
struct Type68IfStandardRow {
    ULONG VideoStandards;
    UCHAR B;
    UCHAR C;
    UCHAR E;
};

constexpr ULONG TYPE68_IF_STANDARD_ROW_COUNT = 7;
extern const Type68IfStandardRow TYPE68_IF_STANDARD_ROWS[TYPE68_IF_STANDARD_ROW_COUNT];

// The row of a video standard.
const Type68IfStandardRow& Type68_IfStandardRow(ULONG videoStandard);

// The PLL band of the band byte's bits 0-2.
enum : UCHAR {
    TYPE68_BAND_LOW = 0,
    TYPE68_BAND_MID = 1,
    TYPE68_BAND_HIGH = 2,
    TYPE68_BAND_COUNT = 3,
};

// How a band is written into the band byte B: (B AND Keep) OR Set.
struct Type68BandBits {
    UCHAR Keep;
    UCHAR Set;
};
extern const Type68BandBits TYPE68_BAND_BITS[TYPE68_BAND_COUNT];

// A row of a band plan: oscillator frequencies F up to MaximumF (inclusive)
// lie in Band; a DMB-TH tune in this row also sets the control byte C1 to
// (C1 AND DigitalC1Keep) OR DigitalC1Set (the analog tune leaves C1 alone).
struct Type68BandRow {
    ULONG MaximumF;
    UCHAR Band;
    UCHAR DigitalC1Keep;
    UCHAR DigitalC1Set;
};

// One of the module's two band plans. F below MinimumF or above the last
// row's MaximumF cannot be tuned (40). The auxiliary byte X becomes
// (X AND Keep) OR Set for the mode tuned.
struct Type68BandPlan {
    ULONG MinimumF;
    const Type68BandRow* Rows;
    ULONG RowCount;
    UCHAR DigitalXKeep;
    UCHAR DigitalXSet;
    UCHAR AnalogXKeep;
    UCHAR AnalogXSet;
};

// Indexed by the band-plan variant (option byte 5: 15 selects 1).
extern const Type68BandPlan TYPE68_BAND_PLANS[2];

// The row of F in a plan, or null when F cannot be tuned in it.
const Type68BandRow* Type68_FindBand(const Type68BandPlan& plan, ULONGLONG f);
