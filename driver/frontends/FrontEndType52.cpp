/*
 * Routes tune, status, capability and power calls to one tuner driver, which is built with
 * pointers to up to two demodulators picked by the board's option bytes. The constructor builds
 * the demodulators first, then the tuner, then runs Initialize, whose result settles m_ready.
 * Tune, GetCapabilities and the parameter calls depend on m_ready, while status and power calls
 * ask only for a tuner object. Analog TV and FM status is read from the IF demodulator the tuner
 * holds; ATSC status goes through the tuner driver itself. m_powered is separate from m_ready and
 * filters out repeated power-ons.
 */
#include "driver/frontends/FrontEndType52.h"

#include "driver/demods/I2cIfDemod.h"
#include "driver/demods/VsbDemodD.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/tuners/Rqt2131.h"
#include "driver/tuners/TunerConfig.h"

namespace {

// An OptionCount of 255 means there are no option bytes, although 255 would pass the test for more
// than two of them.
constexpr UCHAR OPTION_COUNT_NONE = 255;
constexpr ULONG OPTION_STANDARDS = 2;
constexpr UCHAR STANDARD_BITS = TUNER_STANDARD_ATSC | TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV;

// The I2C analog IF demodulator of this board: set-up variant 1, and bit 7
// of its AGC speed cleared after every standard request.
constexpr ULONG IF_DEMOD_SETUP_VARIANT = 1;
constexpr ULONG IF_DEMOD_CLEAR_AGC_BIT7 = 1;

// AnalogStatus reports this value for any nonzero lock reading; no lock gives 0.
constexpr ULONG ANALOG_SIGNAL_LOCKED = 2;

} // namespace

CFrontEndType52::CFrontEndType52(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* osServices, CAudioDecoderAdapter* audioAdapter,
                                 CVideoDecoderAdapter* videoAdapter, CRegistrySettings* registry,
                                 HalBusFunctionTable* decoderChipBus)
    : m_ready(0), m_vsb(nullptr), m_tuner(nullptr), m_ifDemod(nullptr), m_standards(0),
      m_powered(0) {
    // Leaving here keeps m_standards at 0 and m_tuner null, so the front end offers no standard at
    // all.
    if (!bus || !gpio || !osServices || !registry) return;
    m_standards = TUNER_STANDARD_ANALOG_TV;
    // Byte 2 exists only from a count of 3 up. The mask keeps bits 0, 4 and 5, so 0x3F becomes
    // 0x31. A byte with none of them gives 0, not the analog TV fallback.
    if (config && config->Options && config->OptionCount != OPTION_COUNT_NONE &&
        config->OptionCount > OPTION_STANDARDS)
        m_standards = config->Options[OPTION_STANDARDS] & STANDARD_BITS;

    if (m_standards & TUNER_STANDARD_ATSC) {
        m_vsb = new CVsbDemodD(bus, gpio, osServices, config, 0, nullptr);
        if (!m_vsb) return;
    }
    if ((m_standards & (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV)) && decoderChipBus &&
        audioAdapter) {
        m_ifDemod = new CI2cIfDemod(IF_DEMOD_SETUP_VARIANT, IF_DEMOD_CLEAR_AGC_BIT7,
                                    decoderChipBus, osServices, audioAdapter);
        if (!m_ifDemod) return;
    }
    // m_ifDemod may still be null here. The tuner is built all the same, and AnalogStatus then
    // answers RES_NULL_ARG.
    TunerConfig tunerConfig = {};
    tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_I2C;
    tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OFDM;
    tunerConfig.AnalogDemod = m_ifDemod;
    tunerConfig.GateMode = TUNER_GATE_NONE;
    m_tuner = new CRqt2131(config, &tunerConfig, m_vsb, bus, gpio, videoAdapter, osServices,
                           registry);
    if (!m_tuner) return;
    m_ready = 1;
    // A failed first initialisation keeps the objects: Tune is refused, but GetStatus and
    // SetPowerState still reach the tuner because they test only m_tuner.
    if (Initialize() != RES_OK) m_ready = 0;
}

CFrontEndType52::~CFrontEndType52() {
    delete m_ifDemod;
    m_ifDemod = nullptr;
    delete m_vsb;
    m_vsb = nullptr;
    delete m_tuner;
    m_tuner = nullptr;
}

CFrontEnd* CFrontEndType52::Create(const FrontEndServices& services) {
    return new CFrontEndType52(services.Config, services.SerialBus, services.Gpio,
                               services.OsServices, services.AudioAdapter, services.VideoAdapter,
                               services.Registry, services.DecoderChipBus);
}

// Demodulator D is reset before the tuner is set up, and a failed reset ends the call before the
// tuner is touched.
RESULT CFrontEndType52::Initialize() {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (m_vsb) {
        const RESULT result = m_vsb->Reset();
        if (result != RES_OK) return result;
    }
    return m_tuner->Initialize();
}

RESULT CFrontEndType52::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!m_ready) return RES_NOT_INITIALIZED;
    // A standard this front end does not handle is answered with success and never reaches the
    // tuner, so RES_OK alone does not prove that a tune took place.
    if (standard != TUNER_STANDARD_ATSC && standard != TUNER_STANDARD_FM &&
        standard != TUNER_STANDARD_ANALOG_TV)
        return RES_OK;
    return m_tuner->Tune(request, size, standard);
}

// Needs a non-null m_tuner, which GetStatus checks before calling. For FM every kind goes to the
// demodulator's GetQuality; only analog TV goes through the switch.
RESULT CFrontEndType52::AnalogStatus(ULONG kind, ULONG standard, ULONG* out) {
    CAnalogIfDemod* analog = m_tuner->AnalogDemod();
    if (!m_tuner->Ready() || !analog || !out) return RES_NULL_ARG;
    if (standard == TUNER_STANDARD_FM) return analog->GetQuality(kind, out);
    switch (kind) {
    case FE_STATUS_ANALOG_SIGNAL: {
        ULONG locked = 0;
        // The output is written whatever the demodulator answers, so a caller must look at the
        // result before using the value.
        const RESULT result = analog->GetStatus(FE_STATUS_LOCKED, &locked);
        *out = locked ? ANALOG_SIGNAL_LOCKED : 0;
        return result;
    }
    // The frequency comes from the tuner driver, so it is available whether or not the demodulator
    // has locked.
    case FE_STATUS_FREQUENCY:
        *out = m_tuner->CurrentFrequency();
        return RES_OK;
    default:
        return analog->GetStatus(kind, out);
    }
}

RESULT CFrontEndType52::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    switch (standard) {
    case TUNER_STANDARD_ATSC: return m_tuner->GetStatus(kind, out);
    case TUNER_STANDARD_FM:
    case TUNER_STANDARD_ANALOG_TV: return AnalogStatus(kind, standard, out);
    // The output stays as the caller left it.
    default: return RES_OK;
    }
}

RESULT CFrontEndType52::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!m_ready || !record) return RES_NOT_INITIALIZED;
    return m_tuner->GetCapabilities(standard, size, record);
}

RESULT CFrontEndType52::SetPowerState(ULONG state, ULONG partMask) {
    UNREFERENCED_PARAMETER(partMask);
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (state != FE_POWER_ON) {
        // Cleared before the tuner is asked, so the next power-on gets through even when this
        // standby fails.
        m_powered = 0;
        return m_tuner->SetPowerState(state);
    }
    // A second power-on reaches the tuner only after a standby, or after a
    // power-on that failed and so set nothing up.
    if (m_powered) return RES_OK;
    const RESULT result = m_tuner->SetPowerState(FE_POWER_ON);
    if (result == RES_OK) m_powered = 1;
    return result;
}

RESULT CFrontEndType52::GetParameter(ULONG id, PVOID out, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(out);
    UNREFERENCED_PARAMETER(size);
    return m_ready ? RES_NOT_SUPPORTED : RES_NOT_INITIALIZED;
}

RESULT CFrontEndType52::SetParameter(ULONG id, PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    return m_ready ? RES_NOT_SUPPORTED : RES_NOT_INITIALIZED;
}
