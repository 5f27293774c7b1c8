// The option bytes (the tuner record's kind-2 settings block) that the 5631
// front ends fitted either as a satellite or as a terrestrial receiver
// (types 65, 67, 78) read alike. Byte 0 chooses the equipment once; the
// bytes after it mean one thing on a satellite and another on a terrestrial
// receiver, and where the types place them differently each reads its own.
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/tuning/TuningTypes.h"

struct SatTunerConfig;

// The standards a front end of these types offers without option bytes.
constexpr ULONG SAT_TERRESTRIAL_DEFAULT_STANDARDS = TUNER_STANDARD_DVBT | TUNER_STANDARD_ANALOG_TV;
constexpr UCHAR SAT_TERRESTRIAL_NO_PIN = 0xFF;

// Byte 0: bit 5 analog TV, bit 4 FM, bit 1 DVB-T, bit 3 DVB-S make the
// standards; bit 7 region 2 (analog TV answers offer only the M/N
// standards), else bit 6 region 1 (they lose them), else 0. Without option
// bytes both stay as they are. Whether the standards leave out analog TV,
// FM and DVB-T, which makes a satellite receiver, is the answer.
bool FrontEnd_ReadStandardsOption(const FrontEndConfig& config, ULONG* standards, UCHAR* region);

// Satellite bytes 1 and 2: the LNB regulator's kind (bits 1-2 of byte 1;
// 3 without it), its options (bits 0 and 4) and its address (byte 2 when
// non-zero; 0x10 without it).
void FrontEnd_ReadRegulatorOptions(const FrontEndConfig& config, SatTunerConfig* satConfig);

// Terrestrial byte 1 bits 0-5: the analog switch pin, none above 31.
// (Byte 2 goes to the tuner record and the DVB-T bandwidth code is read as
// FrontEndOptions.h decodes them.)
UCHAR FrontEnd_SwitchPinOption(UCHAR byte);
