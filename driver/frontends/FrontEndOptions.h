// Option bytes (the tuner record's kind-2 settings block) whose meaning the
// front end types share, each decoded once: the terrestrial standards and
// the analog region of byte 0, the DVB-T bandwidth code, and the board bits
// that go to the silicon tuner's record. Which byte carries what is each
// type's own.
#pragma once

#include "platform/nt.h"

struct TunerConfig;

// Bit 5 analog TV, bit 4 FM, bit 1 DVB-T.
ULONG FrontEnd_TerrestrialStandardsOption(UCHAR bits);
// The analog region (variant): bit 7 region 2 (the M/N standards only),
// else bit 6 region 1 (without them), else 0.
UCHAR FrontEnd_RegionOption(UCHAR bits);
// A DVB-T bandwidth code in MHz: 1 or 6 is 6, 2 or 7 is 7, 8 is 8, else 0
// (bits 0-3).
ULONG FrontEnd_BandwidthOption(UCHAR code);
// Bits 1, 2-3, 4 and 5 to the silicon tuner's record (option flag, option
// bits, FM option, alternative synthesiser).
void FrontEnd_ApplyTunerRecordOption(UCHAR byte, TunerConfig* tunerConfig);
