// The multi-standard front ends: construction from the board records, the
// interface operations, power and the analog scan. The tunes are in
// MultiStandardTunes.cpp.
#include "driver/frontends/MultiStandardFrontEnd.h"

#include "driver/bridge/InputRouter.h"
#include "driver/bridge/ClockManager.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/demods/MicrocodeDemod.h"
#include "driver/demods/OnChipIfDemod.h"
#include "driver/demods/QamDemod.h"
#include "driver/demods/Rqd8620s.h"
#include "driver/demods/Trvx.h"
#include "driver/demods/VsbDemodA.h"
#include "driver/demods/VsbDemodC.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndSettings.h"
#include "driver/tuners/MultiStandardTunerDriver.h"

namespace {

constexpr UCHAR ANALOG_BLOCK_KIND = 2;
constexpr UCHAR DIGITAL_BLOCK_KIND = 3;
constexpr ULONG ANALOG_BLOCK_DATA = 2;     // data after kind and length
constexpr ULONG DIGITAL_BLOCK_DATA = 3;    // data after kind, TS port and length
constexpr ULONG BLOCK_MIN_DATA = 8;
constexpr ULONG ON_CHIP_ANALOG_KIND = 4;
constexpr ULONG DIGITAL_INSTANCES = 5;
constexpr ULONG SECOND_REGISTER_FILE_OFFSET = 2;
constexpr ULONG MUX_MAX_DEVICES = 10;
// DMB-TH is left out: a board with only that demodulator does not get the digital bit in its power
// mask.
constexpr UCHAR DIGITAL_PARTS = (1u << MULTI_SLOT_DVBT) | (1u << MULTI_SLOT_DVBC) |
                                (1u << MULTI_SLOT_ATSC) | (1u << MULTI_SLOT_ISDBT);
constexpr ULONG SCAN_STEP_HZ = 1000000;
constexpr ULONG SCAN_SKIP_HZ = 7000000;
constexpr ULONG SCAN_ROUNDING_HZ = 250000;
// Half of the 250 kHz grid, added before the truncating division so that the found frequency is
// rounded to the nearest grid point.
constexpr LONG SCAN_ROUNDING_KHZ = 125;
constexpr ULONG BUSY_POLL_MS = 100;
constexpr ULONG BUSY_POLLS = 30;
constexpr ULONG TS_PORT_BITS = 0xFF;
constexpr ULONG DEMOD_PARAM_TS_CLOCK = 24;

// The caller must have checked that four bytes are there. The bytes 00 00 01 04 give 260.
ULONG BigEndian32(const UCHAR* p) {
    return ((ULONG)p[0] << 24) | ((ULONG)p[1] << 16) | ((ULONG)p[2] << 8) | p[3];
}

// Turns a directory id into its device, or null when the id is out of range, the lookup fails or
// the entry holds no object. The cast is unchecked, so ids must belong to device entries.
CDeviceInterface* DeviceOf(CComponentDirectory* directory, ULONG id) {
    ComponentDirectoryEntry* entry = nullptr;
    if (id >= directory->Count() || directory->Get(id, &entry) != RES_OK || !entry ||
        !entry->Object)
        return nullptr;
    return static_cast<CDeviceInterface*>(entry->Object);
}

} // namespace

CMultiStandardFrontEnd::CMultiStandardFrontEnd(PCSTR blankSetting,
                                               const FrontEndTypeServices& services)
    : m_type(services.FrontEndType), m_blankSetting(blankSetting),
      m_pathIndex(services.PathIndex), m_boardConfig(services.BoardConfig),
      m_directory(services.Directory), m_osServices(services.OsServices), m_parts{},
      m_router(nullptr), m_clock(nullptr), m_audio(nullptr), m_video(nullptr),
      m_secondAtscBus(nullptr), m_demods{}, m_analogDemod(nullptr), m_tuner(nullptr),
      m_analogFrequency(0),
      m_currentStandard(MULTI_STANDARD_NONE), m_analogRequest{}, m_fmRequest{}, m_dvbtRequest{},
      m_dvbcRequest{}, m_atscRequest{}, m_dmbthRequest{}, m_isdbRequest{}, m_powerMask(0),
      m_standards(0), m_tunerConfig{}, m_config{}, m_boards{}, m_lastPartMask(0), m_ready(0),
      m_blankVideo(1), m_autoOffset(0), m_lastPowerState(0), m_tsClockWord(1),
      m_retunePending(0), m_routesStale(0) {
    // The boards start zeroed, so the pins are set to DEMOD_NO_PIN explicitly; a slot that no
    // record fills then names no pin.
    for (DemodBoardConfig& board : m_boards) {
        board.ResetPin = DEMOD_NO_PIN;
        board.SwitchPin = DEMOD_NO_PIN;
        board.PowerDownPin = DEMOD_NO_PIN;
    }
}

CMultiStandardFrontEnd::~CMultiStandardFrontEnd() {
    // The tuner goes first: it works through the parts' mux.
    delete m_tuner;
    m_tuner = nullptr;
    // The demodulators were given the mux, GPIO and registry objects held in the parts, so they
    // are deleted before the parts are released.
    delete m_analogDemod;
    m_analogDemod = nullptr;
    for (CDigitalDemod*& demod : m_demods) {
        delete demod;
        demod = nullptr;
    }
    FrontEnd_ReleaseParts(&m_parts);
    delete m_secondAtscBus;
    m_secondAtscBus = nullptr;
    // These four pointers are only borrowed from the parts, the directory and the audio node, so
    // they are cleared and not deleted.
    m_router = nullptr;
    m_clock = nullptr;
    m_audio = nullptr;
    m_video = nullptr;
}

// --- construction --------------------------------------------------------------------------

void CMultiStandardFrontEnd::Construct() {
    // Each early return below leaves m_ready at 0, and the operations that check it then answer
    // RES_NOT_INITIALIZED. The object itself stays valid and can be deleted at whatever point the
    // build stopped.
    if (!m_boardConfig || !m_directory || !m_osServices) return;
    const RESULT found =
        FrontEnd_FindParts(m_pathIndex, m_boardConfig, m_directory, m_osServices, &m_parts);
    // The settings are read before the result of the search is judged, so they are loaded even
    // when a part was not found, as long as there is a registry.
    if (m_parts.Registry) {
        FrontEnd_ReadSetting(m_parts.Registry, &m_blankVideo, m_blankSetting, 1);
        FrontEnd_ReadSetting(m_parts.Registry, &m_autoOffset, "EnableAutoOffset", 0);
    }
    if (found != RES_OK || m_boardConfig->Status != RES_OK) return;
    m_router = static_cast<CInputRouter*>(m_parts.InputRouter);
    m_clock = static_cast<CClockManager*>(m_parts.ClockInterface);

    // The tuner gets this copy with the type and demodulator addresses zeroed. Each digital
    // demodulator gets a further copy that carries its own address.
    m_config = m_parts.TunerConfig;
    m_config.FrontEndType = 0;
    m_config.AnalogDemodAddress = 0;
    m_config.DigitalDemodAddress = 0;
    ApplyTunerOptions();

    // The demodulators are built before the tuner. Missing digital ones do not stop the build, but
    // a missing analog part does, and no tuner is then created.
    if (!BuildDigitalDemods()) return;
    if (!BuildAnalogPart()) return;
    m_tuner =
        CreateTuner(&m_config, &m_tunerConfig, m_parts.AddressMux, m_osServices, m_parts.Registry);
    if (m_tuner && !m_tuner->Constructed()) {
        delete m_tuner;
        m_tuner = nullptr;
    }
    if (!m_tuner) return;

    m_powerMask = 0;
    // The mask records which kinds of part exist, and SetPowerState works on it from here on. One
    // or more counted digital demodulators set the same single bit.
    for (UCHAR slot = 0; slot < MULTI_SLOT_COUNT; ++slot)
        if (m_demods[slot] && (DIGITAL_PARTS & (1u << slot))) m_powerMask = FE_PART_DIGITAL;
    if (m_analogDemod) m_powerMask |= FE_PART_ANALOG;
    // The flag must be set before the power-up call, which otherwise returns RES_NOT_INITIALIZED
    // at once.
    m_ready = 1;
    SetPowerState(FE_POWER_ON, FE_PART_ALL);
}

void CMultiStandardFrontEnd::ApplyTunerOptions() {
    m_tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_NONE;
    m_tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OTHER;
    m_tunerConfig.GateMode = TUNER_GATE_NONE;
    m_tunerConfig.ScanSupported = 1;
    // Without option bytes the option fields keep their zeroes from the constructor. OptionBits of
    // 0 then makes each power-up that initialises the tuner also reset the demodulators.
    if (m_config.OptionCount == 0 || !m_config.Options) return;
    const UCHAR byte0 = m_config.Options[0];
    // Four fields are packed in one byte. For 0x2E, OptionBits is 3 (bits 2 and 3), OptionFlag 1
    // (bit 1), FmOption 0 (bit 4) and AltSynthesizer 1 (bit 5).
    m_tunerConfig.OptionBits = (UCHAR)((byte0 >> 2) & 3);
    m_tunerConfig.OptionFlag = (byte0 >> 1) & 1;
    m_tunerConfig.FmOption = (byte0 >> 4) & 1;
    m_tunerConfig.AltSynthesizer = (byte0 >> 5) & 1;
}

// True means only that the record exists. The node may still be null when the directory has no
// object for it, so callers check it themselves.
bool CMultiStandardFrontEnd::FindRecord(ULONG typeBit, ULONG instance, ComponentRecord* record,
                                        CDeviceInterface** node) const {
    if (m_boardConfig->FindComponent(m_pathIndex, typeBit, record, instance) != RES_OK)
        return false;
    *node = DeviceOf(m_directory, record->ComponentId);
    return true;
}

bool CMultiStandardFrontEnd::BuildDigitalDemods() {
    for (ULONG instance = 0; instance < DIGITAL_INSTANCES; ++instance) {
        ComponentRecord record;
        CDeviceInterface* node = nullptr;
        // Instances are taken as consecutive: the first one missing ends the search, and at most
        // five are looked at.
        if (!FindRecord(COMPONENT_DIGITAL_DEMOD, instance, &record, &node)) break;
        // An id outside the directory fails the whole construction, unlike a record whose
        // demodulator merely cannot be built.
        if (record.ComponentId >= m_directory->Count()) return false;
        // A record that does not build its demodulator is skipped.
        BuildDigitalDemod(record, node);
    }
    return true;
}

RESULT CMultiStandardFrontEnd::BuildDigitalDemod(const ComponentRecord& record,
                                                 CDeviceInterface* node) {
    const UCHAR* block = record.Settings;
    // The length test comes first, so that the subtraction in the next check cannot wrap. With 15
    // bytes of settings the block may claim up to 12: eight for the two codes and four for the
    // board data.
    if (!block || record.SettingsLength < DIGITAL_BLOCK_DATA || block[0] != DIGITAL_BLOCK_KIND)
        return RES_NOT_FOUND;
    ULONG length = block[2];
    if (length < BLOCK_MIN_DATA || length > record.SettingsLength - DIGITAL_BLOCK_DATA)
        return RES_NOT_FOUND;
    const UCHAR* data = block + DIGITAL_BLOCK_DATA;
    const ULONG standards = BigEndian32(data);
    const ULONG typeCode = BigEndian32(data + 4);
    bool groupFound = false;
    // There are two kinds of miss. An unknown group ends here, before the bus is touched; a known
    // group without a matching row is refused only after the device has been offered to the mux.
    const MultiStandardDemodRow* row = MultiStandard_FindDemodRow(standards, typeCode, &groupFound);
    if (!groupFound) return RES_NOT_FOUND;

    CBusInterface* bus = nullptr;
    if (!node || node->GetRegisterBus(&bus) != RES_OK || !bus) return RES_NO_RESOURCE;
    const UCHAR address = record.BodyLength && record.Body ? record.Body[0] : 0;
    CI2cAddressMux* mux = m_parts.AddressMux;
    // The device joins the mux before the address, row and slot are checked, so a record refused
    // below still takes one of the ten places. When the mux is full the device is left out and the
    // build goes on.
    if (mux->Count() < MUX_MAX_DEVICES) mux->AddDevice(address, bus);
    if (address == 0) return RES_NO_RESOURCE;
    if (!row) return RES_NOT_SUPPORTED;
    // The first record for a slot wins. This test must stay ahead of the board fill, or a second
    // record would overwrite the pins and port of the demodulator already built.
    if (m_demods[row->Slot]) return RES_BUSY;   // one demodulator per standard

    DemodBoardConfig& board = m_boards[row->Slot];
    MultiStandard_FillBoard(*row, data + BLOCK_MIN_DATA, length - BLOCK_MIN_DATA, block[1], &board);
    FrontEndConfig config = m_config;
    config.DigitalDemodAddress = address;
    CGpio* gpio = m_parts.Gpio;
    CRegistrySettings* registry = m_parts.Registry;
    CDigitalDemod* demod = nullptr;
    switch (row->Class) {
    case MULTI_DEMOD_VSB_A: {
        // The second register file answers at address + 2 on the record's
        // bus, through a handle of its own.
        CDeviceInterface* bridge = DeviceOf(m_directory, record.ParentId);
        // An address of 24 gives 26. There is one handle for the whole front end, so a second
        // demodulator of this class is refused while it is held. The destructor deletes it after
        // the demodulators and the parts.
        const UCHAR second = (UCHAR)(address + SECOND_REGISTER_FILE_OFFSET);
        if (!bridge || m_secondAtscBus ||
            bridge->OpenBus(record.BusIndex, &second, 1, &m_secondAtscBus, nullptr) != RES_OK ||
            !m_secondAtscBus)
            return RES_NO_RESOURCE;
        if (mux->Count() < MUX_MAX_DEVICES) mux->AddDevice(second, m_secondAtscBus);
        demod = new CVsbDemodA(&config, &board, mux, gpio, m_osServices, registry);
        break;
    }
    case MULTI_DEMOD_VSB_C:
        demod = new CVsbDemodC(&config, &board, mux, gpio, m_osServices, registry);
        break;
    case MULTI_DEMOD_TRVX:
        // This class is given the bus itself, where the others reach their device through the mux.
        demod = new CTrvx(0, &board, m_osServices, registry, bus);
        break;
    case MULTI_DEMOD_QAM:
        demod = new CQamDemod(&config, &board, mux, gpio, m_osServices, registry);
        break;
    case MULTI_DEMOD_RQD8620S:
        demod = new CRqd8620s(&config, &board, mux, gpio, m_osServices, registry);
        break;
    default:
        demod = new CMicrocodeDemod(&config, &board, mux, gpio, m_osServices, registry);
        break;
    }
    if (!demod) return RES_NO_MEMORY;
    m_demods[row->Slot] = demod;
    // Only standards that the record claims and the row supports are added, and only once the
    // demodulator exists.
    m_standards |= standards & row->SupportedBits;
    return RES_OK;
}

bool CMultiStandardFrontEnd::BuildAnalogPart() {
    ComponentRecord record;
    CDeviceInterface* node = nullptr;
    if (!FindRecord(COMPONENT_ANALOG_DEMOD, 0, &record, &node)) return false;
    const UCHAR* block = record.Settings;
    // Two header bytes and eight data bytes make ten the smallest block. The first test also keeps
    // the subtraction in the last one from wrapping: with 12 bytes of settings the length byte may
    // be 8 to 10.
    if (!block || record.SettingsLength < ANALOG_BLOCK_DATA + BLOCK_MIN_DATA ||
        block[0] != ANALOG_BLOCK_KIND || block[1] < BLOCK_MIN_DATA ||
        block[1] > record.SettingsLength - ANALOG_BLOCK_DATA)
        return false;
    if (BigEndian32(block + ANALOG_BLOCK_DATA + 4) != ON_CHIP_ANALOG_KIND) return false;
    m_standards |= BigEndian32(block + ANALOG_BLOCK_DATA);
    CBusInterface* bus = nullptr;
    if (!node || node->GetRegisterBus(&bus) != RES_OK || !bus) return false;

    // The on-chip demodulator works with the audio decoder, and the same node must also supply the
    // video decoder. If either interface is missing the analog part fails, and with it the whole
    // construction.
    ComponentRecord audioRecord;
    CDeviceInterface* audioNode = nullptr;
    if (!FindRecord(COMPONENT_AUDIO_DECODER, 0, &audioRecord, &audioNode) || !audioNode)
        return false;
    PVOID object = nullptr;
    if (audioNode->GetInterface(INTERFACE_ID_AUDIO_DECODER, 0, &object) != RES_OK || !object)
        return false;
    m_audio = static_cast<CAudioDecoderAdapter*>(object);
    object = nullptr;
    if (audioNode->GetInterface(INTERFACE_ID_VIDEO_DECODER, 0, &object) != RES_OK || !object)
        return false;
    m_video = static_cast<CVideoDecoderAdapter*>(object);

    m_analogDemod = new COnChipIfDemod(bus, m_osServices, m_audio);
    return m_analogDemod != nullptr;
}

// --- the interface -------------------------------------------------------------------------

RESULT CMultiStandardFrontEnd::GetCurrentStandard(ULONG* standard) {
    if (!standard) return RES_NULL_ARG;
    *standard = m_currentStandard;
    return RES_OK;
}

RESULT CMultiStandardFrontEnd::ResetTuningState(ULONG standard) {
    // Only the remembered frequency changes; nothing is tuned. The next analog scan compares its
    // start with this value.
    if (standard == TUNER_STANDARD_FM || standard == TUNER_STANDARD_ANALOG_TV)
        m_analogFrequency = MULTI_ANALOG_RESET_HZ;
    return RES_OK;
}

void CMultiStandardFrontEnd::Sleep(ULONG ms) {
    if (m_parts.Delay) m_parts.Delay->SleepMs((LONG)ms);
}

bool CMultiStandardFrontEnd::TunerHasBus() const { return m_tuner && m_tuner->Bus(); }

RESULT CMultiStandardFrontEnd::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    // The analog demodulator is required even for a digital query, since a completed construction
    // includes it.
    if (!m_ready || !m_tuner || !m_analogDemod) return RES_NOT_INITIALIZED;
    UCHAR slot = MULTI_SLOT_NONE;
    switch (standard) {
    case TUNER_STANDARD_ATSC: slot = MULTI_SLOT_ATSC; break;
    case TUNER_STANDARD_DVBT: slot = MULTI_SLOT_DVBT; break;
    case TUNER_STANDARD_DVBC: slot = MULTI_SLOT_DVBC; break;
    case TUNER_STANDARD_ISDBT: slot = MULTI_SLOT_ISDBT; break;
    case TUNER_STANDARD_DMBTH: slot = MULTI_SLOT_DMBTH; break;
    case TUNER_STANDARD_FM:
        return m_analogDemod->GetQuality(kind, out);
    case TUNER_STANDARD_ANALOG_TV:
        if (!out) return RES_NULL_ARG;
        if (kind == FE_STATUS_ANALOG_SIGNAL) {
            // The result of the read is ignored, so locked starts at 0: a read that fails without
            // storing a value is reported as no signal.
            ULONG locked = 0;
            m_analogDemod->GetStatus(FE_STATUS_LOCKED, &locked);
            *out = locked ? 2 : 0;
            return RES_OK;
        }
        if (kind == FE_STATUS_FREQUENCY) {
            *out = m_analogFrequency;
            return RES_OK;
        }
        return m_analogDemod->GetStatus(kind, out);
    default:
        return RES_OK;
    }
    // Gives a busy tuner up to 30 waits of 100 ms, 3 seconds in all. If it is still busy then, the
    // demodulator is asked all the same. Without a delay object Sleep returns at once and the
    // polls follow without a pause.
    for (ULONG polls = 0; m_tuner->Busy() && polls < BUSY_POLLS; ++polls) Sleep(BUSY_POLL_MS);
    if (!m_demods[slot]) return RES_WRONG_STATE;
    if (!out) return RES_NULL_ARG;
    return m_demods[slot]->GetStatus(standard, kind, out);
}

RESULT CMultiStandardFrontEnd::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (!m_ready) return RES_NOT_INITIALIZED;
    if (!record) return RES_NULL_ARG;
    bool present = false;
    switch (standard) {
    case TUNER_STANDARD_ATSC: present = m_demods[MULTI_SLOT_ATSC] != nullptr; break;
    case TUNER_STANDARD_DVBT: present = m_demods[MULTI_SLOT_DVBT] != nullptr; break;
    case TUNER_STANDARD_DVBC: present = m_demods[MULTI_SLOT_DVBC] != nullptr; break;
    case TUNER_STANDARD_ISDBT: present = m_demods[MULTI_SLOT_ISDBT] != nullptr; break;
    case TUNER_STANDARD_FM:
    case TUNER_STANDARD_ANALOG_TV: present = m_analogDemod != nullptr; break;
    default: return RES_OK;
    }
    // A standard counts as present only if its demodulator was built; the figures themselves come
    // from the tuner driver. Standards outside the switch, DMB-TH among them, have already
    // returned RES_OK with the record untouched.
    if (!present || !m_tuner) return RES_NOT_INITIALIZED;
    return m_tuner->GetCapabilities(standard, size, record);
}

// Chooses the demodulator of the current standard. The flag separates two null results: true with
// null means the slot is empty, false means that the standard, such as FM, analog TV or DMB-TH,
// takes no parameters this way.
CDigitalDemod* CMultiStandardFrontEnd::ParameterDemod(bool* served) const {
    *served = true;
    switch (m_currentStandard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_ATSC_DC: return m_demods[MULTI_SLOT_ATSC];
    case TUNER_STANDARD_DVBT: return m_demods[MULTI_SLOT_DVBT];
    case TUNER_STANDARD_DVBC: return m_demods[MULTI_SLOT_DVBC];
    case TUNER_STANDARD_ISDBT: return m_demods[MULTI_SLOT_ISDBT];
    default: *served = false; return nullptr;
    }
}

RESULT CMultiStandardFrontEnd::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!m_ready || !m_tuner) return RES_NOT_INITIALIZED;
    if (!out) return RES_NULL_ARG;
    // The fallback at the end stores a whole ULONG, so a different size is refused before anything
    // is written.
    if (id == FE_PARAM_IF && size != sizeof(ULONG)) return RES_NULL_ARG;
    bool served = false;
    CDigitalDemod* demod = ParameterDemod(&served);
    if (!served) return RES_NOT_SUPPORTED;
    if (demod) return demod->GetParameter(id, out, size);
    // Reached when the standard is served but its slot is empty. The IF can still be answered,
    // from the tuner; other parameters cannot.
    if (id != FE_PARAM_IF) return RES_NOT_SUPPORTED;
    *static_cast<ULONG*>(out) = m_tuner->IfFrequency();
    return RES_OK;
}

RESULT CMultiStandardFrontEnd::RetuneAfterPowerUp() {
    const ULONG standard = m_currentStandard;
    UCHAR slot = MULTI_SLOT_NONE;
    TuneRequest request;
    // Zeroed first because only the member for the current standard is filled in from the saved
    // request.
    RtlZeroMemory(&request, sizeof(request));
    switch (standard) {
    case TUNER_STANDARD_ATSC: slot = MULTI_SLOT_ATSC; request.Atsc = m_atscRequest; break;
    case TUNER_STANDARD_DVBT: slot = MULTI_SLOT_DVBT; request.Ofdm = m_dvbtRequest; break;
    case TUNER_STANDARD_DVBC: slot = MULTI_SLOT_DVBC; request.Cable = m_dvbcRequest; break;
    case TUNER_STANDARD_ISDBT: slot = MULTI_SLOT_ISDBT; request.Ofdm = m_isdbRequest; break;
    default: return RES_OK;   // DMB-TH and the analog standards are not re-tuned here
    }
    if (m_demods[slot])
        m_demods[slot]->SetParameter(DEMOD_PARAM_TS_CLOCK, &m_tsClockWord, sizeof(m_tsClockWord));
    // Clearing the current standard makes the tune enter it anew; left in place, the tune could
    // take the standard as already switched and skip the routing that the power change made stale.
    m_currentStandard = MULTI_STANDARD_NONE;
    switch (standard) {
    case TUNER_STANDARD_ATSC: return TuneAtsc(&request);
    case TUNER_STANDARD_DVBT: return TuneDvbt(&request);
    case TUNER_STANDARD_DVBC: return TuneDvbc(&request);
    default: return TuneIsdbT(&request);
    }
}

RESULT CMultiStandardFrontEnd::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (!m_ready) return RES_NOT_INITIALIZED;
    if (!data) return RES_NULL_ARG;
    RESULT retuned = RES_OK;
    // The re-tune put off by a power-up runs when the caller switches the TS output on, that is,
    // passes this parameter with the value 1. The size is checked before the value is read.
    if (m_retunePending && id == FE_PARAM_TS_OUTPUT && size >= sizeof(ULONG) &&
        *static_cast<const ULONG*>(data) == 1) {
        // Cleared before the attempt, so a failed re-tune is not repeated by the next call.
        m_retunePending = 0;
        retuned = RetuneAfterPowerUp();
    }
    TunerSetParameter(id, data, size);
    bool served = false;
    // Looked up after the re-tune, which changes the current standard. Without a demodulator the
    // call succeeds, as the tuner hook has already had the parameter.
    CDigitalDemod* demod = ParameterDemod(&served);
    const RESULT result = demod ? demod->SetParameter(id, data, size) : RES_OK;
    // A failed re-tune is the caller's news first.
    return retuned != RES_OK ? retuned : result;
}

RESULT CMultiStandardFrontEnd::GetTsPort(ULONG standards, ULONG* out, ULONG standard) {
    UNREFERENCED_PARAMETER(standard);
    if (!m_ready || !m_tuner) return RES_NOT_INITIALIZED;
    if (!out) return RES_NULL_ARG;
    const ULONG bits = standards & TS_PORT_BITS;
    UCHAR slot;
    // When several bits are set the first match wins, in the order DVB-T, DVB-C, ATSC, ISDB-T. A
    // mask with both DVB-C and ATSC therefore reports the DVB-C port.
    if (bits & TUNER_STANDARD_DVBT) slot = MULTI_SLOT_DVBT;
    else if (bits & TUNER_STANDARD_DVBC) slot = MULTI_SLOT_DVBC;
    else if (bits & (TUNER_STANDARD_ATSC | TUNER_STANDARD_ATSC_DC)) slot = MULTI_SLOT_ATSC;
    else if (bits & TUNER_STANDARD_ISDBT) slot = MULTI_SLOT_ISDBT;
    else return RES_NOT_SUPPORTED;
    *out = m_boards[slot].RecordByte;
    return RES_OK;
}

// --- power ----------------------------------------------------------------------------------

RESULT CMultiStandardFrontEnd::SetPowerState(ULONG state, ULONG partMask) {
    if (!m_ready) return RES_NOT_INITIALIZED;
    m_lastPartMask = partMask;
    // Standby switches outputs off and the IF demodulator inactive; a
    // power-up resets or wakes every demodulator with its output.
    m_routesStale = 1;
    const ULONG parts = partMask & (FE_PART_ANALOG | FE_PART_DIGITAL);
    if (state >= 1 && state <= 3) {
        m_lastPowerState = state;
        if (partMask & FE_PART_DIGITAL)
            for (CDigitalDemod* demod : m_demods)
                if (demod) demod->SetPowerState(false);
        m_powerMask &= ~parts;
        // The bits were cleared just above, so this sees what is still on. Switching off analog
        // while digital runs leaves the tuner powered; switching off digital next empties the mask
        // and the tuner follows.
        if (partMask == FE_PART_ALL || (m_powerMask & (FE_PART_ANALOG | FE_PART_DIGITAL)) == 0)
            m_tuner->SetPowerState(state, partMask);
        if ((partMask & FE_PART_ANALOG) && m_analogDemod) {
            const RESULT r = m_analogDemod->SetActive(false);
            if (r != RES_OK) return r;
        }
        return RES_OK;
    }
    m_lastPowerState = state;
    if (state != 0) return RES_NOT_SUPPORTED;

    if ((partMask & FE_PART_ANALOG) && m_analogDemod) {
        const RESULT r = m_analogDemod->Reinitialize();
        if (r != RES_OK) return r;
    }
    bool reinitialise = false;
    // Tested before the mask is updated below: the tuner is initialised when nothing was on or
    // everything is asked for. Waking analog while digital is already on leaves the tuner as it
    // is, so running reception is not disturbed.
    if (partMask == FE_PART_ALL || (m_powerMask & (FE_PART_ANALOG | FE_PART_DIGITAL)) == 0) {
        const RESULT r = m_tuner->Initialize();
        if (r != RES_OK) return r;
        reinitialise = m_tunerConfig.OptionBits == 0 || m_tunerConfig.OptionFlag != 0;
    }
    if (reinitialise || partMask == FE_PART_ALL) {
        // This loop ignores the part mask. With reinitialise set, even an analog-only power-up
        // resets the digital demodulators.
        for (CDigitalDemod* demod : m_demods)
            if (demod) demod->Reset();
    } else if (partMask & FE_PART_DIGITAL) {
        for (CDigitalDemod* demod : m_demods)
            if (demod) demod->SetPowerState(true);
    }
    // The requested bits go in first, then those without a part behind them come out. Otherwise an
    // absent part would count as on, and the standby test above would never see an empty mask.
    m_powerMask |= parts;
    bool digital = false;
    for (UCHAR slot = 0; slot < MULTI_SLOT_COUNT; ++slot)
        if (m_demods[slot] && (DIGITAL_PARTS & (1u << slot))) digital = true;
    if (!digital) m_powerMask &= ~FE_PART_DIGITAL;
    if (!m_analogDemod) m_powerMask &= ~FE_PART_ANALOG;
    // For the analog standards the tuner is switched on directly. For the others only a flag is
    // left, and SetParameter re-tunes once the TS output is switched on.
    if (m_currentStandard == TUNER_STANDARD_FM || m_currentStandard == TUNER_STANDARD_ANALOG_TV)
        return m_tuner->SetPowerState(0, partMask);
    m_retunePending = 1;
    return RES_OK;
}

// --- the analog scan -----------------------------------------------------------------------

RESULT CMultiStandardFrontEnd::ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                                          ULONG* stop) {
    if (!m_ready) return RES_NOT_INITIALIZED;
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    if (size != ANALOG_SCAN_REQUEST_SIZE) return RES_INVALID_ARG;
    if (!request || !stop) return RES_NULL_ARG;
    if (!m_tuner || !m_analogDemod) return RES_NOT_INITIALIZED;
    // The scan tunes through the tuner driver alone, and the analog TV tune
    // after it switches nothing while analog TV is current: a scan that
    // enters analog TV switches router, outputs and pins itself, or the
    // pictures it finds would never reach the decoder. Once switched, analog
    // TV is current whatever the scan finds.
    const RESULT routed = EnterAnalogStandard(TUNER_STANDARD_ANALOG_TV);
    if (routed != RES_OK) return routed;
    // Taken before the assignment, because the scan skips the station it stands on only if analog
    // TV was already current.
    const ULONG previous = m_currentStandard;
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    return AnalogScan(request->StartFrequency, request->EndFrequency, request->VideoStandard, stop,
                      previous == TUNER_STANDARD_ANALOG_TV);
}

RESULT CMultiStandardFrontEnd::TuneAnalogPath(ULONG frequency, ULONG videoStandard) {
    TuneRequest request;
    RtlZeroMemory(&request, sizeof(request));
    request.Analog.Frequency = frequency;
    request.Analog.VideoStandard = videoStandard;
    return m_tuner->TuneAnalogTv(&request);
}

RESULT CMultiStandardFrontEnd::AnalogScan(ULONG start, ULONG end, ULONG videoStandard,
                                          ULONG* stop, bool continuing) {
    // Comparing first keeps the unsigned subtraction from wrapping. Standing locked at 100 MHz, a
    // scan from 101 MHz is moved on to 107 MHz, past the same station; a start of 100 MHz or of
    // 102 MHz is used as given.
    if (continuing && start > m_analogFrequency &&
        start - m_analogFrequency <= SCAN_STEP_HZ) {
        ULONG locked = 0;
        m_analogDemod->GetStatus(FE_STATUS_LOCKED, &locked);
        // Standing on a station: skip it.
        if (locked) start = m_analogFrequency + SCAN_SKIP_HZ;
    }
    // Equal limits mean a plain tune: no lock is looked for, and the frequency is kept without
    // rounding. A tuner failure is reported here, whereas the loop below ends with RES_OK.
    if (start == end) {
        if (*stop) return RES_OK;
        if (TuneAnalogPath(start, videoStandard) != RES_OK) return RES_SCAN_FAILED;
        m_analogFrequency = start;
        return RES_OK;
    }
    // The skip can carry the start past the end. The scan then tries the end frequency once, and f
    // never exceeds end, which the subtraction in the loop relies on.
    if (start > end) {
        if (*stop) return RES_OK;
        start = end;
    }
    ULONG f = start;
    for (;;) {
        // The flag is read once before each step, so a stop takes effect between two tunes. RES_OK
        // is returned whether a station was found or not; the caller tells by the lock status.
        if (*stop) return RES_OK;
        if (TuneAnalogPath(f, videoStandard) != RES_OK) return RES_OK;
        m_analogFrequency = f;
        ULONG locked = 0, afc = 0;
        m_analogDemod->GetStatus(FE_STATUS_LOCKED, &locked);
        m_analogDemod->GetStatus(FE_STATUS_AFC, &afc);
        if (locked) break;
        // A last part shorter than a step is not tried: from 100 to 102.5 MHz the loop tunes 100,
        // 101 and 102.
        if (end - f < SCAN_STEP_HZ) return RES_OK;
        f += SCAN_STEP_HZ;
    }
    LONG offsetKhz = 0;
    if (m_analogDemod->GetAfcOffset(&offsetKhz) != RES_OK) offsetKhz = 0;
    // At 101 MHz with an offset of 180 kHz the sum is 101305000, which truncates to 101250000. A
    // negative offset wraps in the cast and wraps back in the addition: -200 kHz gives 100925000,
    // then 100750000. Only the stored frequency is corrected; the tuner stays at f.
    m_analogFrequency =
        ((ULONG)((offsetKhz + SCAN_ROUNDING_KHZ) * 1000) + f) / SCAN_ROUNDING_HZ * SCAN_ROUNDING_HZ;
    return RES_OK;
}
