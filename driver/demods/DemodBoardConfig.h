// The board parameter block of a digital demodulator: filled by the front
// end for one demodulator and copied whole by its constructor.
#pragma once

#include "platform/nt.h"

// Demodulator kinds of the board's settings records.
enum : ULONG {
    DEMOD_KIND_FIXED = 0,           // a front end that builds one fixed demodulator
    DEMOD_KIND_VSB_QAM_A = 2,
    DEMOD_KIND_CHANNEL_DECODER = 3,
    DEMOD_KIND_DVBC = 5,
    DEMOD_KIND_ISDBT = 6,
    DEMOD_KIND_VSB_QAM_C = 7,
    DEMOD_KIND_DMBTH = 8,
};

// A GPIO line byte of 0 or 255 means that the line does not exist.
constexpr UCHAR DEMOD_NO_PIN = 255;

struct DemodBoardConfig {
    ULONG Kind;             // DEMOD_KIND_*
    UCHAR Flag;             // 1 for kind 2
    ULONG IfSetting;        // 12 (kind 2), 8 (7), 2 (5), 4 (6), 6 (3 and 8)
    ULONG Reserved;
    ULONG SwitchLevel;
    ULONG Bandwidth;        // default channel bandwidth, MHz (0 = none)
    UCHAR ResetPin;         // GPIO line of the reset input
    UCHAR SwitchPin;        // input switch: line in bits 0-6, level in bit 7
    UCHAR RecordByte;       // second byte of the board's settings record
    ULONG OptionFlag;       // bit 0 of option byte 2
    UCHAR PowerDownPin;
};

static_assert(sizeof(DemodBoardConfig) == 36, "DemodBoardConfig is 36 bytes");

inline bool DemodPinPresent(UCHAR pin) { return pin != 0 && pin != DEMOD_NO_PIN; }
