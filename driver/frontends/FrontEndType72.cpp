/*
 * Builds a front end whose tuner takes its ATSC setup from the demodulator. Create makes the
 * object and then runs the base class's Construct, which calls back into CreateTuner. On an ATSC
 * tune, AtscIfStep asks the demodulator for its IF mode, sets the tuner registers to match and
 * sends them in three writes.
 */
#include "driver/frontends/FrontEndType72.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/tuners/Rqt6021Registers.h"
#include "driver/tuners/Rqt6021W.h"

namespace {

constexpr ULONG IF_MODE_5380 = 7;
constexpr ULONG IF_MODE_3250 = 8;
constexpr ULONG IF_MODE_UNSET = 0xFFFFFFFF;

} // namespace

CFrontEndType72::CFrontEndType72(const FrontEndTypeServices& services)
    : CMultiStandardFrontEnd("RQT6021_BlankVideo", services) {}

CFrontEnd* CFrontEndType72::Create(const FrontEndTypeServices& services) {
    CFrontEndType72* frontEnd = new CFrontEndType72(services);
    // Construct calls the virtual CreateTuner, so it has to run after the constructors: from the
    // base constructor the override would not be reached.
    if (frontEnd) frontEnd->Construct();
    return frontEnd;
}

CRqt6021W* CFrontEndType72::Tuner() const { return static_cast<CRqt6021W*>(m_tuner); }

CMultiStandardTunerDriver* CFrontEndType72::CreateTuner(const FrontEndConfig* config,
                                                        const TunerConfig* tunerConfig,
                                                        CI2cAddressMux* mux,
                                                        COsServicesBase* osServices,
                                                        CRegistrySettings* registry) {
    return new CRqt6021W(config, tunerConfig, mux, osServices, registry);
}

RESULT CFrontEndType72::AtscIfStep(CDigitalDemod* demod, ULONG modulation) {
    UNREFERENCED_PARAMETER(modulation);
    ULONG mode = IF_MODE_UNSET;
    // A failed read returns before a tuner register is changed.
    RESULT r = demod->GetParameter(FE_PARAM_IF, &mode, sizeof(mode));
    if (r != RES_OK) return r;
    CRqt6021W& tuner = *Tuner();
    // 0x63 clears bits 2 to 4, so that the level ORed in further down replaces the old one instead
    // of mixing with it; bit 7 is cleared too. A level of 5 becomes 0x14.
    tuner.SetRegister(RQT6021_REG_IF_LEVEL, (UCHAR)(tuner.Register(RQT6021_REG_IF_LEVEL) & 0x63));
    tuner.SetRegister(RQT6021_REG_MAIN_PLL_BAND,
                      (UCHAR)(tuner.Register(RQT6021_REG_MAIN_PLL_BAND) | 0x80));
    tuner.SetRegister(RQT6021_REG_IF_FILTER, 0x37);
    const UCHAR reg5 = tuner.Register(RQT6021_REG_POWER_STANDARD);
    if (mode == IF_MODE_5380) {
        tuner.SetRegister(RQT6021_REG_POWER_STANDARD, (UCHAR)(reg5 | 0x1F));
        tuner.SetIfFrequency(5380000);
        tuner.SetStandardCode(RQT6021_CODE_VSB_IF7);
    } else {
        // The branches differ in bit 1, which is set above and cleared here: from 0x02 the one
        // gives 0x1F, the other 0x1D. A mode that is neither 7 nor 8 ends at 4 MHz.
        tuner.SetRegister(RQT6021_REG_POWER_STANDARD, (UCHAR)((reg5 & 0xFD) | 0x1D));
        tuner.SetIfFrequency(mode == IF_MODE_3250 ? 3250000 : 4000000);
        tuner.SetStandardCode(mode == IF_MODE_3250 ? RQT6021_CODE_QAM_IF8 : RQT6021_CODE_QAM);
    }
    tuner.SetRegister(RQT6021_REG_IF_LEVEL, (UCHAR)(tuner.Register(RQT6021_REG_IF_LEVEL) |
                                                    ((tuner.AtscIfLevel() & 7) << 2)));
    r = tuner.WriteRegisters(RQT6021_REG_POWER_STANDARD, 2);
    if (r != RES_OK) return r;
    r = tuner.WriteRegisters(RQT6021_REG_MAIN_PLL_BAND, 1);
    if (r != RES_OK) return r;
    return tuner.WriteRegisters(RQT6021_REG_IF_FILTER, 1);
}

void CFrontEndType72::TunerSetParameter(ULONG id, PVOID data, ULONG size) {
    Tuner()->SetParameter(id, data, size);
}
