// The analog TV and FM capability answers that the silicon tuners of the
// RQT6021 and RQT6022 give alike: 43 to 865 MHz in 125 kHz steps for
// television, FM from 87.5 (Japan 76) MHz in 50 kHz steps.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/tuning/TuningTypes.h"

constexpr ULONG TUNER_ANALOG_MIN_HZ = 43000000;
constexpr ULONG TUNER_ANALOG_MAX_HZ = 865000000;
constexpr ULONG TUNER_ANALOG_STEP_HZ = 125000;
constexpr ULONG TUNER_ANALOG_SETTLING_MS = 150;
constexpr ULONG TUNER_ANALOG_STANDARDS = 0x1DF7F3;
constexpr ULONG TUNER_SCAN_STEP_HZ = 1000000;
constexpr ULONG TUNER_FINE_STEP_HZ = 250000;

// The KS video standard whose FM band is Japan's.
constexpr ULONG TUNER_KS_NTSC_M_J = 0x2;

// The 28-byte FM record: 87.5-108 MHz, or 76-90 MHz in Japan; 50 kHz, 50 ms.
void Tuner_FillFmCaps(FrontEndCaps* caps, bool japan);
// The 28-byte analog TV record (150 ms settling).
void Tuner_FillAnalogCaps(FrontEndCaps* caps);
// The 32-byte analog TV scan record with its settling time; the eighth word
// is not written.
void Tuner_FillScanCaps(FrontEndScanCaps* caps, ULONG settlingMs);

// The capability answer of the gate-less multi-standard tuner drivers: the
// digital standards take the 4-byte record (word := the digital caps word),
// FM its 28-byte record, analog TV its 28-byte record, the 4-byte scan probe
// (scanSupported) or the 32-byte scan record; every other standard or size
// answers RES_INVALID_ARG.
RESULT Tuner_GetMultiStandardCaps(ULONG standard, ULONG size, ULONG* record, bool fmJapan,
                                  ULONG scanSupported, ULONG scanSettlingMs);
