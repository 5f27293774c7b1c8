/*
 * Joins the shared tune flow of CRqt6021Tuner to the register logic of CRqt6022Chip. A standard
 * code arriving through a hook becomes a mode row that the chip base only remembers; the registers
 * change when the frequency is programmed, so the standard has to be chosen first. In the other
 * direction the chip base calls back here for the I2C gate around its register transfers and for
 * its waits.
 */
#include "driver/tuners/Rqt6022.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/tuners/Rqt6021Tables.h"

namespace {

constexpr ULONG MODULATION_8VSB = 23;

constexpr Rqt6021Revision RQT6022_REVISION = {
    false,                       // exact request sizes
    true,                        // DMB-TH served like DVB-T
    true,                        // 8VSB/QAM at the channel's centre
    true,                        // a wake re-tunes ATSC
    RES_INVALID_ARG,             // unlisted capability standards
    75,                          // settling time of the 32-byte analog answer
    false,                       // no auto-offset setting
    false,                       // ATSC and cable levels: no IF levels here
    RQT6022_POWER_STANDBY_OPTIONED,
    RQT6022_POWER_STANDBY,
    TUNER_ANALOG_DEMOD_KIND1,    // a wake resets the digital demodulator anyway
    true,                        // analog TV: carrier lock wait only
};

// RQT6021 standard code -> RQT6022 mode row.
constexpr UCHAR MODE_OF_CODE[RQT6021_CODE_COUNT] = {
    RQT6022_MODE_QAM,        RQT6022_MODE_DVBT_6MHZ,  RQT6022_MODE_DVBT_7MHZ, RQT6022_MODE_DVBT_8MHZ,
    RQT6022_MODE_ANALOG_MN,  RQT6022_MODE_ANALOG_B,   RQT6022_MODE_ANALOG_GH, RQT6022_MODE_ANALOG_I,
    RQT6022_MODE_ANALOG_DK,  RQT6022_MODE_ANALOG_L,   RQT6022_MODE_ANALOG_L1, RQT6022_MODE_FM,
    RQT6022_MODE_ISDBT,      RQT6022_MODE_ISDBT,      RQT6022_MODE_8VSB,      RQT6022_MODE_8VSB,
    RQT6022_MODE_QAM,        RQT6022_MODE_QAM,        RQT6022_MODE_ISDBT,     RQT6022_MODE_DMBTH,
};

} // namespace

// Several codes share a row: codes 14 and 15 both give the 8VSB row. A code past the table gets
// the DVB-T 8 MHz row instead of an error.
ULONG Rqt6022_ModeOfCode(ULONG code) {
    return code < RQT6021_CODE_COUNT ? MODE_OF_CODE[code] : (ULONG)RQT6022_MODE_DVBT_8MHZ;
}

CRqt6022::CRqt6022(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
                   CGpio* gpio, CAudioDecoderAdapter* audio, CVideoDecoderAdapter* video,
                   COsServicesBase* osServices, CRegistrySettings* registry)
    : CRqt6021Tuner(RQT6022_REVISION, tunerConfig, bus, gpio, audio, video, osServices, registry) {
    // The register reads of the identity check call the virtual SetI2cGate, so this sequence has
    // to run in this constructor's body, where the override is already in effect; the chip base's
    // own constructor could not do it. Any early return leaves the object not programmable.
    BindChip(bus, config ? config->TunerAddress : 0);
    if (!bus || !osServices || !registry || !config) return;
    if (!IdentifyChip()) return;
    if (!MakeCalibrationFrequencies()) return;
    if (!CreateDelay()) return;

    ReadSetting("RQT6022_BlankVideo", 1, false, &m_settings.BlankVideo);
    ReadSetting("RQT6022_DbgEnable", 0, false, &m_settings.Debug);
    m_settings.AtscColumn = 0;
    m_settings.CableColumn = 1;
    MarkBoundPartsOn();
    MarkProgrammable();
}

CRqt6022::~CRqt6022() = default;

RESULT CRqt6022::SetI2cGate(bool open) {
    // This gate mode reports success without switching anything, so the register access goes
    // straight on to the bus.
    if (m_tunerConfig.GateMode == TUNER_GATE_VIDEO_DECODER) return RES_OK;
    return Tuner_SetGate(&m_tunerConfig, nullptr, open);
}

void CRqt6022::WaitMs(ULONG ms) {
    if (m_delay) m_delay->SleepMs((LONG)ms);
}

RESULT CRqt6022::ApplyTuneStandard(ULONG code) {
    // No bus traffic happens here, hence the constant success; the next SetRfFrequency writes the
    // row.
    SelectMode(Rqt6022_ModeOfCode(code));
    return RES_OK;
}

RESULT CRqt6022::ApplyAnalogStandard(ULONG videoStandard) {
    // Needs an analog demodulator in the tuner record. The demodulator is set from the row at
    // once, the tuner only at the next frequency programming.
    CAnalogIfDemod* demod = m_tunerConfig.AnalogDemod;
    const Rqt6021AnalogTvRow& row = Rqt6021_AnalogTvRow(videoStandard);
    demod->SetIfNcoWord(row.NcoWord);
    demod->SetChannelBandwidth(row.BandwidthMhz);
    demod->SetFilterCoefficientsA(row.FilterA[0], row.FilterA[1], row.FilterA[2], row.FilterA[3]);
    demod->SetFilterCoefficientsB(row.FilterB[0], row.FilterB[1], row.FilterB[2], row.FilterB[3],
                                  row.FilterB[4], row.FilterB[5]);
    return ApplyTuneStandard(row.Code);
}

// The IF code is ignored, so the answer depends on the modulation alone.
ULONG CRqt6022::VsbQamCode(ULONG modulation, ULONG) const {
    return modulation == MODULATION_8VSB ? RQT6021_CODE_VSB_IF7 : RQT6021_CODE_QAM;
}
