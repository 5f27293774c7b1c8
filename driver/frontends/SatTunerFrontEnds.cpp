/*
 * Builds the QPSK demodulator and the satellite tuner from a path's configuration and passes the
 * front end's calls on to the tuner. The constructors decode the option bytes, make the
 * demodulator if it has an address, and hand it to the tuner. The base class owns both objects,
 * and a missing tuner is what makes most calls answer RES_NOT_INITIALIZED. Setting the power state
 * records whether the tuner is on, and a tune reads that record to decide whether to switch it on
 * first.
 */
#include "driver/frontends/SatTunerFrontEnds.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/QpskDemod.h"
#include "driver/frontends/FrontEndFactory.h"

namespace {
constexpr ULONG kCrystalHz = 16000000;
constexpr UCHAR kNoResetLine = 0xFF;
} // namespace

SatTunerOptions DecodeSatTunerOptions(const FrontEndConfig* config) {
    SatTunerOptions options{0, 0, 0, RQT3190_DEFAULT_REGULATOR_ADDRESS, kNoResetLine};
    // A count of 0 or 255 means no option bytes, so the defaults stand: kind 0, both flags 0, the
    // default address and no reset line.
    if (!config || !config->Options || config->OptionCount == 0 || config->OptionCount == 0xFF)
        return options;
    const UCHAR first = config->Options[0];
    // For example, 0x06 gives kind 3 with both flags 0, and 0x11 gives kind 0 with both flags 1.
    options.RegulatorKind = (first >> 1) & 0x03;
    options.FlagA = first & 0x01;
    options.FlagB = (first >> 4) & 0x01;
    if (config->OptionCount >= 2 && config->Options[1] != 0) options.RegulatorAddress = config->Options[1];
    // Unlike the address, a zero here is taken as it stands, because the absent value is 0xFF.
    if (config->OptionCount >= 3) options.ResetLine = config->Options[2];
    return options;
}

// --- shared slots -----------------------------------------------------------------------

CSatTunerFrontEnd::~CSatTunerFrontEnd() {
    // The tuner works through the demodulator, so the supply is switched off and the tuner deleted
    // while the demodulator still exists.
    if (m_tuner) {
        m_tuner->SetLnbPower(false);
        delete m_tuner;
        m_tuner = nullptr;
    }
    delete m_demod;
    m_demod = nullptr;
}

void CSatTunerFrontEnd::CreateTuner(const FrontEndConfig* config, const SatTunerOptions& options,
                                    CSerialBus* bus, COsServicesBase* osServices,
                                    CRegistrySettings* registry, CQpskDemodA* demodA,
                                    CQpskDemodB* demodB, ULONG pllOptions) {
    // Without a tuner address m_tuner stays null, though a demodulator may already have been
    // built.
    if (!config->TunerAddress) return;
    // The one pllOptions value fills both PLL option fields: 0 for type 28, 1 for type 45.
    const SatTunerConfig tunerConfig{options.RegulatorAddress, options.RegulatorKind, options.FlagA,
                                     options.FlagB, demodA, demodB, nullptr, pllOptions, pllOptions};
    m_tuner = new CRqt3190(config, &tunerConfig, bus, osServices, registry);
}

RESULT CSatTunerFrontEnd::Initialize() {
    // Answers 17 whatever happens: the front end is brought up by its
    // constructor and its power state, not by this slot.
    RESULT result = RES_OK;
    if (m_demod) result = m_demod->Initialize();
    if (result == RES_OK && m_tuner) m_tuner->Initialize(true);
    return RES_NOT_INITIALIZED;
}

RESULT CSatTunerFrontEnd::SetPowerState(ULONG state, ULONG partMask) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    const RESULT result = m_tuner->SetPowerState(state, partMask);
    // State 0 is on and every other state counts as off. A failed call leaves the flag alone, so a
    // tuner that was off is tried again by the next tune.
    if (result == RES_OK) m_tunerPowered = state == 0;
    return result;
}

RESULT CSatTunerFrontEnd::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    // Another standard is answered with RES_OK although nothing is tuned, and it does not power
    // the tuner either.
    if (standard != TUNER_STANDARD_DVBS) return RES_OK;
    // A card without power saving never powers the front end's parts: a
    // tuner that nothing switched on yet (type 28 leaves it off at
    // construction) is switched on with its LNB supply before its first
    // tune, which could not lock without them.
    if (!m_tunerPowered) {
        const RESULT powered = SetPowerState(0, FE_PART_ALL);
        if (powered != RES_OK) return powered;
    }
    // A null request is passed on as null, leaving the answer to the tuner, rather than as the
    // address of a member of nothing.
    return m_tuner->Tune(request ? &request->Satellite : nullptr, size, standard);
}

RESULT CSatTunerFrontEnd::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    // For another standard the answer is RES_OK and *out is left untouched.
    if (standard != TUNER_STANDARD_DVBS) return RES_OK;
    return m_tuner->GetStatus(kind, out);
}

RESULT CSatTunerFrontEnd::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (standard != TUNER_STANDARD_DVBS) return RES_OK;
    // The size is checked before the pointer, so a short size with a null record answers
    // RES_INVALID_ARG. Only the first word is written.
    if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
    if (!record) return RES_NULL_ARG;
    record[0] = FRONT_END_DIGITAL_CAPS_WORD;
    return RES_OK;
}

RESULT CSatTunerFrontEnd::GetParameter(ULONG id, PVOID out, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(out);
    UNREFERENCED_PARAMETER(size);
    return RES_NOT_SUPPORTED;
}

RESULT CSatTunerFrontEnd::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    // The id is not filtered here; the tuner decides which ones it supports.
    return m_tuner->DiseqcCommand(id, data, size);
}

// --- type 28 ----------------------------------------------------------------------------

CFrontEndType28::CFrontEndType28(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* osServices, CRegistrySettings* registry) {
    // Leaving here keeps both pointers null, which the other methods and the destructor allow for.
    if (!config || !bus || !gpio || !osServices || !registry) return;
    const SatTunerOptions options = DecodeSatTunerOptions(config);
    CQpskDemodA* demod = nullptr;
    if (config->DigitalDemodAddress) {
        // Built with a delay, the demodulator initialises itself (the
        // result is not looked at); it is kept either way.
        const QpskDemodConfig demodConfig{kCrystalHz, 0, 0, 0, options.ResetLine};
        demod = new CQpskDemodA(config, &demodConfig, bus, gpio, osServices);
        m_demod = demod;
    }
    // The demodulator pointer is null when the path has no demodulator address; the tuner is built
    // all the same.
    CreateTuner(config, options, bus, osServices, registry, demod, nullptr, 0);
}

CFrontEnd* CFrontEndType28::Create(const FrontEndServices& services) {
    return new CFrontEndType28(services.Config, services.SerialBus, services.Gpio, services.OsServices,
                               services.Registry);
}

RESULT CFrontEndType28::SetAntennaPower(ULONG mode, ULONG standard) {
    if (!m_tuner) return RES_NOT_SUPPORTED;
    // The mode is stored before any check, so it is kept even when the call below refuses the
    // standard or the mode.
    m_tuner->AntennaPower = mode;
    if (CQpskDemodA* demod = m_tuner->QpskDemodA()) {
        // Only DVB-S may switch the supply line; another standard is refused before the
        // demodulator is touched.
        if (standard != TUNER_STANDARD_DVBS) return RES_NOT_SUPPORTED;
        if (mode == 1) return demod->SetLnbPower(true, 1);
        if (mode == 2) return demod->SetLnbPower(false, 1);
        return RES_NOT_INITIALIZED;
    }
    if (!m_tuner->QpskDemodB() && m_tuner->DigitalDemod())
        return m_tuner->DigitalDemod()->SetAntennaPower(mode, standard);
    return RES_OK;
}

// --- type 45 ----------------------------------------------------------------------------

CFrontEndType45::CFrontEndType45(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* osServices, CRegistrySettings* registry) {
    if (!config || !bus || !gpio || !osServices || !registry) return;
    const SatTunerOptions options = DecodeSatTunerOptions(config);
    CQpskDemodB* demod = nullptr;
    if (config->DigitalDemodAddress) {
        // Flag A goes to the demodulator here as well as to the tuner; type 28 passes 0 in this
        // place.
        const QpskDemodConfig demodConfig{kCrystalHz, 0, 0, options.FlagA, options.ResetLine};
        demod = new CQpskDemodB(config, &demodConfig, bus, gpio, osServices);
        if (!demod) return;
        m_demod = demod;
    }
    CreateTuner(config, options, bus, osServices, registry, nullptr, demod, 1);
    // The result is dropped: if powering on fails, m_tunerPowered stays false and the first DVB-S
    // tune tries again.
    if (m_tuner) SetPowerState(0, FE_PART_ALL);
}

CFrontEnd* CFrontEndType45::Create(const FrontEndServices& services) {
    return new CFrontEndType45(services.Config, services.SerialBus, services.Gpio, services.OsServices,
                               services.Registry);
}
