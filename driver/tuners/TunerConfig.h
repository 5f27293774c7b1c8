// The record with which a front end tells a tuner driver which
// demodulators sit behind the tuner and how the tuner's I2C gate is opened.
// Filled by the front end and copied whole by the driver's constructor.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CAnalogIfDemod;
class CDigitalDemod;
class CRqd4060;
class CVideoDecoderAdapter;

// AnalogDemodKind: the analog IF demodulator behind the tuner.
enum : ULONG {
    TUNER_ANALOG_DEMOD_NONE = 0,      // the multi-standard front ends
    TUNER_ANALOG_DEMOD_KIND1 = 1,     // set by no front end; tested by the drivers
    TUNER_ANALOG_DEMOD_I2C = 3,       // CI2cIfDemod
    TUNER_ANALOG_DEMOD_KIND4 = 4,     // set by no front end; tested by the drivers
    TUNER_ANALOG_DEMOD_I2C_B = 6,     // CI2cIfDemodB
    TUNER_ANALOG_DEMOD_ON_CHIP = 8,   // COnChipIfDemod
};

// DigitalDemodKind: the digital demodulator behind the tuner.
enum : ULONG {
    TUNER_DIGITAL_DEMOD_OTHER = 0,    // none, or one bound without a kind
    TUNER_DIGITAL_DEMOD_OFDM = 2,     // CRqd4060 or CRqd4080
    TUNER_DIGITAL_DEMOD_VSB_AB = 5,   // CVsbDemodA or CVsbDemodB
    TUNER_DIGITAL_DEMOD_KIND7 = 7,    // set by no front end; tested by the drivers
    TUNER_DIGITAL_DEMOD_VSB_C = 9,    // CVsbDemodC
};

// GateMode: how the tuner's I2C gate is opened.
enum : ULONG {
    TUNER_GATE_ANALOG_DEMOD = 0,      // CAnalogIfDemod::SetI2cGate(open)
    TUNER_GATE_DIGITAL_DEMOD = 1,     // CDigitalDemod::SetI2cGate(open, 400)
    TUNER_GATE_NONE = 2,              // the tuner is reached directly (also any other value)
    TUNER_GATE_VIDEO_DECODER = 3,     // CVideoDecoderAdapter::SetAuxControl(open)
};

constexpr ULONG TUNER_GATE_BUS_SPEED_KHZ = 400;

struct TunerConfig {
    ULONG AnalogDemodKind;
    ULONG DigitalDemodKind;
    CAnalogIfDemod* AnalogDemod;      // or null
    union {
        CDigitalDemod* DigitalDemod;  // or null
        CRqd4060* Rqd4060;            // front-end type 41: the RQT3340A drives it directly
    };
    ULONG GateMode;
    UCHAR OptionBits;                 // board option byte 2, bits 2-3
    UCHAR ExtraByte1;                 // hybrid tuner only
    UCHAR ExtraByte2;                 // hybrid tuner only
    ULONG OptionFlag;                 // board option byte 2, bit 1
    ULONG ScanSupported;              // word 0 of the 16-byte analog capability answer
    ULONG FmOption;                   // board option byte 2, bit 4
    ULONG AltSynthesizer;             // board option byte 2, bit 5
};

static_assert(sizeof(TunerConfig) == 48, "TunerConfig is 48 bytes");

// Opens (true) or closes the tuner's I2C gate as the record's gate mode
// says: RES_WRONG_STATE when the mode's object (demodulator, or the video adapter of the
// path for mode 3) is missing; the demodulator's result for modes 0 and 1;
// 0 for mode 3 (the adapter's result is not used) and for no gate.
RESULT Tuner_SetGate(const TunerConfig* config, CVideoDecoderAdapter* videoAdapter, bool open);
