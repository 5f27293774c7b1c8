// Both RQT6021 drivers: the digital tunes (DVB-T and DMB-TH, ISDB-T, 8VSB and QAM)
// with the digital demodulator behind the tuner.
#include "driver/tuners/Rqt6021Tuner.h"
#include "driver/tuners/Rqt6021Tables.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"

namespace {

// The comparison is >=, so exactly 300000000 Hz still counts as low band and takes the 7 MHz code;
// 300000001 Hz is the first frequency to take the 8 MHz one.
constexpr ULONG DVBT_WIDE_FROM_HZ = 300000001;   // an unknown bandwidth is 8 MHz above 300 MHz
constexpr ULONG DEMOD_IF_CODE_4 = 4;
constexpr ULONG DEMOD_IF_CODE_7 = 7;
constexpr ULONG DEMOD_IF_CODE_8 = 8;
constexpr ULONG VSB_LOCK_POLLS = 15;
constexpr ULONG VSB_LOCK_POLL_MS = 50;
constexpr ULONG MODULATION_8VSB = 23;

// The frequency moves of the DVB-T offset classes 1 to 6.
constexpr LONG OFFSET_CLASS_HZ[] = {166000, -166000, 333000, -333000, 500000, -500000};

// Drops the demodulator's answer, so a refused parameter does not stop a tune. Steps whose failure
// must end the tune call SetParameter directly and check its result.
void SetWord(CDigitalDemod* demod, ULONG id, ULONG value) {
    demod->SetParameter(id, &value, sizeof(value));
}

} // namespace

// The digital tunes call this only when the remembered standard belongs to another kind of tune,
// so a retune within one standard skips it. The output is deselected while the demodulator is held
// active, then it is deactivated. m_partsOn is left as it was.
void CRqt6021Tuner::AnalogPartOff() {
    CAnalogIfDemod* analog = m_tunerConfig.AnalogDemod;
    if (!analog || !(m_partsOn & FE_PART_ANALOG)) return;
    analog->SetActive(true);
    analog->SetOutputSelect(false);
    analog->SetActive(false);
}

// The modulation is ignored; the demodulator's IF code alone decides. Anything other than 7 or 8,
// FE_VALUE_NOT_SET included, gives the plain QAM code.
ULONG CRqt6021Tuner::VsbQamCode(ULONG, ULONG ifCode) const {
    return ifCode == DEMOD_IF_CODE_7   ? RQT6021_CODE_VSB_IF7
           : ifCode == DEMOD_IF_CODE_8 ? RQT6021_CODE_QAM_IF8
                                       : RQT6021_CODE_QAM;
}

RESULT CRqt6021Tuner::TuneDigitalOfdm(TuneRequest* request) {
    CDigitalDemod* demod = m_tunerConfig.DigitalDemod;
    if (!request || !demod || !m_delay) return RES_NULL_ARG;
    // A reference into the caller's request: the not-set values merged below and a frequency moved
    // by the offset retry are written back to the caller.
    OfdmTuneRequest& ofdm = request->Ofdm;

    if (m_rememberedStandard != TUNER_STANDARD_DVBT) {
        AnalogPartOff();
        demod->EnableOutput(true);
    }
    SetWord(demod, FE_PARAM_FREQUENCY, ofdm.Frequency);
    SetWord(demod, FE_PARAM_BANDWIDTH, ofdm.Bandwidth);
    // The modulation and both code rates are set together or not at all.
    if (ofdm.Modulation == FE_VALUE_NOT_SET || ofdm.InnerFecRate == FE_VALUE_NOT_SET ||
        ofdm.OuterFecRate == FE_VALUE_NOT_SET)
        ofdm.Modulation = ofdm.InnerFecRate = ofdm.OuterFecRate = FE_VALUE_NOT_SET;
    SetWord(demod, FE_PARAM_MODULATION, ofdm.Modulation);
    SetWord(demod, FE_PARAM_INNER_FEC_RATE, ofdm.InnerFecRate);
    SetWord(demod, FE_PARAM_OUTER_FEC_RATE, ofdm.OuterFecRate);
    SetWord(demod, FE_PARAM_SPECTRAL_INVERSION, ofdm.SpectralInversion);
    SetWord(demod, FE_PARAM_GUARD_INTERVAL, ofdm.GuardInterval);
    SetWord(demod, FE_PARAM_TRANSMISSION_MODE, ofdm.TransmissionMode);

    ULONG bandwidth = 0;
    // The width is read back from the demodulator, so its value and not the requested one picks
    // the code. Anything but 6, 7 or 8 is decided by frequency.
    demod->GetParameter(FE_PARAM_BANDWIDTH, &bandwidth, sizeof(bandwidth));
    ULONG code;
    switch (bandwidth) {
    case 6: code = RQT6021_CODE_DVBT_6MHZ; break;
    case 7: code = RQT6021_CODE_DVBT_7MHZ; break;
    case 8: code = RQT6021_CODE_DVBT_8MHZ; break;
    default:
        code = ofdm.Frequency >= DVBT_WIDE_FROM_HZ ? RQT6021_CODE_DVBT_8MHZ : RQT6021_CODE_DVBT_7MHZ;
        break;
    }
    ApplyTuneStandard(code);
    // Read after ApplyTuneStandard, so the demodulator is given the IF in force once the new code
    // has been applied.
    SetWord(demod, FE_PARAM_IF, CurrentIfFrequency());
    RESULT r = ApplyTuneIfLevel(m_settings.IfLevelDvbt);
    if (r != RES_OK) return r;
    if (ProgramRfFrequency(ofdm.Frequency) != RES_OK) return RES_NOT_INITIALIZED;

    // Written on each tune because the retry below switches it off in the demodulator.
    SetWord(demod, FE_PARAM_AUTO_OFFSET, m_settings.AutoOffset);
    r = demod->StartAcquisition();
    if (r != RES_OK) return r;

    ULONG locked = 0;
    demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_LOCKED, &locked);
    // One retry, made only without a lock and with the automatic offset enabled. There is no
    // second lock check, so RES_OK says that the programming went through, not that a signal was
    // found.
    if (!locked && m_settings.AutoOffset) {
        ULONG offsetClass = 0;
        r = demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_AFC, &offsetClass);
        if (r != RES_OK) return r;
        if (offsetClass != 0) {
            // Class 1 is the first entry, hence the minus one. Class 2 moves 474000000 Hz to
            // 473834000 Hz; a class above 6 has no entry and retunes at the unchanged frequency.
            if (offsetClass <= ARRAYSIZE(OFFSET_CLASS_HZ))
                ofdm.Frequency = (ULONG)((LONG)ofdm.Frequency + OFFSET_CLASS_HZ[offsetClass - 1]);
            if (ProgramRfFrequency(ofdm.Frequency) != RES_OK) return RES_NOT_INITIALIZED;
            ULONG off = 0;
            r = demod->SetParameter(FE_PARAM_AUTO_OFFSET, &off, sizeof(off));
            if (r != RES_OK) return r;
            r = demod->StartAcquisition();
            if (r != RES_OK) return r;
        }
    }
    // Reached only when each checked step passed. After a failed first tune the old standard stays
    // remembered, so the next attempt repeats the switch-over. The stored request keeps the moved
    // frequency.
    m_rememberedStandard = TUNER_STANDARD_DVBT;
    m_ofdmRequest = ofdm;
    return RES_OK;
}

RESULT CRqt6021Tuner::TuneIsdbT(TuneRequest* request) {
    CDigitalDemod* demod = m_tunerConfig.DigitalDemod;
    if (!request || !demod || !m_delay) return RES_NULL_ARG;
    if (m_rememberedStandard != TUNER_STANDARD_ISDBT) {
        AnalogPartOff();
        demod->EnableOutput(true);
    }
    ULONG bandwidth = 0;
    // A failed read must not leave a half-filled value to steer the code choice, so both words go
    // back to a neutral value.
    if (demod->GetParameter(FE_PARAM_BANDWIDTH, &bandwidth, sizeof(bandwidth)) != RES_OK)
        bandwidth = 0;
    ULONG ifCode = FE_VALUE_NOT_SET;
    if (demod->GetParameter(FE_PARAM_IF, &ifCode, sizeof(ifCode)) != RES_OK)
        ifCode = FE_VALUE_NOT_SET;
    ULONG code = RQT6021_CODE_ISDBT_6MHZ;
    // 6 MHz with IF code 4 takes the IF4 code; 6 MHz with another IF code, 7 MHz and an unknown
    // width all keep the 6 MHz code.
    if (bandwidth == 6 && ifCode == DEMOD_IF_CODE_4) code = RQT6021_CODE_ISDBT_IF4;
    else if (bandwidth == 8) code = RQT6021_CODE_ISDBT_8MHZ;
    ApplyTuneStandard(code);
    RESULT r = ApplyTuneIfLevel(m_settings.IfLevelIsdb);
    if (r != RES_OK) return r;

    if (ProgramRfFrequency(request->Ofdm.Frequency) != RES_OK) return RES_NOT_INITIALIZED;
    r = demod->StartAcquisition();
    if (r != RES_OK) return r;
    ULONG locked = 0;
    demod->GetStatus(TUNER_STANDARD_ISDBT, FE_STATUS_LOCKED, &locked);
    m_rememberedStandard = TUNER_STANDARD_ISDBT;
    m_isdbRequest = request->Ofdm;
    return RES_OK;
}

RESULT CRqt6021Tuner::TuneVsbQam(TuneRequest* request) {
    CDigitalDemod* demod = m_tunerConfig.DigitalDemod;
    if (!request || !m_delay || !demod) return RES_NULL_ARG;
    const AtscTuneRequest& atsc = request->Atsc;

    // 8VSB and QAM share this path, so coming from either remembered standard needs no
    // switch-over.
    if (m_rememberedStandard != TUNER_STANDARD_ATSC && m_rememberedStandard != TUNER_STANDARD_DVBC) {
        AnalogPartOff();
        demod->SetPowerState(true);
        demod->EnableOutput(true);
    }
    // Revision A tunes to the centre of the channel the request lies in;
    // revision B only checks that the request lies in a channel.
    const bool vsb = atsc.Modulation == MODULATION_8VSB;
    ULONG channel = 0, channelFrequency = 0;
    if (FrequencyToChannel(atsc.Frequency, (LONG)atsc.Modulation, &channel, &channelFrequency,
                           vsb ? m_settings.AtscColumn : m_settings.CableColumn) != RES_OK)
        return RES_INVALID_ARG;

    ULONG modulation = atsc.Modulation;
    // The modulation goes in before the IF code is read back, so the code chosen below fits the
    // demodulator's state after this change.
    RESULT r = demod->SetParameter(FE_PARAM_MODULATION, &modulation, sizeof(modulation));
    if (r != RES_OK) return r;
    ULONG ifCode = FE_VALUE_NOT_SET;
    r = demod->GetParameter(FE_PARAM_IF, &ifCode, sizeof(ifCode));
    if (r != RES_OK) return r;

    r = ApplyTuneStandard(VsbQamCode(atsc.Modulation, ifCode));
    if (r != RES_OK) return r;
    r = ApplyTuneIfLevel(vsb ? m_settings.IfLevelAtsc : m_settings.IfLevelCable);
    if (r != RES_OK) return r;
    r = ProgramRfFrequency(m_revision.TuneChannelCentre ? channelFrequency : atsc.Frequency);
    if (r != RES_OK) return r;

    ULONG locked = 0;
    RESULT status = RES_OK;
    // Waits before each query, so a tune takes at least 50 ms here and at most 15 * 50 = 750 ms.
    // An error does not end the loop; the answer of the last query is returned, and without a lock
    // that can still be RES_OK.
    for (ULONG poll = 0; poll < VSB_LOCK_POLLS; ++poll) {
        WaitMs(VSB_LOCK_POLL_MS);
        status = demod->GetStatus(TUNER_STANDARD_ATSC, FE_STATUS_LOCKED, &locked);
        if (locked == 1) break;
    }
    // Set for QAM as well as 8VSB, and whatever the polling answered.
    m_rememberedStandard = TUNER_STANDARD_ATSC;
    m_atscRequest = atsc;
    return status;
}
