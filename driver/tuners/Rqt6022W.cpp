#include "driver/tuners/Rqt6022W.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/tuners/AnalogTunerCaps.h"
#include "driver/tuners/Rqt6021Tables.h"
#include "driver/tuners/Rqt6021Tuner.h"
#include "driver/tuners/Rqt6022.h"
#include "driver/tuners/TunerDelay.h"

namespace {

constexpr ULONG START_RF_HZ = 500000000;
constexpr ULONG START_IF_HZ = 6750000;
constexpr ULONG LOW_BAND_TOP_HZ = 300000000;
constexpr ULONG MODULATION_8VSB = 23;
constexpr ULONG SCAN_SETTLING_MS = 75;
constexpr ULONG READY_STEP_STALLS = 100;

bool IsDigital(ULONG standard) {
    return standard == TUNER_STANDARD_ATSC || standard == TUNER_STANDARD_DVBT ||
           standard == TUNER_STANDARD_DVBC || standard == TUNER_STANDARD_ISDBT ||
           standard == TUNER_STANDARD_DMBTH;
}

} // namespace

CRqt6022W::CRqt6022W(const FrontEndConfig* config, const TunerConfig* tunerConfig,
                     CSerialBus* bus, COsServicesBase* osServices, CRegistrySettings* registry)
    : m_tunerBus(bus), m_osServices(osServices), m_registry(registry), m_delay(nullptr),
      m_tunerConfig{}, m_analogRequest{}, m_fmRequest{}, m_dvbtRequest{}, m_dmbthRequest{},
      m_dvbcRequest{}, m_atscRequest{}, m_isdbRequest{},
      m_rememberedStandard(RQT6021_STANDARD_NONE), m_constructed(0), m_debug(0), m_busy(0),
      m_atscColumn(0), m_cableColumn(0) {
    if (tunerConfig) m_tunerConfig = *tunerConfig;
    BindChip(bus, config ? config->TunerAddress : 0);
    if (!bus || !osServices || !registry || !config) return;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    if (!IdentifyChip()) return;
    if (!MakeCalibrationFrequencies()) return;
    m_analogRequest.Frequency = RQT6021_DEFAULT_TV_FREQUENCY;
    m_fmRequest.Frequency = RQT6021_DEFAULT_FM_FREQUENCY;
    ULONG value = 0;
    Rqt6021_ReadSetting(m_registry, "ATSCColumnSelection", 0, true, &value);
    m_atscColumn = (UCHAR)value;
    Rqt6021_ReadSetting(m_registry, "DCABLEColumnSelection", 1, true, &value);
    m_cableColumn = (UCHAR)value;
    Rqt6021_ReadSetting(m_registry, "RQT6021_IFVoltageDevider", 1, true, &value);
    Rqt6021_ReadSetting(m_registry, "RQT6022_DbgEnable", 0, false, &m_debug);
    MarkProgrammable();
    m_constructed = 1;
}

CRqt6022W::~CRqt6022W() {
    delete m_delay;
    m_delay = nullptr;
    m_tunerBus = nullptr;
    m_osServices = nullptr;
    m_registry = nullptr;
}

RESULT CRqt6022W::SetI2cGate(bool open) {
    UNREFERENCED_PARAMETER(open);
    return RES_OK;
}

void CRqt6022W::WaitMs(ULONG ms) { Tuner_DelayMs(m_delay, ms); }

void CRqt6022W::WaitReadyStep() {
    if (!m_delay) return;
    for (ULONG i = 0; i < READY_STEP_STALLS; ++i) m_delay->StallUs(TUNER_BUSY_WAIT_STEP_US);
}

RESULT CRqt6022W::Initialize() {
    SetFrequencyFields(START_RF_HZ, START_IF_HZ);
    return InitializeChip();
}

// --- tunes ---------------------------------------------------------------------------------

RESULT CRqt6022W::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!m_delay || !request) return RES_NULL_ARG;
    const ULONG expected = TuneRequestSize(standard);
    if (expected == 0 || standard == TUNER_STANDARD_DVBS) return RES_NOT_SUPPORTED;
    if (size != expected) return RES_INVALID_ARG;
    const bool digital = IsDigital(standard);
    if (digital) InterlockedExchange(&m_busy, 1);
    RESULT result;
    switch (standard) {
    case TUNER_STANDARD_ATSC: result = TuneVsbQam(request); break;
    case TUNER_STANDARD_DVBT: result = TuneDvbt(request); break;
    case TUNER_STANDARD_DVBC:
        result = TuneWithDemodIf(RQT6022_MODE_DVBC, request, standard);
        if (result == RES_OK) m_dvbcRequest = request->Cable;
        break;
    case TUNER_STANDARD_DMBTH:
        result = TuneWithDemodIf(RQT6022_MODE_DMBTH, request, standard);
        if (result == RES_OK) m_dmbthRequest = request->Ofdm;
        break;
    case TUNER_STANDARD_ISDBT:
        SelectMode(RQT6022_MODE_ISDBT);
        result = SetRfFrequency(request->Ofdm.Frequency) == RES_OK ? RES_OK : RES_NOT_INITIALIZED;
        if (result == RES_OK) {
            m_rememberedStandard = TUNER_STANDARD_ISDBT;
            m_isdbRequest = request->Ofdm;
        }
        break;
    case TUNER_STANDARD_FM: result = TuneFmRadio(request); break;
    default: result = TuneAnalogTv(request); break;
    }
    if (digital) InterlockedExchange(&m_busy, 0);
    return result;
}

RESULT CRqt6022W::TuneWithDemodIf(ULONG mode, TuneRequest* request, ULONG standard) {
    CDigitalDemod* demod = m_tunerConfig.DigitalDemod;
    if (!demod) return RES_NULL_ARG;
    SelectMode(mode);
    const ULONG ifHz = IfFrequency();
    demod->SetParameter(FE_PARAM_IF, &ifHz, sizeof(ifHz));
    if (SetRfFrequency(request->Words[0]) != RES_OK) return RES_NOT_INITIALIZED;
    m_rememberedStandard = standard;
    return RES_OK;
}

RESULT CRqt6022W::TuneAnalogTv(TuneRequest* request) {
    if (!request || !m_delay || !m_tunerBus) return RES_NULL_ARG;
    if (m_debug) ReadAllRegisters();
    const AnalogTuneRequest& analog = request->Analog;
    // The video standard's row of the RQT6021 tables names the mode.
    SelectMode(Rqt6022_ModeOfCode(Rqt6021_AnalogTvRow(analog.VideoStandard).Code));
    if (SetRfFrequency(analog.Frequency) != RES_OK) return RES_NOT_INITIALIZED;
    m_rememberedStandard = TUNER_STANDARD_ANALOG_TV;
    m_analogRequest = analog;
    if (m_debug) ReadAllRegisters();
    return RES_OK;
}

RESULT CRqt6022W::TuneFmRadio(TuneRequest* request) {
    if (!request) return RES_NULL_ARG;
    SelectMode(RQT6022_MODE_FM);
    if (SetRfFrequency(request->Analog.Frequency) != RES_OK) return RES_NOT_INITIALIZED;
    m_rememberedStandard = TUNER_STANDARD_FM;
    m_fmRequest = request->Analog;
    return RES_OK;
}

RESULT CRqt6022W::TuneDvbt(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    const OfdmTuneRequest& ofdm = request->Ofdm;
    ULONG mode;
    switch (ofdm.Bandwidth) {
    case 6: mode = RQT6022_MODE_DVBT_6MHZ; break;
    case 7: mode = RQT6022_MODE_DVBT_7MHZ; break;
    case 8: mode = RQT6022_MODE_DVBT_8MHZ; break;
    default:
        mode = ofdm.Frequency > LOW_BAND_TOP_HZ ? RQT6022_MODE_DVBT_8MHZ : RQT6022_MODE_DVBT_7MHZ;
        break;
    }
    SelectMode(mode);
    if (SetRfFrequency(ofdm.Frequency) != RES_OK) return RES_NOT_INITIALIZED;
    m_rememberedStandard = TUNER_STANDARD_DVBT;
    m_dvbtRequest = ofdm;
    return RES_OK;
}

RESULT CRqt6022W::TuneVsbQam(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    const AtscTuneRequest& atsc = request->Atsc;
    const bool vsb = atsc.Modulation == MODULATION_8VSB;
    ULONG channel = 0, channelHz = 0;
    if (FrequencyToChannel(atsc.Frequency, (LONG)atsc.Modulation, &channel, &channelHz,
                           vsb ? m_atscColumn : m_cableColumn) != RES_OK)
        return RES_INVALID_ARG;
    SelectMode(vsb ? RQT6022_MODE_8VSB : RQT6022_MODE_QAM);
    const RESULT r = SetRfFrequency(channelHz);
    if (r != RES_OK) return r;
    m_rememberedStandard = TUNER_STANDARD_ATSC;
    m_atscRequest = atsc;
    return RES_OK;
}

// --- answers and power -------------------------------------------------------------------

RESULT CRqt6022W::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    return Tuner_GetMultiStandardCaps(standard, size, record, m_analogRequest.VideoStandard == TUNER_KS_NTSC_M_J,
                                      m_tunerConfig.ScanSupported, SCAN_SETTLING_MS);
}

RESULT CRqt6022W::SetPowerState(ULONG state, ULONG partMask) {
    if (state >= 1 && state <= 3) {
        SetPowerMode(m_tunerConfig.OptionBits != 0 && m_tunerConfig.OptionFlag == 0
                         ? RQT6022_POWER_STANDBY_OPTIONED
                         : RQT6022_POWER_STANDBY);
        return RES_OK;
    }
    if (state != 0) return RES_NOT_SUPPORTED;
    // The chip is not touched here: the front end initialised it.
    const bool analogMask = partMask == FE_PART_ANALOG || partMask == FE_PART_ALL;
    switch (m_rememberedStandard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_DVBT:
    case TUNER_STANDARD_DVBC:
    case TUNER_STANDARD_DVBS:
        m_rememberedStandard = RQT6021_STANDARD_NONE;
        return RES_OK;
    case TUNER_STANDARD_FM:
        if (analogMask) {
            m_rememberedStandard = RQT6021_STANDARD_NONE;
            TuneRequest request = {};
            request.Analog = m_fmRequest;
            TuneFmRadio(&request);
        }
        return RES_OK;
    case TUNER_STANDARD_ANALOG_TV:
        if (analogMask) {
            m_rememberedStandard = RQT6021_STANDARD_NONE;
            TuneRequest request = {};
            request.Analog = m_analogRequest;
            TuneAnalogTv(&request);
        }
        return RES_OK;
    default:
        return RES_OK;   // none, ISDB-T and DMB-TH stay as they are
    }
}
