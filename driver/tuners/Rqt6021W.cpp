/*
 * Programs the tuner chip for one request at a time and leaves the demodulators alone.
 * Construction checks the chip id, makes the calibration bands and reads the IF levels that the
 * tunes use later. A tune picks a standard code, then sets the IF level, then the RF frequency,
 * and remembers the request last, so a failure on the way leaves the earlier one remembered. FM
 * and 8VSB/QAM do these steps themselves, the other tunes through ProgramStandard. For 8VSB/QAM
 * the code must already be in place, for example through SetParameter.
 */
#include "driver/tuners/Rqt6021W.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/tuners/AnalogTunerCaps.h"
#include "driver/tuners/Rqt6021Tuner.h"
#include "driver/tuners/TunerDelay.h"

namespace {

// Bit 7 is dropped before the comparison: an id of 0x84 gives 4 and is accepted, 0x83 gives 3 and
// is turned away.
constexpr UCHAR ID_MASK = 0x7F;
constexpr UCHAR FIRST_REVISION_A_ID = 4;
constexpr ULONG LEVEL_UNSET = 0xFFFFFFFF;   // a missing IF level reads as this
constexpr ULONG MAX_IF_LEVEL = 7;
constexpr ULONG LOW_BAND_TOP_HZ = 300000000;
constexpr ULONG DEMOD_IF_CODE_5380 = 7;
constexpr ULONG DEMOD_IF_CODE_3250 = 8;
constexpr ULONG VSB_SCAN_SETTLING_MS = 50;

} // namespace

// Each early return leaves m_constructed unset, which is the only sign of failure the caller gets.
// The chip is bound before the null checks, with address 0 when there is no config. The flag is
// set last, after the settings are in.
CRqt6021W::CRqt6021W(const FrontEndConfig* config, const TunerConfig* tunerConfig,
                     CSerialBus* bus, COsServicesBase* osServices, CRegistrySettings* registry)
    : CMultiStandardTunerDriver(osServices, registry), m_divider(0), m_levels{} {
    BindChip(bus, config ? config->TunerAddress : 0, tunerConfig);
    if (!bus || !osServices || !registry || !config) return;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    if (ReadRegister(RQT6021_REG_ID) != RES_OK) return;
    if ((Register(RQT6021_REG_ID) & ID_MASK) < FIRST_REVISION_A_ID) return;
    if (!MakeCalibrationBands()) return;
    ReadSettings();
    m_constructed = 1;
}

// Answers RES_OK without doing anything, so chip logic that asks for the gate carries on as if it
// had moved.
RESULT CRqt6021W::SetI2cGate(bool open) {
    UNREFERENCED_PARAMETER(open);
    return RES_OK;
}

void CRqt6021W::WaitMs(ULONG ms) { Tuner_DelayMs(m_delay, ms); }

// --- settings ------------------------------------------------------------------------------

RESULT CRqt6021W::ReadSetting(PCSTR name, ULONG def, bool writeBack, ULONG* value) {
    return Rqt6021_ReadSetting(m_registry, name, def, writeBack, value);
}

// Read without write-back, so a missing level is not created. LEVEL_UNSET is above 7 and falls to
// the default in the same test as an out-of-range value such as 9.
ULONG CRqt6021W::IfLevelSetting(PCSTR name, ULONG def) {
    ULONG value = LEVEL_UNSET;
    ReadSetting(name, LEVEL_UNSET, false, &value);
    return value <= MAX_IF_LEVEL ? value : def;
}

void CRqt6021W::ReadSettings() {
    ReadColumnSettings();
    ULONG value = 0;
    // Must be read before the TV and FM levels, whose default depends on it: 0 with a divider, 2
    // without.
    ReadSetting("RQT6021_IFVoltageDevider", 1, true, &m_divider);
    const ULONG analogDefault = m_divider ? 0 : 2;
    m_levels.Tv = IfLevelSetting("RQT6021_IFLevel_TV", analogDefault);
    m_levels.Fm = IfLevelSetting("RQT6021_IFLevel_FM", analogDefault);
    m_levels.Dvbt = IfLevelSetting("RQT6021_IFLevel_DVBT", 1);
    // A missing DVB-C level is created holding the not-set value, so it
    // keeps reading back as not set (and the default applies).
    ReadSetting("RQT6021_IFLevel_DVBC", LEVEL_UNSET, true, &value);
    m_levels.Dvbc = value <= MAX_IF_LEVEL ? value : 0;
    m_levels.Atsc = IfLevelSetting("RQT6021_IFLevel_ATSC", 6);
    m_levels.Cable = IfLevelSetting("RQT6021_IFLevel_DCABLE", 1);
    m_levels.Isdb = IfLevelSetting("RQT6021_IFLevel_ISDB", 6);
    ReadSetting("RQT6021_DbgEnable", 0, false, &m_debug);
}

// --- tunes ---------------------------------------------------------------------------------

RESULT CRqt6021W::Initialize(ULONG calibrate) { return InitializeChip(calibrate != 0); }

// Remember comes last, so the stored standard and request describe a tune that went through. An IF
// level failure passes up as it is, while an RF failure of whatever kind becomes
// RES_NOT_INITIALIZED.
RESULT CRqt6021W::ProgramStandard(ULONG code, ULONG level, ULONG frequencyHz, ULONG standard,
                                  const TuneRequest* request) {
    ApplyStandardRegisters(code);
    const RESULT r = ApplyIfLevel(level);
    if (r != RES_OK) return r;
    if (SetRfFrequency(frequencyHz) != RES_OK) return RES_NOT_INITIALIZED;
    Remember(standard, request);
    return RES_OK;
}

// The caller's code8 serves both a stated 8 MHz and an unknown width above 300 MHz. With mhz 0,
// 300000000 Hz gives the 7 MHz code and 300000001 Hz gives code8.
ULONG CRqt6021W::CodeByBandwidth(ULONG mhz, ULONG frequencyHz, ULONG code8) {
    switch (mhz) {
    case 6: return RQT6021_CODE_DVBT_6MHZ;
    case 7: return RQT6021_CODE_DVBT_7MHZ;
    case 8: return code8;
    default: return frequencyHz <= LOW_BAND_TOP_HZ ? RQT6021_CODE_DVBT_7MHZ : code8;
    }
}

RESULT CRqt6021W::TuneAnalogTv(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    // With the debug setting on, the status registers are read before and after the tune; neither
    // read affects the result.
    if (m_debug) ReadStatusRegisters();
    const AnalogTuneRequest& analog = request->Analog;
    const RESULT r = ProgramStandard(Rqt6021_AnalogTvRow(analog.VideoStandard).Code, m_levels.Tv,
                                     analog.Frequency, TUNER_STANDARD_ANALOG_TV, request);
    if (r != RES_OK) return r;
    if (m_debug) ReadStatusRegisters();
    return RES_OK;
}

RESULT CRqt6021W::TuneFmRadio(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    // Unlike ProgramStandard, a failure of the standard step ends the tune here.
    if (SetStandard(RQT6021_CODE_FM) != RES_OK) return RES_NOT_INITIALIZED;
    RESULT r = ApplyIfLevel(m_levels.Fm);
    if (r != RES_OK) return r;
    if (SetRfFrequency(request->Analog.Frequency) != RES_OK) return RES_NOT_INITIALIZED;
    Remember(TUNER_STANDARD_FM, request);
    return RES_OK;
}

RESULT CRqt6021W::TuneDvbt(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    const OfdmTuneRequest& ofdm = request->Ofdm;
    return ProgramStandard(CodeByBandwidth(ofdm.Bandwidth, ofdm.Frequency, RQT6021_CODE_DVBT_8MHZ),
                           m_levels.Dvbt, ofdm.Frequency, TUNER_STANDARD_DVBT, request);
}

RESULT CRqt6021W::TuneDmbth(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    const OfdmTuneRequest& ofdm = request->Ofdm;
    // DMB-TH has no level setting of its own and uses the DVB-T one.
    return ProgramStandard(CodeByBandwidth(ofdm.Bandwidth, ofdm.Frequency, RQT6021_CODE_DMBTH_8MHZ),
                           m_levels.Dvbt, ofdm.Frequency, TUNER_STANDARD_DMBTH, request);
}

RESULT CRqt6021W::TuneDvbc(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    const CableTuneRequest& cable = request->Cable;
    // DVB-C borrows codes: the ISDB-T one for 8 MHz and the DVB-T ones for 6 and 7 MHz.
    return ProgramStandard(CodeByBandwidth(cable.Bandwidth, cable.Frequency, RQT6021_CODE_ISDBT_8MHZ),
                           m_levels.Dvbc, cable.Frequency, TUNER_STANDARD_DVBC, request);
}

RESULT CRqt6021W::TuneIsdbT(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    const OfdmTuneRequest& ofdm = request->Ofdm;
    // The frequency plays no part in this choice: 6 MHz takes the IF4 code, 8 MHz its own, and 7
    // or an unknown width stays with the 6 MHz code.
    ULONG code = RQT6021_CODE_ISDBT_6MHZ;
    if (ofdm.Bandwidth == 6) code = RQT6021_CODE_ISDBT_IF4;
    else if (ofdm.Bandwidth == 8) code = RQT6021_CODE_ISDBT_8MHZ;
    return ProgramStandard(code, m_levels.Isdb, ofdm.Frequency, TUNER_STANDARD_ISDBT, request);
}

RESULT CRqt6021W::TuneVsbQam(TuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    const AtscTuneRequest& atsc = request->Atsc;
    ULONG channelHz = 0;
    // Looked up first, so a request outside the channels is refused before the IF level or
    // frequency is touched.
    RESULT r = AtscChannelFrequency(atsc, &channelHz);
    if (r != RES_OK) return r;
    // The standard code and IF are the front end's (SetParameter or its
    // own register writes).
    r = ApplyIfLevel(IsVsb(atsc) ? m_levels.Atsc : m_levels.Cable);
    if (r != RES_OK) return r;
    r = SetRfFrequency(channelHz);
    if (r != RES_OK) return r;
    Remember(TUNER_STANDARD_ATSC, request);
    return RES_OK;
}

// --- answers, power and parameters -------------------------------------------------------

RESULT CRqt6021W::GetCapabilities(ULONG standard, ULONG size, ULONG* record) {
    return Tuner_GetMultiStandardCaps(standard, size, record, FmBandOfJapan(),
                                      m_config.ScanSupported, VSB_SCAN_SETTLING_MS);
}

void CRqt6021W::EnterStandby() {
    SetPowerMode(m_config.OptionBits != 0 && m_config.OptionFlag == 0 ? RQT6021_POWER_STANDBY_2
                                                                      : RQT6021_POWER_STANDBY_1);
}

RESULT CRqt6021W::SetParameter(ULONG id, PVOID data, ULONG size) {
    if (!data) return RES_NULL_ARG;
    // The id is checked before the size, so another parameter answers RES_NOT_SUPPORTED whatever
    // its size.
    if (id != FE_PARAM_IF) return RES_NOT_SUPPORTED;
    if (size != sizeof(ULONG)) return RES_NULL_ARG;
    const ULONG ifCode = *static_cast<const ULONG*>(data);
    ULONG code = RQT6021_CODE_QAM;
    if (ifCode == DEMOD_IF_CODE_5380) code = RQT6021_CODE_VSB_IF7;
    else if (ifCode == DEMOD_IF_CODE_3250) code = RQT6021_CODE_QAM_IF8;
    // Only the standard registers are written; IF level and frequency wait for the next tune. A
    // failure is returned here, where ProgramStandard ignores it.
    return ApplyStandardRegisters(code);
}
