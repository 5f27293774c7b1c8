// CRqt2131: the tunes of each standard. A change of standard first switches
// the demodulators (demodulator D asleep in analog mode for analog TV and
// FM, awake in digital mode for ATSC); then the chip's set-up mode and the
// synthesisers; then the demodulator of the standard.
#include "driver/tuners/Rqt2131.h"

#include "driver/components/decoders/DecoderConstants.h"
#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/VsbDemodD.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"

namespace {

constexpr ULONG FORWARD_SETTLE_MS = 20;
constexpr ULONG CARRIER_POLLS = 40;
constexpr ULONG CARRIER_POLL_MS = 5;
constexpr ULONG CARRIER_READINGS = 3;
// Demodulator D's waits around its set-up, as its own channel tune has them.
constexpr ULONG VSB_SETTLE_MS = 150;

} // namespace

RESULT CRqt2131::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!m_bus || !m_delay || !request) return RES_NULL_ARG;
    switch (standard) {
    case TUNER_STANDARD_ATSC:
        if (size < TUNE_REQUEST_SIZE_ATSC) return RES_INVALID_ARG;
        return TuneVsbQam(&request->Atsc);
    case TUNER_STANDARD_FM:
        if (size < TUNE_REQUEST_SIZE_ANALOG) return RES_INVALID_ARG;
        return TuneFmRadio(&request->Analog);
    case TUNER_STANDARD_ANALOG_TV:
        if (size < TUNE_REQUEST_SIZE_ANALOG) return RES_INVALID_ARG;
        return TuneAnalogTv(&request->Analog);
    default:
        return RES_OK;
    }
}

RESULT CRqt2131::SleepVsbDemod() {
    if (!m_vsb) return RES_OK;
    m_vsb->SetDigitalMode(0);
    return m_vsb->SetActive(0) == RES_OK ? RES_OK : RES_NO_RESOURCE;
}

void CRqt2131::WakeAnalogDemod(ULONG standard) {
    m_analog->SetActive(true);
    m_analog->SetOutputSelect(true);
    m_analog->SetReceptionMode(standard);
}

void CRqt2131::EndAnalogTune() {
    if (m_video) m_video->SetBlank(0, DECODER_REQUESTER_TUNING);
    m_analog->ForwardControl(false);
}

RESULT CRqt2131::TuneAnalogTv(const AnalogTuneRequest* request) {
    if (!request || !m_delay || !m_bus || !m_analog) return RES_NULL_ARG;
    const AnalogTuneRequest copy = *request;
    if (m_standard != TUNER_STANDARD_ANALOG_TV) {
        m_standard = RQT2131_STANDARD_NONE;   // see TuneVsbQam
        if (SleepVsbDemod() != RES_OK) return RES_NO_RESOURCE;
        WakeAnalogDemod(TUNER_STANDARD_ANALOG_TV);
    }
    m_analog->ForwardControl(true);
    Sleep(FORWARD_SETTLE_MS);
    if (m_blankVideo && m_video) m_video->SetBlank(1, DECODER_REQUESTER_TUNING);

    m_analog->SetVideoStandard(copy.VideoStandard);
    UCHAR modeByte = 0;
    ULONG ifCenter = 0;
    m_analog->GetModeByte(&modeByte);
    m_analog->GetIfCenterFrequency(&ifCenter);

    RESULT result = RES_OK;
    if (m_analog->ConfigureVideoPath() != RES_OK)
        result = RES_TUNE_STEP_FAILED;
    else if (ApplyStandardSetup(RQT2131_SETUP_ANALOG) != RES_OK ||
             TunePll(copy.Frequency) != RES_OK)
        result = RES_NOT_INITIALIZED;
    if (result != RES_OK) {
        EndAnalogTune();
        return result;
    }

    // Three locked readings in a row end the wait; no lock is not an error.
    ULONG inARow = 0;
    for (ULONG poll = 0; poll < CARRIER_POLLS; ++poll) {
        ULONG locked = 0;
        m_analog->GetCarrierLock(&locked);
        inARow = locked ? inARow + 1 : 0;
        if (inARow == CARRIER_READINGS) break;
        Sleep(CARRIER_POLL_MS);
    }
    m_analog->SetLoopSpeed(false);
    LONG afc = 0;
    m_analog->GetAfcOffset(&afc);
    const bool ok = m_analog->CheckInitialized() == RES_OK;
    EndAnalogTune();
    if (!ok) return RES_TUNE_STEP_FAILED;
    m_standard = TUNER_STANDARD_ANALOG_TV;
    m_analogRequest = copy;
    return RES_OK;
}

RESULT CRqt2131::TuneFmRadio(const AnalogTuneRequest* request) {
    if (!request || !m_delay || !m_bus || !m_analog) return RES_NULL_ARG;
    const AnalogTuneRequest copy = *request;
    if (m_standard != TUNER_STANDARD_FM) {
        m_standard = RQT2131_STANDARD_NONE;   // see TuneVsbQam
        if (SleepVsbDemod() != RES_OK) return RES_NO_RESOURCE;
        WakeAnalogDemod(TUNER_STANDARD_FM);
    }
    ULONG ifOffset = 0;
    if (m_analog->GetIfOffset(&ifOffset) != RES_OK) return RES_TUNE_STEP_FAILED;
    if (ApplyStandardSetup(RQT2131_SETUP_ANALOG) != RES_OK) return RES_NOT_INITIALIZED;
    if (TunePll(copy.Frequency) != RES_OK) return RES_NOT_INITIALIZED;
    m_standard = TUNER_STANDARD_FM;
    m_fmRequest = copy;
    return RES_OK;
}

// Demodulator D's own channel tune also writes its four-byte PLL word and
// control bytes to the tuner address, which here is this chip: for channels
// 2 to 13 the word's first byte (0x06 to 0x10) would address the chip's own
// registers and overwrite LO2 and its set-up. So the channel is only
// checked, and the demodulator is set up with the waits of that tune.
RESULT CRqt2131::TuneVsbQam(const AtscTuneRequest* request) {
    if (!request || !m_delay || !m_vsb || !m_bus) return RES_NULL_ARG;
    const AtscTuneRequest copy = *request;
    if (m_standard != TUNER_STANDARD_ATSC) {
        // The demodulators leave the previous standard's routing here; should
        // this tune fail, the next tune of that standard must switch them back.
        m_standard = RQT2131_STANDARD_NONE;
        m_vsb->SetDigitalMode(1);
        if (m_vsb->SetActive(1) != RES_OK) return RES_NO_RESOURCE;
    }
    ApplyStandardSetup(copy.Modulation == VSB_D_MODULATION_256QAM ? RQT2131_SETUP_QAM256
                                                                  : RQT2131_SETUP_DIGITAL);
    if (TunePll(copy.Frequency) != RES_OK) return RES_NOT_INITIALIZED;
    m_vsb->SelectModulation(copy.Modulation);

    ULONG channel = 0, channelFrequency = 0;
    if (m_vsb->FrequencyToChannel(copy.Frequency / 1000000, &channel, &channelFrequency) != RES_OK)
        return RES_BUS_FAILURE;
    Sleep(VSB_SETTLE_MS);
    if (m_vsb->DigitalMode() &&
        (m_vsb->ApplyModulationSettings() != RES_OK || m_vsb->SoftReset() != RES_OK))
        return RES_BUS_FAILURE;
    Sleep(VSB_SETTLE_MS);
    m_standard = TUNER_STANDARD_ATSC;
    m_atscRequest = copy;
    return RES_OK;
}
