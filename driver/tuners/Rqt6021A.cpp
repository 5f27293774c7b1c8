// CRqt6021A: construction by chip id, the gate, the wait and the analog TV
// programming of revision A.
#include "driver/tuners/Rqt6021A.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/frame/os/OsDelay.h"

namespace {

// The revision this driver serves: (id AND 0x7F) of 4 and above.
constexpr UCHAR ID_MASK = 0x7F;
constexpr UCHAR FIRST_REVISION_A_ID = 4;

constexpr Rqt6021Revision REVISION_A = {
    false,                       // exact request sizes
    true,                        // DMB-TH served like DVB-T
    true,                        // 8VSB/QAM at the channel's centre
    true,                        // a wake re-tunes ATSC
    RES_INVALID_ARG,             // unlisted capability standards
    RQT6021_SCAN_SETTLING_MS,
    false,                       // "EnableAutoOffset" not written back
    true,                        // ATSC and cable levels 0 with demodulator kind 7
};

} // namespace

CRqt6021A::CRqt6021A(const FrontEndConfig* config, const TunerConfig* tunerConfig,
                     CSerialBus* bus, CGpio* gpio, CAudioDecoderAdapter* audio,
                     CVideoDecoderAdapter* video, COsServicesBase* osServices,
                     CRegistrySettings* registry)
    : CRqt6021Tuner(REVISION_A, tunerConfig, bus, gpio, audio, video, osServices, registry),
      m_constructed(0) {
    BindChip(bus, config ? config->TunerAddress : 0, tunerConfig);
    if (!bus || !osServices || !registry || !config) return;

    // The earlier revision answers with an id below 4: its own driver serves it.
    if (ReadRegister(RQT6021_REG_ID) != RES_OK) return;
    if ((Register(RQT6021_REG_ID) & ID_MASK) < FIRST_REVISION_A_ID) return;

    if (!MakeCalibrationBands()) return;
    if (!CreateDelay()) return;
    ReadSettings();
    MarkBoundPartsOn();
    m_constructed = 1;
}

CRqt6021A::~CRqt6021A() = default;

RESULT CRqt6021A::SetI2cGate(bool open) { return Tuner_SetGate(&m_tunerConfig, m_video, open); }

void CRqt6021A::WaitMs(ULONG ms) {
    if (m_delay) m_delay->SleepMs((LONG)ms);
}

RESULT CRqt6021A::Initialize() { return InitializeChip(false); }

void CRqt6021A::AbortTuning() { RequestAbort(); }

RESULT CRqt6021A::ApplyAnalogStandard(ULONG videoStandard) {
    CAnalogIfDemod* demod = m_tunerConfig.AnalogDemod;
    UCHAR mode = 0;
    demod->GetModeByte(&mode);
    const Rqt6021AnalogTvRow& row = Rqt6021_AnalogTvRow(videoStandard);
    demod->SetIfNcoWord(row.NcoWord);
    demod->SetChannelBandwidth(row.BandwidthMhz);
    demod->SetFilterCoefficientsA(row.FilterA[0], row.FilterA[1], row.FilterA[2], row.FilterA[3]);
    demod->SetFilterCoefficientsB(row.FilterB[0], row.FilterB[1], row.FilterB[2], row.FilterB[3],
                                  row.FilterB[4], row.FilterB[5]);
    return ApplyTuneStandard(row.Code);
}
