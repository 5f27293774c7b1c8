/*
 * Runs a front end whose board options make it either a satellite or a terrestrial receiver. The
 * constructor finds the shared parts, reads the options and builds one decoder and tuner set;
 * later calls choose their path by which tuner pointer is set. A digital tune checks the
 * transport-stream clocks, routes the input, sets the decoder's stream mode and then tunes; an
 * analog tune routes and tunes. The current standard ties the calls together: it decides whether a
 * tune has to route again and which kept request is repeated when the stream output is switched
 * on.
 */
#include "driver/frontends/SatTerrestrialFrontEnd.h"

#include "driver/bridge/InputRouter.h"
#include "driver/bridge/ClockManager.h"
#include "driver/bridge/Gpio.h"
#include "driver/demods/OnChipIfDemod.h"
#include "driver/demods/Trvx.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndFmStatus.h"
#include "driver/frontends/FrontEndOptions.h"
#include "driver/frontends/FrontEndSettings.h"
#include "driver/frontends/Rqt6021FrontEndChips.h"
#include "driver/frontends/SatTerrestrialAnswers.h"
#include "driver/frontends/SatTerrestrialOptions.h"
#include "driver/frontends/SatTerrestrialParts.h"
#include "driver/tuners/TunerBase.h"

namespace {

constexpr ULONG FM_LOCK_LEVEL = 300000;
constexpr ULONG SCAN_RESET_HZ = 43000000;

// The decoder's parameter that takes the transport-stream interface mode.
constexpr ULONG DECODER_TS_MODE = 24;

// The bridge's transport-stream inputs as clock consumers, and the
// selections that assign them.
constexpr ULONG TS_CLOCK_KIND = 32;
// The position in this array is also the index into the Active and Selection arrays of ClockCheck.
constexpr ULONG TS_CLOCK_INPUTS[2] = {8, 9};
// The digit at the end of these names is the stream mode that TuneDvbt derives from the selection.
constexpr ULONG SELECTION_A1 = 0x4000, SELECTION_A0 = 0x8000;
constexpr ULONG SELECTION_B1 = 0x10000, SELECTION_B0 = 0x20000;
constexpr ULONG SELECTION_SATELLITE = 0x40000;

// Input router channels and sources.
constexpr ULONG ANALOG_INPUT = 0, STREAM_INPUT = 1, SATELLITE_INPUT = 2;
constexpr ULONG OFF = 0, ANALOG_TV_SOURCE = 5, FM_SOURCE = 1, STREAM_SOURCE = 0x100,
                SATELLITE_SOURCE = 0x10000;

// The TRVX decoder's modes and its board record: kind, flag, output mode,
// reserved, fifth word, bandwidth, reset pin, second pin, record byte, flag,
// power-down pin.
constexpr ULONG DECODER_DVBT = 0, DECODER_DVBS = 1;
constexpr DemodBoardConfig DECODER_BOARD = {0, 0, 6, 0xFFFFFFFF, 1, 0, 0xFF, 0xFF, 0, 0, 0xFF};

// The tune methods compare the caller's size with these structures, so a changed layout would
// change which requests are accepted.
static_assert(sizeof(OfdmTuneRequest) == 44 && sizeof(SatelliteTuneRequest) == 88);

bool AssignedSelection(ULONG selection) {
    return selection == SELECTION_A1 || selection == SELECTION_A0 || selection == SELECTION_B1 ||
           selection == SELECTION_B0;
}

} // namespace

CSatTerrestrialFrontEnd::CSatTerrestrialFrontEnd(const SatTerrestrialClass& type,
                                                 const FrontEndTypeServices& services)
    : m_class(type), m_pathIndex(services.PathIndex), m_boardConfig(services.BoardConfig),
      m_directory(services.Directory), m_osServices(services.OsServices), m_parts{},
      m_router(nullptr), m_clock(nullptr), m_audio(nullptr), m_video(nullptr),
      m_regulatorBus(nullptr), m_decoder(nullptr), m_tuner(nullptr), m_satTuner(nullptr),
      m_analogDemod(nullptr), m_currentStandard(SAT_TERRESTRIAL_STANDARD_NONE), m_region(0),
      m_standards(SAT_TERRESTRIAL_DEFAULT_STANDARDS), m_satellite(false),
      m_switchPin(SAT_TERRESTRIAL_NO_PIN),
      m_switchPolarity(0), m_fmLockLevel(FM_LOCK_LEVEL), m_powerState(0), m_initialised(0),
      m_dvbtRequest{}, m_dvbsRequest{}, m_tsMode(1), m_demodBoard(DECODER_BOARD),
      m_satConfig{}, m_config{}, m_tunerConfig{} {
    // When Construct fails, m_initialised stays 0 and Tune, ScanAnalog, GetCapabilities and the
    // parameter calls answer RES_NOT_INITIALIZED. Whatever was built up to then stays in the
    // members for the destructor.
    if (!Construct()) return;
    m_initialised = 1;
    SetPowerState(FE_POWER_ON, FE_PART_ALL);
}

CSatTerrestrialFrontEnd::~CSatTerrestrialFrontEnd() {
    delete m_analogDemod;
    m_analogDemod = nullptr;
    // The satellite tuner's LNB goes off while its back end still stands.
    FrontEnd_DeleteSatTuner(&m_satTuner);
    delete m_decoder;
    m_decoder = nullptr;
    delete m_tuner;
    m_tuner = nullptr;
    FrontEnd_ReleaseParts(&m_parts);
    // The address mux in m_parts was given this bus as a device, so the bus is deleted after the
    // parts are released.
    delete m_regulatorBus;
    m_regulatorBus = nullptr;
}

// --- construction --------------------------------------------------------------------

bool CSatTerrestrialFrontEnd::Construct() {
    if (!FrontEnd_FindSatTerrestrialParts(m_pathIndex, m_boardConfig, m_directory, m_osServices,
                                          &m_parts, &m_config))
        return false;
    m_router = static_cast<CInputRouter*>(m_parts.InputRouter);
    m_clock = static_cast<CClockManager*>(m_parts.ClockInterface);

    // When the value cannot be read, the default is written back to the registry, where it can
    // then be found and changed.
    if (m_parts.Registry->ReadDword("FmLockLevel", &m_fmLockLevel, FRONT_END_SETTINGS_SUBKEY,
                                    FM_LOCK_LEVEL) != RES_OK) {
        m_fmLockLevel = FM_LOCK_LEVEL;
        m_parts.Registry->WriteDword("FmLockLevel", m_fmLockLevel, FRONT_END_SETTINGS_SUBKEY);
    }
    // This answer settles which tuner pointer can be set, m_satTuner or m_tuner; the same call
    // fills in the standards and the region used later.
    m_satellite = FrontEnd_ReadStandardsOption(m_config, &m_standards, &m_region);
    return m_satellite ? BuildSatellite() : BuildTerrestrial();
}

// Finds the board's digital demodulator node and opens the decoder on that node's register bus; a
// missing node or bus fails the construction. The decoder is built from m_demodBoard, so board
// options have to be stored there beforehand.
bool CSatTerrestrialFrontEnd::BuildDecoder(ULONG mode) {
    ComponentRecord record;
    CDeviceInterface* node = nullptr;
    if (!FrontEnd_FindNode(m_pathIndex, m_boardConfig, m_directory, COMPONENT_DIGITAL_DEMOD, &record,
                           &node))
        return false;
    CBusInterface* bus = FrontEnd_RegisterBusOf(node);
    if (!bus) return false;
    m_decoder = new CTrvx(mode, &m_demodBoard, m_osServices, m_parts.Registry, bus);
    return m_decoder != nullptr;
}

// The order matters: the decoder goes into the satellite tuner's configuration, and the
// regulator's bus has to be known to the address mux that the tuner is given.
bool CSatTerrestrialFrontEnd::BuildSatellite() {
    if (!BuildDecoder(DECODER_DVBS)) return false;
    FrontEnd_ReadRegulatorOptions(m_config, &m_satConfig);
    if (m_config.OptionCount > 3) {
        // Option byte 3 carries two flags: 0x02, for example, gives PllOptionA 0 and PllOptionB 1.
        m_satConfig.PllOptionA = m_config.Options[3] & 1;
        m_satConfig.PllOptionB = (m_config.Options[3] >> 1) & 1;
    }
    m_satConfig.DigitalDemod = m_decoder;

    m_regulatorBus =
        FrontEnd_OpenRegulator(m_directory, m_parts.TunerRecord, 0, m_satConfig.RegulatorAddress);
    if (!m_regulatorBus) return false;
    m_parts.AddressMux->AddDevice(m_satConfig.RegulatorAddress, m_regulatorBus);
    // A board without a tuner address comes up without a tuner.
    if (m_config.TunerAddress == 0) return true;
    m_satTuner = new CRqt3190(&m_config, &m_satConfig, m_parts.AddressMux, m_osServices,
                              m_parts.Registry);
    return m_satTuner != nullptr;
}

// Reads the options first, then builds the decoder and the analog part, and the tuner last, since
// its configuration points to both demodulators. Each option byte has its own count check, so a
// short option list keeps the defaults for the rest.
bool CSatTerrestrialFrontEnd::BuildTerrestrial() {
    const ULONG count = m_config.OptionCount;
    const UCHAR* options = m_config.Options;
    if (count > 1) {
        m_switchPin = FrontEnd_SwitchPinOption(options[1]);
        // Bit 7 is the pin's level for digital reception: option 0x80 gives polarity 1, and a scan
        // coming from another standard then drives the pin to 0.
        m_switchPolarity = (options[1] >> 7) & 1;
    }
    if (count > 2) FrontEnd_ApplyTunerRecordOption(options[2], &m_tunerConfig);
    if (count > 3) m_demodBoard.Bandwidth = FrontEnd_BandwidthOption(options[3]);
    if (count > 4) m_demodBoard.OptionFlag = options[4] & 1;

    // Without DVB-T among the standards there is no decoder, and m_decoder stays null; the methods
    // that use it check for that.
    if ((m_standards & TUNER_STANDARD_DVBT) && !BuildDecoder(DECODER_DVBT)) return false;
    if (m_standards & (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV)) {
        OnChipAnalogPart part = {};
        const bool built =
            FrontEnd_BuildOnChipAnalog(m_pathIndex, m_boardConfig, m_directory, m_osServices, &part);
        // The pointers are taken over before the result is checked, so that the destructor also
        // deletes a demodulator left by a build that failed halfway.
        m_audio = part.Audio;
        m_video = part.Video;
        m_analogDemod = part.Demod;
        if (!built) return false;
    }
    m_tunerConfig.AnalogDemodKind = m_class.AnalogDemodKind;
    m_tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OTHER;
    m_tunerConfig.AnalogDemod = m_analogDemod;
    m_tunerConfig.DigitalDemod = m_decoder;
    m_tunerConfig.GateMode = TUNER_GATE_NONE;
    m_tunerConfig.ScanSupported = 1;
    const Rqt6021TunerArgs args = {&m_config, &m_tunerConfig, m_parts.AddressMux, m_parts.Gpio,
                                   m_audio, m_video, m_osServices, m_parts.Registry};
    m_tuner = m_class.CreateTuner(args);
    return m_tuner != nullptr;
}

// --- the interface ---------------------------------------------------------------------

RESULT CSatTerrestrialFrontEnd::GetCurrentStandard(ULONG* standard) {
    if (!standard) return RES_NULL_ARG;
    *standard = m_currentStandard;
    return RES_OK;
}

// The state is recorded even when the tuner reports a failure; SetParameter looks at it later.
// With neither tuner fitted nothing is recorded.
RESULT CSatTerrestrialFrontEnd::SetPowerState(ULONG state, ULONG partMask) {
    RESULT result;
    if (m_tuner) result = m_tuner->SetPowerState(state, partMask);
    else if (m_satTuner) result = m_satTuner->SetPowerState(state, partMask);
    else return RES_NOT_INITIALIZED;
    m_powerState = state;
    return result;
}

// Asks the clock manager about both stream inputs. An input whose query fails keeps Active 0 and
// Selection 0, and 0 matches none of the selections. Result is overwritten on each pass, so it
// ends as the answer for the second input.
CSatTerrestrialFrontEnd::ClockCheck CSatTerrestrialFrontEnd::QueryClocks() const {
    ClockCheck check = {};
    for (ULONG i = 0; i < 2; ++i) {
        ULONG selection = 0, mask = 0;
        UCHAR active = 0;
        check.Result = m_clock ? m_clock->GetClockInfo(TS_CLOCK_KIND, TS_CLOCK_INPUTS[i], &selection,
                                                       &active, &mask)
                               : RES_NULL_ARG;
        if (check.Result == RES_OK) {
            check.Active[i] = active;
            check.Selection[i] = selection;
        }
    }
    return check;
}

// A missing router and every router failure come out as the same code, RES_NOT_INITIALIZED.
RESULT CSatTerrestrialFrontEnd::Select(ULONG channel, ULONG source) {
    if (!m_router || m_router->SelectSource(channel, source) != RES_OK) return RES_NOT_INITIALIZED;
    return RES_OK;
}

// Does nothing without a decoder, and drops the decoder's result, so a failed write does not stop
// a tune.
void CSatTerrestrialFrontEnd::SetDecoderWord(ULONG id, ULONG value) {
    if (m_decoder) m_decoder->SetParameter(id, &value, sizeof(value));
}

RESULT CSatTerrestrialFrontEnd::TuneDvbt(TuneRequest* request, ULONG size) {
    if (!request) return RES_NULL_ARG;
    if (size < sizeof(OfdmTuneRequest)) return RES_INVALID_ARG;
    // An assigned input that is not running stops the tune; so does a tune
    // for which no input is assigned.
    const ClockCheck clocks = QueryClocks();
    for (ULONG i = 0; i < 2; ++i)
        if (!clocks.Active[i] && AssignedSelection(clocks.Selection[i])) return clocks.Result;
    auto either = [&](ULONG a, ULONG b) {
        return clocks.Selection[0] == a || clocks.Selection[0] == b || clocks.Selection[1] == a ||
               clocks.Selection[1] == b;
    };
    ULONG mode;
    // Mode 0 is tested first and wins when both kinds are present: selections 0x8000 and 0x4000,
    // both running, give mode 0.
    if (either(SELECTION_A0, SELECTION_B0)) mode = 0;
    else if (either(SELECTION_A1, SELECTION_B1)) mode = 1;
    else return clocks.Result;

    // Routing is done just on a change of standard, and the analog input is switched off before
    // the stream input is switched on. If routing fails, m_currentStandard keeps its old value, so
    // the next tune routes again.
    if (m_currentStandard != TUNER_STANDARD_DVBT) {
        RESULT routed = RES_OK;
        if (m_currentStandard == TUNER_STANDARD_FM || m_currentStandard == TUNER_STANDARD_ANALOG_TV)
            routed = Select(ANALOG_INPUT, OFF);
        if (routed == RES_OK) routed = Select(STREAM_INPUT, STREAM_SOURCE);
        if (routed != RES_OK) return routed;
    }
    m_tsMode = mode;
    SetDecoderWord(FE_PARAM_TS_OUTPUT, 1);
    SetDecoderWord(DECODER_TS_MODE, mode);
    if (!m_tuner) return RES_OK;
    const RESULT result = m_tuner->Tune(request, size, TUNER_STANDARD_DVBT);
    // The standard and the request are kept whatever the tuner answered; SetParameter repeats this
    // request when the stream output is switched on.
    m_currentStandard = TUNER_STANDARD_DVBT;
    m_dvbtRequest = request->Ofdm;
    return result;
}

// Follows the same steps as TuneDvbt with a looser clock check: an input assigned to the satellite
// that is not running stops the tune, but having no such input does not. The stream mode is fixed
// at 1.
RESULT CSatTerrestrialFrontEnd::TuneDvbs(TuneRequest* request, ULONG size) {
    if (!request) return RES_NULL_ARG;
    if (size < sizeof(SatelliteTuneRequest)) return RES_INVALID_ARG;
    const ClockCheck clocks = QueryClocks();
    for (ULONG i = 0; i < 2; ++i)
        if (!clocks.Active[i] && clocks.Selection[i] == SELECTION_SATELLITE) return clocks.Result;

    if (m_currentStandard != TUNER_STANDARD_DVBS) {
        const RESULT routed = Select(SATELLITE_INPUT, SATELLITE_SOURCE);
        if (routed != RES_OK) return routed;
    }
    m_tsMode = 1;
    SetDecoderWord(FE_PARAM_TS_OUTPUT, 1);
    SetDecoderWord(DECODER_TS_MODE, m_tsMode);
    if (!m_satTuner) return RES_OK;
    const RESULT result = m_satTuner->Tune(&request->Satellite, size, TUNER_STANDARD_DVBS);
    m_currentStandard = TUNER_STANDARD_DVBS;
    m_dvbsRequest = request->Satellite;
    return result;
}

// Connects the analog input for FM or analog TV and does nothing when that standard is already
// current. Coming from DVB-T, the stream input is switched off first. It leaves m_currentStandard
// to its callers, who set it once the tuner has been asked.
RESULT CSatTerrestrialFrontEnd::RouteAnalog(ULONG standard) {
    if (m_currentStandard == standard) return RES_OK;
    RESULT routed = RES_OK;
    if (m_currentStandard == TUNER_STANDARD_DVBT) routed = Select(STREAM_INPUT, OFF);
    if (routed == RES_OK)
        routed = Select(ANALOG_INPUT, standard == TUNER_STANDARD_FM ? FM_SOURCE : ANALOG_TV_SOURCE);
    return routed;
}

RESULT CSatTerrestrialFrontEnd::TuneAnalog(TuneRequest* request, ULONG size, ULONG standard) {
    // Satellite equipment has no silicon tuner to tune with.
    if (!m_tuner) return RES_READ_FAILED;
    const bool fm = standard == TUNER_STANDARD_FM;
    // For FM the audio decoder's output clock value is set before the input is routed, and on
    // every FM tune, even when no routing is needed.
    if (fm && m_audio) m_audio->SetValue(AUDIO_VALUE_OUTPUT_CLOCK, 0, 1);
    const RESULT routed = RouteAnalog(standard);
    if (routed != RES_OK) return routed;
    const RESULT result = m_tuner->Tune(request, size, standard);
    m_currentStandard = standard;
    return result;
}

RESULT CSatTerrestrialFrontEnd::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    // The mode falls back to 1 before any check, so even a refused tune resets it; TuneDvbt is the
    // one place that can set it to 0.
    m_tsMode = 1;
    if (!m_initialised || (!m_tuner && !m_satTuner)) return RES_NOT_INITIALIZED;
    switch (standard) {
    case TUNER_STANDARD_DVBT: return TuneDvbt(request, size);
    case TUNER_STANDARD_DVBS: return TuneDvbs(request, size);
    case TUNER_STANDARD_FM:
    case TUNER_STANDARD_ANALOG_TV: return TuneAnalog(request, size, standard);
    default:
        // An unknown standard touches no hardware but forgets the current one, so the next tune
        // routes its input again.
        m_currentStandard = SAT_TERRESTRIAL_STANDARD_NONE;
        return RES_OK;
    }
}

RESULT CSatTerrestrialFrontEnd::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                                           ULONG* stop) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    // The scan makes analog TV current, and an analog TV tune after it
    // routes nothing: the scan routes the analog input itself.
    if (m_tuner && standard == TUNER_STANDARD_ANALOG_TV) {
        // RouteAnalog does not change m_currentStandard, so the scan helper below still sees the
        // previous standard and knows to move the switch pin.
        const RESULT routed = RouteAnalog(TUNER_STANDARD_ANALOG_TV);
        if (routed != RES_OK) return routed;
    }
    return FrontEnd_ScanAnalogBehindSwitch(m_tuner, m_parts.Gpio, m_switchPin, m_switchPolarity,
                                           &m_currentStandard, request, size, standard, stop);
}

RESULT CSatTerrestrialFrontEnd::ResetTuningState(ULONG standard) {
    // The start frequency for scanning goes back to 43 MHz for the two analog standards; other
    // standards answer RES_OK with nothing done.
    if (m_tuner && (standard == TUNER_STANDARD_FM || standard == TUNER_STANDARD_ANALOG_TV))
        m_tuner->SetScanFrequency(SCAN_RESET_HZ);
    return RES_OK;
}

RESULT CSatTerrestrialFrontEnd::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!out) return RES_NULL_ARG;
    // FM status comes from the audio decoder and the lock level read at construction, not from a
    // tuner, so it is split off before the shared helper.
    if (standard == TUNER_STANDARD_FM) return FrontEnd_GetFmStatus(m_audio, m_fmLockLevel, kind, out);
    return FrontEnd_SatTerrestrialStatus(m_tuner, m_satTuner, kind, standard, out);
}

RESULT CSatTerrestrialFrontEnd::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (!record) return RES_NULL_ARG;
    // The tuner's settling time stands.
    return FrontEnd_SatTerrestrialCaps(m_tuner, m_satTuner, m_region, 0, standard, size, record);
}

// With a silicon tuner, both the tuner and the decoder are asked with the same buffer. The decoder
// comes second, so its result is the one returned and its data replaces the tuner's wherever both
// write. Satellite equipment asks just the decoder.
RESULT CSatTerrestrialFrontEnd::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (m_tuner) {
        const RESULT result = m_tuner->GetParameter(id, out, size);
        return m_decoder ? m_decoder->GetParameter(id, out, size) : result;
    }
    if (!m_satTuner) return RES_NOT_INITIALIZED;
    return m_decoder ? m_decoder->GetParameter(id, out, size) : RES_NOT_SUPPORTED;
}

// Forwards a parameter to the tuner and the decoder. Switching the stream output on (value 1)
// while powered first restores the decoder's stream mode and repeats the last digital tune.
RESULT CSatTerrestrialFrontEnd::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (!m_initialised) return RES_NOT_INITIALIZED;
    if (!data) return RES_NULL_ARG;
    if (!m_tuner && !m_satTuner) return RES_NOT_INITIALIZED;
    if (m_powerState == FE_POWER_ON && id == FE_PARAM_TS_OUTPUT) {
        // The output word is read only when the caller gave one.
        if (size < sizeof(ULONG)) return RES_INVALID_ARG;
        if (*static_cast<const ULONG*>(data) == 1) {
            SetDecoderWord(DECODER_TS_MODE, m_tsMode);
            if (m_currentStandard == TUNER_STANDARD_DVBT && m_tuner) {
                // The tuner gets a local copy, since it takes a pointer it may write through; the
                // kept request stays as the caller gave it.
                TuneRequest kept = {};
                kept.Ofdm = m_dvbtRequest;
                m_tuner->TuneDigitalOfdm(&kept);
            } else if (m_currentStandard == TUNER_STANDARD_DVBS && m_satTuner) {
                SatelliteTuneRequest kept = m_dvbsRequest;
                m_satTuner->TuneSatellite(&kept);
            }
        }
    }
    // The check above ensures that one of the two tuners exists, so m_satTuner is valid when
    // m_tuner is null. With a decoder fitted, the tuner's result is dropped in favour of the
    // decoder's.
    const RESULT forwarded = m_tuner ? m_tuner->Reserved6(id, size, data)
                                     : m_satTuner->DiseqcCommand(id, data, size);
    return m_decoder ? m_decoder->SetParameter(id, data, size) : forwarded;
}

// The decoder may be null, in which case the helper answers RES_OK.
RESULT CSatTerrestrialFrontEnd::SetAntennaPower(ULONG mode, ULONG standard) {
    return FrontEnd_DemodAntennaPower(m_decoder, mode, standard);
}
