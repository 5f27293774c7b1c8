#include "driver/tuners/AnalogTunerCaps.h"

namespace {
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

void Tuner_FillScanCaps(FrontEndScanCaps* caps, ULONG settlingMs) {
    caps->MinimumFrequency = TUNER_ANALOG_MIN_HZ;
    caps->MaximumFrequency = TUNER_ANALOG_MAX_HZ;
    caps->Granularity = TUNER_ANALOG_STEP_HZ;
    caps->SettlingTimeMs = settlingMs;
    caps->VideoStandards = TUNER_ANALOG_STANDARDS;
    caps->ScanSensingRange = TUNER_SCAN_STEP_HZ;
    caps->FineTuneSensingRange = TUNER_FINE_STEP_HZ;
}
