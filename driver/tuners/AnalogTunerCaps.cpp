/*
 * Fills capability records for FM, analog TV and scanning, and answers capability queries for a
 * tuner that handles several standards. Tuner_GetMultiStandardCaps picks the record by standard
 * and buffer size and leaves the filling to the other functions, which do not check their pointer.
 */
#include "driver/tuners/AnalogTunerCaps.h"

namespace {
// Band edges in Hz. With the 50 kHz step the usual band spans (108000000 - 87500000) / 50000 = 410
// steps and the Japanese one 280.
constexpr ULONG FM_MIN_HZ = 87500000, FM_MAX_HZ = 108000000;
constexpr ULONG FM_JAPAN_MIN_HZ = 76000000, FM_JAPAN_MAX_HZ = 90000000;
constexpr ULONG FM_STEP_HZ = 50000;
constexpr ULONG FM_SETTLING_MS = 50;
constexpr ULONG FM_CAPS_RESERVED = 52;
constexpr ULONG ANALOG_CAPS_RESERVED = 20;
constexpr ULONG TUNING_STRATEGY_PLL_OFFSETS = 1;
} // namespace

void Tuner_FillFmCaps(FrontEndCaps* caps, bool japan) {
    caps->MinimumFrequency = japan ? FM_JAPAN_MIN_HZ : FM_MIN_HZ;
    caps->MaximumFrequency = japan ? FM_JAPAN_MAX_HZ : FM_MAX_HZ;
    caps->Granularity = FM_STEP_HZ;
    caps->SettlingTimeMs = FM_SETTLING_MS;
    // Every bit is set, so FM rules out no video standard.
    caps->VideoStandards = 0xFFFFFFFF;
    caps->Reserved = FM_CAPS_RESERVED;
    caps->TuningStrategy = TUNING_STRATEGY_PLL_OFFSETS;
}

void Tuner_FillAnalogCaps(FrontEndCaps* caps) {
    caps->MinimumFrequency = TUNER_ANALOG_MIN_HZ;
    caps->MaximumFrequency = TUNER_ANALOG_MAX_HZ;
    caps->Granularity = TUNER_ANALOG_STEP_HZ;
    caps->SettlingTimeMs = TUNER_ANALOG_SETTLING_MS;
    caps->VideoStandards = TUNER_ANALOG_STANDARDS;
    caps->Reserved = ANALOG_CAPS_RESERVED;
    caps->TuningStrategy = TUNING_STRATEGY_PLL_OFFSETS;
}

// Same band and step as the analog record, but the settling time comes from the caller and the two
// sensing ranges are added.
void Tuner_FillScanCaps(FrontEndScanCaps* caps, ULONG settlingMs) {
    caps->MinimumFrequency = TUNER_ANALOG_MIN_HZ;
    caps->MaximumFrequency = TUNER_ANALOG_MAX_HZ;
    caps->Granularity = TUNER_ANALOG_STEP_HZ;
    caps->SettlingTimeMs = settlingMs;
    caps->VideoStandards = TUNER_ANALOG_STANDARDS;
    caps->ScanSensingRange = TUNER_SCAN_STEP_HZ;
    caps->FineTuneSensingRange = TUNER_FINE_STEP_HZ;
}

// A null record is reported before the standard or size is looked at. Nothing is written when the
// result is an error.
RESULT Tuner_GetMultiStandardCaps(ULONG standard, ULONG size, ULONG* record, bool fmJapan,
                                  ULONG scanSupported, ULONG scanSettlingMs) {
    if (!record) return RES_NULL_ARG;
    switch (standard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_DVBT:
    case TUNER_STANDARD_DVBC:
    case TUNER_STANDARD_DMBTH:
        // The digital standards share a one-word answer and need the exact size.
        if (size != FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
        record[0] = FRONT_END_DIGITAL_CAPS_WORD;
        return RES_OK;
    case TUNER_STANDARD_FM:
        // FM accepts a larger buffer too, but only the FrontEndCaps part is filled.
        if (size < FRONT_END_CAPS_SIZE) return RES_INVALID_ARG;
        Tuner_FillFmCaps(reinterpret_cast<FrontEndCaps*>(record), fmJapan);
        return RES_OK;
    case TUNER_STANDARD_ANALOG_TV:
        // For analog TV the size alone selects the answer, so it must match one of three values
        // exactly: plain caps, the scan probe or scan caps.
        if (size == FRONT_END_CAPS_SIZE) {
            Tuner_FillAnalogCaps(reinterpret_cast<FrontEndCaps*>(record));
            return RES_OK;
        }
        if (size == FRONT_END_SCAN_PROBE_SIZE) {
            // The probe returns just the caller's scanSupported value; scan caps are handed out
            // below whatever that value is.
            record[0] = scanSupported;
            return RES_OK;
        }
        if (size == FRONT_END_SCAN_CAPS_SIZE) {
            Tuner_FillScanCaps(reinterpret_cast<FrontEndScanCaps*>(record), scanSettlingMs);
            return RES_OK;
        }
        return RES_INVALID_ARG;
    default:
        return RES_INVALID_ARG;
    }
}
