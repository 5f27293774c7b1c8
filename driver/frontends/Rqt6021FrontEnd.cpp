/*
 * Runs a front end made of one tuner and, where fitted, a digital and an analog IF demodulator; a
 * type record and the configuration's option bytes set how boards differ. Construction reads the
 * options, builds the demodulators, hands them to the tuner and then initializes the pins.
 * Power-up normally runs on a worker, and tunes, scans, status reads and parameter calls wait for
 * it before they reach the chips. A tune sets the switch pin for its standard and then goes to the
 * tuner. Two fields remember the standard: m_currentStandard may be forgotten in standby so that
 * the pin is driven again, while m_tunedStandard survives to restore the RF path.
 */
#include "driver/frontends/Rqt6021FrontEnd.h"

#include "driver/bridge/Gpio.h"
#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndAnalogCaps.h"
#include "driver/frontends/FrontEndFmStatus.h"
#include "driver/frontends/FrontEndOptions.h"
#include "driver/frontends/FrontEndSettings.h"
#include "driver/tuners/TunerBase.h"

namespace {

// Positions of the option bytes. Each is read only when OptionCount is above its position.
enum : ULONG {
    OPTION_STANDARDS = 0,
    OPTION_SWITCH_PIN = 1,
    OPTION_BOARD = 2,
    OPTION_RESET_PIN = 3,
    OPTION_DVBT = 4,
};
// A count of 255 is treated like 0: no option bytes at all.
constexpr UCHAR OPTION_COUNT_NONE = 255;
constexpr UCHAR PIN_MASK = 0x3F;
// The six pin bits can hold 0 to 63, but only 0 to 31 name a pin, which also fits the 32-bit
// direction mask.
constexpr UCHAR FIRST_NO_PIN = 32;
constexpr UCHAR MAX_RESET_PIN = 31;

constexpr ULONG ANALOG_SETTLING_MS = 150;

// The DemodBoardConfig values every type hands its digital demodulator.
constexpr UCHAR BOARD_FLAG = 1;
constexpr ULONG BOARD_SWITCH_LEVEL = 1;

ULONG GateFromOption(UCHAR option) {
    // Bits 5 and 6 choose the gate: 0x00 gives the analog demodulator, 0x20 the digital one, 0x40
    // and 0x60 none.
    const ULONG field = (option >> 5) & 3;
    return field == 0 ? TUNER_GATE_ANALOG_DEMOD
                      : field == 1 ? TUNER_GATE_DIGITAL_DEMOD : TUNER_GATE_NONE;
}

} // namespace

// A constructor cannot return an error, so m_status carries the outcome: while it is 0, tunes and
// parameter calls are refused. The pin levels are copied from the type because an option may
// replace them.
CRqt6021FrontEnd::CRqt6021FrontEnd(const Rqt6021FrontEndClass& type,
                                   const FrontEndServices& services,
                                   const Rqt6021FrontEndChips* chips)
    : m_class(type), m_chips(chips ? *chips : RQT6021_FRONT_END_CHIPS), m_worker(),
      m_bus(nullptr), m_gpio(nullptr), m_osServices(nullptr), m_audio(nullptr),
      m_video(nullptr), m_registry(nullptr), m_digitalDemod(nullptr), m_tuner(nullptr),
      m_analogDemod(nullptr), m_currentStandard(0), m_tunedStandard(0), m_lastDvbt{}, m_standards(0),
      m_switchPin(RQT6021_FE_NO_PIN), m_analogVariant(0), m_powered(0),
      m_fmLockLevel(FRONT_END_FM_LOCK_LEVEL_DEFAULT), m_demodBoard{}, m_dvbtBandwidth(0),
      m_pinLevels{type.PinLevels[0], type.PinLevels[1], type.PinLevels[2]}, m_partMask(0),
      m_status(0), m_ifBoardFlag(0), m_optionGate(TUNER_GATE_ANALOG_DEMOD), m_config{},
      m_tunerConfig{} {
    // Chips built before a failure stay in their members, and the destructor deletes them.
    if (!Construct(services)) return;
    m_status = 1;
    if (Initialize() != RES_OK) {
        m_status = 0;
        return;
    }
    // The result is not kept. With the worker running, the constructor may return before the
    // power-up has ended.
    if (Has(RQT6021_FE_POWER_AT_START)) SetPowerState(FE_POWER_ON, FE_PART_ALL);
}

CRqt6021FrontEnd::~CRqt6021FrontEnd() {
    // The worker may still run on the chips: it ends before they go.
    m_worker.Destroy();
    // These services are borrowed and only let go; the two demodulators and the tuner are owned
    // and deleted.
    m_bus = nullptr;
    m_gpio = nullptr;
    m_osServices = nullptr;
    m_audio = nullptr;
    m_video = nullptr;
    m_registry = nullptr;
    delete m_analogDemod;
    m_analogDemod = nullptr;
    delete m_digitalDemod;
    m_digitalDemod = nullptr;
    delete m_tuner;
    m_tuner = nullptr;
}

// --- construction ------------------------------------------------------------------------

bool CRqt6021FrontEnd::Construct(const FrontEndServices& services) {
    // Comes first because the configuration and the registry are used below without a check of
    // their own.
    if (!FrontEnd_HasTunerServices(services)) return false;
    if (Has(RQT6021_FE_NEEDS_AUDIO) && !services.AudioAdapter) return false;
    m_config = *services.Config;
    m_bus = services.SerialBus;
    m_gpio = services.Gpio;
    m_osServices = services.OsServices;
    m_audio = services.AudioAdapter;
    m_video = services.VideoAdapter;
    m_registry = services.Registry;

    const ULONG forced = FrontEnd_ForcedStandardsOption(m_registry);
    // The standards of a board without option bytes: the digital one and analog TV, but not FM.
    // ApplyOptions replaces the whole mask.
    m_standards = m_class.DigitalStandard | TUNER_STANDARD_ANALOG_TV;
    // Needed before Initialize, which waits on the worker.
    if (!m_worker.Create(m_osServices)) return false;

    m_registry->ReadDword("FmLockLevel", &m_fmLockLevel, FRONT_END_SETTINGS_SUBKEY,
                          FRONT_END_FM_LOCK_LEVEL_DEFAULT);
    // Defaults go in before ApplyOptions, which may replace the reset pin.
    m_demodBoard.Kind = DEMOD_KIND_FIXED;
    m_demodBoard.Flag = BOARD_FLAG;
    m_demodBoard.IfSetting = m_class.OutputMode;
    m_demodBoard.SwitchLevel = BOARD_SWITCH_LEVEL;
    m_demodBoard.ResetPin = m_class.ResetPin;
    m_demodBoard.SwitchPin = DEMOD_NO_PIN;
    m_demodBoard.PowerDownPin = DEMOD_NO_PIN;
    m_tunerConfig.AnalogDemodKind = m_class.AnalogDemodKind;
    m_tunerConfig.DigitalDemodKind = m_class.DigitalDemodKind;
    m_tunerConfig.ScanSupported = 1;
    // Must run before any chip is created: it settles the standards, the reset pin, the IF board
    // flag, the bandwidth and the gate that the creation below uses.
    ApplyOptions(m_config, forced);
    m_demodBoard.Bandwidth = m_dvbtBandwidth;

    // With no address, or with the digital standard switched off by the options, there is no
    // digital demodulator, and construction goes on.
    if (m_config.DigitalDemodAddress && (m_standards & m_class.DigitalStandard)) {
        m_digitalDemod = m_chips.CreateDigitalDemod(m_class.DigitalDemod, &m_config, &m_demodBoard,
                                                    m_bus, m_gpio, m_osServices, m_registry);
        if (!m_digitalDemod) return false;
    }
    // A type without a stand-alone IF demodulator on a path without a decoder bus ends up with
    // none. That is no failure; GateMode takes it into account for the rules that depend on it.
    if (AnalogStandards()) {
        if (m_class.IfDemod == RQT6021_FE_IF_STAND_ALONE) {
            m_analogDemod = m_chips.CreateStandAloneIfDemod(&m_config, m_ifBoardFlag, m_bus,
                                                            m_osServices, m_audio, m_gpio);
            if (!m_analogDemod) return false;
        } else if (services.DecoderChipBus) {
            // The demodulator's registers sit in the path's decoder chip.
            if (!m_audio) return false;
            m_analogDemod = m_chips.CreateDecoderIfDemod(m_ifBoardFlag, services.DecoderChipBus,
                                                         m_osServices, m_audio);
            if (!m_analogDemod) return false;
        }
    }
    // Asked only now, because the answer may depend on whether the IF demodulator exists.
    m_tunerConfig.GateMode = GateMode(m_optionGate);
    m_tunerConfig.AnalogDemod = m_analogDemod;
    m_tunerConfig.DigitalDemod = m_digitalDemod;

    const Rqt6021TunerArgs args = {&m_config, &m_tunerConfig, m_bus,   m_gpio,
                                   m_audio,   m_video,        m_osServices, m_registry};
    // The tuner comes last, since its configuration carries the pointers to both demodulators.
    m_tuner = m_chips.CreateTuner(args, Has(RQT6021_FE_REVISION_B));
    return m_tuner != nullptr;
}

void CRqt6021FrontEnd::ApplyOptions(const FrontEndConfig& config, ULONG forced) {
    const UCHAR count = config.OptionCount;
    // Without option bytes the forced standards are not applied either, and the defaults of
    // Construct stay.
    if (count == 0 || count == OPTION_COUNT_NONE || !config.Options) return;
    const UCHAR* options = config.Options;

    // A forced value takes the place of the standards byte only, cut to its low eight bits; the
    // other option bytes still count.
    const UCHAR standards = forced ? (UCHAR)forced : options[OPTION_STANDARDS];
    m_standards = FrontEnd_TerrestrialStandardsOption(standards);
    // For an ATSC type, 0x01 adds ATSC and 0x41 adds digital cable too if the type has it. 0x40
    // alone adds neither.
    if (m_class.DigitalStandard == TUNER_STANDARD_ATSC && (standards & 0x01)) {
        m_standards |= TUNER_STANDARD_ATSC;
        if (Has(RQT6021_FE_ATSC_DC) && (standards & 0x40)) m_standards |= TUNER_STANDARD_ATSC_DC;
    }
    if (Has(RQT6021_FE_DVBT_OPTIONS))
        m_analogVariant = FrontEnd_RegionOption(standards);

    // A count of 3 covers bytes 0 to 2, so the reset pin would then stay the type's own.
    if (count > OPTION_SWITCH_PIN) ApplyPinOption(options[OPTION_SWITCH_PIN]);
    if (count > OPTION_BOARD) {
        // A byte of 0x35 sets the IF board flag to 1, OptionFlag to 0, OptionBits to 1 and
        // FmOption to 1, and the alternative synthesizer to 1 where the type has one.
        const UCHAR board = options[OPTION_BOARD];
        m_ifBoardFlag = board & 0x01;
        m_tunerConfig.OptionFlag = (board >> 1) & 1;
        m_tunerConfig.OptionBits = (UCHAR)((board >> 2) & 3);
        m_tunerConfig.FmOption = (board >> 4) & 1;
        if (Has(RQT6021_FE_ALT_SYNTHESIZER)) m_tunerConfig.AltSynthesizer = (board >> 5) & 1;
    }
    if (count > OPTION_RESET_PIN) {
        const UCHAR pin = options[OPTION_RESET_PIN];
        m_demodBoard.ResetPin = pin > MAX_RESET_PIN ? DEMOD_NO_PIN : pin;
    }
    if (count > OPTION_DVBT && Has(RQT6021_FE_DVBT_OPTIONS)) {
        m_dvbtBandwidth = FrontEnd_BandwidthOption(options[OPTION_DVBT]);
        // Kept aside until GateMode runs, because the IF demodulator does not exist yet.
        if (m_class.GateRule == RQT6021_FE_GATE_OPTION) m_optionGate = GateFromOption(options[OPTION_DVBT]);
    }
}

void CRqt6021FrontEnd::ApplyPinOption(UCHAR option) {
    const UCHAR pin = option & PIN_MASK;
    // An option of 0x25 holds 37 and changes nothing, neither pin nor levels; 0x85 selects pin 5
    // with bit 7 set.
    if (pin >= FIRST_NO_PIN) return;
    m_switchPin = pin;
    const bool bit6 = (option & 0x40) != 0, bit7 = (option & 0x80) != 0;
    UCHAR* levels = m_pinLevels;
    switch (m_class.PinRule) {
    case RQT6021_FE_PINS_SPLIT:
        // This rule replaces all three levels, even when both bits are 0. The other rules keep the
        // type's levels unless a bit is set.
        levels[RQT6021_FE_LEVEL_FM] = levels[RQT6021_FE_LEVEL_ANALOG_TV] = bit6;
        levels[RQT6021_FE_LEVEL_DIGITAL] = bit7;
        break;
    case RQT6021_FE_PINS_BIT7_THEN_BIT6:
        // When both bits are set, bit 6 has the last word and the levels end as 0, 0, 1.
        if (bit7) levels[0] = 1, levels[1] = 0, levels[2] = 0;
        if (bit6) levels[0] = 0, levels[1] = 0, levels[2] = 1;
        break;
    default:
        if (bit7) levels[0] = 1, levels[1] = 0, levels[2] = 0;
        break;
    }
}

bool CRqt6021FrontEnd::AnalogStandards() const {
    return (m_standards & (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV)) != 0;
}

// Turns the type's rule into the gate mode for the tuner. The first rule asks whether an IF
// demodulator was built, the second only whether analog standards are on. An option naming the
// analog demodulator falls back to the digital one when there is no IF demodulator.
ULONG CRqt6021FrontEnd::GateMode(ULONG optionGate) const {
    switch (m_class.GateRule) {
    case RQT6021_FE_GATE_IF_DEMOD:
        return m_analogDemod ? TUNER_GATE_ANALOG_DEMOD : TUNER_GATE_DIGITAL_DEMOD;
    case RQT6021_FE_GATE_IF_FOR_ANALOG:
        return AnalogStandards() ? TUNER_GATE_ANALOG_DEMOD : TUNER_GATE_DIGITAL_DEMOD;
    case RQT6021_FE_GATE_OPTION:
        return optionGate == TUNER_GATE_ANALOG_DEMOD && !m_analogDemod ? TUNER_GATE_DIGITAL_DEMOD
                                                                       : optionGate;
    default:
        return AnalogStandards() ? TUNER_GATE_VIDEO_DECODER : TUNER_GATE_DIGITAL_DEMOD;
    }
}

// --- the interface -------------------------------------------------------------------------

TunerStandardMask CRqt6021FrontEnd::GetSupportedStandards() { return m_standards; }

RESULT CRqt6021FrontEnd::Initialize() {
    if (m_switchPin != RQT6021_FE_NO_PIN) {
        if (!m_gpio) return RES_NOT_INITIALIZED;
        // Both calls are made before either result is looked at. Pin 5, for example, gives the
        // mask 0x20.
        const RESULT direction = m_gpio->WriteDirection(1u << m_switchPin, 0, 0);
        const RESULT level = m_gpio->SetPin(m_switchPin, 1);
        if (direction != RES_OK || level != RES_OK) return RES_NOT_INITIALIZED;
    }
    if (Has(RQT6021_FE_INIT_GPIO_ONLY)) return RES_OK;
    // The reset must not reach the demodulator while the worker is using it.
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    if (m_digitalDemod) m_digitalDemod->Reset();
    return RES_OK;
}

RESULT CRqt6021FrontEnd::SetPowerState(ULONG state, ULONG partMask) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    // The worker reads its mask from this field, so it is written only after the wait, when no
    // earlier power-up still needs it.
    m_partMask = partMask;
    if (state != FE_POWER_ON) {
        m_powered = 0;
        const RESULT result = m_tuner->SetPowerState(state, partMask);
        // The next tune of any standard drives the switch pin again.
        if (Has(RQT6021_FE_STANDBY_FORGETS)) m_currentStandard = RQT6021_FE_STANDARD_NONE;
        return result;
    }
    // A second power-up of a front end already powered does nothing, whatever the mask.
    if (m_powered) return RES_OK;
    // A partial power-up goes straight to the tuner, without pins, reset or worker, and does not
    // count as powered.
    if (partMask != FE_PART_ALL && !Has(RQT6021_FE_WORKER_ANY_MASK))
        return m_tuner->SetPowerState(FE_POWER_ON, partMask);

    Initialize();
    // Initialize left the switch pin at 1; the tuner's power-up tunes its
    // last request again, which needs that standard's RF path.
    RestoreSwitchPin();
    // Powered counts once the tuner came up: a power-up that failed is
    // tried again by the next one (the worker clears the flag for its own).
    m_powered = 1;
    // RES_OK here says only that the worker has started; a failure shows later, when m_powered is
    // 0 again. If the worker does not start, the power-up runs on the caller's own thread and its
    // result is returned.
    if (m_worker.Start(&FrontEnd_PowerUpWorker, this)) return RES_OK;
    const RESULT result = m_tuner->SetPowerState(FE_POWER_ON, partMask);
    if (result != RES_OK) m_powered = 0;
    return result;
}

// Runs with the busy state held, so it works on the tuner directly: the front end's own Tune would
// wait for this very worker.
VOID FrontEnd_PowerUpWorker(PVOID context) {
    CRqt6021FrontEnd* frontEnd = static_cast<CRqt6021FrontEnd*>(context);
    if (!frontEnd) return;
    RESULT result = RES_OK;
    if (CTunerBase* tuner = frontEnd->m_tuner) {
        const ULONG mask = frontEnd->m_partMask;
        // Only for exactly the analog or exactly the digital part; a power-up of all parts leaves
        // the output clock alone.
        if (frontEnd->m_audio && (mask == FE_PART_ANALOG || mask == FE_PART_DIGITAL))
            frontEnd->m_audio->SetValue(AUDIO_VALUE_OUTPUT_CLOCK, 0, 1);
        result = tuner->SetPowerState(FE_POWER_ON, mask);
        // Read by the callers only after the busy flag cleared.
        if (result != RES_OK) frontEnd->m_powered = 0;
        // The tuner forgets a DVB-T request at power-up; it is tuned again
        // here, before the busy flag lets the front end's callers in.
        if (frontEnd->Has(RQT6021_FE_RETUNES_DVBT) &&
            frontEnd->m_currentStandard == TUNER_STANDARD_DVBT) {
            TuneRequest request = {};
            request.Ofdm = frontEnd->m_lastDvbt;
            tuner->TuneDigitalOfdm(&request);
            // Copied back so that changes the tuner made to the record are kept for the next
            // power-up.
            frontEnd->m_lastDvbt = request.Ofdm;
        }
    }
    // Must come last and also run without a tuner: the callers wait until the worker is no longer
    // busy.
    frontEnd->m_worker.Finish(result);
}

void CRqt6021FrontEnd::DriveSwitchPin(ULONG standard, ULONG level) {
    // A pin already set for this standard is left alone, so callers must drive it before they
    // update m_currentStandard. The GPIO block needs no check: with a switch pin but no GPIO,
    // Initialize fails and tunes are refused.
    if (m_switchPin == RQT6021_FE_NO_PIN || m_currentStandard == standard) return;
    m_gpio->SetPin(m_switchPin, m_pinLevels[level]);
}

void CRqt6021FrontEnd::RestoreSwitchPin() {
    if (m_switchPin == RQT6021_FE_NO_PIN || !m_gpio) return;
    ULONG level;
    // Goes by m_tunedStandard, because standby may have wiped m_currentStandard. If it names none
    // of the three, the pin keeps the level Initialize gave it.
    if (m_tunedStandard == m_class.DigitalStandard) level = RQT6021_FE_LEVEL_DIGITAL;
    else if (m_tunedStandard == TUNER_STANDARD_FM) level = RQT6021_FE_LEVEL_FM;
    else if (m_tunedStandard == TUNER_STANDARD_ANALOG_TV) level = RQT6021_FE_LEVEL_ANALOG_TV;
    else return;
    m_gpio->SetPin(m_switchPin, m_pinLevels[level]);
}

// Each served standard sets its switch pin first, so the RF path is in place when the tuner
// starts.
RESULT CRqt6021FrontEnd::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    RESULT result;
    if (standard == m_class.DigitalStandard) {
        DriveSwitchPin(standard, RQT6021_FE_LEVEL_DIGITAL);
        result = m_tuner->Tune(request, size, standard);
        // Taken after the tune, with whatever the tuner wrote into the record. A null or too short
        // request leaves the earlier one in place for the worker.
        if (Has(RQT6021_FE_RETUNES_DVBT) && request && size >= TUNE_REQUEST_SIZE_OFDM)
            m_lastDvbt = request->Ofdm;
    } else if (standard == TUNER_STANDARD_FM) {
        if (m_audio) m_audio->SetValue(AUDIO_VALUE_OUTPUT_CLOCK, 0, 1);
        DriveSwitchPin(standard, RQT6021_FE_LEVEL_FM);
        result = m_tuner->Tune(request, size, TUNER_STANDARD_FM);
    } else if (standard == TUNER_STANDARD_ANALOG_TV) {
        DriveSwitchPin(standard, RQT6021_FE_LEVEL_ANALOG_TV);
        result = m_tuner->Tune(request, size, TUNER_STANDARD_ANALOG_TV);
    } else {
        return RES_OK;   // advertised or not, no other standard is served
    }
    // Recorded even when the tuner failed, because the switch pin has already moved to this
    // standard.
    m_currentStandard = standard;
    m_tunedStandard = standard;
    return result;
}

RESULT CRqt6021FrontEnd::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                                    ULONG* stop) {
    // Types that do not scan get the base class's answer, before any state or worker check.
    if (!Has(RQT6021_FE_SCANS)) return CFrontEnd::ScanAnalog(request, size, standard, stop);
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    DriveSwitchPin(TUNER_STANDARD_ANALOG_TV, RQT6021_FE_LEVEL_ANALOG_TV);
    const RESULT result = m_tuner->ScanAnalog(request, size, TUNER_STANDARD_ANALOG_TV, stop);
    // A scan that failed is recorded too: the pin is on the analog TV path either way.
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    m_tunedStandard = TUNER_STANDARD_ANALOG_TV;
    return result;
}

RESULT CRqt6021FrontEnd::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    // The tuner takes the standard before the kind, the reverse of this method's own order.
    if (standard == m_class.DigitalStandard) return m_tuner->GetDigitalStatus(standard, kind, out);
    // FM status comes from the audio adapter and the lock level read from the registry, not from
    // the tuner.
    if (standard == TUNER_STANDARD_FM) return FrontEnd_GetFmStatus(m_audio, m_fmLockLevel, kind, out);
    if (standard == TUNER_STANDARD_ANALOG_TV) return m_tuner->GetAnalogStatus(kind, out);
    // For any other standard the caller's value is left as it was.
    return RES_OK;
}

RESULT CRqt6021FrontEnd::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (!record) return RES_NULL_ARG;
    // This call does not wait for the worker. Digital and FM records go back just as the tuner
    // filled them.
    if (standard == m_class.DigitalStandard || standard == TUNER_STANDARD_FM)
        return m_tuner->GetCapabilities(standard, size, record);
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    const RESULT result = m_tuner->GetCapabilities(standard, size, record);
    // Narrowed only after the tuner has filled the record, using the region variant taken from the
    // options and the settling time of 150 ms.
    if (result == RES_OK) FrontEnd_NarrowAnalogCaps(size, record, m_analogVariant, ANALOG_SETTLING_MS);
    return result;
}

// The parameters reach the demodulator, whose registers (and gate) the
// power-up worker's re-initialisation uses: they wait for it like the
// tunes and status reads do.
RESULT CRqt6021FrontEnd::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    // Reads go to the tuner, while the one parameter that can be set below goes to the digital
    // demodulator.
    return m_tuner->GetParameter(id, out, size);
}

RESULT CRqt6021FrontEnd::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    // Checked ahead of the wait, so a null pointer is refused at once even during a power-up.
    if (!data) return RES_NULL_ARG;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    // Without a digital demodulator this parameter is answered as not supported, like all the
    // others.
    if (id == FE_PARAM_TS_OUTPUT && m_digitalDemod)
        return m_digitalDemod->SetParameter(FE_PARAM_TS_OUTPUT, data, size);
    return RES_NOT_SUPPORTED;
}
