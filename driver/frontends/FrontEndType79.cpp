/*
 * Builds a front end that tells its demodulator which IF mode to use, derived from the modulation
 * of the ATSC tune. Create runs the base class's Construct on the finished object, and that calls
 * CreateTuner for the tuner Tuner later casts back.
 */
#include "driver/frontends/FrontEndType79.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/tuners/Rqt6022W.h"

namespace {

constexpr ULONG MODULATION_8VSB = 23;
constexpr ULONG IF_MODE_8VSB = 8;
constexpr ULONG IF_MODE_QAM = 10;

} // namespace

CFrontEndType79::CFrontEndType79(const FrontEndTypeServices& services)
    : CMultiStandardFrontEnd("RQT6022_BlankVideo", services) {}

CFrontEnd* CFrontEndType79::Create(const FrontEndTypeServices& services) {
    CFrontEndType79* frontEnd = new CFrontEndType79(services);
    // This waits for the complete object because Construct needs the CreateTuner override.
    if (frontEnd) frontEnd->Construct();
    return frontEnd;
}

CRqt6022W* CFrontEndType79::Tuner() const { return static_cast<CRqt6022W*>(m_tuner); }

CMultiStandardTunerDriver* CFrontEndType79::CreateTuner(const FrontEndConfig* config,
                                                        const TunerConfig* tunerConfig,
                                                        CI2cAddressMux* mux,
                                                        COsServicesBase* osServices,
                                                        CRegistrySettings* registry) {
    return new CRqt6022W(config, tunerConfig, mux, osServices, registry);
}

RESULT CFrontEndType79::AtscIfStep(CDigitalDemod* demod, ULONG modulation) {
    // Modulation 23 sends mode 8; another value, say 3, sends 10. The demodulator's answer is
    // returned unchanged, so a refusal reaches the tune.
    const ULONG mode = modulation == MODULATION_8VSB ? IF_MODE_8VSB : IF_MODE_QAM;
    return demod->SetParameter(FE_PARAM_IF, &mode, sizeof(mode));
}
