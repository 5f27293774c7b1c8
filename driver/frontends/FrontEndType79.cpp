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
    : CMultiStandardFrontEnd("RQT6022_BlankVideo", services), m_tuner(nullptr) {}

CFrontEndType79::~CFrontEndType79() { DeleteTuner(); }

CFrontEnd* CFrontEndType79::Create(const FrontEndTypeServices& services) {
    CFrontEndType79* frontEnd = new CFrontEndType79(services);
    if (frontEnd) frontEnd->Construct();
    return frontEnd;
}

bool CFrontEndType79::CreateTuner(const FrontEndConfig* config, const TunerConfig* tunerConfig,
                                  CI2cAddressMux* mux, COsServicesBase* osServices,
                                  CRegistrySettings* registry) {
    m_tuner = new CRqt6022W(config, tunerConfig, mux, osServices, registry);
    if (m_tuner && !m_tuner->Constructed()) DeleteTuner();
    return m_tuner != nullptr;
}

void CFrontEndType79::DeleteTuner() {
    delete m_tuner;
    m_tuner = nullptr;
}

bool CFrontEndType79::TunerHasBus() const { return m_tuner && m_tuner->Bus(); }

RESULT CFrontEndType79::TunerTune(TuneRequest* request, ULONG size, ULONG standard) {
    return m_tuner->Tune(request, size, standard);
}

RESULT CFrontEndType79::TunerTuneAnalogTv(TuneRequest* request) {
    return m_tuner->TuneAnalogTv(request);
}

RESULT CFrontEndType79::TunerCapabilities(ULONG standard, ULONG size, ULONG* record) {
    return m_tuner->GetCapabilities(standard, size, record);
}

RESULT CFrontEndType79::TunerPowerState(ULONG state, ULONG partMask) {
    return m_tuner->SetPowerState(state, partMask);
}

RESULT CFrontEndType79::TunerInitialize() { return m_tuner->Initialize(); }

ULONG CFrontEndType79::TunerIfFrequency() const { return m_tuner->IfFrequency(); }

bool CFrontEndType79::TunerBusy() const { return m_tuner->Busy(); }

RESULT CFrontEndType79::AtscIfStep(CDigitalDemod* demod, ULONG modulation) {
    const ULONG mode = modulation == MODULATION_8VSB ? IF_MODE_8VSB : IF_MODE_QAM;
    return demod->SetParameter(FE_PARAM_IF, &mode, sizeof(mode));
}
