/*
 * Turns a tune request into a call of the derived driver's tune for its standard, and replays the
 * last analog request when the chip wakes. Control runs from Tune through its checks to the chip's
 * own method, which on success is expected to call Remember; SetPowerState later reads that record
 * to decide what a wake does. The derived driver must have created m_delay before Tune accepts
 * anything, and must have read the column settings before a channel lookup, as both columns start
 * at 0.
 */
#include "driver/tuners/MultiStandardTunerDriver.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/tuners/AnalogTunerCaps.h"
#include "driver/tuners/Rqt6021Tuner.h"

namespace {

constexpr ULONG MODULATION_8VSB = 23;

// Picks the tunes that raise the busy word; DVB-S needs no entry because Tune refuses it earlier.
bool IsDigital(ULONG standard) {
    return standard == TUNER_STANDARD_ATSC || standard == TUNER_STANDARD_DVBT ||
           standard == TUNER_STANDARD_DVBC || standard == TUNER_STANDARD_ISDBT ||
           standard == TUNER_STANDARD_DMBTH;
}

} // namespace

CMultiStandardTunerDriver::CMultiStandardTunerDriver(COsServicesBase* osServices,
                                                     CRegistrySettings* registry)
    : m_osServices(osServices), m_registry(registry), m_delay(nullptr), m_constructed(0),
      m_debug(0), m_analogRequest{}, m_fmRequest{}, m_dvbtRequest{}, m_dmbthRequest{},
      m_dvbcRequest{}, m_atscRequest{}, m_isdbRequest{},
      m_rememberedStandard(RQT6021_STANDARD_NONE), m_busy(0), m_atscColumn(0),
      m_cableColumn(0) {
    // What a wake re-tunes before the first analog tune.
    m_analogRequest.Frequency = RQT6021_DEFAULT_TV_FREQUENCY;
    m_fmRequest.Frequency = RQT6021_DEFAULT_FM_FREQUENCY;
}

CMultiStandardTunerDriver::~CMultiStandardTunerDriver() {
    delete m_delay;
    // Only the delay object is owned; the registry and the services are borrowed, so they are
    // cleared and not deleted.
    m_delay = nullptr;
    m_registry = nullptr;
    m_osServices = nullptr;
}

void CMultiStandardTunerDriver::ReadColumnSettings() {
    ULONG value = 0;
    Rqt6021_ReadSetting(m_registry, "ATSCColumnSelection", 0, true, &value);
    // Only the low byte of a setting counts: 256 would select column 0.
    m_atscColumn = (UCHAR)value;
    Rqt6021_ReadSetting(m_registry, "DCABLEColumnSelection", 1, true, &value);
    m_cableColumn = (UCHAR)value;
}

bool CMultiStandardTunerDriver::IsVsb(const AtscTuneRequest& atsc) {
    return atsc.Modulation == MODULATION_8VSB;
}

RESULT CMultiStandardTunerDriver::AtscChannelFrequency(const AtscTuneRequest& atsc,
                                                       ULONG* channelHz) {
    ULONG channel = 0;
    *channelHz = 0;
    // The channel number is looked up but dropped, as callers want only the centre frequency. Any
    // failure of the lookup becomes RES_INVALID_ARG.
    if (FrequencyToChannel(atsc.Frequency, (LONG)atsc.Modulation, &channel, channelHz,
                           IsVsb(atsc) ? m_atscColumn : m_cableColumn) != RES_OK)
        return RES_INVALID_ARG;
    return RES_OK;
}

// FM and analog TV both arrive in request->Analog but are kept apart, so an FM tune does not
// overwrite the video standard that FmBandOfJapan reads.
void CMultiStandardTunerDriver::Remember(ULONG standard, const TuneRequest* request) {
    m_rememberedStandard = standard;
    switch (standard) {
    case TUNER_STANDARD_ANALOG_TV: m_analogRequest = request->Analog; break;
    case TUNER_STANDARD_FM: m_fmRequest = request->Analog; break;
    case TUNER_STANDARD_DVBT: m_dvbtRequest = request->Ofdm; break;
    case TUNER_STANDARD_DMBTH: m_dmbthRequest = request->Ofdm; break;
    case TUNER_STANDARD_DVBC: m_dvbcRequest = request->Cable; break;
    case TUNER_STANDARD_ATSC: m_atscRequest = request->Atsc; break;
    case TUNER_STANDARD_ISDBT: m_isdbRequest = request->Ofdm; break;
    default: break;
    }
}

bool CMultiStandardTunerDriver::FmBandOfJapan() const {
    return m_analogRequest.VideoStandard == TUNER_KS_NTSC_M_J;
}

RESULT CMultiStandardTunerDriver::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!m_delay || !request) return RES_NULL_ARG;
    const ULONG expected = TuneRequestSize(standard);
    // This has to come before the size comparison: an unknown standard has expected size 0, so a
    // request of size 0 would otherwise match and fall through to the analog TV tune.
    if (expected == 0 || standard == TUNER_STANDARD_DVBS) return RES_NOT_SUPPORTED;
    if (size != expected) return RES_INVALID_ARG;
    const bool digital = IsDigital(standard);
    if (digital) InterlockedExchange(&m_busy, 1);
    RESULT result;
    switch (standard) {
    case TUNER_STANDARD_ATSC: result = TuneVsbQam(request); break;
    case TUNER_STANDARD_DVBT: result = TuneDvbt(request); break;
    case TUNER_STANDARD_DMBTH: result = TuneDmbth(request); break;
    case TUNER_STANDARD_ISDBT: result = TuneIsdbT(request); break;
    case TUNER_STANDARD_DVBC: result = TuneDvbc(request); break;
    case TUNER_STANDARD_FM: result = TuneFmRadio(request); break;
    default: result = TuneAnalogTv(request); break;
    }
    // Each digital tune comes through here, so the busy word drops back to 0 after a failed tune
    // as well.
    if (digital) InterlockedExchange(&m_busy, 0);
    return result;
}

RESULT CMultiStandardTunerDriver::SetPowerState(ULONG state, ULONG partMask) {
    if (state >= 1 && state <= 3) {
        EnterStandby();
        return RES_OK;
    }
    if (state != 0) return RES_NOT_SUPPORTED;
    const bool analogMask = partMask == FE_PART_ANALOG || partMask == FE_PART_ALL;
    TuneRequest request = {};
    switch (m_rememberedStandard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_DVBT:
    case TUNER_STANDARD_DVBC:
    case TUNER_STANDARD_DVBS:   // never remembered: Tune refuses it
        // Forgetting the standard makes a second wake do nothing; the request itself stays stored.
        m_rememberedStandard = RQT6021_STANDARD_NONE;
        return RES_OK;
    case TUNER_STANDARD_FM:
        if (analogMask) {
            // Cleared before the re-tune, so a tune that fails leaves nothing remembered, while
            // one that works remembers itself again. With a mask that does not name the analog
            // part the record stays for a later call.
            m_rememberedStandard = RQT6021_STANDARD_NONE;
            request.Analog = m_fmRequest;
            TuneFmRadio(&request);
        }
        return RES_OK;
    case TUNER_STANDARD_ANALOG_TV:
        if (analogMask) {
            m_rememberedStandard = RQT6021_STANDARD_NONE;
            request.Analog = m_analogRequest;
            TuneAnalogTv(&request);
        }
        return RES_OK;
    default:
        return RES_OK;   // none, ISDB-T and DMB-TH stay as they are
    }
}
