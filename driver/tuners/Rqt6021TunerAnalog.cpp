// Both RQT6021 drivers: analog television and FM tunes, the lock search after an
// analog RF programming, and the analog station search.
#include "driver/tuners/Rqt6021Tuner.h"
#include "driver/tuners/Rqt6021Tables.h"

#include "driver/components/decoders/DecoderConstants.h"
#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/tuning/BusResult.h"

namespace {

constexpr ULONG KS_PAL_B = 0x10;
constexpr ULONG KS_PAL_G = 0x40;
constexpr ULONG KS_SECAM_L = 0x40000;
constexpr ULONG KS_SECAM_L1 = 0x80000;
constexpr ULONG PAL_G_FROM_HZ = 470000000;   // PAL-B below, PAL-G from here on

constexpr ULONG MUTE_SETTLE_MS = 20;
constexpr ULONG LOCK_POLL_MS = 10;
// Three polls 10 ms apart must agree, so a single chance lock does not end a wait.
constexpr ULONG LOCKS_IN_A_ROW = 3;
// At most 70 ms of polling; a steady lock from the start leaves after three polls and one extra
// wait, 40 ms.
constexpr ULONG SHORT_WAIT_ROUNDS = 7;
// An upper bound that the gain options or steps reach first: demodulator kind 1 ends within two
// rounds, the others within three.
constexpr ULONG GAIN_ROUNDS = 10;
constexpr ULONG GAIN_LOCK_POLLS = 20;
constexpr ULONG AGC_POLLS = 10;
constexpr ULONG AGC_POLL_MS = 30;
// A lower AGC level is the better one: 68 ends the gain search, 69 goes on.
constexpr LONG AGC_GOOD_BELOW = 69;
constexpr UCHAR FIRST_GAIN_STEP = 16;
constexpr UCHAR GAIN_STEP_DIVISOR = 4;
constexpr ULONG AGC_RAIL_LOW = 0, AGC_RAIL_HIGH = 255;

constexpr ULONG SCAN_CONTINUE_WINDOW_HZ = 1000000;
constexpr ULONG SCAN_SKIP_HZ = 7000000;
constexpr ULONG SCAN_AFC_BIAS_KHZ = 125;
constexpr ULONG SCAN_GRID_HZ = 250000;

bool IsSecamL(ULONG standard) { return standard == KS_SECAM_L || standard == KS_SECAM_L1; }

// The caller may set the flag from another thread while a search runs, hence the acquire read; the
// casts only fit the type ReadAcquire takes.
bool StopRequested(const ULONG* stop) {
    return ReadAcquire(reinterpret_cast<LONG volatile*>(const_cast<ULONG*>(stop))) != 0;
}

} // namespace

// The sound goes first and gets time to settle before the picture is blanked. ReleaseMuteAndBlank
// undoes the two in the opposite order.
void CRqt6021Tuner::MuteAndBlank() {
    if (m_audio) m_audio->SetMute(1, DECODER_REQUESTER_TUNING);
    WaitMs(MUTE_SETTLE_MS);
    if (m_settings.BlankVideo && m_video) m_video->SetBlank(1, DECODER_REQUESTER_TUNING);
}

void CRqt6021Tuner::ReleaseMuteAndBlank() {
    if (m_video) m_video->SetBlank(0, DECODER_REQUESTER_TUNING);
    if (m_audio) m_audio->SetMute(0, DECODER_REQUESTER_TUNING);
}

// Sets the demodulators up if another standard was tuned last, programs the chip with sound muted,
// then waits for lock by a method that depends on the demodulator kind. A missing lock is not a
// failure.
RESULT CRqt6021Tuner::TuneAnalogTv(TuneRequest* request) {
    CAnalogIfDemod* demod = m_tunerConfig.AnalogDemod;
    if (!request || !m_delay || !m_tunerBus || !demod) return RES_NULL_ARG;
    // A reference, so the PAL correction below changes the caller's request and is also what gets
    // remembered.
    AnalogTuneRequest& analog = request->Analog;

    if (m_settings.Debug && ReadBackRegisters() == RES_ABORTED) return RES_ABORTED;
    // Skipped when analog TV is already remembered, so that value must stand only while the
    // demodulators really are in this set-up.
    if (m_rememberedStandard != TUNER_STANDARD_ANALOG_TV) {
        if (m_tunerConfig.DigitalDemod) m_tunerConfig.DigitalDemod->EnableOutput(false);
        demod->SetActive(true);
        demod->SetOutputSelect(true);
        demod->SetReceptionMode(TUNER_STANDARD_ANALOG_TV);
    }
    MuteAndBlank();

    // The two PAL systems of the same IF differ by band: B in VHF, G in UHF.
    if (analog.Frequency < PAL_G_FROM_HZ && analog.VideoStandard == KS_PAL_G)
        analog.VideoStandard = KS_PAL_B;
    else if (analog.Frequency >= PAL_G_FROM_HZ && analog.VideoStandard == KS_PAL_B)
        analog.VideoStandard = KS_PAL_G;

    // Comes after the band correction: PAL-G at 60 MHz arrives here as PAL-B, and PAL-B at exactly
    // 470 MHz as PAL-G.
    demod->SetVideoStandard(analog.VideoStandard);
    ApplyAnalogStandard(analog.VideoStandard);

    // From here failures are collected instead of returned, so that every path reaches
    // ReleaseMuteAndBlank. Each step runs only if the ones before it succeeded.
    RESULT result = RES_OK;
    const ULONG kind = m_tunerConfig.AnalogDemodKind;
    const bool lockWaitOnly = m_revision.AnalogLockWaitOnly;
    if (!lockWaitOnly && (kind == TUNER_ANALOG_DEMOD_KIND1 || kind == TUNER_ANALOG_DEMOD_I2C) &&
        demod->ConfigureVideoPath() != RES_OK)
        result = RES_TUNE_STEP_FAILED;
    if (result == RES_OK) result = ApplyTuneIfLevel(m_settings.IfLevelTv);
    if (result == RES_OK && ProgramRfFrequency(analog.Frequency) != RES_OK)
        result = RES_NOT_INITIALIZED;
    if (result == RES_OK) {
        if (lockWaitOnly || kind == TUNER_ANALOG_DEMOD_KIND4 || kind == TUNER_ANALOG_DEMOD_I2C_B ||
            kind == TUNER_ANALOG_DEMOD_ON_CHIP)
            ShortLockWait();
        else
            result = GainSearch(analog.VideoStandard);
    }
    ReleaseMuteAndBlank();
    if (result != RES_OK) return result;

    // Reached only on success; a failed tune keeps the earlier standard and request.
    m_rememberedStandard = TUNER_STANDARD_ANALOG_TV;
    m_analogRequest = analog;
    // An abort here is reported although the tune is done and already remembered.
    if (m_settings.Debug && ReadBackRegisters() == RES_ABORTED) return RES_ABORTED;
    return RES_OK;
}

void CRqt6021Tuner::ShortLockWait() {
    ULONG inARow = 0;
    for (ULONG round = 0; round < SHORT_WAIT_ROUNDS; ++round) {
        WaitMs(LOCK_POLL_MS);
        ULONG locked = 0;
        m_tunerConfig.AnalogDemod->GetCarrierLock(&locked);
        // One miss starts the count again: miss, lock, lock, miss, lock, lock, lock succeeds only
        // in the seventh and last round.
        inARow = locked ? inARow + 1 : 0;
        if (inARow == LOCKS_IN_A_ROW) {
            WaitMs(LOCK_POLL_MS);
            return;
        }
    }
}

// Looks for a locked, settled picture, lowering the IF demodulator's AGC step
// (or, with demodulator kind 1, switching its two gain options) while the
// picture stays weak. Whether a lock was found does not change the result.
RESULT CRqt6021Tuner::GainSearch(ULONG videoStandard) {
    CAnalogIfDemod* demod = m_tunerConfig.AnalogDemod;
    const bool kind1 = m_tunerConfig.AnalogDemodKind == TUNER_ANALOG_DEMOD_KIND1;
    const bool secamPaths = kind1 && IsSecamL(videoStandard);
    UCHAR step = FIRST_GAIN_STEP;
    bool optionAUsed = false;

    for (ULONG round = 0; round < GAIN_ROUNDS; ++round) {
        // Reset in each round, so every round may start its polls over once.
        bool restarted = false;
        bool locked = false;
        ULONG inARow = 0;
        for (ULONG poll = 0; poll < GAIN_LOCK_POLLS; ++poll) {
            WaitMs(LOCK_POLL_MS);
            ULONG lock = 0;
            demod->GetCarrierLock(&lock);
            // Holds the answer of the last poll only, so a lock that appears in the final one or
            // two polls still counts as locked after the loop.
            locked = lock != 0;
            if (locked) {
                if (++inARow == LOCKS_IN_A_ROW) {
                    WaitMs(LOCK_POLL_MS);
                    break;
                }
                continue;
            }
            inARow = 0;
            if (secamPaths) {
                demod->SelectPath(1);
                if (!restarted) {
                    restarted = true;
                    // The loop's increment wraps this to 0. As it happens once per round, a round
                    // makes at most 40 polls.
                    poll = (ULONG)-1;   // the 20 polls again
                }
            }
        }

        bool secamRetry = false;
        LONG level = 0;
        bool levelRead = false;
        if (locked) {
            ULONG a = 0;
            RESULT r = demod->GetAgcLevel(&a);
            // A bus failure ends the whole search, and TuneAnalogTv then returns this code without
            // remembering the request.
            if (IsBusFailure(r)) return r;
            level = (LONG)a;
            levelRead = true;
            for (ULONG i = 0; i < AGC_POLLS; ++i) {
                WaitMs(AGC_POLL_MS);
                ULONG b = 0;
                r = demod->GetAgcLevel(&b);
                if (IsBusFailure(r)) return r;
                level = (LONG)b;
                // Two equal readings in succession count as settled: 80, 75, 75 stops with 75. If
                // none match in ten polls, about 300 ms, the last reading is used.
                if (a == b) {
                    // A level stuck at either end of the scale is not accepted at once for SECAM
                    // L: the path is selected again, once per round, and polling goes on.
                    if (secamPaths && (b == AGC_RAIL_LOW || b == AGC_RAIL_HIGH) && !secamRetry) {
                        demod->SelectPath(1);
                        secamRetry = true;
                        continue;
                    }
                    break;
                }
                a = b;
            }
        }
        if (locked && levelRead && level < AGC_GOOD_BELOW) break;

        // Kind 1 has two options instead of steps: option A is followed by another round of
        // polling, option B ends the search directly.
        if (kind1) {
            if (!optionAUsed) {
                demod->SetGainOptionA(true);
                optionAUsed = true;
                continue;
            }
            demod->SetGainOptionB(true);
            break;
        }
        if (step <= 1) break;
        // Goes 16, 4, 1. The starting 16 is not written by this loop; the first value sent is 4,
        // and after a weak round at 1 the search gives up.
        step = (UCHAR)(step / GAIN_STEP_DIVISOR);
        demod->SetGainStep(step);
    }

    demod->SetLoopSpeed(false);
    LONG afc = 0;
    demod->GetAfcOffset(&afc);
    // The one check after the rounds that can still fail the tune.
    if (demod->CheckInitialized() != RES_OK) return RES_TUNE_STEP_FAILED;
    ULONG level = 0;
    demod->GetAgcLevel(&level);
    return RES_OK;
}

// Like the analog TV tune, but with the chip's own standard routine and no lock wait after the RF
// programming.
RESULT CRqt6021Tuner::TuneFmRadio(TuneRequest* request) {
    CAnalogIfDemod* demod = m_tunerConfig.AnalogDemod;
    if (!request || !demod) return RES_NULL_ARG;
    if (m_rememberedStandard != TUNER_STANDARD_FM) {
        if (m_tunerConfig.DigitalDemod) m_tunerConfig.DigitalDemod->EnableOutput(false);
        demod->SetActive(true);
        demod->SetOutputSelect(true);
        demod->SetReceptionMode(TUNER_STANDARD_FM);
    }
    MuteAndBlank();
    RESULT result = SelectStandard(RQT6021_CODE_FM) == RES_OK ? RES_OK : RES_NOT_INITIALIZED;
    if (result == RES_OK) result = ApplyTuneIfLevel(m_settings.IfLevelFm);
    if (result == RES_OK && ProgramRfFrequency(request->Analog.Frequency) != RES_OK)
        result = RES_NOT_INITIALIZED;
    ReleaseMuteAndBlank();
    if (result != RES_OK) return result;
    // Shared with the other tunes, so the next analog TV tune sees a different standard and sets
    // the demodulators up again.
    m_rememberedStandard = TUNER_STANDARD_FM;
    m_fmRequest = request->Analog;
    return RES_OK;
}

// --- the analog station search -------------------------------------------------------

RESULT CRqt6021Tuner::SearchAnalogChannel(ULONG start, ULONG end, ULONG videoStandard, ULONG* stop) {
    // The station found is left in m_scanFrequency. RES_OK also covers a stopped search and one
    // that found nothing, so the caller has to check the lock itself.
    if (!m_delay || !stop) return RES_NOT_INITIALIZED;
    TuneRequest request = {};
    request.Analog.VideoStandard = videoStandard;
    auto tune = [&](ULONG frequency) {
        request.Analog.Frequency = frequency;
        // Set again for each tune because TuneAnalogTv may have exchanged PAL-B and PAL-G in the
        // request.
        request.Analog.VideoStandard = videoStandard;
        return TuneAnalogTv(&request);
    };

    if (start == end) {
        if (StopRequested(stop)) return RES_OK;
        // Only this single-frequency form reports a failed tune; the range search below ends with
        // RES_OK instead.
        if (tune(start) != RES_OK) return RES_SCAN_FAILED;
        m_scanFrequency = start;
        return RES_OK;
    }

    ULONG f = start;
    if (m_rememberedStandard == TUNER_STANDARD_ANALOG_TV) {
        // Continuing a search that stopped on a station: go on past it.
        ULONG locked = 0;
        GetAnalogStatus(FE_STATUS_LOCKED, &locked);
        // With a locked station at 200 MHz and a start of 200.25 MHz, the search resumes at 207
        // MHz. A start at or below the station, or more than 1 MHz above it, is used as given.
        if (locked && start <= m_scanFrequency + SCAN_CONTINUE_WINDOW_HZ && m_scanFrequency < start)
            f = m_scanFrequency + SCAN_SKIP_HZ;
    }
    // If the skip goes past the end, or start was already above it, one tune at the end frequency
    // remains.
    if (end < f) {
        if (StopRequested(stop)) return RES_OK;
        m_scanFrequency = end;
        f = end;
    }

    while (f <= end) {
        if (StopRequested(stop)) return RES_OK;
        if (tune(f) != RES_OK) return RES_OK;
        // Recorded before the lock is known, so a search without a station leaves the last
        // frequency tuned.
        m_scanFrequency = f;
        ULONG locked = 0, afcStep = 0;
        GetAnalogStatus(FE_STATUS_LOCKED, &locked);
        GetAnalogStatus(FE_STATUS_AFC, &afcStep);
        if (locked) {
            LONG offsetKhz = 0;
            if (m_tunerConfig.AnalogDemod->GetAfcOffset(&offsetKhz) != RES_OK) offsetKhz = 0;
            // Adding 125 kHz, half the 250 kHz grid, makes the division round to the nearest grid
            // point. At 203.25 MHz an offset of -50 kHz gives 203.325 MHz and so 203.25 MHz; -200
            // kHz gives 203.175 MHz and so 203 MHz. A negative sum wraps as ULONG, and adding f
            // wraps it back.
            m_scanFrequency =
                (((ULONG)offsetKhz + SCAN_AFC_BIAS_KHZ) * 1000 + f) / SCAN_GRID_HZ * SCAN_GRID_HZ;
            return RES_OK;
        }
        // Tested before the step is added, so f neither passes end nor overflows. A remainder
        // shorter than one step is not tuned.
        if (end - f < TUNER_SCAN_STEP_HZ) break;
        f += TUNER_SCAN_STEP_HZ;
    }
    return RES_OK;
}
