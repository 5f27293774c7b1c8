#include "driver/frontends/SatTerrestrialOptions.h"

#include "driver/tuners/Rqt3190.h"
#include "driver/tuners/TunerConfig.h"

namespace {

constexpr ULONG TERRESTRIAL_STANDARDS =
    TUNER_STANDARD_DVBT | TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV;
constexpr ULONG DEFAULT_REGULATOR_KIND = 3;
constexpr UCHAR MAX_PIN = 31;

} // namespace

bool FrontEnd_ReadStandardsOption(const FrontEndConfig& config, ULONG* standards, UCHAR* region) {
    if (config.OptionCount > 0 && config.Options) {
        const UCHAR bits = config.Options[0];
        ULONG mask = 0;
        if (bits & 0x20) mask |= TUNER_STANDARD_ANALOG_TV;
        if (bits & 0x10) mask |= TUNER_STANDARD_FM;
        if (bits & 0x02) mask |= TUNER_STANDARD_DVBT;
        if (bits & 0x08) mask |= TUNER_STANDARD_DVBS;
        *standards = mask;
        *region = (bits & 0x80) ? 2 : (bits & 0x40) ? 1 : 0;
    }
    return (*standards & TERRESTRIAL_STANDARDS) == 0;
}

void FrontEnd_ReadRegulatorOptions(const FrontEndConfig& config, SatTunerConfig* satConfig) {
    const ULONG count = config.OptionCount;
    const UCHAR* options = config.Options;
    satConfig->RegulatorAddress = RQT3190_DEFAULT_REGULATOR_ADDRESS;
    satConfig->RegulatorKind = DEFAULT_REGULATOR_KIND;
    if (count > 1) {
        satConfig->RegulatorKind = (options[1] >> 1) & 3;
        satConfig->LnbOptionA = options[1] & 1;
        satConfig->LnbOptionB = (options[1] >> 4) & 1;
    }
    if (count > 2 && options[2] != 0) satConfig->RegulatorAddress = options[2];
}

UCHAR FrontEnd_SwitchPinOption(UCHAR byte) {
    const UCHAR pin = byte & 0x3F;
    return pin > MAX_PIN ? SAT_TERRESTRIAL_NO_PIN : pin;
}

void FrontEnd_ApplyTunerRecordOption(UCHAR byte, TunerConfig* tunerConfig) {
    tunerConfig->OptionFlag = (byte >> 1) & 1;
    tunerConfig->OptionBits = (UCHAR)((byte >> 2) & 3);
    tunerConfig->FmOption = (byte >> 4) & 1;
    tunerConfig->AltSynthesizer = (byte >> 5) & 1;
}

ULONG FrontEnd_BandwidthOption(UCHAR code) {
    switch (code & 0x0F) {
    case 1: case 6: return 6;
    case 2: case 7: return 7;
    case 8: return 8;
    default: return 0;
    }
}
