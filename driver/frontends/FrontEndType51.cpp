#include "driver/frontends/FrontEndType51.h"

#include "platform/ks.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/FrontEndSettings.h"
#include "driver/tuning/PllWord.h"

namespace {

// IF demodulator record: sub-address 0, then three data bytes.
constexpr UCHAR IF_SUBADDRESS = 0x00;
constexpr UCHAR IF_DATA_1 = 0xD6;
constexpr UCHAR IF_DATA_2_BASE = 0x20;
constexpr UCHAR IF_DATA_3_NTSC_M = 0x84;
constexpr UCHAR IF_DATA_3_NTSC_M_J = 0x80;

// PLL record: divider high (7 bits), divider low, control byte, band byte.
constexpr UCHAR PLL_CONTROL = 0xCE;
// Low up to 170 MHz, high from 469 MHz.
constexpr PllBandPlan PLL_BANDS = {170000000, 469000000 - 1, 0x01, 0x02, 0x08};

// The IF demodulator's status byte.
constexpr UCHAR IF_STATUS_LOCKED = 0x40;

constexpr ULONG FM_BAND_LOW = 82000000;   // exclusive
constexpr ULONG FM_BAND_HIGH = 96000000;  // exclusive

bool InTuningRange(ULONG frequency) {
    return frequency >= TYPE51_MIN_FREQUENCY && frequency <= TYPE51_MAX_FREQUENCY;
}

} // namespace

CFrontEndType51::CFrontEndType51(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* osServices, CRegistrySettings* registry,
                                 CVideoDecoderAdapter* videoAdapter)
    : m_status(RES_NOT_INITIALIZED), m_bus(nullptr), m_gpio(nullptr), m_osServices(nullptr),
      m_registry(nullptr), m_videoAdapter(nullptr), m_tunerAddress(0), m_ifDemodAddress(0),
      m_system(0), m_adjustNormal(TYPE51_ADJUST_NORMAL), m_adjustFmBand(TYPE51_ADJUST_FM_BAND),
      m_adjustCurrent(TYPE51_ADJUST_NORMAL), m_request{} {
    if (!config || !bus || !gpio || !osServices || !registry || !videoAdapter) return;
    if (config->TunerAddress == 0 || config->AnalogDemodAddress == 0) return;
    // An option count of 255 means no options, as 0 does.
    if (config->OptionCount == 0 || config->OptionCount == 255 || !config->Options) return;
    const UCHAR system = config->Options[0];
    if (system != TYPE51_SYSTEM_NTSC_M && system != TYPE51_SYSTEM_NTSC_M_J) return;

    m_bus = bus;
    m_gpio = gpio;
    m_osServices = osServices;
    m_registry = registry;
    m_videoAdapter = videoAdapter;
    m_tunerAddress = config->TunerAddress;
    m_ifDemodAddress = config->AnalogDemodAddress;
    m_system = system;
    m_status = WriteIfRecord();

    // A missing or unreadable value leaves the default; nothing is written back.
    ULONG frequency = TYPE51_DEFAULT_FREQUENCY;
    m_registry->ReadDword(TYPE51_LAST_FREQUENCY_SETTING, &frequency, FRONT_END_SETTINGS_SUBKEY,
                          TYPE51_DEFAULT_FREQUENCY);
    m_request.Frequency = frequency;
    m_request.VideoStandard = KS_AnalogVideo_NTSC_M;

    // Only an NTSC-M board is tuned at start.
    if (m_status == RES_OK && InTuningRange(frequency) && IsNtscMBoard()) {
        ApplyAdjustValue(frequency);
        WritePll(frequency);
    }
}

CFrontEndType51::~CFrontEndType51() {
    // A failed write-back is not reported: there is nobody left to tell.
    if (m_registry)
        m_registry->WriteDword(TYPE51_LAST_FREQUENCY_SETTING, m_request.Frequency,
                               FRONT_END_SETTINGS_SUBKEY);
}

CFrontEnd* CFrontEndType51::Create(const FrontEndServices& services) {
    return new CFrontEndType51(services.Config, services.SerialBus, services.Gpio,
                               services.OsServices, services.Registry, services.VideoAdapter);
}

TunerStandardMask CFrontEndType51::GetSupportedStandards() { return TUNER_STANDARD_ANALOG_TV; }

RESULT CFrontEndType51::WriteIfRecord() {
    const UCHAR record[4] = {
        IF_SUBADDRESS,
        IF_DATA_1,
        (UCHAR)(IF_DATA_2_BASE | m_adjustCurrent),
        IsNtscMBoard() ? IF_DATA_3_NTSC_M : IF_DATA_3_NTSC_M_J,
    };
    return m_bus->Write(m_ifDemodAddress, record, sizeof(record));
}

// The status word records the first initialisation only: a later failure of
// the IF demodulator write (power-up, adjust change) is returned to its
// caller but does not disable the front end for good.
RESULT CFrontEndType51::Initialize() {
    if (m_status != RES_OK) return m_status;
    return WriteIfRecord();
}

void CFrontEndType51::ApplyAdjustValue(ULONG frequency) {
    if (!IsNtscMBoard()) return;
    const UCHAR needed =
        (frequency > FM_BAND_LOW && frequency < FM_BAND_HIGH) ? m_adjustFmBand : m_adjustNormal;
    if (needed == m_adjustCurrent) return;
    const UCHAR previous = m_adjustCurrent;
    m_adjustCurrent = needed;
    // The value counts as programmed only once the chip took it: after a
    // failed write the next tune in the same band writes it again.
    if (Initialize() != RES_OK) m_adjustCurrent = previous;
}

RESULT CFrontEndType51::WritePll(ULONG frequency) {
    const ULONG pictureIf =
        IsNtscMBoard() ? TYPE51_PICTURE_IF_NTSC_M : TYPE51_PICTURE_IF_NTSC_M_J;
    const ULONG divider = (frequency + pictureIf) / TYPE51_STEP;
    UCHAR record[PLL_WORD_BYTES];
    PllWord(divider, PLL_CONTROL, PllBand(PLL_BANDS, frequency), record);
    m_videoAdapter->SetBlank(1, DECODER_REQUESTER_TUNING);
    // A failed PLL write shows as a missing lock; the blanking must end anyway.
    m_bus->Write(m_tunerAddress, record, sizeof(record));
    return m_videoAdapter->SetBlank(0, DECODER_REQUESTER_TUNING);
}

RESULT CFrontEndType51::TuneAnalog(const AnalogTuneRequest& request) {
    if (!InTuningRange(request.Frequency)) return RES_NOT_SUPPORTED;
    if (request.VideoStandard == KS_AnalogVideo_NTSC_M) {
        if (!IsNtscMBoard()) return RES_NOT_SUPPORTED;
        ApplyAdjustValue(request.Frequency);
    } else if (request.VideoStandard == KS_AnalogVideo_NTSC_M_J) {
        if (IsNtscMBoard()) return RES_NOT_SUPPORTED;
    } else {
        return RES_NOT_SUPPORTED;
    }
    m_request = request;
    return WritePll(request.Frequency);
}

RESULT CFrontEndType51::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (m_status != RES_OK) return m_status;
    if (!request || size != TUNE_REQUEST_SIZE_ANALOG || standard != TUNER_STANDARD_ANALOG_TV)
        return RES_INVALID_ARG;
    const AnalogTuneRequest copy = request->Analog;
    return TuneAnalog(copy);
}

RESULT CFrontEndType51::SetPowerState(ULONG state, ULONG partMask) {
    UNREFERENCED_PARAMETER(partMask);
    if (m_status != RES_OK) return m_status;
    if (state != FE_POWER_ON) return RES_OK;
    RESULT result = Initialize();
    if (result != RES_OK) return result;
    if (m_request.Frequency == 0) return RES_OK;
    const AnalogTuneRequest copy = m_request;
    return TuneAnalog(copy);
}

LONG CFrontEndType51::AfcStep(UCHAR nibble) {
    switch (nibble & 0x0F) {
    case 2: case 3: case 4: return 1;
    case 5: case 6: case 7: return 2;
    case 8: case 9: case 10: return -2;
    case 11: case 12: case 13: return -1;
    default: return 0;   // 0, 1, 14, 15: centred
    }
}

RESULT CFrontEndType51::GetStatus(ULONG kind, ULONG standard, ULONG* out) {
    if (m_status != RES_OK) return m_status;
    if (!out || standard != TUNER_STANDARD_ANALOG_TV) return RES_INVALID_ARG;
    // The tuner's own status byte is read but not used; the read must work.
    UCHAR tunerStatus = 0;
    RESULT result = m_bus->WriteRead(m_tunerAddress, nullptr, 0, &tunerStatus, 1);
    if (result != RES_OK) return result;
    UCHAR status = 0;
    result = m_bus->WriteRead(m_ifDemodAddress, nullptr, 0, &status, 1);
    if (result != RES_OK) return result;
    switch (kind) {
    case FE_STATUS_LOCKED:
        *out = status & IF_STATUS_LOCKED;
        return RES_OK;
    case FE_STATUS_AFC:
        *out = (ULONG)AfcStep((UCHAR)((status >> 1) & 0x0F));
        return RES_OK;
    default:
        *out = 0;
        return RES_NOT_SUPPORTED;
    }
}

RESULT CFrontEndType51::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    if (m_status != RES_OK) return m_status;
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_NOT_SUPPORTED;
    if (size < FRONT_END_CAPS_SIZE) return RES_INVALID_ARG;
    if (!record) return RES_NULL_ARG;
    FrontEndCaps caps;
    caps.MinimumFrequency = TYPE51_MIN_FREQUENCY;
    caps.MaximumFrequency = TYPE51_MAX_FREQUENCY;
    caps.Granularity = TYPE51_STEP;
    caps.SettlingTimeMs = TYPE51_SETTLING_MS;
    caps.VideoStandards = IsNtscMBoard() ? KS_AnalogVideo_NTSC_M : KS_AnalogVideo_NTSC_M_J;
    caps.Reserved = 20;
    caps.TuningStrategy = 1;
    RtlCopyMemory(record, &caps, sizeof(caps));
    return RES_OK;
}

RESULT CFrontEndType51::GetParameter(ULONG id, PVOID out, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(out);
    UNREFERENCED_PARAMETER(size);
    return StubNotSupported();
}

RESULT CFrontEndType51::SetParameter(ULONG id, PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    return StubNotSupported();
}
