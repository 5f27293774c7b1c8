/*
 * Drives a front end for DVB-T, analog TV and FM built around one tuner, with an optional digital
 * and an optional analog demodulator. Construction decodes the board's option bytes, creates the
 * chips in dependency order and starts the power-up, normally on a worker thread. Tuning,
 * scanning, status and power calls first wait for that worker, then set the board's switch lines
 * and pass the request to the tuner. Calls are refused unless m_status is 1, which also implies
 * that the tuner exists.
 */
#include "driver/frontends/FrontEndType41.h"

#include "driver/bridge/Gpio.h"
#include "driver/demods/I2cIfDemod.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndAnalogCaps.h"
#include "driver/frontends/FrontEndFmStatus.h"
#include "driver/frontends/FrontEndOptions.h"
#include "driver/frontends/FrontEndSettings.h"
#include "driver/tuners/Rqt3340A.h"

namespace {

// Positions in the option block. A byte is read only when the option count exceeds its index, so
// short blocks keep the defaults for the rest.
enum : ULONG {
    OPTION_STANDARDS = 0,
    OPTION_SWITCH_PIN = 1,
    OPTION_BOARD = 2,
    OPTION_RESET_PIN = 3,
    OPTION_DVBT = 4,
    OPTION_LINE_A = 5,
    OPTION_LINE_B = 6,
};
// This count is treated like 0: no options at all.
constexpr UCHAR OPTION_COUNT_NONE = 255;
constexpr UCHAR PIN_MASK = 0x3F;
// Pin fields from 32 upwards mean that no pin is connected.
constexpr UCHAR FIRST_NO_PIN = 32;
constexpr UCHAR LINE_MASK = 0x7F;
constexpr UCHAR FIRST_LINE = 2;
constexpr UCHAR LAST_LINE = 29;
constexpr UCHAR DEFAULT_LINE_A = 26;
constexpr UCHAR DEFAULT_LINE_B = 28;
constexpr UCHAR DEFAULT_RESET_PIN = 28;
// Used when the board carries no option bytes.
constexpr ULONG DEFAULT_STANDARDS = TUNER_STANDARD_ANALOG_TV | TUNER_STANDARD_DVBT;

constexpr ULONG ANALOG_SETTLING_MS = 150;
constexpr ULONG ANALOG_RESET_HZ = 43000000;

// Only positive FM carrier offsets up to 26 steps count as a lock here.
constexpr FmLockWindow TYPE41_FM_LOCK_WINDOW = {0, 26};

// The RQD4060 block of the board before the options.
Rqd4060BoardConfig BaseBoard() {
    Rqd4060BoardConfig board{};
    board.IfMode = 1;
    board.TunerKind = 8;
    board.IfFollowsBandwidth = 1;
    board.LineEnableWord = 1;
    board.DefaultBandwidth = 0;
    board.OutputLine = {3, 0, 0, 0, 3, 1};
    board.ResetPinValid = 0;
    board.ResetPin = DEFAULT_RESET_PIN;
    return board;
}

} // namespace

CFrontEnd* CFrontEndType41::Create(const FrontEndServices& services) {
    return new CFrontEndType41(services);
}

// Members get harmless values first, so that the destructor can run after a construction that
// stopped at any point.
CFrontEndType41::CFrontEndType41(const FrontEndServices& services)
    : m_worker(), m_bus(nullptr), m_gpio(nullptr), m_osServices(nullptr), m_audio(nullptr),
      m_video(nullptr), m_registry(nullptr), m_demod(nullptr), m_tuner(nullptr),
      m_analogDemod(nullptr), m_currentStandard(0), m_standards(DEFAULT_STANDARDS),
      m_switchPin(FE41_NO_PIN), m_startLevel(1), m_analogVariant(0), m_tuneSwitching(0),
      m_ignoreGpioSwitch(0), m_secondPinFlag(0), m_secondPin(FE41_NO_PIN), m_bandwidth(0),
      m_fmLockLevel(FRONT_END_FM_LOCK_LEVEL_DEFAULT), m_keptBoard{}, m_role(0),
      m_pinLevels{0, 1, 1}, m_partMask(0), m_status(RES_NOT_INITIALIZED), m_ifSetupVariant(0),
      m_config{}, m_tunerConfig{} {
    if (!Construct(services)) return;
    // Set before Initialize, which refuses to run unless the status is 1; a failure there turns it
    // to 0.
    m_status = 1;
    if (Initialize() != RES_OK) m_status = 0;
    // The result is not needed: with status 0 the call returns at once, and otherwise later calls
    // wait for the worker.
    SetPowerState(FE_POWER_ON, FE_PART_ALL);
}

CFrontEndType41::~CFrontEndType41() {
    // The worker and the tuning thread both drive the chips: both end before
    // any chip object goes.
    m_worker.Destroy();
    if (m_tuner) {
        // The tuner goes before the demodulators because its configuration holds pointers to both.
        m_tuner->TearDown();
        delete m_tuner;
        m_tuner = nullptr;
    }
    delete m_analogDemod;
    m_analogDemod = nullptr;
    delete m_demod;
    m_demod = nullptr;
}

// --- construction ------------------------------------------------------------------------

bool CFrontEndType41::Construct(const FrontEndServices& services) {
    if (!FrontEnd_HasTunerServices(services)) return false;
    // Copies the structure but not the option bytes, which Options still points to. The chips
    // receive the address of this member, so it must live as long as they do.
    m_config = *services.Config;
    m_bus = services.SerialBus;
    m_gpio = services.Gpio;
    m_osServices = services.OsServices;
    m_audio = services.AudioAdapter;
    m_video = services.VideoAdapter;
    m_registry = services.Registry;

    const ULONG forced = FrontEnd_ForcedStandardsOption(m_registry);
    if (!m_worker.Create(m_osServices)) return false;

    Rqd4060BoardConfig board = BaseBoard();
    // Taken before the options are applied, so it keeps the base settings.
    m_keptBoard = board;
    m_tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_I2C;
    m_tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OFDM;
    m_tunerConfig.ExtraByte1 = DEFAULT_LINE_A;
    m_tunerConfig.ExtraByte2 = DEFAULT_LINE_B;
    m_tunerConfig.FmOption = 1;
    m_registry->ReadDword("FmLockLevel", &m_fmLockLevel, FRONT_END_SETTINGS_SUBKEY,
                          FRONT_END_FM_LOCK_LEVEL_DEFAULT);
    m_registry->ReadDword("IgnoreGPIOSwitch", &m_ignoreGpioSwitch, FRONT_END_SETTINGS_SUBKEY, 0);
    ApplyOptions(forced, &board);
    // ApplyOptions has set m_bandwidth by now; without a bandwidth option it is 0.
    board.DefaultBandwidth = m_bandwidth;

    // Analog TV and FM need both decoder adapters. The default standards include analog TV, so a
    // board without options needs them as well.
    if (AnalogStandards() && (!m_audio || !m_video)) return false;
    // The digital demodulator exists only when it has an address and DVB-T is enabled; m_demod may
    // therefore be null in later calls.
    if (m_config.DigitalDemodAddress && (m_standards & TUNER_STANDARD_DVBT)) {
        const DemodBoardConfig packed = Rqd4060_PackBoard(board);
        m_demod = new CRqd4060(&m_config, &packed, m_bus, m_gpio, m_osServices, m_registry);
        if (!m_demod) return false;
    }
    // The digital demodulator is the default gate; an analog demodulator, when one is made below,
    // takes over.
    m_tunerConfig.GateMode = TUNER_GATE_DIGITAL_DEMOD;
    // Without a decoder chip bus the analog standards stay enabled, but no analog demodulator is
    // made.
    if (AnalogStandards() && services.DecoderChipBus) {
        m_analogDemod = new CI2cIfDemod(m_ifSetupVariant, 0, services.DecoderChipBus,
                                        m_osServices, m_audio);
        if (!m_analogDemod) return false;
        m_tunerConfig.GateMode = TUNER_GATE_ANALOG_DEMOD;
    }
    // Both pointers, null or not, must be in the configuration before the tuner is constructed
    // with it.
    m_tunerConfig.AnalogDemod = m_analogDemod;
    m_tunerConfig.Rqd4060 = m_demod;

    m_tuner = new CRqt3340A(&m_config, &m_tunerConfig, m_bus, m_gpio, m_audio, m_video,
                            m_osServices, m_registry);
    if (!m_tuner) return false;
    m_tuner->SetRole(m_role);
    if (m_analogDemod) m_analogDemod->SetBoardVariant(m_role);
    return true;
}

UCHAR CFrontEndType41::TunerLine(UCHAR option, ULONG* polarity) {
    const UCHAR line = option & LINE_MASK;
    if (line < FIRST_LINE || line > LAST_LINE) return FE41_NO_PIN;
    m_gpio->WriteDirection(1u << line, 0, 0);
    *polarity = option >> 7;
    return line;
}

void CFrontEndType41::ApplyOptions(ULONG forced, Rqd4060BoardConfig* board) {
    const UCHAR count = m_config.OptionCount;
    // Without options the forced standards are not applied either.
    if (count == 0 || count == OPTION_COUNT_NONE || !m_config.Options) return;
    const UCHAR* options = m_config.Options;

    // A forced value replaces the whole byte, so it decides the analog region as well as the
    // standards. Only its low 8 bits count.
    const UCHAR standards = forced ? (UCHAR)forced : options[OPTION_STANDARDS];
    m_standards = FrontEnd_TerrestrialStandardsOption(standards);
    m_analogVariant = FrontEnd_RegionOption(standards);

    if (count > OPTION_SWITCH_PIN) {
        const UCHAR option = options[OPTION_SWITCH_PIN];
        // Bits 6 and 7 have meaning only with a valid pin. For example, 0xC5 selects pin 5, sets
        // level 1 for FM and 0 for the TV standards, starts at level 0 and turns on switching
        // while tuning.
        if ((option & PIN_MASK) < FIRST_NO_PIN) {
            m_switchPin = option & PIN_MASK;
            if (option & 0x80) {
                m_pinLevels[FE41_LEVEL_FM] = 1;
                m_pinLevels[FE41_LEVEL_ANALOG_TV] = 0;
                m_pinLevels[FE41_LEVEL_DVBT] = 0;
                m_startLevel = 0;
            }
            if (option & 0x40) m_tuneSwitching = 1;
        }
    }
    if (count > OPTION_BOARD) {
        const UCHAR option = options[OPTION_BOARD];
        m_role = (option >> 2) & 3;
        m_ifSetupVariant = option & 1;
        // This must follow the switch-pin byte: it overrides the levels chosen there and takes
        // over that pin number, so both pin members then name the same line.
        if (option & 0x10) {
            m_secondPinFlag = 1;
            m_pinLevels[FE41_LEVEL_FM] = 0;
            m_pinLevels[FE41_LEVEL_ANALOG_TV] = 0;
            m_pinLevels[FE41_LEVEL_DVBT] = 1;
            m_secondPin = m_switchPin;
        }
    }
    if (count > OPTION_RESET_PIN) {
        // The whole byte is taken as the pin number, without a mask or range check.
        board->ResetPinValid = 1;
        board->ResetPin = options[OPTION_RESET_PIN];
    }
    if (count > OPTION_DVBT) {
        const UCHAR option = options[OPTION_DVBT];
        m_bandwidth = FrontEnd_BandwidthOption(option);
        board->OutputLine.Enable = (option >> 4) & 1;
        // When both bits are 0, the earlier OptionBits value stays. For example, 0x58 means 8 MHz,
        // output line enabled and OptionBits 2.
        if (option & 0x60) m_tunerConfig.OptionBits = (UCHAR)(((option >> 5) & 1) + 2 * ((option >> 6) & 1));
    }
    // An out-of-range line option replaces the default line with FE41_NO_PIN, while an absent
    // option keeps the default.
    if (count > OPTION_LINE_A)
        m_tunerConfig.ExtraByte1 = TunerLine(options[OPTION_LINE_A], &m_tunerConfig.OptionFlag);
    if (count > OPTION_LINE_B)
        m_tunerConfig.ExtraByte2 = TunerLine(options[OPTION_LINE_B], &m_tunerConfig.ScanSupported);
}

// FM counts as analog here because it needs the same adapters and demodulator.
bool CFrontEndType41::AnalogStandards() const {
    return (m_standards & (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV)) != 0;
}

// --- the interface -------------------------------------------------------------------------

RESULT CFrontEndType41::Initialize() {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (m_switchPin != FE41_NO_PIN) {
        // The direction is written even when the registry says to ignore the switch; that setting
        // suppresses only the level.
        if (m_gpio->WriteDirection(1u << m_switchPin, 0, 0) != RES_OK) return RES_NOT_INITIALIZED;
        if (!m_ignoreGpioSwitch && m_gpio->SetPin(m_switchPin, m_startLevel) != RES_OK)
            return RES_NOT_INITIALIZED;
    }
    if (m_secondPin != FE41_NO_PIN && m_gpio->WriteDirection(1u << m_secondPin, 0, 0) != RES_OK)
        return RES_NOT_INITIALIZED;
    return RES_OK;
}

RESULT CFrontEndType41::SetPowerState(ULONG state, ULONG partMask) {
    if (m_status != 1 || !m_tuner) return RES_NOT_INITIALIZED;
    // The worker reads m_partMask, so the mask may change only after an earlier power-up has
    // ended.
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    m_partMask = partMask;
    if (state != FE_POWER_ON) {
        // Forgetting the standard makes the next tune drive the switch lines again, even for the
        // same standard.
        m_currentStandard = FE41_STANDARD_NONE;
        return m_tuner->SetPowerState(state, partMask);
    }
    // RES_OK here means that the power-up has started, not that it succeeded. If no thread can be
    // started, the tuner is powered up on the calling thread.
    if (m_worker.Start(&CFrontEndType41::PowerUpWorker, this)) return RES_OK;
    return m_tuner->SetPowerState(FE_POWER_ON, partMask);
}

VOID CFrontEndType41::PowerUpWorker(PVOID context) {
    CFrontEndType41* frontEnd = static_cast<CFrontEndType41*>(context);
    if (!frontEnd) return;
    RESULT result = RES_OK;
    if (frontEnd->m_tuner) {
        // For the analog part, the decoder's output clock is set before the tuner powers up.
        if ((frontEnd->m_partMask & FE_PART_ANALOG) && frontEnd->m_audio)
            frontEnd->m_audio->SetValue(AUDIO_VALUE_OUTPUT_CLOCK, 0, 1);
        result = frontEnd->m_tuner->SetPowerState(FE_POWER_ON, frontEnd->m_partMask);
    }
    // Reached with or without a tuner, so that callers waiting on the worker are released.
    frontEnd->m_worker.Finish(result);
}

void CFrontEndType41::DriveSwitchLines(ULONG standard, ULONG level, bool drivePin) {
    // The lines already suit the current standard, so nothing is written. Callers must therefore
    // update m_currentStandard only after this call.
    if (m_currentStandard == standard) return;
    if (drivePin && m_switchPin != FE41_NO_PIN && !m_ignoreGpioSwitch)
        m_gpio->SetPin(m_switchPin, m_pinLevels[level]);
    // The second pin depends neither on drivePin nor on the ignore setting.
    if (m_secondPinFlag && m_secondPin != FE41_NO_PIN) m_gpio->SetPin(m_secondPin, m_pinLevels[level]);
}

RESULT CFrontEndType41::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    switch (standard) {
    case TUNER_STANDARD_DVBT:
        DriveSwitchLines(standard, FE41_LEVEL_DVBT, m_tuneSwitching != 0);
        break;
    case TUNER_STANDARD_FM:
        // Done on each FM tune, even when the standard has not changed.
        if (m_audio) m_audio->SetValue(AUDIO_VALUE_OUTPUT_CLOCK, 0, 1);
        DriveSwitchLines(standard, FE41_LEVEL_FM, m_tuneSwitching != 0);
        break;
    case TUNER_STANDARD_ANALOG_TV:
        DriveSwitchLines(standard, FE41_LEVEL_ANALOG_TV, m_switchPin != 0);
        break;
    default:
        // An unknown standard is accepted without touching the lines, the tuner or
        // m_currentStandard.
        return RES_OK;
    }
    const RESULT result = m_tuner->Tune(request, size, standard);
    // Recorded even when the tune failed, because the switch lines have already moved to this
    // standard.
    m_currentStandard = standard;
    return result;
}

RESULT CFrontEndType41::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                                   ULONG* stop) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    DriveSwitchLines(standard, FE41_LEVEL_ANALOG_TV, m_tuneSwitching != 0);
    // This remains the answer when the tuner is not ready or when request or stop is null.
    RESULT result = RES_NOT_INITIALIZED;
    if (m_tuner && m_tuner->Ready() && request && stop) {
        if (size != ANALOG_SCAN_REQUEST_SIZE) {
            result = RES_INVALID_ARG;
        } else {
            // The tuner has a busy state of its own, separate from the power-up worker waited for
            // above.
            result = m_tuner->WaitNotBusy();
            if (result == RES_OK) {
                result = m_tuner->ScanAnalog(request, stop);
                if (result == RES_OK) m_tuner->SetCurrentStandard(TUNER_STANDARD_ANALOG_TV);
            }
        }
    }
    // As in Tune, the new line setting is recorded whatever the scan returned.
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    return result;
}

// For FM and analog TV the tuner's last TV frequency is set to 43 MHz; other standards succeed
// without any change.
RESULT CFrontEndType41::ResetTuningState(ULONG standard) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (standard == TUNER_STANDARD_FM || standard == TUNER_STANDARD_ANALOG_TV)
        m_tuner->SetLastTvFrequency(ANALOG_RESET_HZ);
    return RES_OK;
}

RESULT CFrontEndType41::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (m_status != 1 || !m_tuner) return RES_NOT_INITIALIZED;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    switch (standard) {
    case TUNER_STANDARD_DVBT: return m_tuner->GetDigitalStatus(kind, out);
    case TUNER_STANDARD_ANALOG_TV: return m_tuner->GetAnalogStatus(kind, out);
    case TUNER_STANDARD_FM:
        // FM is judged by the audio decoder instead of the tuner. Without an audio adapter this
        // gives RES_NULL_ARG.
        return FrontEnd_GetFmStatus(m_audio, m_fmLockLevel, kind, out, TYPE41_FM_LOCK_WINDOW);
    // Unknown standards succeed with *out left unwritten, so the caller should initialise it.
    default: return RES_OK;
    }
}

RESULT CFrontEndType41::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (!record) return RES_NULL_ARG;
    if (standard == TUNER_STANDARD_DVBT || standard == TUNER_STANDARD_FM)
        return m_tuner->GetCapabilities(standard, size, record);
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    const RESULT result = m_tuner->GetCapabilities(standard, size, record);
    // Only a successful answer is narrowed; the same step puts 150 ms in place of the tuner's
    // settling time.
    if (result == RES_OK) FrontEnd_NarrowAnalogCaps(size, record, m_analogVariant, ANALOG_SETTLING_MS);
    return result;
}

RESULT CFrontEndType41::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (!out) return RES_NULL_ARG;
    switch (id) {
    case FE_PARAM_MODULATION:
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE:
    case FE_PARAM_GUARD_INTERVAL:
    case FE_PARAM_TRANSMISSION_MODE:
        // The signal parameters come from the digital demodulator, so a board without one does not
        // support them.
        if (!m_demod) return RES_NOT_SUPPORTED;
        // The answer is one word: a smaller buffer is refused, not overrun.
        if (size < sizeof(ULONG)) return RES_INVALID_ARG;
        return m_demod->GetParameter(id, static_cast<ULONG*>(out));
    default:
        return RES_NOT_SUPPORTED;
    }
}

RESULT CFrontEndType41::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (m_status != 1) return RES_NOT_INITIALIZED;
    if (!data) return RES_NULL_ARG;
    if (m_worker.WaitWhileBusy() == RES_TIMEOUT) return RES_TIMEOUT;
    // A buffer shorter than one ULONG is answered like an unknown parameter.
    if (id != FE_PARAM_TS_OUTPUT || !m_demod || size < sizeof(ULONG)) return RES_NOT_SUPPORTED;
    const ULONG value = *static_cast<const ULONG*>(data);
    const RESULT first = m_demod->SetGpioLine(value, 0);
    if (first != RES_OK) return first;
    return m_demod->SetGpioLine(value, 1);
}
