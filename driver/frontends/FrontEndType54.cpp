/*
 * Checks each request and hands it to a PLL tuner or an OFDM demodulator, serving ISDB-T alone.
 * The constructor builds delay, demodulator and tuner in that order, so a non-null m_tuner stands
 * for a complete set and is what the other calls test. Tuning and power go to the tuner, status to
 * the demodulator, and Initialize writes to both. m_powered remembers whether the chips are set
 * up, so that repeated power-ons are dropped.
 */
#include "driver/frontends/FrontEndType54.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/tuning/TuningStubs.h"
#include "driver/tuners/IsdbOfdmDemod.h"
#include "driver/tuners/IsdbPllTuner.h"

CFrontEndType54::CFrontEndType54(const FrontEndConfig* config, CSerialBus* bus,
                                 COsServicesBase* osServices)
    : m_bus(nullptr), m_osServices(nullptr), m_delay(nullptr), m_demod(nullptr),
      m_tuner(nullptr), m_powered(0) {
    if (!config || !bus || !osServices) return;
    m_bus = bus;
    m_osServices = osServices;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    // The demodulator first: the tuner waits on it. Each writes its
    // set-up as it is built.
    m_demod = new CIsdbOfdmDemod(bus, osServices, config);
    if (!m_demod) return;
    // Built last, so when it exists the demodulator and delay exist too; Initialize relies on that
    // and uses m_demod unchecked.
    m_tuner = new CIsdbPllTuner(bus, m_demod);
}

CFrontEndType54::~CFrontEndType54() {
    // The tuner holds a pointer to the demodulator, so it is told to forget and is deleted while
    // the demodulator still exists.
    if (m_tuner) m_tuner->Forget();
    delete m_tuner;
    m_tuner = nullptr;
    delete m_demod;
    m_demod = nullptr;
    delete m_delay;
    m_delay = nullptr;
    m_bus = nullptr;
    m_osServices = nullptr;
}

CFrontEnd* CFrontEndType54::Create(const FrontEndServices& services) {
    return new CFrontEndType54(services.Config, services.SerialBus, services.OsServices);
}

TunerStandardMask CFrontEndType54::GetSupportedStandards() { return TUNER_STANDARD_ISDBT; }

RESULT CFrontEndType54::Initialize() {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    // The demodulator's table goes first, and its failure leaves the PLL unwritten. Either bus
    // error is reported as RES_NOT_INITIALIZED, not as the code the chip object returned.
    if (m_demod->WriteInitTable() != RES_OK) return RES_NOT_INITIALIZED;
    if (m_tuner->WriteDefaultPll() != RES_OK) return RES_NOT_INITIALIZED;
    return RES_OK;
}

RESULT CFrontEndType54::SetPowerState(ULONG state, ULONG partMask) {
    UNREFERENCED_PARAMETER(partMask);
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (state != FE_POWER_ON) {
        // Cleared before the call, so a standby that fails still lets the next power-on through.
        m_powered = 0;
        return m_tuner->SetPowerState(state);
    }
    // A second power-on reaches the tuner only after a standby, or after a
    // power-on that failed: that one set nothing up. With nothing kept to
    // re-tune (62) the chips are set up all the same.
    if (m_powered) return RES_OK;
    const RESULT result = m_tuner->SetPowerState(state);
    // RES_WRONG_STATE counts as powered but is still returned, so the first power-on without a
    // kept request answers 62 and a second one RES_OK.
    if (result == RES_OK || result == RES_WRONG_STATE) m_powered = 1;
    return result;
}

RESULT CFrontEndType54::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    // The order of checks decides the answer: a null request fails for every standard, while a
    // short request fails only for ISDB-T, since other standards return RES_OK before the size is
    // read.
    if (!request || !m_tuner) return RES_NOT_INITIALIZED;
    if (standard != TUNER_STANDARD_ISDBT) return RES_OK;
    if (size < TUNE_REQUEST_SIZE_OFDM) return RES_INVALID_ARG;
    return m_tuner->Tune(&request->Ofdm);
}

RESULT CFrontEndType54::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (standard != TUNER_STANDARD_ISDBT) return RES_OK;
    if (!m_demod || !out) return RES_NULL_ARG;
    return m_demod->GetStatus(kind, out);
}

RESULT CFrontEndType54::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    // Other standards succeed with the record untouched, so even a null record is accepted for
    // them.
    if (standard != TUNER_STANDARD_ISDBT) return RES_OK;
    if (!record) return RES_NULL_ARG;
    if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
    record[0] = FRONT_END_DIGITAL_CAPS_WORD;
    return RES_OK;
}

RESULT CFrontEndType54::GetParameter(ULONG id, PVOID out, ULONG size) {
    // Does not look at m_tuner, so an empty front end answers just as a complete one does.
    return StubOutParamNotSupported(id, size, out);
}

RESULT CFrontEndType54::SetParameter(ULONG id, PVOID data, ULONG size) {
    return StubOutParamNotSupported(id, size, data);
}
