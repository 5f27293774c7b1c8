// The tuning vocabulary shared by the streaming side, the front ends, the
// tuner drivers and the demodulators: standard bits, tuning request records,
// capability records, status kinds, parameter ids and power parts.
#pragma once

#include "platform/nt.h"

// TunerStandardMask: one bit per tuning standard. Every operation that takes
// a standard bit takes exactly one of them.
typedef ULONG TunerStandardMask;

enum : ULONG {
    TUNER_STANDARD_ATSC = 0x1,       // 8-VSB terrestrial and QAM cable
    TUNER_STANDARD_DVBT = 0x2,
    TUNER_STANDARD_DVBC = 0x4,
    TUNER_STANDARD_DVBS = 0x8,
    TUNER_STANDARD_FM = 0x10,
    TUNER_STANDARD_ANALOG_TV = 0x20,
    TUNER_STANDARD_ATSC_DC = 0x40,   // advertised for digital cable; the filter tunes with 0x1
    TUNER_STANDARD_ISDBT = 0x80,
    // 0x100 and 0x200 serve no filter: the board set-up refuses a mask with
    // them. The decoder filter code knows them as ISDB-C and ISDB-S and stops
    // when it meets them, which is the same refusal seen from the other side.
    TUNER_STANDARD_ISDBC = 0x100,
    TUNER_STANDARD_ISDBS = 0x200,
    TUNER_STANDARD_DMBTH = 0x400,
};

// The bits for which no filter is ever created.
constexpr ULONG TUNER_STANDARD_REFUSED_BITS = TUNER_STANDARD_ISDBC | TUNER_STANDARD_ISDBS;

// Status kinds of GetStatus.
enum : ULONG {
    FE_STATUS_SIGNAL_PRESENT = 1,
    FE_STATUS_SIGNAL_STRENGTH = 2,
    FE_STATUS_LOCKED = 4,
    FE_STATUS_QUALITY = 8,
    FE_STATUS_AFC = 16,            // analog: signed step -2..2; DVB-T demodulator: offset class
    FE_STATUS_ANALOG_SIGNAL = 64,  // 0 none, 1 within the scan sensing range, 2 locked
    FE_STATUS_FREQUENCY = 128,     // the analog frequency the front end stands on, Hz
};

// Parameter ids of GetParameter / SetParameter, of the front ends and of the
// demodulators behind them.
enum : ULONG {
    FE_PARAM_TUNER_INPUT = 3,           // 8 bytes {input count, current input}
    FE_PARAM_AUTO_OFFSET = 4,
    FE_PARAM_FREQUENCY = 5,
    FE_PARAM_IF = 6,
    FE_PARAM_BANDWIDTH = 7,
    FE_PARAM_MODULATION = 8,
    FE_PARAM_SPECTRAL_INVERSION = 9,
    FE_PARAM_INNER_FEC_RATE = 10,
    FE_PARAM_OUTER_FEC_RATE = 11,
    FE_PARAM_SYMBOL_RATE = 13,          // ksymbol/s
    FE_PARAM_GUARD_INTERVAL = 14,
    FE_PARAM_TRANSMISSION_MODE = 15,
    FE_PARAM_DISEQC_MESSAGE = 19,       // a DiseqcMessageRecord
    FE_PARAM_SINGLE_CABLE_COMMAND = 21,
    FE_PARAM_TONE = 22,
    FE_PARAM_TONE_BURST = 23,
    FE_PARAM_TS_OUTPUT = 32,            // u32 1 on, 0 off
};

// Part masks of SetPowerState.
enum : ULONG {
    FE_PART_ANALOG = 1,       // tuner and analog IF demodulator
    FE_PART_DIGITAL = 2,      // digital demodulators
    FE_PART_ALL = 0xFFFFFFFF, // the whole front end
};

// Power states of SetPowerState: 0 on, 1 to 3 the lower states.
enum : ULONG {
    FE_POWER_ON = 0,
    FE_POWER_STANDBY = 3,
};

// A BDA enumeration word that the caller left unset.
constexpr ULONG FE_VALUE_NOT_SET = 0xFFFFFFFF;

// Tuning requests, one layout per standard; the caller passes the size.
struct AnalogTuneRequest {          // analog TV (0x20) and FM (0x10)
    ULONG Frequency;                // Hz
    ULONG Country;
    ULONG VideoStandard;            // one KS analog video standard bit, or 0
    ULONG Reserved;                 // the detect flag of the tuners that find the standard
};

struct AtscTuneRequest {            // ATSC (0x1)
    ULONG Frequency;
    ULONG Modulation;               // 3 64-QAM, 11 256-QAM, 23 8-VSB
};

struct CableTuneRequest {           // DVB-C (0x4)
    ULONG Frequency;
    ULONG Modulation;
    ULONG InnerFecMethod;
    ULONG InnerFecRate;
    ULONG OuterFecMethod;
    ULONG OuterFecRate;
    ULONG SymbolRate;
    ULONG SpectralInversion;
    ULONG Bandwidth;                // the front end takes the demodulator's choice back
};

struct OfdmTuneRequest {            // DVB-T (0x2), ISDB-T (0x80), DMB-TH (0x400)
    ULONG Frequency;
    ULONG FrequencyMultiplier;
    ULONG Bandwidth;                // MHz
    ULONG Modulation;
    ULONG InnerFecMethod;
    ULONG InnerFecRate;
    ULONG OuterFecMethod;
    ULONG OuterFecRate;
    ULONG SpectralInversion;
    ULONG GuardInterval;
    ULONG TransmissionMode;
};

struct SatelliteTuneRequest {       // DVB-S (0x8)
    ULONG Frequency;                // the network provider's units (kHz)
    ULONG FrequencyMultiplier;
    ULONG Polarisation;             // 1 H, 2 V, 3 circular left, 4 circular right
    ULONG Bandwidth;
    ULONG Range;                    // DiSEqC word, all ones for none, or a single-cable template
    ULONG Transponder;
    ULONG Modulation;
    ULONG InnerFecMethod;
    ULONG InnerFecRate;
    ULONG OuterFecMethod;
    ULONG OuterFecRate;
    ULONG SymbolRate;               // ksymbol/s
    ULONG SpectralInversion;
    ULONG Pilot;
    ULONG Reserved;
    ULONG LofHigh;                  // kHz
    ULONG LofLow;
    ULONG LofSwitch;
    ULONG DiseqcEnable;
    ULONG DiseqcSource;             // 1 to 4
    ULONG ToneBurst;
    ULONG DiseqcRepeats;
};

// A request of any standard; which member is valid follows the standard bit.
union TuneRequest {
    ULONG Words[22];
    AnalogTuneRequest Analog;
    AtscTuneRequest Atsc;
    CableTuneRequest Cable;
    OfdmTuneRequest Ofdm;
    SatelliteTuneRequest Satellite;
};

enum : ULONG {
    TUNE_REQUEST_SIZE_ATSC = 8,
    TUNE_REQUEST_SIZE_ANALOG = 16,
    TUNE_REQUEST_SIZE_DVBC = 36,
    TUNE_REQUEST_SIZE_OFDM = 44,
    TUNE_REQUEST_SIZE_DVBS = 88,
};

static_assert(sizeof(AnalogTuneRequest) == TUNE_REQUEST_SIZE_ANALOG);
static_assert(sizeof(AtscTuneRequest) == TUNE_REQUEST_SIZE_ATSC);
static_assert(sizeof(CableTuneRequest) == TUNE_REQUEST_SIZE_DVBC);
static_assert(sizeof(OfdmTuneRequest) == TUNE_REQUEST_SIZE_OFDM);
static_assert(sizeof(SatelliteTuneRequest) == TUNE_REQUEST_SIZE_DVBS);
static_assert(sizeof(TuneRequest) == TUNE_REQUEST_SIZE_DVBS);

// The request size of a standard bit, 0 for a bit without a request.
constexpr ULONG TuneRequestSize(ULONG standard) {
    switch (standard) {
    case TUNER_STANDARD_ATSC: return TUNE_REQUEST_SIZE_ATSC;
    case TUNER_STANDARD_DVBT:
    case TUNER_STANDARD_ISDBT:
    case TUNER_STANDARD_DMBTH: return TUNE_REQUEST_SIZE_OFDM;
    case TUNER_STANDARD_DVBC: return TUNE_REQUEST_SIZE_DVBC;
    case TUNER_STANDARD_DVBS: return TUNE_REQUEST_SIZE_DVBS;
    case TUNER_STANDARD_FM:
    case TUNER_STANDARD_ANALOG_TV: return TUNE_REQUEST_SIZE_ANALOG;
    default: return 0;
    }
}

// The analog channel search of ScanAnalog; callers pass 20 as its size.
struct AnalogScanRequest {
    ULONG StartFrequency;
    ULONG EndFrequency;
    ULONG Country;
    ULONG VideoStandard;
    ULONG Reserved;
};

constexpr ULONG ANALOG_SCAN_REQUEST_SIZE = 20;
static_assert(sizeof(AnalogScanRequest) == ANALOG_SCAN_REQUEST_SIZE);

// The 28-byte capability record of GetCapabilities.
struct FrontEndCaps {
    ULONG MinimumFrequency;
    ULONG MaximumFrequency;
    ULONG Granularity;
    ULONG SettlingTimeMs;
    ULONG VideoStandards;           // KS bits; 0xFFFFFFFF for FM
    ULONG Reserved;                 // RES_NO_RESOURCE for analog TV, 52 for FM; read by no caller
    ULONG TuningStrategy;           // 1 PLL offsets, 2 signal strength, 4 tunes by itself
};

// The 32-byte scan capability record of GetCapabilities (analog TV).
struct FrontEndScanCaps {
    ULONG MinimumFrequency;
    ULONG MaximumFrequency;
    ULONG Granularity;
    ULONG SettlingTimeMs;
    ULONG VideoStandards;
    ULONG ScanSensingRange;         // Hz
    ULONG FineTuneSensingRange;     // Hz
    ULONG Reserved;                 // not written
};

enum : ULONG {
    FRONT_END_CAPS_SIZE = 28,
    FRONT_END_SCAN_PROBE_SIZE = 16, // word 0: hardware-assisted scan offered
    FRONT_END_SCAN_CAPS_SIZE = 32,
    FRONT_END_DIGITAL_CAPS_SIZE = 4,
};

static_assert(sizeof(FrontEndCaps) == FRONT_END_CAPS_SIZE);
static_assert(sizeof(FrontEndScanCaps) == FRONT_END_SCAN_CAPS_SIZE);

// The value the front ends that answer a digital capability query write.
constexpr ULONG FRONT_END_DIGITAL_CAPS_WORD = 15;

// The value of FE_PARAM_DISEQC_MESSAGE.
struct DiseqcMessageRecord {
    ULONG RepeatCount;              // 0 to 3; larger values are set to 3 in place
    UCHAR Message[8];
    UCHAR Length;                   // 1 to 8
    UCHAR Unused[3];
};

static_assert(sizeof(DiseqcMessageRecord) == 16);

// The value of FE_PARAM_TUNER_INPUT.
struct TunerInputRecord {
    ULONG InputCount;
    ULONG CurrentInput;
};

static_assert(sizeof(TunerInputRecord) == 8);
