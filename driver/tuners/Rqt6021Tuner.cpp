// Both RQT6021 drivers: settings, dispatch, status, capability answers and
// power. The tunes of each standard are in Rqt6021TunerAnalog.cpp and
// Rqt6021TunerDigital.cpp.
#include "driver/tuners/Rqt6021Tuner.h"

#include "driver/tuners/Rqt6021Registers.h"
#include "driver/tuners/AnalogTunerCaps.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/registry/RegistryInterfaces.h"

namespace {

constexpr ULONG LEVEL_UNSET = 0xFFFFFFFF;   // a missing IF level reads as this
// LEVEL_UNSET lies above this limit, so one comparison in IfLevelSetting rejects both a missing
// value and one out of range.
constexpr ULONG MAX_IF_LEVEL = 7;


} // namespace

// Touches neither the chip nor the registry. The delay object does not exist yet, and Tune answers
// RES_NULL_ARG until CreateDelay has succeeded. The revision table is kept by reference and must
// outlive the tuner.
CRqt6021Tuner::CRqt6021Tuner(const Rqt6021Revision& revision, const TunerConfig* tunerConfig,
                             CSerialBus* bus, CGpio* gpio, CAudioDecoderAdapter* audio,
                             CVideoDecoderAdapter* video, COsServicesBase* osServices,
                             CRegistrySettings* registry)
    : m_revision(revision), m_tunerConfig{}, m_tunerBus(bus), m_gpio(gpio), m_audio(audio),
      m_video(video), m_osServices(osServices), m_delay(nullptr), m_registry(registry),
      m_analogRequest{}, m_fmRequest{}, m_ofdmRequest{}, m_atscRequest{}, m_isdbRequest{},
      m_rememberedStandard(RQT6021_STANDARD_NONE), m_scanFrequency(0), m_partsOn(0), m_busy(0),
      m_settings{} {
    // The record is copied, so the caller's may go away afterwards; the demodulators it points to
    // are still the caller's. With a null record the value-initialised copy stays.
    if (tunerConfig) m_tunerConfig = *tunerConfig;
    // Held until the first successful tune replaces the whole request together with the remembered
    // standard.
    m_analogRequest.Frequency = RQT6021_DEFAULT_TV_FREQUENCY;
    m_fmRequest.Frequency = RQT6021_DEFAULT_FM_FREQUENCY;
}

CRqt6021Tuner::~CRqt6021Tuner() {
    // The delay object is the only one owned here; the other pointers are just dropped. The delete
    // needs the complete type, hence the include of OsDelay.h.
    delete m_delay;
    m_delay = nullptr;
    m_registry = nullptr;
    m_osServices = nullptr;
    m_tunerBus = nullptr;
}

bool CRqt6021Tuner::CreateDelay() {
    // A second call keeps the object it already has. Without OS services none is made and the
    // answer is false.
    if (!m_delay && m_osServices) m_delay = m_osServices->CreateDelay();
    return m_delay != nullptr;
}

void CRqt6021Tuner::MarkBoundPartsOn() {
    // Derived from which demodulators are bound, not read from the chip. SetPowerState later takes
    // a mask of 0 to mean that the chip is in standby.
    m_partsOn = (m_tunerConfig.DigitalDemod ? (ULONG)FE_PART_DIGITAL : 0u) |
                (m_tunerConfig.AnalogDemod ? (ULONG)FE_PART_ANALOG : 0u);
}

// --- settings ------------------------------------------------------------------------

RESULT Rqt6021_ReadSetting(CRegistrySettings* registry, PCSTR name, ULONG def, bool writeBack,
                           ULONG* value) {
    // This return leaves *value untouched, without even the default, so a caller must have
    // initialised it.
    if (!name || !value || !registry) return RES_NULL_ARG;
    ULONG read = def;
    if (registry->ReadDword(name, &read, RQT6021_SETTINGS_SUBKEY, def) == RES_OK) {
        *value = read;
        return RES_OK;
    }
    *value = def;
    // From here the result speaks of the write, not of the failed read: a missing value that is
    // stored successfully gives RES_OK. *value already holds the default either way, so callers
    // may ignore the result.
    if (!writeBack) return RES_READ_FAILED;
    return registry->WriteDword(name, def, RQT6021_SETTINGS_SUBKEY) == RES_OK ? RES_OK
                                                                            : RES_WRITE_FAILED;
}

RESULT CRqt6021Tuner::ReadSetting(PCSTR name, ULONG def, bool writeBack, ULONG* value) {
    return Rqt6021_ReadSetting(m_registry, name, def, writeBack, value);
}

ULONG CRqt6021Tuner::IfLevelSetting(PCSTR name, ULONG def) {
    // Preset because ReadSetting leaves the variable alone when there is no registry; that case
    // then ends at def too.
    ULONG value = LEVEL_UNSET;
    ReadSetting(name, LEVEL_UNSET, false, &value);
    // A stored 7 is used, while 8 or the unset marker gives def. The default is not written back,
    // so the registry does not show which level is in use.
    return value <= MAX_IF_LEVEL ? value : def;
}

// Needs m_tunerConfig filled in, because the demodulator kinds choose several defaults. The
// voltage divider has to be read before the analog IF levels, whose default depends on it.
void CRqt6021Tuner::ReadSettings() {
    Settings& s = m_settings;
    ULONG value = 0;
    ReadSetting("RQT6021_BlankVideo", 1, true, &s.BlankVideo);
    ReadSetting("ATSCColumnSelection", 0, true, &value);
    // Only the low byte is kept: a stored 0x101 becomes column 1.
    s.AtscColumn = (UCHAR)value;
    ReadSetting("DCABLEColumnSelection", 1, true, &value);
    s.CableColumn = (UCHAR)value;
    ReadSetting("EnableAutoOffset", 0, m_revision.WriteBackAutoOffset, &s.AutoOffset);

    const ULONG analogKind = m_tunerConfig.AnalogDemodKind;
    const bool dividerKind = analogKind == TUNER_ANALOG_DEMOD_I2C ||
                             analogKind == TUNER_ANALOG_DEMOD_KIND4 ||
                             analogKind == TUNER_ANALOG_DEMOD_ON_CHIP;
    // The kind only supplies the default; a stored value wins and is what the next default is
    // computed from.
    ReadSetting("RQT6021_IFVoltageDevider", dividerKind ? 1 : 0, true, &s.VoltageDivider);

    const bool analogZero = analogKind == TUNER_ANALOG_DEMOD_KIND1 ||
                            analogKind == TUNER_ANALOG_DEMOD_I2C_B;
    // Parsed as (analogZero || VoltageDivider) ? 0 : 2. With the on-chip kind and nothing stored
    // the divider reads 1 and the level default is 0; with a stored divider of 0 the same board
    // gets 2.
    const ULONG analogDefault = analogZero || s.VoltageDivider ? 0 : 2;
    const bool digitalKind7 = m_revision.Kind7DigitalLevels &&
                              m_tunerConfig.DigitalDemodKind == TUNER_DIGITAL_DEMOD_KIND7;
    s.IfLevelTv = IfLevelSetting("RQT6021_IFLevel_TV", analogDefault);
    s.IfLevelFm = IfLevelSetting("RQT6021_IFLevel_FM", analogDefault);
    s.IfLevelDvbt = IfLevelSetting("RQT6021_IFLevel_DVBT", 1);
    s.IfLevelAtsc = IfLevelSetting("RQT6021_IFLevel_ATSC", digitalKind7 ? 0 : 6);
    s.IfLevelCable = IfLevelSetting("RQT6021_IFLevel_DCABLE", digitalKind7 ? 0 : 1);
    s.IfLevelIsdb = IfLevelSetting("RQT6021_IFLevel_ISDB", 6);
    // When set, TuneAnalogTv calls ReadBackRegisters before and after its work.
    ReadSetting("RQT6021_DbgEnable", 0, false, &s.Debug);
}

// --- the interface ------------------------------------------------------------------------

RESULT CRqt6021Tuner::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    // The delay object is required for every standard, so CreateDelay must have succeeded first.
    if (!m_tunerBus || !m_delay || !request) return RES_NULL_ARG;
    if (standard == TUNER_STANDARD_DMBTH && !m_revision.ServesDmbTh) return RES_NOT_SUPPORTED;
    // A size of 0 disables the trimming below. A request shorter than expected is passed on
    // unchanged, as is any ISDB-T size.
    const ULONG expected = TuneRequestSize(standard);
    // A longer request than the standard's passes as the standard's size.
    if (m_revision.MinimumRequestSizes && standard != TUNER_STANDARD_ISDBT && expected != 0 &&
        size > expected)
        size = expected;
    // The busy flag goes along because GetDigitalStatus waits on the same one.
    return DispatchTune(request, size, standard, &m_busy);
}

RESULT CRqt6021Tuner::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard, ULONG* stop) {
    if (!m_osServices || !m_tunerBus || !request || !stop) return RES_NOT_INITIALIZED;
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_NOT_SUPPORTED;
    // The size must match exactly on both revisions; the trimming that Tune does is not applied
    // here.
    if (size != ANALOG_SCAN_REQUEST_SIZE) return RES_INVALID_ARG;
    // Every tune of the search that succeeds makes analog TV the remembered
    // standard; a search stopped before its first tune, or whose first tune
    // failed, leaves the chip and the demodulators as they are, so it must
    // not claim analog TV (the next analog tune would skip their set-up).
    return SearchAnalogChannel(request->StartFrequency, request->EndFrequency,
                               request->VideoStandard, stop);
}

// The standard and the size together select what is written to the record. A break means that the
// size or the bound demodulators do not fit, and ends in RES_INVALID_ARG.
RESULT CRqt6021Tuner::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!record) return RES_NULL_ARG;
    switch (standard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_DVBC:
    case TUNER_STANDARD_ISDBT:
        // Answered without a look at the digital demodulator, unlike DVB-T and DMB-TH below, which
        // need one bound.
        if (size < FRONT_END_DIGITAL_CAPS_SIZE) break;
        record[0] = FRONT_END_DIGITAL_CAPS_WORD;
        return RES_OK;
    case TUNER_STANDARD_DMBTH:
        if (!m_revision.ServesDmbTh) return RES_NOT_SUPPORTED;
        [[fallthrough]];
    case TUNER_STANDARD_DVBT:
        if (size < FRONT_END_DIGITAL_CAPS_SIZE || !m_tunerConfig.DigitalDemod) break;
        record[0] = FRONT_END_DIGITAL_CAPS_WORD;
        return RES_OK;
    case TUNER_STANDARD_FM:
        if (size < FRONT_END_CAPS_SIZE || !m_tunerConfig.AnalogDemod) break;
        Tuner_FillFmCaps(reinterpret_cast<FrontEndCaps*>(record),
                         m_analogRequest.VideoStandard == TUNER_KS_NTSC_M_J);
        return RES_OK;
    case TUNER_STANDARD_ANALOG_TV:
        // Analog TV has three possible answers told apart by size alone, so the sizes are compared
        // for equality instead of as a minimum.
        if (size == FRONT_END_CAPS_SIZE && m_tunerConfig.AnalogDemod) {
            Tuner_FillAnalogCaps(reinterpret_cast<FrontEndCaps*>(record));
            return RES_OK;
        }
        // This answer and the scan record below do not depend on a bound analog demodulator.
        if (size == FRONT_END_SCAN_PROBE_SIZE) {
            record[0] = m_tunerConfig.ScanSupported;
            return RES_OK;
        }
        if (size == FRONT_END_SCAN_CAPS_SIZE) {
            Tuner_FillScanCaps(reinterpret_cast<FrontEndScanCaps*>(record), m_revision.ScanSettlingMs);
            return RES_OK;
        }
        break;
    default:
        return m_revision.UnlistedCapabilities;
    }
    return RES_INVALID_ARG;
}

RESULT CRqt6021Tuner::GetDigitalStatus(ULONG standard, ULONG kind, ULONG* out) {
    if (!m_tunerConfig.DigitalDemod || !out) return RES_NULL_ARG;
    // Keeps the status read from running into a tune in progress, so this call can block for as
    // long as that tune lasts.
    WaitWhileTuning(&m_busy, m_delay);
    return m_tunerConfig.DigitalDemod->GetStatus(standard, kind, out);
}

RESULT CRqt6021Tuner::GetAnalogStatus(ULONG kind, ULONG* out) {
    return AnalogStatus(m_tunerConfig.AnalogDemod, m_delay, m_scanFrequency, kind, out);
}

RESULT CRqt6021Tuner::GetAnalogQuality(ULONG kind, ULONG* out) {
    if (!m_delay || !m_tunerConfig.AnalogDemod || !out) return RES_NULL_ARG;
    return m_tunerConfig.AnalogDemod->GetQuality(kind, out);
}

// The value also steers the next SearchAnalogChannel, which may skip ahead from it.
void CRqt6021Tuner::SetScanFrequency(ULONG frequencyHz) { m_scanFrequency = frequencyHz; }

// --- power -------------------------------------------------------------------------------

RESULT CRqt6021Tuner::SetPowerState(ULONG state, ULONG partMask) {
    if (!m_tunerBus) return RES_NULL_ARG;
    CAnalogIfDemod* analog = m_tunerConfig.AnalogDemod;
    CDigitalDemod* digital = m_tunerConfig.DigitalDemod;

    if (state >= 1 && state <= 3) {
        if (digital && (partMask & FE_PART_DIGITAL)) {
            // Done before the mask changes, so a failure leaves the digital part counted as on.
            const RESULT r = digital->SetPowerState(false);
            if (r != RES_OK) return r;
        }
        m_partsOn &= ~partMask;
        // With both parts on, standby of the analog part alone leaves the chip running; standby of
        // the digital part after it brings the mask to 0 and the chip follows.
        if (partMask == FE_PART_ALL || m_partsOn == 0)
            EnterPowerMode(m_tunerConfig.OptionBits != 0 && m_tunerConfig.OptionFlag == 0
                             ? m_revision.StandbyModeWithOptions
                             : m_revision.StandbyMode);
        if (analog && (partMask & FE_PART_ANALOG)) {
            const RESULT r = analog->SetActive(false);
            if (r != RES_OK) return r;
        }
        return RES_OK;
    }
    if (state != 0) return RES_NOT_SUPPORTED;

    // The status of the last call of this power-up; RES_WRONG_STATE while none was made.
    RESULT last = RES_WRONG_STATE;
    if (analog && (partMask & FE_PART_ANALOG)) {
        // An early return in this power-up leaves m_partsOn as it was, so a repeated call goes
        // through the same steps again.
        last = analog->Reinitialize();
        if (last != RES_OK) return last;
    }
    bool fullReset = false;
    // Waking a second part while the first is on skips Initialize.
    if (partMask == FE_PART_ALL || m_partsOn == 0) {
        last = Initialize();
        if (last != RES_OK) return last;
        // Exactly the opposite of the condition that chose StandbyModeWithOptions above, so a chip
        // woken from that mode does not force a digital reset by this rule.
        fullReset = m_tunerConfig.OptionBits == 0 || m_tunerConfig.OptionFlag != 0;
    }
    // Must look at m_partsOn before this wake's bits are added below.
    if (!(m_partsOn & FE_PART_DIGITAL) && m_tunerConfig.AnalogDemodKind == m_revision.WakeResetAnalogKind)
        fullReset = true;
    if (digital) {
        // The reset can happen on an analog-only wake too: with all parts off and OptionBits 0,
        // the digital demodulator is reset although only the analog bit is added.
        if (fullReset || partMask == FE_PART_ALL) {
            last = digital->Reset();
            if (last != RES_OK) return last;
        } else if (partMask & FE_PART_DIGITAL) {
            last = digital->SetPowerState(true);
            if (last != RES_OK) return last;
        }
    }
    // Only the two part bits are kept: the whole-tuner mask would leave bits
    // that no standby clears, and the tuner would never again count as off.
    m_partsOn |= partMask & (FE_PART_ANALOG | FE_PART_DIGITAL);
    // A part that is not bound must not count as on. With only an analog demodulator, waking
    // everything leaves just its bit, and one analog standby reaches 0 again.
    if (!digital) m_partsOn &= ~FE_PART_DIGITAL;
    if (!analog) m_partsOn &= ~FE_PART_ANALOG;

    // Re-tune what was tuned last, forgetting it first.
    const bool digitalMask = partMask == FE_PART_DIGITAL || partMask == FE_PART_ALL;
    const bool analogMask = partMask == FE_PART_ANALOG || partMask == FE_PART_ALL;
    switch (m_rememberedStandard) {
    case TUNER_STANDARD_ATSC: {
        // Checked before the mask, so any wake forgets the request on such a revision.
        if (!m_revision.RetuneAtscOnWake) {
            m_rememberedStandard = RQT6021_STANDARD_NONE;
            return RES_OK;
        }
        // The standard stays remembered for a later wake that includes the right part. The result
        // can be RES_WRONG_STATE here when no step applied.
        if (!digitalMask) return last;
        m_rememberedStandard = RQT6021_STANDARD_NONE;
        TuneRequest request = {};
        request.Atsc = m_atscRequest;
        return TuneVsbQam(&request);
    }
    case TUNER_STANDARD_FM: {
        if (!analogMask) return last;
        m_rememberedStandard = RQT6021_STANDARD_NONE;
        TuneRequest request = {};
        request.Analog = m_fmRequest;
        return TuneFmRadio(&request);
    }
    case TUNER_STANDARD_ANALOG_TV: {
        if (!analogMask) return last;
        // Forgetting makes TuneAnalogTv set the demodulators up again instead of skipping that,
        // and a failed re-tune leaves nothing remembered.
        m_rememberedStandard = RQT6021_STANDARD_NONE;
        TuneRequest request = {};
        // A copy, since TuneAnalogTv may change the request it is given and writes m_analogRequest
        // itself.
        request.Analog = m_analogRequest;
        return TuneAnalogTv(&request);
    }
    case TUNER_STANDARD_DVBT:
    case TUNER_STANDARD_DVBC:
    case TUNER_STANDARD_DMBTH:
        // The front ends re-tune DVB-T themselves.
        m_rememberedStandard = RQT6021_STANDARD_NONE;
        return RES_OK;
    case RQT6021_STANDARD_NONE:
        return RES_OK;
    default:
        return RES_WRONG_STATE;   // ISDB-T stays remembered
    }
}
