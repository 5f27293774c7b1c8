/*
 * Implements a DVB-S/S2 front end that ties an LNB supply controller and a demodulator session
 * together behind one address mux. Construction finds the parts, registers both chips in the mux,
 * resets the demodulator where a line is named, and then starts the library. Public calls check
 * their arguments first; power, tune and status then take the event lock and continue in a
 * "Locked" helper. Two flags carry the library's state between them: one makes the next power-on
 * run Init again, the other turns tunes and status queries away after a failed Init. The
 * modulation kept by a tune decides later how quality is measured.
 */
#include "driver/frontends/SatLibraryFrontEnds.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndSettings.h"
#include "driver/frontends/SatDemodSession.h"

namespace {

constexpr ULONG LNB_BUS_INDEX = 0;
// Session calls answer 1 for success. Other values, non-zero ones included, are failures, so
// compare with this constant.
constexpr ULONG LIBRARY_OK = 1;
constexpr ULONG INVERSION_NORMAL = 2;
constexpr ULONG INVERSION_INVERTED = 3;
// These two polarisations take the lower LNB voltage; others get the higher one.
constexpr ULONG POLARISATION_VERTICAL = 2;
constexpr ULONG POLARISATION_CIRCULAR_RIGHT = 4;

} // namespace

CSatLibraryFrontEnd::CSatLibraryFrontEnd(SatLibrary library, const FrontEndTypeServices& services)
    : m_library(library), m_pathIndex(services.PathIndex) {
    // An auto-reset event that starts signalled works as a mutex: the first wait passes and closes
    // it. It must exist before SetPowerState below takes the lock.
    KeInitializeEvent(&m_lock, SynchronizationEvent, TRUE);
    // On failure the object still exists with m_initialised at 0, and calls that need the hardware
    // answer RES_NOT_INITIALIZED.
    if (!Construct(services)) return;
    // Set before the power-on, since SetPowerState refuses to run without it.
    m_initialised = 1;
    // If Init failed during construction, this power-on already tries it a second time. The result
    // is dropped: a front end without a working library still counts as initialised.
    SetPowerState(FE_POWER_ON, FE_PART_ALL);
}

CSatLibraryFrontEnd::~CSatLibraryFrontEnd() {
    // The session was built on the mux and delay in m_parts, so it goes before the parts are
    // released.
    delete m_session;
    m_session = nullptr;
    FrontEnd_ReleaseParts(&m_parts);
    delete m_lnbDevice;
    m_lnbDevice = nullptr;
}

CFrontEnd* CFrontEndType76::Create(const FrontEndTypeServices& services) {
    // Returns the object even when construction stopped early; Initialised() tells the two cases
    // apart.
    return new CFrontEndType76(services);
}

CFrontEnd* CFrontEndType75::Create(const FrontEndTypeServices& services) {
    return new CFrontEndType75(services);
}

// --- construction ------------------------------------------------------------------------

bool CSatLibraryFrontEnd::Construct(const FrontEndTypeServices& services) {
    CBoardConfig* board = services.BoardConfig;
    if (!board || !services.Directory || !services.OsServices) return false;
    if (board->Status != RES_OK) return false;
    if (FrontEnd_FindParts(m_pathIndex, board, services.Directory, services.OsServices, &m_parts) !=
        RES_OK)
        return false;

    FrontEnd_ReadSetting(m_parts.Registry, &m_useBlindSearch, "UseBlindSearch", 1);
    FrontEnd_ReadSetting(m_parts.Registry, &m_searchRange, "SearchRange",
                         SAT_LIBRARY_DEFAULT_SEARCH_RANGE);

    SatLnbSettings lnb = SatLnb_FromOptions(m_parts.TunerConfig);
    // Only library B uses a reset line. Pin 0 means none, so ResetDemod does nothing for library
    // A.
    if (m_library != SatLibrary::B) lnb.ResetPin = 0;
    m_lnb.Bind(m_parts.AddressMux, lnb);
    // Both addresses must be in the mux before the session is created, because the session talks
    // through it.
    if (!OpenLnbController(services) || !FindDemod(services)) return false;
    ResetDemod();

    m_session = new CSatDemodSession(m_library, m_parts.AddressMux, m_parts.Delay, m_demodAddress);
    if (!m_session || m_session->Status() != RES_OK) return false;
    // A failed Init does not fail construction; it is recorded in the flags and retried at
    // power-on.
    InitLibrary();
    return true;
}

// The controller on the bridge's bus 0, at its address in the mux.
bool CSatLibraryFrontEnd::OpenLnbController(const FrontEndTypeServices& services) {
    CDeviceInterface* bridge = FrontEnd_DeviceOf(services.Directory, m_parts.TunerRecord.ParentId);
    // Read from the bound controller, so m_lnb.Bind must have run before.
    const UCHAR address = m_lnb.Settings().Address;
    // The opened bus handle belongs to this object, and the destructor deletes it.
    if (!bridge || bridge->OpenBus(LNB_BUS_INDEX, &address, sizeof(address), &m_lnbDevice, nullptr) !=
                       RES_OK ||
        !m_lnbDevice)
        return false;
    m_parts.AddressMux->AddDevice(address, m_lnbDevice);
    return true;
}

// The demodulator's record: its node's bus handle under the address in
// its first body byte (0: no demodulator).
bool CSatLibraryFrontEnd::FindDemod(const FrontEndTypeServices& services) {
    ComponentRecord record;
    if (services.BoardConfig->FindComponent(m_pathIndex, COMPONENT_DIGITAL_DEMOD, &record, 0) != RES_OK)
        return false;
    CDeviceInterface* node = FrontEnd_DeviceOf(services.Directory, record.ComponentId);
    CBusInterface* bus = nullptr;
    if (!node || node->GetRegisterBus(&bus) != RES_OK || !bus) return false;
    // A record with no body or an empty one is treated like address 0, and construction fails.
    m_demodAddress = record.BodyLength && record.Body ? record.Body[0] : 0;
    if (m_demodAddress == 0) return false;
    m_parts.AddressMux->AddDevice(m_demodAddress, bus);
    return true;
}

// Type 75's reset line, when the board names one: low for 100 ms.
void CSatLibraryFrontEnd::ResetDemod() {
    const UCHAR pin = m_lnb.Settings().ResetPin;
    if (pin == 0 || !m_parts.Gpio) return;
    // The mask has one bit per line: pin 5 gives 0x20.
    m_parts.Gpio->WriteDirection(1u << pin, 0, 0);
    m_parts.Gpio->SetPin(pin, 0);
    m_parts.Delay->SleepMs(SAT_LIBRARY_RESET_PULSE_MS);
    // The line goes high again before the first library access, as Construct creates the session
    // only after this returns.
    m_parts.Gpio->SetPin(pin, 1);
}

void CSatLibraryFrontEnd::InitLibrary() {
    // A failed Init sets both flags, so tunes are refused and the next power-on tries again. This
    // is the only method that writes m_libraryFailed.
    if (m_session->Init() != LIBRARY_OK) {
        m_libraryReady = 0;
        m_libraryFailed = 1;
        return;
    }
    // The answer is not looked at; readiness rests on Init alone.
    m_session->ConfigureSearch();
    m_libraryReady = 1;
    m_libraryFailed = 0;
}

void CSatLibraryFrontEnd::Lock() {
    // Waits without a timeout. The event is not recursive, so a method already holding it must
    // call the "Locked" helpers; calling a public method such as SetPowerState would deadlock.
    KeWaitForSingleObject(&m_lock, Executive, KernelMode, FALSE, nullptr);
}

void CSatLibraryFrontEnd::Unlock() { KeSetEvent(&m_lock, IO_NO_INCREMENT, FALSE); }

// --- the interface ------------------------------------------------------------------------

RESULT CSatLibraryFrontEnd::GetCurrentStandard(ULONG* standard) {
    // Takes no lock, so it can answer while a tune is still polling.
    if (!standard) return RES_NULL_ARG;
    *standard = (ULONG)ReadAcquire(&m_currentStandard);
    return RES_OK;
}

RESULT CSatLibraryFrontEnd::SetPowerState(ULONG state, ULONG partMask) {
    UNREFERENCED_PARAMETER(partMask);
    if (!m_initialised) return RES_NOT_INITIALIZED;
    Lock();
    const RESULT result = PowerLocked(state);
    Unlock();
    return result;
}

RESULT CSatLibraryFrontEnd::PowerLocked(ULONG state) {
    // Runs before the state is examined, so even an unsupported state clears the reported
    // standard.
    SetCurrentStandard(SAT_LIBRARY_STANDARD_NONE);
    switch (state) {
    case FE_POWER_ON: {
        m_lnb.ClearAuxiliary();
        const RESULT result = m_lnb.SetPower(true);
        if (!m_libraryReady) InitLibrary();
        // The supply's result counts only when the library is ready; otherwise RES_NO_RESOURCE
        // hides it.
        return m_libraryReady ? result : RES_NO_RESOURCE;
    }
    case 2:
    case FE_POWER_STANDBY: {
        m_lnb.ClearAuxiliary();
        const RESULT result = m_lnb.SetPower(false);
        // The next power-on loads and configures the chip again.
        m_libraryReady = 0;
        return result;
    }
    // An unknown state also marks the library unready, so the next power-on runs Init again.
    default: m_libraryReady = 0; return RES_NOT_SUPPORTED;
    }
}

RESULT CSatLibraryFrontEnd::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    // The standard is checked before the pointer: a null request for another standard answers
    // RES_NOT_SUPPORTED.
    if (standard != TUNER_STANDARD_DVBS) return RES_NOT_SUPPORTED;
    if (!request) return RES_NULL_ARG;
    // The size must cover the satellite request before that member is touched.
    if (size < TUNE_REQUEST_SIZE_DVBS) return RES_INVALID_ARG;
    Lock();
    const RESULT result = m_libraryFailed ? RES_NOT_INITIALIZED : TuneLocked(&request->Satellite);
    Unlock();
    return result;
}

RESULT CSatLibraryFrontEnd::TuneLocked(SatelliteTuneRequest* r) {
    const bool low = r->Polarisation == POLARISATION_VERTICAL ||
                     r->Polarisation == POLARISATION_CIRCULAR_RIGHT;
    const RESULT voltage = m_lnb.SetVoltage(!low);
    // The switch command is itself sent as bursts of the 22 kHz tone, so the continuous tone has
    // to be off until it is out.
    m_lnb.SetTone(false);
    m_session->SendDiseqc(r);
    // The tone selects the LNB's high band: with a switch frequency of 11,700,000, a carrier at
    // 12,188,000 turns it on and one at 10,950,000 leaves it off.
    m_lnb.SetTone(r->Frequency >= r->LofSwitch);
    // Set before the result is known, so DVB-S is reported even if no lock follows.
    SetCurrentStandard(TUNER_STANDARD_DVBS);

    bool queried = false;
    if (!m_useBlindSearch) {
        m_modulation = r->Modulation;
        if (TuneAndWait(*r, &queried)) return CheckErrorCounter();
        // A missing lock is not an error as long as the last query was answered; the caller learns
        // of it through GetStatus.
        return queried ? RES_OK : RES_SAT_LIBRARY_FAILED;
    }
    // Blind search: QPSK with normal, then inverted spectrum, then 8PSK;
    // the caller's request keeps what was tried last.
    r->Modulation = m_modulation = SAT_MODULATION_QPSK;
    r->SpectralInversion = INVERSION_NORMAL;
    if (TuneAndWait(*r, &queried)) return voltage;
    r->SpectralInversion = INVERSION_INVERTED;
    if (TuneAndWait(*r, &queried)) return voltage;
    r->Modulation = m_modulation = SAT_MODULATION_8PSK;
    if (TuneAndWait(*r, &queried)) return voltage;
    return m_library == SatLibrary::A ? CheckErrorCounter() : voltage;
}

bool CSatLibraryFrontEnd::TuneAndWait(const SatelliteTuneRequest& request, bool* queried) {
    // The result is not checked; the lock polls decide whether the attempt worked.
    m_session->Tune(request, (USHORT)m_searchRange);
    for (ULONG poll = 0; poll < SAT_LIBRARY_LOCK_POLLS; ++poll) {
        m_parts.Delay->SleepMs(SAT_LIBRARY_POLL_MS);
        // Cleared in each round, so a lock value from an earlier poll cannot carry over.
        ULONG locked = 0;
        *queried = m_session->GetLock(&locked) == LIBRARY_OK;
        if (locked) return true;
    }
    return false;
}

RESULT CSatLibraryFrontEnd::CheckErrorCounter() {
    // Any non-zero answer counts as success here, unlike the comparisons with LIBRARY_OK.
    return m_session->CheckErrorCounter() != 0 ? RES_OK : RES_NO_RESOURCE;
}

RESULT CSatLibraryFrontEnd::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                                       ULONG* stop) {
    UNREFERENCED_PARAMETER(size);
    UNREFERENCED_PARAMETER(stop);
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (standard != SAT_LIBRARY_ANALOG_SCAN_STANDARD) return RES_OK;
    // No analog tuner here.
    return request ? RES_NOT_SUPPORTED : RES_NULL_ARG;
}

RESULT CSatLibraryFrontEnd::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    // For another standard this succeeds without writing to *out.
    if (standard != TUNER_STANDARD_DVBS) return RES_OK;
    if (!out) return RES_NULL_ARG;
    Lock();
    const RESULT result = m_libraryFailed ? RES_NOT_INITIALIZED : StatusLocked(kind, out);
    Unlock();
    return result;
}

RESULT CSatLibraryFrontEnd::StatusLocked(ULONG kind, ULONG* out) {
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED:
        // Signal presence and lock are the same query.
        return m_session->GetLock(out) == LIBRARY_OK ? RES_OK : RES_SAT_LIBRARY_FAILED;
    case FE_STATUS_SIGNAL_STRENGTH: m_session->GetSignalLevel(out); return RES_OK;
    case FE_STATUS_QUALITY:
        // Here the lock query only shows that the chip answers. The value it puts in *out is not
        // examined, and the measurement below then uses the same variable.
        if (m_session->GetLock(out) != LIBRARY_OK) {
            *out = 0;
            return RES_OK;
        }
        // The bit-error ratio serves DVB-S; DVB-S2 reports its level.
        if (m_modulation == SAT_MODULATION_QPSK)
            m_session->GetQuality(out);
        else
            m_session->GetSignalLevel(out);
        return RES_OK;
    default: return RES_WRONG_STATE;
    }
}

RESULT CSatLibraryFrontEnd::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (!record) return RES_NULL_ARG;
    // DVB-T and DVB-C are answered with the same word as DVB-S; other standards succeed and leave
    // the record untouched.
    if (standard != TUNER_STANDARD_DVBT && standard != TUNER_STANDARD_DVBC &&
        standard != TUNER_STANDARD_DVBS)
        return RES_OK;
    // The record's first word must fit.
    if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
    record[0] = FRONT_END_DIGITAL_CAPS_WORD;
    return RES_OK;
}

RESULT CSatLibraryFrontEnd::GetParameter(ULONG id, PVOID out, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(size);
    if (!m_initialised) return RES_NOT_INITIALIZED;
    // No demodulator driver here to answer parameter queries.
    return out ? RES_NOT_SUPPORTED : RES_NULL_ARG;
}

RESULT CSatLibraryFrontEnd::SetParameter(ULONG id, PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(size);
    if (!m_initialised) return RES_NOT_INITIALIZED;
    return data ? RES_NOT_SUPPORTED : RES_NULL_ARG;
}

RESULT CSatLibraryFrontEnd::SetAntennaPower(ULONG mode, ULONG standard) {
    UNREFERENCED_PARAMETER(mode);
    UNREFERENCED_PARAMETER(standard);
    // Nothing is switched here: the LNB supply follows SetPowerState, and its voltage and tone
    // follow Tune.
    return RES_OK;
}
