/*
 * Builds one of two receivers from the board configuration and forwards the front end interface to
 * it: a satellite tuner with its regulator, or a terrestrial tuner with a digital and an on-chip
 * analog demodulator. Construction collects the shared parts, lets the option bytes choose the
 * branch, and sets m_status and powers on only when the build succeeded. A tune finds the
 * standard's route, switches the input router if the standard changed, and then hands the request
 * to whichever tuner exists. m_currentStandard links tuning, scanning and power changes: clearing
 * it makes the next tune route the input again.
 */
#include "driver/frontends/FrontEndType67.h"

#include "driver/bridge/InputRouter.h"
#include "driver/bridge/Gpio.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/demods/OnChipIfDemod.h"
#include "driver/demods/Rqd4080.h"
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
constexpr ULONG ANALOG_SETTLING_MS = 150;

// DemodBoardConfig of the RQD4080: kind, flag, output mode, reserved, fifth
// word, bandwidth, reset pin, second pin, record byte, flag, power-down pin.
constexpr DemodBoardConfig RQD4080_BOARD = {0, 1, 11, 0xFFFFFFFF, 1, 0, 255, 255, 0, 0, 255};

// The input router's channel and source of each standard.
struct Route {
    ULONG Standard;
    ULONG Channel;
    ULONG Source;
};
// A standard has one row at most, so the lookup loops can run through the whole table without
// stopping at a hit. FM and analog TV share channel 0 and differ only in the source.
constexpr Route ROUTES[] = {
    {TUNER_STANDARD_DVBT, 1, 0x100},
    {TUNER_STANDARD_DVBS, 2, 0x10000},
    {TUNER_STANDARD_FM, 0, 1},
    {TUNER_STANDARD_ANALOG_TV, 0, 5},
};

// Takes the two option bits already shifted down; 2 and 3 both mean no gate. Option byte 0x20
// gives (0x20 >> 5) & 3 = 1, the digital demodulator.
ULONG GateModeOf(UCHAR bits) {
    return bits == 0 ? TUNER_GATE_ANALOG_DEMOD : bits == 1 ? TUNER_GATE_DIGITAL_DEMOD : TUNER_GATE_NONE;
}

} // namespace

// The pointers start at null because the build can stop halfway and the destructor then deletes
// whatever was made up to that point.
CFrontEndType67::CFrontEndType67(const FrontEndTypeServices& services)
    : m_pathIndex(services.PathIndex), m_boardConfig(services.BoardConfig),
      m_directory(services.Directory), m_osServices(services.OsServices), m_parts{},
      m_router(nullptr), m_audio(nullptr), m_video(nullptr), m_regulatorBus(nullptr),
      m_digitalDemod(nullptr), m_tuner(nullptr), m_satTuner(nullptr), m_analogDemod(nullptr),
      m_currentStandard(STANDARD_NONE), m_analogVariant(0),
      m_standards(SAT_TERRESTRIAL_DEFAULT_STANDARDS), m_satellite(false),
      m_switchPin(SAT_TERRESTRIAL_NO_PIN), m_digitalLevel(0), m_fmLockLevel(FM_LOCK_LEVEL),
      m_regulatorBusIndex(0), m_demodBoard(RQD4080_BOARD), m_partMask(0), m_status(0),
      m_satConfig{}, m_config{}, m_tunerConfig{} {
    // After a failed build the object still exists and Create() still returns it; m_status 0 is
    // what makes tuning, scanning, capabilities and parameter calls answer RES_NOT_INITIALIZED.
    if (!Construct()) return;
    m_status = 1;
    SetPowerState(FE_POWER_ON, FE_PART_ALL);
}

// The demodulators and tuners go before the shared parts they were built on. The regulator bus
// goes last, after the parts whose address mux was given its pointer.
CFrontEndType67::~CFrontEndType67() {
    delete m_analogDemod;
    m_analogDemod = nullptr;
    delete m_digitalDemod;
    m_digitalDemod = nullptr;
    delete m_tuner;
    m_tuner = nullptr;
    FrontEnd_DeleteSatTuner(&m_satTuner);
    FrontEnd_ReleaseParts(&m_parts);
    delete m_regulatorBus;
    m_regulatorBus = nullptr;
}

CFrontEnd* CFrontEndType67::Create(const FrontEndTypeServices& services) {
    return new CFrontEndType67(services);
}

// --- construction --------------------------------------------------------------------

bool CFrontEndType67::Construct() {
    // Must come first: it fills m_parts and m_config, which the registry read, the option parsing
    // and both build branches use.
    if (!FrontEnd_FindSatTerrestrialParts(m_pathIndex, m_boardConfig, m_directory, m_osServices,
                                          &m_parts, &m_config))
        return false;
    m_router = static_cast<CInputRouter*>(m_parts.InputRouter);

    // The default is passed to the read and set again on failure, so the level is 300000 whatever
    // a failed read left in the variable.
    if (m_parts.Registry->ReadDword("FmLockLevel", &m_fmLockLevel, FRONT_END_SETTINGS_SUBKEY,
                                    FM_LOCK_LEVEL) != RES_OK)
        m_fmLockLevel = FM_LOCK_LEVEL;

    m_satellite = FrontEnd_ReadStandardsOption(m_config, &m_standards, &m_analogVariant);
    return m_satellite ? BuildSatellite() : BuildTerrestrial();
}

// Succeeds without a regulator and even without a tuner; only the tuner's address decides whether
// a driver is created.
bool CFrontEndType67::BuildSatellite() {
    FrontEnd_ReadRegulatorOptions(m_config, &m_satConfig);
    // Byte 4 exists from a count of 5 on; with fewer bytes the bus index keeps the constructor's
    // 0.
    if (m_config.OptionCount > 4) m_regulatorBusIndex = m_config.Options[4];

    // A regulator that cannot be opened leaves the tuner to find no
    // regulator on the bus.
    m_regulatorBus = FrontEnd_OpenRegulator(m_directory, m_parts.TunerRecord, m_regulatorBusIndex,
                                            m_satConfig.RegulatorAddress);
    // The tuner is given the mux and not this bus, so the regulator's address has to be registered
    // before the tuner is created.
    if (m_regulatorBus) m_parts.AddressMux->AddDevice(m_satConfig.RegulatorAddress, m_regulatorBus);
    // Address 0 leaves m_satTuner null but counts as a good build; a DVB-S tune then ends after
    // the routing.
    if (m_config.TunerAddress == 0) return true;
    m_satTuner = new CRqt3190(&m_config, &m_satConfig, m_parts.AddressMux, m_osServices,
                              m_parts.Registry);
    return m_satTuner != nullptr;
}

// Options first, then the demodulators, then the tuner, because the tuner's record carries the
// options and both demodulator pointers. A false return leaves the clean-up to the destructor.
bool CFrontEndType67::BuildTerrestrial() {
    const ULONG count = m_config.OptionCount;
    const UCHAR* options = m_config.Options;
    m_tunerConfig.GateMode = TUNER_GATE_NONE;
    if (count > 1) {
        m_switchPin = FrontEnd_SwitchPinOption(options[1]);
        // Bit 7 counts only with a real pin: 0x85 is pin 5 with digital level 1, while 0xA0
        // selects no pin and leaves the level at 0.
        if (m_switchPin != SAT_TERRESTRIAL_NO_PIN && (options[1] & 0x80)) m_digitalLevel = 1;
    }
    if (count > 2) FrontEnd_ApplyTunerRecordOption(options[2], &m_tunerConfig);
    if (count > 3) {
        // 0x83 gives reset pin 3 and flag 1. Without this byte the pin stays 255 from
        // RQD4080_BOARD.
        m_demodBoard.ResetPin = options[3] & 0x1F;
        m_demodBoard.OptionFlag = (options[3] >> 7) & 1;
    }
    if (count > 4) {
        // One byte serves two records: 0x48 gives bandwidth 8 to the demodulator and gate bits 2,
        // so no gate, to the tuner.
        m_demodBoard.Bandwidth = FrontEnd_BandwidthOption(options[4]);
        m_tunerConfig.GateMode = GateModeOf((options[4] >> 5) & 3);
    }

    ComponentRecord record;
    CDeviceInterface* node = nullptr;
    if (!FrontEnd_FindNode(m_pathIndex, m_boardConfig, m_directory, COMPONENT_DIGITAL_DEMOD, &record,
                           &node))
        return false;
    CBusInterface* demodBus = FrontEnd_RegisterBusOf(node);
    if (!demodBus) return false;
    m_config.DigitalDemodAddress = record.BodyLength && record.Body ? record.Body[0] : 0;
    // Registered before the driver is created, since the driver is handed the mux and the address,
    // not the bus.
    m_parts.AddressMux->AddDevice(m_config.DigitalDemodAddress, demodBus);
    if (m_standards & TUNER_STANDARD_DVBT)
        m_digitalDemod = new CRqd4080(&m_config, &m_demodBoard, m_parts.AddressMux, m_parts.Gpio,
                                      m_osServices, m_parts.Registry);
    if (!m_digitalDemod) return false;

    if (m_standards & (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV)) {
        OnChipAnalogPart part = {};
        const bool built =
            FrontEnd_BuildOnChipAnalog(m_pathIndex, m_boardConfig, m_directory, m_osServices, &part);
        // Taken over before the result is checked, so that the destructor also deletes the
        // demodulator of a build that failed partway.
        m_audio = part.Audio;
        m_video = part.Video;
        m_analogDemod = part.Demod;
        if (!built) return false;
    }
    // Both demodulator pointers must be final here. The analog one is null when neither FM nor
    // analog TV is offered.
    m_tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_ON_CHIP;
    m_tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OTHER;
    m_tunerConfig.AnalogDemod = m_analogDemod;
    m_tunerConfig.DigitalDemod = m_digitalDemod;
    m_tunerConfig.ScanSupported = 1;
    const Rqt6021TunerArgs args = {&m_config, &m_tunerConfig, m_parts.AddressMux, m_parts.Gpio,
                                   m_audio, m_video, m_osServices, m_parts.Registry};
    m_tuner = Rqt6021_CreateTuner(args, true);
    return m_tuner != nullptr;
}

// --- the interface ---------------------------------------------------------------------

RESULT CFrontEndType67::GetCurrentStandard(ULONG* standard) {
    if (!standard) return RES_NULL_ARG;
    *standard = m_currentStandard;
    return RES_OK;
}

// Runs without checking m_status and answers RES_NOT_SUPPORTED when no tuner was built. With the
// standard cleared, even a tune of the same standard as before routes the input again.
RESULT CFrontEndType67::SetPowerState(ULONG state, ULONG partMask) {
    m_currentStandard = STANDARD_NONE;
    m_partMask = partMask;
    RESULT result = RES_NOT_SUPPORTED;
    if (m_tuner) result = m_tuner->SetPowerState(state, partMask);
    else if (m_satTuner) result = m_satTuner->SetPowerState(state, partMask);
    m_currentStandard = STANDARD_NONE;
    return result;
}

RESULT CFrontEndType67::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    const Route* route = nullptr;
    for (const Route& r : ROUTES)
        if (r.Standard == standard) route = &r;
    // A standard without a route is accepted and changes nothing.
    if (!route) return RES_OK;

    RESULT result = RES_NOT_SUPPORTED;   // the router was not touched
    if (m_currentStandard != standard) {
        if (!m_router || m_router->SelectSource(route->Channel, route->Source) != RES_OK)
            return RES_NOT_INITIALIZED;
        result = RES_OK;
    }
    if (standard == TUNER_STANDARD_FM && m_audio) m_audio->SetValue(AUDIO_VALUE_OUTPUT_CLOCK, 0, 1);
    if (standard == TUNER_STANDARD_DVBS) {
        // Without a driver the answer tells whether the input was switched: RES_OK after a switch,
        // RES_NOT_SUPPORTED if the standard was current already.
        if (!m_satTuner) return result;
        result = m_satTuner->Tune(request ? &request->Satellite : nullptr, size, standard);
    } else {
        if (!m_tuner) return result;
        result = m_tuner->Tune(request, size, standard);
    }
    // Recorded even when the tuner refused, because the router already stands on this standard's
    // source; a retry can skip the routing.
    m_currentStandard = standard;
    return result;
}

RESULT CFrontEndType67::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                                   ULONG* stop) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    // The scan makes analog TV current, and the analog TV tune after it
    // routes nothing: the scan selects the analog TV source itself. A
    // satellite receiver has no tuner to scan with.
    if (m_tuner && standard == TUNER_STANDARD_ANALOG_TV && m_currentStandard != standard) {
        for (const Route& r : ROUTES)
            if (r.Standard == standard &&
                (!m_router || m_router->SelectSource(r.Channel, r.Source) != RES_OK))
                return RES_NOT_INITIALIZED;
    }
    // Receives m_currentStandard by address, so the scan can change the value that Tune() compares
    // with.
    return FrontEnd_ScanAnalogBehindSwitch(m_tuner, m_parts.Gpio, m_switchPin, m_digitalLevel,
                                           &m_currentStandard, request, size, standard, stop);
}

// Needs no finished construction. An FM query on a satellite receiver returns RES_OK and leaves
// *out as it was.
RESULT CFrontEndType67::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!out) return RES_NULL_ARG;
    if (standard == TUNER_STANDARD_FM)   // a satellite receiver answers without looking
        return m_tuner ? FrontEnd_GetFmStatus(m_audio, m_fmLockLevel, kind, out) : RES_OK;
    return FrontEnd_SatTerrestrialStatus(m_tuner, m_satTuner, kind, standard, out);
}

RESULT CFrontEndType67::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    if (!record) return RES_NULL_ARG;
    return FrontEnd_SatTerrestrialCaps(m_tuner, m_satTuner, m_analogVariant, ANALOG_SETTLING_MS,
                                       standard, size, record);
}

RESULT CFrontEndType67::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    if (!out) return RES_NULL_ARG;
    RESULT result = m_tuner ? m_tuner->GetParameter(id, out, size) : RES_NOT_SUPPORTED;
    // Both chips are asked with the same buffer, and the demodulator's result replaces the
    // tuner's, even a good one.
    if (m_digitalDemod) result = m_digitalDemod->GetParameter(id, out, size);
    return result;
}

RESULT CFrontEndType67::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    if (!data) return RES_NULL_ARG;
    RESULT result = RES_NOT_SUPPORTED;
    // The tuner's call takes the size before the data, the other two take the data first. As in
    // GetParameter(), the demodulator's answer wins when there is one.
    if (m_tuner) result = m_tuner->Reserved6(id, size, data);
    else if (m_satTuner) result = m_satTuner->DiseqcCommand(id, data, size);
    if (m_digitalDemod) result = m_digitalDemod->SetParameter(id, data, size);
    return result;
}

RESULT CFrontEndType67::SetAntennaPower(ULONG mode, ULONG standard) {
    return FrontEnd_DemodAntennaPower(m_digitalDemod, mode, standard);
}
