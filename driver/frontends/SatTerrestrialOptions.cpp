/*
 * Turns raw option bytes into standards, region, regulator settings and a switch pin. The
 * functions keep no state of their own and write to the caller's records.
 */
#include "driver/frontends/SatTerrestrialOptions.h"

#include "driver/frontends/FrontEndOptions.h"
#include "driver/tuners/Rqt3190.h"

namespace {

constexpr ULONG TERRESTRIAL_STANDARDS =
    TUNER_STANDARD_DVBT | TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV;
constexpr ULONG DEFAULT_REGULATOR_KIND = 3;
constexpr UCHAR MAX_PIN = 31;

} // namespace

bool FrontEnd_ReadStandardsOption(const FrontEndConfig& config, ULONG* standards, UCHAR* region) {
    if (config.OptionCount > 0 && config.Options) {
        const UCHAR bits = config.Options[0];
        *standards = FrontEnd_TerrestrialStandardsOption(bits);
        if (bits & 0x08) *standards |= TUNER_STANDARD_DVBS;
        *region = FrontEnd_RegionOption(bits);
    }
    // Without option bytes this judges the caller's own value, so defaults that include DVB-T make
    // a terrestrial receiver.
    return (*standards & TERRESTRIAL_STANDARDS) == 0;
}

void FrontEnd_ReadRegulatorOptions(const FrontEndConfig& config, SatTunerConfig* satConfig) {
    const ULONG count = config.OptionCount;
    const UCHAR* options = config.Options;
    satConfig->RegulatorAddress = RQT3190_DEFAULT_REGULATOR_ADDRESS;
    satConfig->RegulatorKind = DEFAULT_REGULATOR_KIND;
    if (count > 1) {
        // For example, 0x17 gives kind 3, option A 1 and option B 1.
        satConfig->RegulatorKind = (options[1] >> 1) & 3;
        satConfig->LnbOptionA = options[1] & 1;
        satConfig->LnbOptionB = (options[1] >> 4) & 1;
    }
    if (count > 2 && options[2] != 0) satConfig->RegulatorAddress = options[2];
}

UCHAR FrontEnd_SwitchPinOption(UCHAR byte) {
    // The mask drops the polarity in bit 7: 0x85 gives pin 5, while 0x3F gives 63 and so no pin.
    const UCHAR pin = byte & 0x3F;
    return pin > MAX_PIN ? SAT_TERRESTRIAL_NO_PIN : pin;
}
