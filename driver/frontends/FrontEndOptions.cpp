/*
 * Stateless decoders that turn single option bytes into standard masks, a region number, a
 * bandwidth or fields of the tuner record.
 */
#include "driver/frontends/FrontEndOptions.h"

#include "driver/tuning/TuningTypes.h"
#include "driver/tuners/TunerConfig.h"

ULONG FrontEnd_TerrestrialStandardsOption(UCHAR bits) {
    ULONG standards = 0;
    if (bits & 0x20) standards |= TUNER_STANDARD_ANALOG_TV;
    if (bits & 0x10) standards |= TUNER_STANDARD_FM;
    if (bits & 0x02) standards |= TUNER_STANDARD_DVBT;
    return standards;
}

// Bit 7 is tested first, so 0xC0 gives region 2.
UCHAR FrontEnd_RegionOption(UCHAR bits) { return (bits & 0x80) ? 2 : (bits & 0x40) ? 1 : 0; }

ULONG FrontEnd_BandwidthOption(UCHAR code) {
    // The upper four bits are dropped because a front end may keep other options there.
    switch (code & 0x0F) {
    case 1: case 6: return 6;
    case 2: case 7: return 7;
    case 8: return 8;
    default: return 0;
    }
}

// For example, 0x2E sets OptionFlag 1, OptionBits 3, FmOption 0 and AltSynthesizer 1. The record
// must not be null.
void FrontEnd_ApplyTunerRecordOption(UCHAR byte, TunerConfig* tunerConfig) {
    tunerConfig->OptionFlag = (byte >> 1) & 1;
    tunerConfig->OptionBits = (UCHAR)((byte >> 2) & 3);
    tunerConfig->FmOption = (byte >> 4) & 1;
    tunerConfig->AltSynthesizer = (byte >> 5) & 1;
}
