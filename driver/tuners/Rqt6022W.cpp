/*
 * Programs an RQT6022 tuner for the multi-standard front end, adding bus binding, waiting and tune
 * selection to the shared chip logic. Construction identifies the chip and prepares its
 * calibration data, Initialize runs the start-up, and after that the tunes can follow. A tune
 * picks a mode row, then programs the RF, and remembers the standard and request only on success.
 * Through m_tunerConfig, a private copy of the caller's record, the tunes reach the digital
 * demodulator and standby finds its option settings.
 */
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
constexpr ULONG SCAN_SETTLING_MS = 75;
constexpr ULONG READY_STEP_STALLS = 100;

} // namespace

CRqt6022W::CRqt6022W(const FrontEndConfig* config, const TunerConfig* tunerConfig,
                     CSerialBus* bus, COsServicesBase* osServices, CRegistrySettings* registry)
    : CMultiStandardTunerDriver(osServices, registry), m_tunerBus(bus), m_tunerConfig{} {
    // A copy, so later changes to the caller's record, such as binding a demodulator, do not reach
    // this object. A null record leaves all fields zero.
    if (tunerConfig) m_tunerConfig = *tunerConfig;
    // The bus and address must be bound before IdentifyChip reads the chip. Binding also comes
    // ahead of the null checks, so a missing config binds address 0 and construction stops on the
    // next line.
    BindChip(bus, config ? config->TunerAddress : 0);
    if (!bus || !osServices || !registry || !config) return;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    if (!IdentifyChip()) return;
    if (!MakeCalibrationFrequencies()) return;
    ReadColumnSettings();
    ULONG value = 0;
    // The value goes no further in this driver; the call matters because it writes the default 1
    // back to the settings.
    Rqt6021_ReadSetting(m_registry, "RQT6021_IFVoltageDevider", 1, true, &value);
    Rqt6021_ReadSetting(m_registry, "RQT6022_DbgEnable", 0, false, &m_debug);
    // Reached only past every early return above, so a missing service or a wrong identity leaves
    // the object neither programmable nor constructed.
    MarkProgrammable();
    m_constructed = 1;
}

// The bus belongs to the caller; only the pointer is dropped.
CRqt6022W::~CRqt6022W() { m_tunerBus = nullptr; }

RESULT CRqt6022W::SetI2cGate(bool open) {
    // There is no gate to switch, and answering RES_OK lets the chip logic's register accesses go
    // on.
    UNREFERENCED_PARAMETER(open);
    return RES_OK;
}

void CRqt6022W::WaitMs(ULONG ms) { Tuner_DelayMs(m_delay, ms); }

void CRqt6022W::WaitReadyStep() {
    // Without a delay object the step returns at once instead of dereferencing null.
    if (!m_delay) return;
    for (ULONG i = 0; i < READY_STEP_STALLS; ++i) m_delay->StallUs(TUNER_BUSY_WAIT_STEP_US);
}

RESULT CRqt6022W::Initialize() {
    // The RF and IF fields are set first so that the start-up runs with these values.
    SetFrequencyFields(START_RF_HZ, START_IF_HZ);
    return InitializeChip();
}

// --- tunes ---------------------------------------------------------------------------------

RESULT CRqt6022W::TuneDvbc(TuneRequest* request) {
    return TuneWithDemodIf(RQT6022_MODE_DVBC, request, TUNER_STANDARD_DVBC);
}

RESULT CRqt6022W::TuneDmbth(TuneRequest* request) {
    return TuneWithDemodIf(RQT6022_MODE_DMBTH, request, TUNER_STANDARD_DMBTH);
}

RESULT CRqt6022W::TuneIsdbT(TuneRequest* request) {
    return ProgramMode(RQT6022_MODE_ISDBT, request->Ofdm.Frequency, TUNER_STANDARD_ISDBT, request);
}

RESULT CRqt6022W::ProgramMode(ULONG mode, ULONG frequencyHz, ULONG standard,
                              const TuneRequest* request) {
    // The mode comes first because the RF programming takes its IF, centre offset and band fields
    // from the selected row. If the RF step then fails, the new mode stays selected but the
    // previously remembered standard and request are kept.
    SelectMode(mode);
    if (SetRfFrequency(frequencyHz) != RES_OK) return RES_NOT_INITIALIZED;
    Remember(standard, request);
    return RES_OK;
}

RESULT CRqt6022W::TuneWithDemodIf(ULONG mode, TuneRequest* request, ULONG standard) {
    CDigitalDemod* demod = m_tunerConfig.DigitalDemod;
    // Tested before SelectMode, so a tune refused here leaves mode and chip as they were.
    if (!demod) return RES_NULL_ARG;
    SelectMode(mode);
    // Valid only after SelectMode, since the IF belongs to the selected row.
    const ULONG ifHz = IfFrequency();
    demod->SetParameter(FE_PARAM_IF, &ifHz, sizeof(ifHz));
    // Word 0 is taken as the frequency in Hz, which lets one path serve both the DVB-C and the
    // DMB-TH request.
    if (SetRfFrequency(request->Words[0]) != RES_OK) return RES_NOT_INITIALIZED;
    Remember(standard, request);
    return RES_OK;
}

RESULT CRqt6022W::TuneAnalogTv(TuneRequest* request) {
    if (!request || !m_delay || !m_tunerBus) return RES_NULL_ARG;
    // With the debug setting on, the registers are read back before and after the tune; a failed
    // tune returns before the second read.
    if (m_debug) ReadAllRegisters();
    const AnalogTuneRequest& analog = request->Analog;
    // The video standard's row of the RQT6021 tables names the mode.
    const RESULT r = ProgramMode(Rqt6022_ModeOfCode(Rqt6021_AnalogTvRow(analog.VideoStandard).Code),
                                 analog.Frequency, TUNER_STANDARD_ANALOG_TV, request);
    if (r != RES_OK) return r;
    if (m_debug) ReadAllRegisters();
    return RES_OK;
}

RESULT CRqt6022W::TuneFmRadio(TuneRequest* request) {
    if (!request) return RES_NULL_ARG;
    return ProgramMode(RQT6022_MODE_FM, request->Analog.Frequency, TUNER_STANDARD_FM, request);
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
        // Any other bandwidth, 0 included, is chosen by frequency: 474 MHz gives the 8 MHz row,
        // 177.5 MHz the 7 MHz row, and exactly 300 MHz still the 7 MHz row.
        mode = ofdm.Frequency > LOW_BAND_TOP_HZ ? RQT6022_MODE_DVBT_8MHZ : RQT6022_MODE_DVBT_7MHZ;
        break;
    }
    return ProgramMode(mode, ofdm.Frequency, TUNER_STANDARD_DVBT, request);
}

RESULT CRqt6022W::TuneVsbQam(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    const AtscTuneRequest& atsc = request->Atsc;
    ULONG channelHz = 0;
    RESULT r = AtscChannelFrequency(atsc, &channelHz);
    // Nothing has been selected yet, so a request without a usable channel leaves the current mode
    // in place.
    if (r != RES_OK) return r;
    SelectMode(IsVsb(atsc) ? RQT6022_MODE_8VSB : RQT6022_MODE_QAM);
    r = SetRfFrequency(channelHz);
    if (r != RES_OK) return r;
    Remember(TUNER_STANDARD_ATSC, request);
    return RES_OK;
}

// --- answers and standby -------------------------------------------------------------------

RESULT CRqt6022W::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    return Tuner_GetMultiStandardCaps(standard, size, record, FmBandOfJapan(),
                                      m_tunerConfig.ScanSupported, SCAN_SETTLING_MS);
}

void CRqt6022W::EnterStandby() {
    // Both conditions must hold for the optioned standby: option bits present and the option flag
    // clear. A zeroed record therefore gets the plain one.
    SetPowerMode(m_tunerConfig.OptionBits != 0 && m_tunerConfig.OptionFlag == 0
                     ? RQT6022_POWER_STANDBY_OPTIONED
                     : RQT6022_POWER_STANDBY);
}
