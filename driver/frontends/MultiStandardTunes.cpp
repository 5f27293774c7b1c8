// The multi-standard front ends' tunes: the dispatch, the switch of router,
// outputs and pins when the standard changes, and one routine per standard.
#include "driver/frontends/MultiStandardFrontEnd.h"

#include "driver/bridge/InputRouter.h"
#include "driver/bridge/ClockManager.h"
#include "driver/bridge/Gpio.h"
#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/tuners/MultiStandardTunerDriver.h"
#include "driver/tuners/Rqt6021Tables.h"

namespace {

// The two video standard values that TuneAnalogTv swaps for one another according to the requested
// frequency.
constexpr ULONG PAL_B = 0x10, PAL_G = 0x40;
constexpr ULONG PAL_G_FROM_HZ = 470000000;
// Waited between muting the sound and blanking the picture.
constexpr ULONG RETUNE_SETTLE_MS = 20;
constexpr ULONG ANALOG_LOCK_POLL_MS = 10;
// Seven polls of 10 ms bound the analog wait at 70 ms. Three locks in a row are needed, so the
// earliest exit comes after 30 ms plus one further pause of 10 ms.
constexpr ULONG ANALOG_LOCK_POLLS = 7;
constexpr ULONG ANALOG_LOCKS_IN_A_ROW = 3;
constexpr ULONG DIGITAL_LOCK_POLL_MS = 50;
// Fifteen polls of 50 ms make a digital tune wait at most 750 ms.
constexpr ULONG DIGITAL_LOCK_POLLS = 15;
// Bit 7 of a pin byte is not part of the pin number: EnterStandard reads it as the level to drive.
constexpr UCHAR PIN_BITS = 0x7F;
constexpr ULONG DEMOD_PARAM_TS_CLOCK = 24;

// The transport-stream clock consumers whose assignments decide a DVB-T
// tune, and the clock sources the decision knows.
constexpr ULONG TS_CLOCK_KIND = 32;
// DvbtClockDecision keeps one source for each of these two indexes, in this order.
constexpr ULONG TS_CLOCK_INDEXES[2] = {8, 9};
// Each clock is known by two source values, and the decision treats both values of a pair alike.
constexpr ULONG SOURCE_CLOCK_1_A = 0x4000, SOURCE_CLOCK_1_B = 0x10000;
constexpr ULONG SOURCE_CLOCK_0_A = 0x8000, SOURCE_CLOCK_0_B = 0x20000;

// The offsets of a DVB-T offset class 1 to 6.
constexpr LONG OFFSET_HZ[6] = {166000, -166000, 333000, -333000, 500000, -500000};

// A source of 0 matches neither test, which is how an unassigned consumer drops out of the
// decision.
bool ClockOne(ULONG source) { return source == SOURCE_CLOCK_1_A || source == SOURCE_CLOCK_1_B; }
bool ClockZero(ULONG source) { return source == SOURCE_CLOCK_0_A || source == SOURCE_CLOCK_0_B; }

// The demodulator's answer is dropped, so a refused word does not stop a tune. Where a refusal
// must end the tune, the routines call SetParameter themselves and look at the result.
void SetWord(CDigitalDemod* demod, ULONG id, ULONG value) {
    demod->SetParameter(id, &value, sizeof(value));
}

} // namespace

// The size is checked before any routine reads its own part of the request, so the routines below
// rely on it and do not check again.
RESULT CMultiStandardFrontEnd::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!m_ready) return RES_NOT_INITIALIZED;
    if (!request) return RES_NULL_ARG;
    // Cleared before the standard is looked at, so a request for a standard that is not served
    // clears it as well.
    m_retunePending = 0;
    const ULONG expected = TuneRequestSize(standard);
    switch (standard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_DVBT:
    case TUNER_STANDARD_DVBC:
    case TUNER_STANDARD_FM:
    case TUNER_STANDARD_ANALOG_TV:
    case TUNER_STANDARD_ISDBT:
    case TUNER_STANDARD_DMBTH:
        if (size != expected) return RES_INVALID_ARG;
        break;
    default:
        return RES_OK;   // ATSC digital cable and the rest: nothing to do
    }
    // The default branch is DMB-TH because the switch above lets only seven standards through. A
    // standard added there must get a case here too, or it would be tuned as DMB-TH.
    switch (standard) {
    case TUNER_STANDARD_ATSC: return TuneAtsc(request);
    case TUNER_STANDARD_DVBT: return TuneDvbt(request);
    case TUNER_STANDARD_DVBC: return TuneDvbc(request);
    case TUNER_STANDARD_FM: return TuneFmRadio(request);
    case TUNER_STANDARD_ANALOG_TV: return TuneAnalogTv(request);
    case TUNER_STANDARD_ISDBT: return TuneIsdbT(request);
    default: return TuneDmbth(request);
    }
}

// --- entering a standard --------------------------------------------------------------------

void CMultiStandardFrontEnd::DrivePin(UCHAR pinByte, ULONG level) {
    // A pin of 255 (127 here) is driven too: the GPIO block refuses it.
    if (m_parts.Gpio) m_parts.Gpio->SetPin(pinByte & PIN_BITS, level);
}

// Applies one route row in a fixed order: prelude, router, demodulator outputs, pins.
// m_currentStandard stays untouched; the tune routines write it near their end. A standard without
// a row succeeds with nothing switched.
RESULT CMultiStandardFrontEnd::EnterStandard(ULONG standard) {
    const MultiStandardRoute* route = MultiStandard_FindRoute(standard);
    if (!route) return RES_OK;
    // The standard being left decides which pins are lowered further down.
    const ULONG previous = m_currentStandard;
    // The enable pin goes up before the reset, so the demodulator is reset with the pin already
    // high.
    if (route->DmbthPrelude) {
        DrivePin(MULTI_DMBTH_ENABLE_PIN, 1);
        if (m_demods[MULTI_SLOT_DMBTH]) m_demods[MULTI_SLOT_DMBTH]->Reset();
    }
    // The first refused step ends the switch before outputs and switch pins change. Steps already
    // made stay selected, and m_routesStale keeps its value. A missing router fails only a route
    // that has steps.
    for (const MultiStandardRouteStep& step : route->Steps)
        if (!m_router || m_router->SelectSource(step.Channel, step.Source) != RES_OK)
            return RES_NOT_INITIALIZED;
    // Held in a lambda because the route decides whether it runs before or after the other outputs
    // go off. A route without a slot, or a slot without a demodulator, is passed over.
    auto outputOn = [&] {
        if (route->OnSlot == MULTI_SLOT_NONE || !m_demods[route->OnSlot]) return;
        CDigitalDemod* demod = m_demods[route->OnSlot];
        // This kind of demodulator has its output turned off and is reset before the output is
        // turned on; the others are just turned on.
        if (route->OnSlot == MULTI_SLOT_ATSC && m_boards[MULTI_SLOT_ATSC].Kind == DEMOD_KIND_VSB_QAM_A) {
            demod->EnableOutput(false);
            demod->Reset();
        }
        demod->EnableOutput(true);
    };
    if (route->OnFirst) outputOn();
    // Bit n of OffSlots stands for slot n: a value of 0x05 turns off slots 0 and 2, where a
    // demodulator is present.
    for (UCHAR slot = 0; slot < MULTI_SLOT_COUNT; ++slot)
        if ((route->OffSlots & (1u << slot)) && m_demods[slot]) m_demods[slot]->EnableOutput(false);
    if (!route->OnFirst) outputOn();
    if (route->LowerLeftPins) {
        // Only DMB-TH and ATSC leave pins to lower. DMB-TH has two, its own switch pin and the
        // enable pin, and the route decides which of them falls first.
        if (previous == TUNER_STANDARD_DMBTH) {
            const UCHAR own = m_boards[MULTI_SLOT_DMBTH].SwitchPin;
            if (route->DmbthSwitchPinFirst) DrivePin(own, 0);
            DrivePin(MULTI_DMBTH_ENABLE_PIN, 0);
            if (!route->DmbthSwitchPinFirst) DrivePin(own, 0);
        } else if (previous == TUNER_STANDARD_ATSC) {
            DrivePin(m_boards[MULTI_SLOT_ATSC].SwitchPin, 0);
        }
    }
    if (route->OwnPin == MULTI_PIN_OWN_SWITCH) {
        // DVB-T's slot is the default for every standard other than ATSC and DMB-TH whose route
        // asks for its own switch pin.
        UCHAR slot = MULTI_SLOT_DVBT;
        if (standard == TUNER_STANDARD_ATSC) slot = MULTI_SLOT_ATSC;
        else if (standard == TUNER_STANDARD_DMBTH) slot = MULTI_SLOT_DMBTH;
        const UCHAR pin = m_boards[slot].SwitchPin;
        // Bit 7 is the level and DrivePin strips it from the number: 0x83 drives pin 3 to 1, and
        // 0x03 drives pin 3 to 0.
        DrivePin(pin, (pin >> 7) & 1);
    }
    // Reached only when each router step was accepted, so a switch that broke off does not mark
    // the routes as fresh.
    m_routesStale = 0;
    return RES_OK;
}

// --- analog TV and FM ---------------------------------------------------------------------

RESULT CMultiStandardFrontEnd::EnterAnalogStandard(ULONG standard) {
    // A standard already entered keeps its routes, and the IF demodulator is not set up again. The
    // callers have checked m_analogDemod before they come here.
    if (Entered(standard)) return RES_OK;
    const RESULT routed = EnterStandard(standard);
    if (routed != RES_OK) return routed;
    m_analogDemod->SetActive(true);
    m_analogDemod->SetReceptionMode(standard);
    return RES_OK;
}

// Waits for a steady carrier and reports nothing, so a channel without a signal is no error.
// Readings of lock, lock, none, lock, lock, lock count 1, 2, 0, 1, 2, 3 and end the wait at the
// sixth poll.
void CMultiStandardFrontEnd::AnalogLockWait() {
    ULONG inARow = 0;
    for (ULONG poll = 0; poll < ANALOG_LOCK_POLLS; ++poll) {
        Sleep(ANALOG_LOCK_POLL_MS);
        // Starts at 0 for each poll, so a read that leaves it alone counts as no lock and restarts
        // the count.
        ULONG locked = 0;
        m_analogDemod->GetCarrierLock(&locked);
        inARow = locked ? inARow + 1 : 0;
        if (inARow == ANALOG_LOCKS_IN_A_ROW) {
            Sleep(ANALOG_LOCK_POLL_MS);
            return;
        }
    }
}

// Once the sound is muted there is no early return: a tuner that fails still passes through the
// unblanking and unmuting at the end.
RESULT CMultiStandardFrontEnd::TuneAnalogTv(TuneRequest* request) {
    if (!m_analogDemod || !m_tuner || !m_audio || !m_video) return RES_NOT_INITIALIZED;
    const RESULT routed = EnterAnalogStandard(TUNER_STANDARD_ANALOG_TV);
    if (routed != RES_OK) return routed;
    AnalogTuneRequest& analog = request->Analog;
    // Corrects the caller's own record. PAL_B at 471250000 Hz becomes PAL_G, and PAL_G at
    // 175250000 Hz becomes PAL_B; exactly 470000000 counts as G. The test is for equality, so any
    // other value passes unchanged.
    if (analog.Frequency >= PAL_G_FROM_HZ && analog.VideoStandard == PAL_B)
        analog.VideoStandard = PAL_G;
    else if (analog.Frequency < PAL_G_FROM_HZ && analog.VideoStandard == PAL_G)
        analog.VideoStandard = PAL_B;

    m_audio->SetMute(1, DECODER_REQUESTER_TUNING);
    Sleep(RETUNE_SETTLE_MS);
    if (m_blankVideo) m_video->SetBlank(1, DECODER_REQUESTER_TUNING);

    // The IF demodulator's set-up of the video standard (the same rows the
    // RQT6021 drivers program).
    m_analogDemod->SetVideoStandard(analog.VideoStandard);
    // Looked up after the correction above, so the NCO word, bandwidth and filters belong to the
    // standard that is really tuned. They are programmed before the tuner moves.
    const Rqt6021AnalogTvRow& row = Rqt6021_AnalogTvRow(analog.VideoStandard);
    m_analogDemod->SetIfNcoWord(row.NcoWord);
    m_analogDemod->SetChannelBandwidth(row.BandwidthMhz);
    m_analogDemod->SetFilterCoefficientsA(row.FilterA[0], row.FilterA[1], row.FilterA[2],
                                          row.FilterA[3]);
    m_analogDemod->SetFilterCoefficientsB(row.FilterB[0], row.FilterB[1], row.FilterB[2],
                                          row.FilterB[3], row.FilterB[4], row.FilterB[5]);

    // Without a bus the result is an error, yet the steps below still run.
    const RESULT result = TunerHasBus()
                              ? m_tuner->Tune(request, TUNE_REQUEST_SIZE_ANALOG, TUNER_STANDARD_ANALOG_TV)
                              : RES_NULL_ARG;
    AnalogLockWait();
    // Unblanked even when m_blankVideo kept the picture on.
    m_video->SetBlank(0, DECODER_REQUESTER_TUNING);
    m_audio->SetMute(0, DECODER_REQUESTER_TUNING);
    // Recorded whatever the tuner answered, because the routes and the IF demodulator have already
    // changed over. The stored request holds the corrected video standard.
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    m_analogRequest = analog;
    return result;
}

RESULT CMultiStandardFrontEnd::TuneFmRadio(TuneRequest* request) {
    if (!m_analogDemod || !m_tuner || !m_audio || !m_video) return RES_NOT_INITIALIZED;
    // Set at each FM tune and ahead of the routing, so it is also set when the routing then fails.
    m_audio->SetValue(AUDIO_VALUE_OUTPUT_CLOCK, 0, 1);
    const RESULT routed = EnterAnalogStandard(TUNER_STANDARD_FM);
    if (routed != RES_OK) return routed;
    m_audio->SetMute(1, DECODER_REQUESTER_TUNING);
    Sleep(RETUNE_SETTLE_MS);
    if (m_blankVideo) m_video->SetBlank(1, DECODER_REQUESTER_TUNING);
    // FM has no lock wait: sound and picture come back as soon as the tuner returns.
    const RESULT result = TunerHasBus()
                              ? m_tuner->Tune(request, TUNE_REQUEST_SIZE_ANALOG, TUNER_STANDARD_FM)
                              : RES_NULL_ARG;
    m_video->SetBlank(0, DECODER_REQUESTER_TUNING);
    m_audio->SetMute(0, DECODER_REQUESTER_TUNING);
    m_currentStandard = TUNER_STANDARD_FM;
    m_fmRequest = request->Analog;
    return result;
}

// --- digital standards ----------------------------------------------------------------------

RESULT CMultiStandardFrontEnd::DigitalLockWait(CDigitalDemod* demod, ULONG standard) {
    // The result is that of the last status read, not of the lock: fifteen good reads without a
    // lock return RES_OK. A failed read does not end the loop, and a later good one replaces its
    // error.
    RESULT result = RES_OK;
    for (ULONG poll = 0; poll < DIGITAL_LOCK_POLLS; ++poll) {
        Sleep(DIGITAL_LOCK_POLL_MS);
        ULONG locked = 0;
        result = demod->GetStatus(standard, FE_STATUS_LOCKED, &locked);
        // Only the value 1 ends the wait early; the first look comes after 50 ms.
        if (locked == 1) break;
    }
    return result;
}

// Stricter than the other digital routines: a refusal of the modulation, the IF step or the tuner
// ends the tune, with m_currentStandard and the stored request as they were.
RESULT CMultiStandardFrontEnd::TuneAtsc(TuneRequest* request) {
    CDigitalDemod* demod = m_demods[MULTI_SLOT_ATSC];
    if (!demod || !m_tuner) return RES_NOT_INITIALIZED;
    if (!Entered(TUNER_STANDARD_ATSC)) {
        const RESULT routed = EnterStandard(TUNER_STANDARD_ATSC);
        if (routed != RES_OK) return routed;
    }
    const ULONG modulation = request->Atsc.Modulation;
    RESULT r = demod->SetParameter(FE_PARAM_MODULATION, &modulation, sizeof(modulation));
    if (r != RES_OK) return r;
    // The IF step depends on the modulation and comes before the tuner moves.
    r = AtscIfStep(demod, modulation);
    if (r != RES_OK) return r;
    if (!TunerHasBus()) return RES_NULL_ARG;
    r = m_tuner->Tune(request, TUNE_REQUEST_SIZE_ATSC, TUNER_STANDARD_ATSC);
    if (r != RES_OK) return r;
    r = DigitalLockWait(demod, TUNER_STANDARD_ATSC);
    // Recorded even when the last status read failed, since tuner and routes are on ATSC by now.
    m_currentStandard = TUNER_STANDARD_ATSC;
    m_atscRequest = request->Atsc;
    return r;
}

// Gives two answers. An error means the clock could not be read; RES_OK with proceed still false
// means that TuneDvbt returns success without tuning. The caller has checked m_clock.
RESULT CMultiStandardFrontEnd::DvbtClockDecision(bool* proceed) {
    *proceed = false;
    ULONG sources[2] = {0, 0};
    for (ULONG i = 0; i < 2; ++i) {
        ULONG selection = 0, mask = 0;
        UCHAR active = 0;
        const RESULT r = m_clock->GetClockInfo(TS_CLOCK_KIND, TS_CLOCK_INDEXES[i], &selection,
                                               &active, &mask);
        if (r == RES_DEVICE_REMOVED) continue;   // not assigned
        if (r != RES_OK) return RES_NOT_INITIALIZED;
        // An assigned clock that is not running stops the tune.
        if (!active && (ClockOne(selection) || ClockZero(selection))) return RES_OK;
        // A source outside the four known values is stored too, even when it is not running, but
        // matches neither test below.
        sources[i] = selection;
    }
    // Clock 0 wins when the two consumers differ: sources of 0x4000 and 0x8000 give the word 0.
    if (ClockZero(sources[0]) || ClockZero(sources[1])) {
        m_tsClockWord = 0;
    } else if (ClockOne(sources[0]) || ClockOne(sources[1])) {
        m_tsClockWord = 1;
    } else {
        return RES_OK;   // no transport-stream clock: nothing is tuned
    }
    *proceed = true;
    return RES_OK;
}

// The copy was taken before this call and goes to the tuner later, so what is unset in the request
// must be unset in both. Parameters go out through SetWord, so none of them can stop the tune.
void CMultiStandardFrontEnd::SendOfdmParameters(CDigitalDemod* demod, OfdmTuneRequest* request,
                                                OfdmTuneRequest* copy, bool ratesFirst) {
    SetWord(demod, FE_PARAM_FREQUENCY, request->Frequency);
    SetWord(demod, FE_PARAM_BANDWIDTH, request->Bandwidth);
    // One rate left unset leaves all three unset, in the caller's record too.
    if (request->Modulation == FE_VALUE_NOT_SET || request->InnerFecRate == FE_VALUE_NOT_SET ||
        request->OuterFecRate == FE_VALUE_NOT_SET) {
        request->Modulation = request->InnerFecRate = request->OuterFecRate = FE_VALUE_NOT_SET;
        copy->Modulation = copy->InnerFecRate = copy->OuterFecRate = FE_VALUE_NOT_SET;
    }
    // DVB-T sends the two FEC rates ahead of the modulation, DMB-TH the modulation first.
    if (ratesFirst) {
        SetWord(demod, FE_PARAM_INNER_FEC_RATE, request->InnerFecRate);
        SetWord(demod, FE_PARAM_OUTER_FEC_RATE, request->OuterFecRate);
        SetWord(demod, FE_PARAM_MODULATION, request->Modulation);
    } else {
        SetWord(demod, FE_PARAM_MODULATION, request->Modulation);
        SetWord(demod, FE_PARAM_INNER_FEC_RATE, request->InnerFecRate);
        SetWord(demod, FE_PARAM_OUTER_FEC_RATE, request->OuterFecRate);
    }
    SetWord(demod, FE_PARAM_SPECTRAL_INVERSION, request->SpectralInversion);
    SetWord(demod, FE_PARAM_GUARD_INTERVAL, request->GuardInterval);
    SetWord(demod, FE_PARAM_TRANSMISSION_MODE, request->TransmissionMode);
}

RESULT CMultiStandardFrontEnd::TuneDvbt(TuneRequest* request) {
    CDigitalDemod* demod = m_demods[MULTI_SLOT_DVBT];
    if (!demod || !m_clock || !m_parts.Gpio || !m_tuner) return RES_NOT_INITIALIZED;
    // Corrections of bandwidth and frequency go into this copy, so neither the caller's record nor
    // m_dvbtRequest takes them on.
    TuneRequest copy = *request;
    m_tsClockWord = 1;
    // The whole clock decision comes before any switching: a tune that does
    // not go ahead keeps the current standard and its routes.
    bool proceed = false;
    RESULT r = DvbtClockDecision(&proceed);
    if (r != RES_OK || !proceed) return r;
    if (!Entered(TUNER_STANDARD_DVBT)) {
        r = EnterStandard(TUNER_STANDARD_DVBT);
        if (r != RES_OK) return r;
    }
    SetWord(demod, FE_PARAM_TS_OUTPUT, 1);
    // The clock word must be accepted. A refusal ends the tune after the routes have switched but
    // before the new standard is recorded.
    if (demod->SetParameter(DEMOD_PARAM_TS_CLOCK, &m_tsClockWord, sizeof(m_tsClockWord)) != RES_OK)
        return RES_NOT_INITIALIZED;
    SendOfdmParameters(demod, &request->Ofdm, &copy.Ofdm, true);

    ULONG bandwidth = 0;
    // The tuner gets the bandwidth the demodulator reports after its set-up; if the read fails,
    // the requested one stays.
    if (demod->GetParameter(FE_PARAM_BANDWIDTH, &bandwidth, sizeof(bandwidth)) == RES_OK)
        copy.Ofdm.Bandwidth = bandwidth;
    if (TunerHasBus()) m_tuner->Tune(&copy, TUNE_REQUEST_SIZE_OFDM, TUNER_STANDARD_DVBT);
    // The IF is asked of the tuner after its tune and handed over before the acquisition starts.
    SetWord(demod, FE_PARAM_IF, m_tuner->IfFrequency());
    SetWord(demod, FE_PARAM_AUTO_OFFSET, m_autoOffset);
    r = demod->StartAcquisition();
    if (r != RES_OK) return r;
    ULONG locked = 0;
    r = demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_LOCKED, &locked);
    if (r != RES_OK) return r;

    // One second try: without a lock, the demodulator's offset class tells how far to move the
    // tuner. Class 0 means no second try.
    if (!locked && m_autoOffset) {
        ULONG offsetClass = 0;
        r = demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_AFC, &offsetClass);
        if (r != RES_OK) return r;
        if (offsetClass != 0) {
            // Class 3 at 474000000 Hz tunes 474333000, class 4 tunes 473667000. Signed arithmetic
            // is needed for the negative offsets. A class above 6 tunes the same frequency again.
            if (offsetClass <= ARRAYSIZE(OFFSET_HZ))
                copy.Ofdm.Frequency = (ULONG)((LONG)copy.Ofdm.Frequency + OFFSET_HZ[offsetClass - 1]);
            if (!TunerHasBus() ||
                m_tuner->Tune(&copy, TUNE_REQUEST_SIZE_OFDM, TUNER_STANDARD_DVBT) != RES_OK)
                return RES_NOT_INITIALIZED;
            // The tuner now carries the offset, so the automatic offset is off for the second
            // acquisition. The next DVB-T tune sends m_autoOffset again.
            const ULONG off = 0;
            r = demod->SetParameter(FE_PARAM_AUTO_OFFSET, &off, sizeof(off));
            if (r != RES_OK) return r;
            r = demod->StartAcquisition();
            if (r != RES_OK) return r;
        }
    }
    m_currentStandard = TUNER_STANDARD_DVBT;
    // Keeps the frequency asked for, without the offset, but with the rates as SendOfdmParameters
    // left them.
    m_dvbtRequest = request->Ofdm;
    return r;
}

RESULT CMultiStandardFrontEnd::TuneDvbc(TuneRequest* request) {
    CDigitalDemod* demod = m_demods[MULTI_SLOT_DVBC];
    if (!demod || !m_tuner) return RES_NOT_INITIALIZED;
    if (!Entered(TUNER_STANDARD_DVBC)) {
        const RESULT routed = EnterStandard(TUNER_STANDARD_DVBC);
        if (routed != RES_OK) return routed;
    }
    // A reference into the caller's record, which this routine does not change; only the copy
    // below gets another bandwidth.
    const CableTuneRequest& cable = request->Cable;
    SetWord(demod, FE_PARAM_FREQUENCY, cable.Frequency);
    SetWord(demod, FE_PARAM_BANDWIDTH, cable.Bandwidth);
    SetWord(demod, FE_PARAM_INNER_FEC_RATE, cable.InnerFecRate);
    SetWord(demod, FE_PARAM_OUTER_FEC_RATE, cable.OuterFecRate);
    SetWord(demod, FE_PARAM_MODULATION, cable.Modulation);
    SetWord(demod, FE_PARAM_SPECTRAL_INVERSION, cable.SpectralInversion);
    SetWord(demod, FE_PARAM_SYMBOL_RATE, cable.SymbolRate);
    TuneRequest copy = *request;
    ULONG bandwidth = 0;
    if (demod->GetParameter(FE_PARAM_BANDWIDTH, &bandwidth, sizeof(bandwidth)) == RES_OK)
        copy.Cable.Bandwidth = bandwidth;
    if (TunerHasBus()) m_tuner->Tune(&copy, TUNE_REQUEST_SIZE_DVBC, TUNER_STANDARD_DVBC);
    SetWord(demod, FE_PARAM_IF, m_tuner->IfFrequency());
    RESULT r = demod->StartAcquisition();
    if (r != RES_OK) return r;
    ULONG locked = 0;
    // A failed read ends the tune, but a missing lock does not: the status is read once, without
    // waiting.
    r = demod->GetStatus(TUNER_STANDARD_DVBC, FE_STATUS_LOCKED, &locked);
    if (r != RES_OK) return r;
    m_currentStandard = TUNER_STANDARD_DVBC;
    m_dvbcRequest = cable;
    return RES_OK;
}

RESULT CMultiStandardFrontEnd::TuneIsdbT(TuneRequest* request) {
    CDigitalDemod* demod = m_demods[MULTI_SLOT_ISDBT];
    if (!demod || !m_tuner) return RES_NOT_INITIALIZED;
    if (!Entered(TUNER_STANDARD_ISDBT)) {
        const RESULT routed = EnterStandard(TUNER_STANDARD_ISDBT);
        if (routed != RES_OK) return routed;
    }
    // No parameter of the request is sent to the demodulator here. It only reports its bandwidth
    // for the tuner's copy and then starts to acquire.
    TuneRequest copy = *request;
    ULONG bandwidth = 0;
    if (demod->GetParameter(FE_PARAM_BANDWIDTH, &bandwidth, sizeof(bandwidth)) == RES_OK)
        copy.Ofdm.Bandwidth = bandwidth;
    if (TunerHasBus()) m_tuner->Tune(&copy, TUNE_REQUEST_SIZE_OFDM, TUNER_STANDARD_ISDBT);
    const RESULT r = demod->StartAcquisition();
    if (r != RES_OK) return r;
    ULONG locked = 0;
    demod->GetStatus(TUNER_STANDARD_ISDBT, FE_STATUS_LOCKED, &locked);
    // Reached once the acquisition has started, whether or not there is a lock.
    m_currentStandard = TUNER_STANDARD_ISDBT;
    m_isdbRequest = request->Ofdm;
    return RES_OK;
}

RESULT CMultiStandardFrontEnd::TuneDmbth(TuneRequest* request) {
    CDigitalDemod* demod = m_demods[MULTI_SLOT_DMBTH];
    if (!demod || !m_clock || !m_parts.Gpio || !m_tuner) return RES_NOT_INITIALIZED;
    if (!Entered(TUNER_STANDARD_DMBTH)) {
        const RESULT routed = EnterStandard(TUNER_STANDARD_DMBTH);
        if (routed != RES_OK) return routed;
    }
    TuneRequest copy = *request;
    // Modulation goes first for this demodulator. The copy has to exist by now, because rates left
    // unset are cleared in both records.
    SendOfdmParameters(demod, &request->Ofdm, &copy.Ofdm, false);
    ULONG bandwidth = 0;
    if (demod->GetParameter(FE_PARAM_BANDWIDTH, &bandwidth, sizeof(bandwidth)) == RES_OK)
        copy.Ofdm.Bandwidth = bandwidth;
    if (TunerHasBus()) m_tuner->Tune(&copy, TUNE_REQUEST_SIZE_OFDM, TUNER_STANDARD_DMBTH);
    // Unlike DVB-T, no offset class is read back and there is no second try; the lock wait follows
    // the acquisition directly.
    SetWord(demod, FE_PARAM_AUTO_OFFSET, m_autoOffset);
    RESULT r = demod->StartAcquisition();
    if (r != RES_OK) return r;
    r = DigitalLockWait(demod, TUNER_STANDARD_DMBTH);
    m_currentStandard = TUNER_STANDARD_DMBTH;
    m_dmbthRequest = request->Ofdm;
    return r;
}
