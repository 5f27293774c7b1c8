/*
 * Runs one RQT6021 tuner with an on-chip analog demodulator and, where the board has one, a
 * digital demodulator. Construction gathers the shared parts, lets the board's option bytes adjust
 * the defaults of the type's row, builds the demodulators the resulting standards need, and only
 * then creates the tuner that is handed them. Tuning looks the standard up in the type's routes,
 * switches router inputs and the switch pin, then passes the request to the tuner. The current
 * standard ties these calls together: routing is skipped while it is unchanged, and a power change
 * clears it so that the next tune routes again.
 */
#include "driver/frontends/Rqt6021OnChipFrontEnd.h"

#include "driver/bridge/InputRouter.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/demods/MicrocodeDemod.h"
#include "driver/demods/OnChipIfDemod.h"
#include "driver/demods/Rqd8620s.h"
#include "driver/demods/Trvx.h"
#include "driver/demods/VsbDemodA.h"
#include "driver/demods/VsbDemodC.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndFmStatus.h"
#include "driver/frontends/FrontEndOptions.h"
#include "driver/frontends/FrontEndSettings.h"
#include "driver/frontends/Rqt6021FrontEndChips.h"
#include "driver/frontends/SatTerrestrialParts.h"
#include "driver/tuners/TunerBase.h"

namespace {

constexpr UCHAR NO_PIN = 255;
constexpr UCHAR MAX_PIN = 31;
// The pin number takes the low six bits of its option byte, so 32 to 63 can occur there and are
// read as no pin.
constexpr UCHAR PIN_BITS = 0x3F;
constexpr UCHAR FIRST_NO_PIN = 32;
constexpr ULONG OPTION_COUNT_NONE = 255;
constexpr ULONG SECOND_REGISTER_FILE_OFFSET = 2;
constexpr ULONG ANALOG_SETTLING_MS = 150;
constexpr ULONG DEMOD_PARAM_24 = 24;

// The DMB-TH demodulator's own settings block: kind 3, its count at byte 2.
constexpr UCHAR DMBTH_BLOCK_KIND = 3;
// Data starts after the kind, one byte that is not read here, and the count, so a usable block is
// longer than three bytes.
constexpr ULONG DMBTH_BLOCK_DATA = 3;

// Indexes into m_pinLevels; the order has to match the PinLevels of the type's row, which the
// constructor copies one by one.
enum : ULONG { LEVEL_FM = 0, LEVEL_TV = 1, LEVEL_DIGITAL = 2 };

// For bytes that hold a whole pin number: 31 stays 31, 32 and above become 255.
UCHAR PinOrNone(UCHAR value) { return value > MAX_PIN ? NO_PIN : value; }

// Returns null for an id outside the directory, a failed lookup or an empty entry. The cast is not
// checked at run time, so the id must belong to an entry whose object is a CDeviceInterface.
CDeviceInterface* DeviceOf(CComponentDirectory* directory, ULONG id) {
    ComponentDirectoryEntry* entry = nullptr;
    if (id >= directory->Count() || directory->Get(id, &entry) != RES_OK || !entry ||
        !entry->Object)
        return nullptr;
    return static_cast<CDeviceInterface*>(entry->Object);
}

// The address is the first body byte. A record without a body gives 0, which BuildDigitalDemod
// takes as no I2C demodulator.
UCHAR AddressOf(const ComponentRecord& record) {
    return record.BodyLength && record.Body ? record.Body[0] : 0;
}

} // namespace

// The pointers start as null so that the destructor can run after a construction that stopped at
// any step. In that case m_status stays 0, and the methods that test it answer
// RES_NOT_INITIALIZED.
CRqt6021OnChipFrontEnd::CRqt6021OnChipFrontEnd(const Rqt6021OnChipClass& type,
                                               const FrontEndTypeServices& services)
    : m_class(type), m_pathIndex(services.PathIndex), m_boardConfig(services.BoardConfig),
      m_directory(services.Directory), m_osServices(services.OsServices), m_parts{},
      m_router(nullptr), m_audio(nullptr), m_video(nullptr), m_secondDemodBus(nullptr),
      m_digitalDemod(nullptr), m_tuner(nullptr), m_analogDemod(nullptr),
      m_currentStandard(0), m_standards(type.DefaultStandards), m_switchPin(NO_PIN),
      m_pinLevels{type.PinLevels[0], type.PinLevels[1], type.PinLevels[2]},
      m_fmLockLevel(type.FmLockLevel), m_demodBoard(type.DemodBoard), m_partMask(0), m_status(0),
      m_config{}, m_tunerConfig{} {
    if (!Construct(services)) return;
    // A status of 1 implies that m_tuner exists, which is why methods that test m_status go on to
    // use the tuner without a null check.
    m_status = 1;
    SetPowerState(FE_POWER_ON, FE_PART_ALL);
}

// The demodulators and the tuner go first because they were given the address mux, GPIO and
// registry held in m_parts. The second bus handle was opened for this object and is deleted here;
// the router, audio and video pointers are only cleared.
CRqt6021OnChipFrontEnd::~CRqt6021OnChipFrontEnd() {
    delete m_analogDemod;
    m_analogDemod = nullptr;
    delete m_digitalDemod;
    m_digitalDemod = nullptr;
    delete m_tuner;
    m_tuner = nullptr;
    FrontEnd_ReleaseParts(&m_parts);
    delete m_secondDemodBus;
    m_secondDemodBus = nullptr;
    m_router = nullptr;
    m_audio = nullptr;
    m_video = nullptr;
}

// --- construction ------------------------------------------------------------------------

bool CRqt6021OnChipFrontEnd::Construct(const FrontEndTypeServices& services) {
    // The order of the steps matters: the options settle m_standards before it decides what is
    // built, and the analog part must exist before its audio and video pointers are copied into
    // the tuner's arguments.
    if (!m_boardConfig || !m_directory || !m_osServices) return false;
    if (m_boardConfig->Status != RES_OK) return false;
    if (FrontEnd_FindParts(m_pathIndex, m_boardConfig, m_directory, m_osServices, &m_parts) !=
        RES_OK)
        return false;
    if (m_parts.TunerRecord.ComponentId >= m_directory->Count()) return false;
    m_router = static_cast<CInputRouter*>(m_parts.InputRouter);

    // A private copy, whose address is passed to the demodulators and the tuner. The digital
    // address is filled in again by BuildDigitalDemod.
    m_config = m_parts.TunerConfig;
    m_config.FrontEndType = 0;
    m_config.AnalogDemodAddress = 0;
    m_config.DigitalDemodAddress = 0;

    if (m_parts.Registry->ReadDword("FmLockLevel", &m_fmLockLevel, FRONT_END_SETTINGS_SUBKEY,
                                    m_class.FmLockLevel) != RES_OK) {
        // The default is set again, whatever the failed read left in the variable, and written
        // back so that the registry holds a value to edit.
        m_fmLockLevel = m_class.FmLockLevel;
        m_parts.Registry->WriteDword("FmLockLevel", m_fmLockLevel, FRONT_END_SETTINGS_SUBKEY);
    }
    // These defaults come before ApplyOptions because option byte 2 may change this record.
    m_tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_ON_CHIP;
    m_tunerConfig.DigitalDemodKind = m_class.DigitalDemodKind;
    m_tunerConfig.GateMode = TUNER_GATE_NONE;
    m_tunerConfig.ScanSupported = 1;
    m_tunerConfig.FmOption = m_class.TunerBits45Default ? 1 : 0;
    m_tunerConfig.AltSynthesizer = m_class.TunerBits45Default ? 1 : 0;
    ApplyOptions();

    // False ends the construction. A board with no demodulator at the address returns true
    // instead, leaving m_digitalDemod null while analog reception is still built.
    if ((m_standards & m_class.DigitalStandards) && !BuildDigitalDemod()) return false;
    if ((m_standards & (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV)) && !BuildAnalogPart())
        return false;
    // Either pointer may be null here, when the standards or the board leave that demodulator out.
    m_tunerConfig.AnalogDemod = m_analogDemod;
    m_tunerConfig.DigitalDemod = m_digitalDemod;

    const Rqt6021TunerArgs args = {&m_config, &m_tunerConfig, m_parts.AddressMux,
                                   m_parts.Gpio, m_audio, m_video, m_osServices,
                                   m_parts.Registry};
    m_tuner = Rqt6021_CreateTuner(args, true);
    return m_tuner != nullptr;
}

// A count of 0 or 255, or a null pointer, keeps the defaults of the type. Otherwise each byte is
// read only if the count reaches it, so a short option list changes just the leading settings.
void CRqt6021OnChipFrontEnd::ApplyOptions() {
    const ULONG count = m_config.OptionCount;
    const UCHAR* options = m_config.Options;
    if (count == 0 || count == OPTION_COUNT_NONE || !options) return;

    // Byte 0: the standards, rebuilt from nothing.
    const UCHAR bits = options[0];
    // For example, 0x31 gives analog TV, FM and ATSC, except under the ISDB-T rule, where bit 0 is
    // ignored and only analog TV and FM remain.
    ULONG mask = 0;
    if (bits & 0x20) mask |= TUNER_STANDARD_ANALOG_TV;
    if (bits & 0x10) mask |= TUNER_STANDARD_FM;
    if (m_class.StandardRule == RQT6021_OC_STANDARDS_ISDBT) {
        if (bits & 0x80) mask |= TUNER_STANDARD_ISDBT;
    } else {
        if (bits & 0x02) mask |= TUNER_STANDARD_DVBT;
        if (bits & 0x01) mask |= TUNER_STANDARD_ATSC;
        if (bits & 0x40) mask |= TUNER_STANDARD_ATSC_DC;
        // No option bit stands for DMB-TH, so under this rule a byte of 0 selects it together with
        // FM and analog TV.
        if (m_class.StandardRule == RQT6021_OC_STANDARDS_DMBTH && bits == 0)
            mask = TUNER_STANDARD_DMBTH | TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV;
    }
    m_standards = mask;

    // Byte 1: the switch pin and its levels.
    if (count > 1) {
        // For example, 0x85 is pin 5 with bit 6 clear and bit 7 set: under the split rule FM and
        // TV get level 0 and digital gets 1. With 0xFF the pin bits are 63, so there is no pin and
        // the levels keep their defaults.
        const UCHAR pin = options[1] & PIN_BITS;
        m_switchPin = pin >= FIRST_NO_PIN ? NO_PIN : pin;
        if (m_switchPin != NO_PIN) {
            const UCHAR bit6 = (options[1] >> 6) & 1, bit7 = (options[1] >> 7) & 1;
            if (m_class.PinRule == RQT6021_OC_PINS_SPLIT) {
                m_pinLevels[LEVEL_FM] = m_pinLevels[LEVEL_TV] = bit6;
                m_pinLevels[LEVEL_DIGITAL] = bit7;
            } else if (m_class.PinRule == RQT6021_OC_PINS_DIGITAL) {
                // Bit 6 is not used under this rule; the FM and TV levels stay those of the type.
                m_pinLevels[LEVEL_DIGITAL] = bit7;
            }
        }
    }
    // Byte 2: the tuner record's bits (and 74's demodulator flag).
    if (count > 2) {
        const UCHAR board = options[2];
        FrontEnd_ApplyTunerRecordOption(board, &m_tunerConfig);
        if (m_class.PinRule == RQT6021_OC_PINS_DIGITAL) m_demodBoard.Flag = (board >> 7) & 1;
    }
    if (count > 3) m_demodBoard.ResetPin = PinOrNone(options[3]);
    if (count > 4 && m_class.PinRule == RQT6021_OC_PINS_DIGITAL)
        m_demodBoard.PowerDownPin = PinOrNone(options[4]);
}

// Returns false when the record, its device or its bus can't be had, and true both for a
// demodulator built and for none fitted. I2C demodulators are given the mux rather than a bus, so
// their address is registered with it before they are created.
bool CRqt6021OnChipFrontEnd::BuildDigitalDemod() {
    ComponentRecord record;
    if (m_boardConfig->Status != RES_OK ||
        m_boardConfig->FindComponent(m_pathIndex, COMPONENT_DIGITAL_DEMOD, &record, 0) != RES_OK ||
        record.ComponentId >= m_directory->Count())
        return false;
    const UCHAR address = AddressOf(record);
    m_config.DigitalDemodAddress = address;
    // An I2C demodulator at address 0 is none (the channel decoder of DVB-T
    // sits in the bridge and has no address).
    const bool channelDecoder = m_class.DigitalDemod == RQT6021_OC_DEMOD_TRVX_OR_DMBTH &&
                                (m_standards & TUNER_STANDARD_DVBT);
    // Construction goes on without a digital demodulator; later methods test m_digitalDemod for
    // null before using it.
    if (address == 0 && !channelDecoder) return true;
    CDeviceInterface* node = DeviceOf(m_directory, record.ComponentId);
    CBusInterface* bus = nullptr;
    if (!node || node->GetRegisterBus(&bus) != RES_OK || !bus) return false;
    CI2cAddressMux* mux = m_parts.AddressMux;
    CGpio* gpio = m_parts.Gpio;
    CRegistrySettings* registry = m_parts.Registry;

    switch (m_class.DigitalDemod) {
    case RQT6021_OC_DEMOD_VSB_A: {
        mux->AddDevice(address, bus);
        // The demodulator's second register file answers at address + 2 on
        // the same bus, through a handle of its own.
        CDeviceInterface* bridge = DeviceOf(m_directory, record.ParentId);
        // An address of 0x10, for instance, gives 0x12. The handle is opened on the parent bridge
        // at the record's bus index and registered with the mux like the first.
        const UCHAR second = (UCHAR)(address + SECOND_REGISTER_FILE_OFFSET);
        if (!bridge || bridge->OpenBus(record.BusIndex, &second, 1, &m_secondDemodBus, nullptr) !=
                           RES_OK ||
            !m_secondDemodBus)
            return false;
        mux->AddDevice(second, m_secondDemodBus);
        m_digitalDemod = new CVsbDemodA(&m_config, &m_demodBoard, mux, gpio, m_osServices, registry);
        break;
    }
    case RQT6021_OC_DEMOD_VSB_C:
        mux->AddDevice(address, bus);
        m_digitalDemod = new CVsbDemodC(&m_config, &m_demodBoard, mux, gpio, m_osServices, registry);
        break;
    case RQT6021_OC_DEMOD_RQD8620S:
        mux->AddDevice(address, bus);
        m_digitalDemod = new CRqd8620s(&m_config, &m_demodBoard, mux, gpio, m_osServices, registry);
        break;
    default:
        // The standards left by the options choose between the two demodulators. This one takes
        // its bus directly and needs no mux entry.
        if (m_standards & TUNER_STANDARD_DVBT) {
            // The channel decoder inside the bridge, on its register window.
            m_digitalDemod = new CTrvx(0, &m_demodBoard, m_osServices, registry, bus);
            break;
        }
        // The DMB-TH demodulator takes the board block amended by its own
        // kind-3 settings block.
        const UCHAR* block = record.Settings;
        const ULONG length = record.SettingsLength;
        // The length test also keeps the subtraction below from wrapping. For example, the bytes
        // 3, 0, 4, 5, 0x87 announce four data bytes but hold two, so n becomes 2: reset pin 5,
        // switch pin 7, switch level 1.
        if (block && length > DMBTH_BLOCK_DATA && block[0] == DMBTH_BLOCK_KIND && block[2] != 0) {
            const UCHAR* data = block + DMBTH_BLOCK_DATA;
            ULONG n = block[2];
            if (n > length - DMBTH_BLOCK_DATA) n = length - DMBTH_BLOCK_DATA;
            if (n > 0) m_demodBoard.ResetPin = PinOrNone(data[0]);
            if (n > 1) {
                m_demodBoard.SwitchPin = PinOrNone(data[1] & 0x7F);
                if (m_demodBoard.SwitchPin != NO_PIN) m_demodBoard.SwitchLevel = (data[1] >> 7) & 1;
            }
            // The flag is only ever set here; a clear bit leaves the board's own value.
            if (n > 2 && (data[2] & 1)) m_demodBoard.OptionFlag = 1;
            if (n > 3) m_demodBoard.Bandwidth = data[3];
        }
        mux->AddDevice(address, bus);
        m_digitalDemod =
            new CMicrocodeDemod(&m_config, &m_demodBoard, mux, gpio, m_osServices, registry);
        break;
    }
    return m_digitalDemod != nullptr;
}

// The results are stored even when the build reports failure, so that a demodulator it hands back
// is still deleted by the destructor.
bool CRqt6021OnChipFrontEnd::BuildAnalogPart() {
    OnChipAnalogPart part = {};
    const bool built =
        FrontEnd_BuildOnChipAnalog(m_pathIndex, m_boardConfig, m_directory, m_osServices, &part);
    m_audio = part.Audio;
    m_video = part.Video;
    m_analogDemod = part.Demod;
    return built;
}

// --- the interface ------------------------------------------------------------------------

TunerStandardMask CRqt6021OnChipFrontEnd::GetSupportedStandards() { return m_standards; }

// Types that don't report a standard defer to the base class. After a power change the value is
// RQT6021_OC_STANDARD_NONE until a tune or scan.
RESULT CRqt6021OnChipFrontEnd::GetCurrentStandard(ULONG* standard) {
    if (!m_class.ReportsStandard) return CFrontEnd::GetCurrentStandard(standard);
    if (!standard) return RES_NULL_ARG;
    *standard = m_currentStandard;
    return RES_OK;
}

RESULT CRqt6021OnChipFrontEnd::Initialize() { return RES_OK; }

// The current standard is forgotten whether or not the tuner accepts the change, so the next tune
// selects the inputs and drives the pin again. The test is on m_tuner, not m_status.
RESULT CRqt6021OnChipFrontEnd::SetPowerState(ULONG state, ULONG partMask) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    m_currentStandard = RQT6021_OC_STANDARD_NONE;
    m_partMask = partMask;
    const RESULT result = m_tuner->SetPowerState(state, partMask);
    m_currentStandard = RQT6021_OC_STANDARD_NONE;
    return result;
}

// Compares for equality, so a mask of two standards finds nothing. Rows with standard 0 are
// unused, and null means that the type does not serve the standard.
const Rqt6021OnChipRoute* CRqt6021OnChipFrontEnd::RouteOf(ULONG standard) const {
    for (const Rqt6021OnChipRoute& route : m_class.Routes)
        if (route.Standard != 0 && route.Standard == standard) return &route;
    return nullptr;
}

// The default case is the inverse of the digital level: digital 1 gives 0. Route filters out
// RQT6021_OC_PIN_NONE before calling, as it would end up here too.
UCHAR CRqt6021OnChipFrontEnd::Level(UCHAR pin) const {
    switch (pin) {
    case RQT6021_OC_PIN_FM: return m_pinLevels[LEVEL_FM];
    case RQT6021_OC_PIN_TV: return m_pinLevels[LEVEL_TV];
    case RQT6021_OC_PIN_DIGITAL: return m_pinLevels[LEVEL_DIGITAL];
    default: return m_pinLevels[LEVEL_DIGITAL] ? 0 : 1;
    }
}

// The first step runs only when leaving one of the standards in FromStandards; the second runs on
// each change. The "none" value is tested separately so that its bits can't match that mask. A
// missing router matters only if a step names a channel, and a failed selection stops the
// remaining steps.
RESULT CRqt6021OnChipFrontEnd::RouteInputs(const Rqt6021OnChipRoute& route) {
    const bool fromListed =
        m_currentStandard != RQT6021_OC_STANDARD_NONE && (m_currentStandard & route.FromStandards);
    const Rqt6021OnChipRouteStep* steps[] = {fromListed ? &route.First : nullptr, &route.Then};
    for (const Rqt6021OnChipRouteStep* step : steps) {
        if (!step || step->Channel == RQT6021_OC_NO_CHANNEL) continue;
        if (!m_router || m_router->SelectSource(step->Channel, step->Source) != RES_OK)
            return RES_NOT_INITIALIZED;
    }
    return RES_OK;
}

// Inputs come first, so a failed selection leaves the pin as it was.
RESULT CRqt6021OnChipFrontEnd::Route(const Rqt6021OnChipRoute& route) {
    const RESULT routed = RouteInputs(route);
    if (routed != RES_OK) return routed;
    // Pin 255 is driven too: the GPIO block refuses it.
    if (route.Pin != RQT6021_OC_PIN_NONE && m_parts.Gpio)
        m_parts.Gpio->SetPin(m_switchPin, Level(route.Pin));
    return RES_OK;
}

RESULT CRqt6021OnChipFrontEnd::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    const Rqt6021OnChipRoute* route = RouteOf(standard);
    if (!route) return RES_OK;   // a standard the type does not serve
    if (standard == TUNER_STANDARD_FM && m_audio)
        m_audio->SetValue(AUDIO_VALUE_OUTPUT_CLOCK, 0, 1);
    // Retuning within a standard leaves the inputs and pin alone. If routing fails,
    // m_currentStandard keeps its old value and the next attempt routes again.
    if (m_currentStandard != standard) {
        const RESULT routed = Route(*route);
        if (routed != RES_OK) return routed;
    }
    const RESULT result = m_tuner->Tune(request, size, standard);
    // Recorded even if the tune failed, because the inputs and pin have already been switched to
    // this standard.
    m_currentStandard = standard;
    if (standard == TUNER_STANDARD_DVBT && m_class.DvbtParameter24 && m_digitalDemod) {
        const ULONG zero = 0;
        m_digitalDemod->SetParameter(DEMOD_PARAM_24, &zero, sizeof(zero));
    }
    return result;
}

// Other standards return RES_OK without scanning and without touching the stop value.
RESULT CRqt6021OnChipFrontEnd::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                                          ULONG* stop) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    // The scan makes analog TV current, and the analog TV tune after it
    // routes nothing: the scan switches the router inputs of analog TV
    // itself (its pin it drives below, at the scan's own level).
    const Rqt6021OnChipRoute* route = RouteOf(TUNER_STANDARD_ANALOG_TV);
    if (route && m_currentStandard != TUNER_STANDARD_ANALOG_TV) {
        const RESULT routed = RouteInputs(*route);
        if (routed != RES_OK) return routed;
    }
    if (m_currentStandard != TUNER_STANDARD_ANALOG_TV && m_switchPin != NO_PIN && m_parts.Gpio) {
        // 74 scans at the inverse of its digital level, the others at 1.
        const UCHAR level =
            m_class.PinRule == RQT6021_OC_PINS_DIGITAL ? Level(RQT6021_OC_PIN_NOT_DIGITAL) : 1;
        m_parts.Gpio->SetPin(m_switchPin, level);
    }
    const RESULT result = m_tuner->ScanAnalog(request, size, TUNER_STANDARD_ANALOG_TV, stop);
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    return result;
}

// Digital and analog TV status come from the tuner, while FM status is worked out from the audio
// decoder and the lock level read at construction. For a standard that matches no branch, the
// result is RES_OK and out is not written.
RESULT CRqt6021OnChipFrontEnd::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (standard & m_class.DigitalStandards && RouteOf(standard))
        return m_tuner->GetDigitalStatus(standard, kind, out);
    if (standard == TUNER_STANDARD_FM) return FrontEnd_GetFmStatus(m_audio, m_fmLockLevel, kind, out);
    if (standard == TUNER_STANDARD_ANALOG_TV) return m_tuner->GetAnalogStatus(kind, out);
    return RES_OK;
}

RESULT CRqt6021OnChipFrontEnd::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    if (!record) return RES_NULL_ARG;
    if (!m_tuner) return RES_NOT_INITIALIZED;
    if (!RouteOf(standard)) return RES_OK;
    const RESULT result = m_tuner->GetCapabilities(standard, size, record);
    // The size is checked before the record is viewed as FrontEndCaps, and the settling time is
    // set after the tuner has filled the record so that it replaces the tuner's value.
    if (result == RES_OK && standard == TUNER_STANDARD_ANALOG_TV && size == FRONT_END_CAPS_SIZE &&
        m_class.AnalogSettling150)
        reinterpret_cast<FrontEndCaps*>(record)->SettlingTimeMs = ANALOG_SETTLING_MS;
    return result;
}

RESULT CRqt6021OnChipFrontEnd::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    if (!out) return RES_NULL_ARG;
    return m_tuner->GetParameter(id, out, size);
}

// Only the transport stream output can be set, and only with a digital demodulator present; the
// rest is answered with RES_NOT_SUPPORTED.
RESULT CRqt6021OnChipFrontEnd::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (m_status == 0) return RES_NOT_INITIALIZED;
    if (!data) return RES_NULL_ARG;
    if (id == FE_PARAM_TS_OUTPUT && m_digitalDemod)
        return m_digitalDemod->SetParameter(FE_PARAM_TS_OUTPUT, data, size);
    return RES_NOT_SUPPORTED;
}

// Standards that are not digital or not served, and boards without a digital demodulator, count as
// success with nothing done. A nonzero AntennaStandard in the type's row replaces the caller's
// standard, and a demodulator error of whatever kind is reported as RES_NOT_SUPPORTED.
RESULT CRqt6021OnChipFrontEnd::SetAntennaPower(ULONG mode, ULONG standard) {
    if (!(standard & m_class.DigitalStandards) || !RouteOf(standard) || !m_digitalDemod)
        return RES_OK;
    const ULONG passed = m_class.AntennaStandard ? m_class.AntennaStandard : standard;
    return m_digitalDemod->SetAntennaPower(mode, passed) == RES_OK ? RES_OK : RES_NOT_SUPPORTED;
}
