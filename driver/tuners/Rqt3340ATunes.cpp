// The RQT3340A's tuning operations: the dispatch, the tuning thread, the
// tunes of every standard, standard detection, the analog scan, status,
// capabilities and power.
#include "driver/tuners/Rqt3340A.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/Rqd4060.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsThread.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/tuning/BusResult.h"

namespace {


// KS analog video standard bits.
enum : ULONG {
    VS_NTSC_M = 0x1, VS_NTSC_M_J = 0x2, VS_PAL_B = 0x10, VS_PAL_D = 0x20, VS_PAL_G = 0x40,
    VS_PAL_I = 0x100, VS_PAL_M = 0x200, VS_PAL_N = 0x400, VS_SECAM_B = 0x1000,
    VS_SECAM_D = 0x2000, VS_SECAM_G = 0x4000, VS_SECAM_K = 0x10000, VS_SECAM_L = 0x40000,
    VS_SECAM_L1 = 0x80000,
};
constexpr ULONG ANALOG_TV_STANDARDS = 0x1DF7F3;

// Either bit counts. These standards need repeated path selection while locking, and a picture
// check before a lock is reported.
bool SecamL(ULONG standard) { return (standard & (VS_SECAM_L | VS_SECAM_L1)) != 0; }
// Colour codes 0, 6 and 7 mean no picture.
bool NoPicture(ULONG code) { return code == 0 || code == 6 || code == 7; }

// Below this frequency a PAL G request is turned into PAL B; from it upwards PAL B is turned into
// PAL G.
constexpr ULONG PAL_BG_SPLIT_HZ = 300000000;
constexpr ULONG SECAM_L1_BELOW_HZ = 65000000;
// Used twice: as the distance of the probe in standard detection, and as the stretch a scan skips
// after a channel that is still locked.
constexpr ULONG NEIGHBOUR_HZ = 7000000;
constexpr ULONG NEIGHBOUR_MAX_HZ = 865000000;
// Blanking and unblanking must pass the same requester number, so both use this constant.
constexpr ULONG BLANK_REQUESTER = 64;
// Signed corrections in Hz, indexed by the low three bits of the demodulator's offset code. Code
// 2, for example, moves the tune down by 166 kHz.
constexpr LONG AUTO_OFFSET_HZ[8] = {0, 166000, -166000, 333000, -333000, 500000, -500000, 0};
constexpr UCHAR RQD4060_REG_44_DVBT = 0x70;
constexpr UCHAR RQD4060_REG_44_FRANCE = 0xCC;
constexpr UCHAR COUNTRY_FRANCE = 33;
// The sound-system groups that tell G from D/K and I: B/G, D/K and I.
constexpr ULONG AUDIO_STANDARD_MASK_SYSTEMS = 11;

} // namespace

// --- dispatch and the tuning thread -----------------------------------------------------

RESULT CRqt3340A::Tune(TuneRequest* request, ULONG size, ULONG standard) {
    if (!request || !m_bus || !m_delay || !m_thread) return RES_NULL_ARG;
    // A threaded tune that is still running is aborted first, whatever standard is asked for,
    // because two tunes must not program the chip together.
    if (WaitNotBusy() != RES_OK) return RES_TUNER_BUSY;
    RESULT result;
    switch (standard) {
    case TUNER_STANDARD_ATSC:
    case TUNER_STANDARD_DVBT: {
        const bool atsc = standard == TUNER_STANDARD_ATSC;
        // The size must match the request type exactly, since it is the only check on which union
        // member the caller filled in.
        if (size != (atsc ? TUNE_REQUEST_SIZE_ATSC : TUNE_REQUEST_SIZE_OFDM)) return RES_INVALID_ARG;
        // Stays raised for the whole digital tune; GetDigitalStatus polls it before reading the
        // demodulator.
        Set(m_digitalTune, 1);
        result = atsc ? TuneAtsc(&request->Atsc) : TuneDigitalOfdm(&request->Ofdm);
        Set(m_digitalTune, 0);
        return result;
    }
    case TUNER_STANDARD_FM:
        if (size != TUNE_REQUEST_SIZE_ANALOG) return RES_INVALID_ARG;
        return TuneFmRadio(&request->Analog);
    case TUNER_STANDARD_ANALOG_TV:
        break;
    default:
        return RES_OK;
    }
    if (size != TUNE_REQUEST_SIZE_ANALOG) return RES_INVALID_ARG;
    AnalogTuneRequest* analog = &request->Analog;
    // Rewrites the caller's request, and only when the standard is exactly one of these bits. PAL
    // G at 210 MHz becomes PAL B, and PAL B at exactly 300 MHz becomes PAL G.
    if (analog->Frequency < PAL_BG_SPLIT_HZ) {
        if (analog->VideoStandard == VS_PAL_G) analog->VideoStandard = VS_PAL_B;
    } else if (analog->VideoStandard == VS_PAL_B) {
        analog->VideoStandard = VS_PAL_G;
    }
    // A zero Reserved field means the standard is known. The tune then runs here in full, runs
    // here in the default form, or goes to the thread, depending on the two settings. In the
    // threaded case RES_OK says that the tune has started, not that it has locked.
    if (!analog->Reserved) {
        if (!m_useThread) return TuneAnalogTv(analog);
        if (m_useDefaultTuning) return TuneAnalogTvDefault(analog);
        result = StartTuningThread(TUNER_STANDARD_ANALOG_TV, analog);
        if (result != RES_OK) return result;
        Sleep(50);
        return RES_OK;
    }
    // A nonzero Reserved field asks for detection. PAL B is tried first, and SECAM L or L1 follows
    // when PAL B does not lock or detection rejects the picture. Detection writes its finding into
    // the caller's request.
    analog->VideoStandard = VS_PAL_B;
    ULONG locked = 0;
    result = TuneAndReadLock(analog, &locked);
    if (result != RES_OK) return result;
    if (locked) {
        // Gives the thread up to 1.5 seconds to finish, because the lock is reported before the
        // rest of the tune is done.
        WaitWhileBusy(150, 10, nullptr);
        if (DetectVideoStandard(analog, nullptr) == RES_OK) return RES_OK;
    }
    analog->VideoStandard = analog->Frequency < SECAM_L1_BELOW_HZ ? VS_SECAM_L1 : VS_SECAM_L;
    result = TuneAndReadLock(analog, &locked);
    if (result != RES_OK) return result;
    if (!locked) {
        // Without a lock the rest of the tune is of no use, so it is aborted.
        WaitNotBusy();
        return RES_OK;
    }
    WaitWhileBusy(150, 10, nullptr);
    DetectVideoStandard(analog, nullptr);
    return RES_OK;
}

// Queues a tune for the thread and returns as soon as the thread has started. The request is
// copied into the object, so the caller's own copy may go out of scope.
RESULT CRqt3340A::StartTuningThread(ULONG standard, const AnalogTuneRequest* request) {
    if (!request || !m_thread) return RES_NULL_ARG;
    const RESULT wait = WaitNotBusy();
    if (wait != RES_OK) return wait;
    // Must follow the wait, which may itself have raised the abort flag; the new tune would
    // otherwise stop at its first check.
    Set(m_abort, 0);
    // The flags go up before the thread starts, so a caller that asks for status straight away
    // already sees a running tune, and the thread cannot clear them before they are set.
    Set(m_busy, 1);
    Set(m_tunePending, 1);
    Set(m_threadActive, 1);
    m_queuedStandard = (LONG)standard;
    m_queued = *request;
    // Status is answered from these caches while the thread runs, so values of the previous
    // channel must not remain in them.
    m_lockCache = 0;
    m_afcStepCache = 0;
    m_afcOffsetCache = 0;
    // With no thread to clear the flags they are taken back here; a busy flag left set would make
    // later tunes wait and time out.
    if (m_thread->Start(&CRqt3340A::TuningThreadRoutine, this) != RES_OK) {
        Set(m_tunePending, 0);
        Set(m_threadActive, 0);
        Set(m_abort, 0);
        Set(m_busy, 0);
        return RES_NO_RESOURCE;
    }
    return RES_OK;
}

// Runs the queued tune and then lowers the flags. The tune's result is dropped; callers learn the
// outcome through the lock and the caches.
VOID CRqt3340A::TuningThreadRoutine(PVOID context) {
    CRqt3340A* tuner = static_cast<CRqt3340A*>(context);
    if (!tuner) return;
    if (tuner->m_queuedStandard == (LONG)TUNER_STANDARD_FM) tuner->TuneFmRadio(&tuner->m_queued);
    else if (tuner->m_queuedStandard == (LONG)TUNER_STANDARD_ANALOG_TV)
        tuner->TuneAnalogTv(&tuner->m_queued);
    // Copied to a local because the member cannot be read once the busy flag is down.
    COsThread* thread = tuner->m_thread;
    // TuneAnalogTv lowers this flag itself once its lock is known. This covers FM, and analog
    // tunes that fail before that point.
    Set(tuner->m_tunePending, 0);
    Set(tuner->m_threadActive, 0);
    Set(tuner->m_abort, 0);
    // The last touch of the object: a waiting teardown may free it next.
    Set(tuner->m_busy, 0);
    thread->Exit();
}

// Asks a running tune to abort and polls for up to 2.5 seconds (500 times 5 ms). An idle tuner
// returns at once without raising the abort flag. The tuning thread must not call this, as it
// would be waiting for its own busy flag to drop.
RESULT CRqt3340A::WaitNotBusy() {
    if (!m_delay) return RES_NULL_ARG;
    if (!Read(m_busy)) return RES_OK;
    Set(m_abort, 1);
    for (int i = 0; i < 500; ++i) {
        Sleep(5);
        if (!Read(m_busy)) return RES_OK;
    }
    // Busy stays set: the thread still drives the chip, and a second tune
    // must not program it at the same time.
    return RES_TIMEOUT;
}

// Lets a tune run on for at most count times ms without disturbing it. When the stop flag is seen
// the tune is aborted instead. The caller is not told which way the wait ended, and a null stop
// means that it cannot be cut short.
void CRqt3340A::WaitWhileBusy(ULONG count, LONG ms, ULONG* stop) {
    for (ULONG i = 0; i < count && Read(m_busy); ++i) {
        if (stop && *stop) {
            WaitNotBusy();
            return;
        }
        Sleep(ms);
    }
}

// Waits up to one second for the lock decision, not for the whole tune. A timeout also gives
// RES_OK, so callers go on with whatever the cache holds.
RESULT CRqt3340A::WaitWhilePending() {
    for (int i = 0; i < 50 && Read(m_tunePending); ++i) Sleep(20);
    return RES_OK;
}

RESULT CRqt3340A::ReadAnalogLock(ULONG* locked) { return GetAnalogStatus(FE_STATUS_LOCKED, locked); }

// Returns while the thread may still be finishing the tune. The status read waits for the lock
// decision, so the value belongs to this request and not to the channel before. Callers must then
// wait for the thread or abort it.
RESULT CRqt3340A::TuneAndReadLock(const AnalogTuneRequest* request, ULONG* locked) {
    const RESULT r = StartTuningThread(TUNER_STANDARD_ANALOG_TV, request);
    if (r != RES_OK) return r;
    Sleep(100);
    ReadAnalogLock(locked);
    return RES_OK;
}

// The code is 0 when there is no video decoder, which NoPicture counts as no picture.
RESULT CRqt3340A::ReadColourCode(ULONG* code) {
    *code = 0;
    return m_video ? m_video->GetVideoStandard(code) : RES_NULL_ARG;
}

// --- analog TV ---------------------------------------------------------------------------

void CRqt3340A::SwitchToAnalogReception(ULONG standard) {
    // The RQD4060's outputs are switched off before the analog demodulator's output is selected.
    // The analog demodulator is not checked for null here, so callers must have done that.
    if (CRqd4060* rqd = m_config.Rqd4060) {
        rqd->SetOutputBitsA(false);
        if (m_lnaKind == 1 || m_lnaKind == 2) rqd->SetOutputBitsB(false);
    }
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    ifd->SetActive(true);
    ifd->SetOutputSelect(true);
    ifd->SetReceptionMode(standard);
}

void CRqt3340A::EnterAnalogTv() {
    // The switch is skipped when the last tune was analog TV too. Power-up resets the current
    // standard, so that the first tune after standby goes through the switch again.
    if (m_currentStandard == (LONG)TUNER_STANDARD_ANALOG_TV) return;
    SwitchToAnalogReception(TUNER_STANDARD_ANALOG_TV);
}

// Once control forwarding is on, both analog TV tunes leave through here, on success, failure and
// abort alike. A return that went round it would leave the picture blanked and forwarding on.
RESULT CRqt3340A::EndAnalogTv(RESULT code) {
    m_video->SetBlank(0, BLANK_REQUESTER);
    m_config.AnalogDemod->ForwardControl(false);
    return code;
}

// Brings the tuner to the channel: the LNA goes on, the standard is given to the demodulator, and
// the mode byte and IF read back from it feed the PLL. lnaOff tells the caller whether the LNA was
// switched off again, which FinishAnalogAgc needs to know.
RESULT CRqt3340A::StartAnalogTv(const AnalogTuneRequest& request, bool* lnaOff) {
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    if (IsPartnerUnlocked()) ControlLna(TUNER_STANDARD_ANALOG_TV, m_lnaKind, true, 0);
    UCHAR mode = 0;
    ULONG ifHz = 0;
    ifd->SetVideoStandard(request.VideoStandard);
    ifd->GetModeByte(&mode);
    ifd->GetIfCenterFrequency(&ifHz);
    if (ifd->ConfigureAcquisitionPath() != RES_OK) return RES_TUNE_STEP_FAILED;
    if (ProgramAnalogPll(request.Frequency, ifHz, mode, m_stepTv) != RES_OK)
        return RES_NOT_INITIALIZED;
    if (ifd->CompleteTune() != RES_OK) return RES_TUNE_STEP_FAILED;
    // The level is read with the LNA still on. Below the threshold the LNA is switched off, except
    // for kinds 0 and 1; kind 1 is dealt with after the gain search.
    UCHAR agc = 0;
    if (IsBusFailure(ReadTunerStatus(&agc, nullptr))) return RES_TUNE_STEP_FAILED;
    *lnaOff = IsPartnerUnlocked() && m_lnaKind != 0 && m_lnaKind != 1 && agc < m_lnaLevelTv &&
              ControlLna(TUNER_STANDARD_ANALOG_TV, m_lnaKind, false, 0) == RES_OK;
    return RES_OK;
}

// Raises the gain in stages until a signal is found, in at most four passes. Passes 1 to 3 add 6,
// 10 and 6 to gainSteps, so a signal found in pass 3 leaves 16, and the fourth pass only measures
// again. The total is added to, so callers start it at zero. RES_OK is also the result when no
// pass found a signal.
RESULT CRqt3340A::GainSearch(bool abortable, bool selectPath, bool secamL, LONG* gainSteps) {
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    ULONG videoPresent = 0;
    ifd->GetVideoPresent(&videoPresent);
    for (int pass = 1; pass <= 4; ++pass) {
        if (selectPath && secamL) ifd->SelectPath(0);
        Sleep(30);
        ULONG level = 0, previous = 0;
        RESULT read = ReadTunerStatus(nullptr, &level);
        if (IsBusFailure(read)) return read;
        // Waits for the level to settle: two equal readings in a row end the loop, and after ten
        // readings the last one is accepted.
        for (int i = 0; i < 10; ++i) {
            if (abortable && Aborted()) return RES_ABORTED;
            Sleep(10);
            previous = level;
            read = ReadTunerStatus(nullptr, &level);
            if (IsBusFailure(read)) return read;
            if (level == previous) break;
        }
        ULONG signal = 0, carrier = 0;
        ifd->GetSignalPresent(&signal);
        ifd->GetCarrierLock(&carrier);
        // videoPresent was read once before the loop, so this test ends the search in the first
        // pass or not at all.
        if (m_config.AnalogDemodKind != TUNER_ANALOG_DEMOD_I2C && videoPresent) break;
        if (carrier && signal) break;
        if (pass == 1) {
            ifd->SetGainOptionA(true);
            *gainSteps += 6;
        } else if (pass == 2) {
            PutGated(0x80, (UCHAR)(Shadow(0x80) | 0x04));
            *gainSteps += 10;
        } else if (pass == 3) {
            ifd->SetGainOptionB(true);
            *gainSteps += 6;
        }
    }
    return RES_OK;
}

// Runs on the tuning thread or directly in the caller. The first half finds the carrier and
// publishes the lock; the second half sets up video, AGC and gain and can be aborted at several
// points. A missing lock or an abort returns RES_OK, so the result alone does not say that there
// is a channel.
RESULT CRqt3340A::TuneAnalogTv(AnalogTuneRequest* request) {
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    if (!request || !m_delay || !m_bus || !m_video || !ifd) return RES_NULL_ARG;
    const bool kind1 = m_config.AnalogDemodKind == TUNER_ANALOG_DEMOD_KIND1;
    const bool secamL = SecamL(request->VideoStandard);
    EnterAnalogTv();
    ifd->ForwardControl(true);
    if (m_blankVideo) m_video->SetBlank(1, BLANK_REQUESTER);
    Sleep(20);
    bool lnaOff = false;
    const RESULT started = StartAnalogTv(*request, &lnaOff);
    if (started != RES_OK) return EndAnalogTv(started);

    // Carrier lock: three hits within the limit.
    ULONG limit = 15;
    // The poll counter starts at 1 and stays below the limit, which gives 14 polls normally and 19
    // for SECAM L, each 10 ms apart.
    if (secamL) {
        limit = 20;
        if (lnaOff) Sleep(80);
        if (kind1) ifd->SelectPath(0);
    }
    ULONG hits = 0;
    bool restarted = false;
    // The three hits must be consecutive: a miss after two hits starts the count at zero again.
    for (ULONG n = 1; n < limit && hits < 3; ++n) {
        Sleep(10);
        ifd->GetCarrierLock(&m_lockCache);
        if (m_lockCache) {
            ++hits;
            continue;
        }
        hits = 0;
        // The path is selected again on each miss, which is why the call stands before the
        // restarted test. The first RES_SCAN_FAILED sets the counter back so that the full number
        // of polls is available once more; the restarted flag keeps this from repeating without
        // end.
        if (kind1 && secamL && ifd->SelectPath(0) == RES_SCAN_FAILED && !restarted) {
            restarted = true;
            n = 0;
        }
    }
    // A last chance after a restarted search: select the path, let it settle for 30 ms, and accept
    // the lock only if all three readings show it.
    if (kind1 && secamL && restarted && hits < 3) {
        ifd->SelectPath(0);
        Sleep(30);
        hits = 0;
        for (int i = 0; i < 3; ++i) {
            ifd->GetCarrierLock(&m_lockCache);
            if (m_lockCache) ++hits;
            if (i < 2) Sleep(10);
        }
    }
    // The lock and AFC values are stored for GetAnalogStatus, which answers from them while the
    // thread is still using the demodulator.
    if (hits >= 3) {
        m_lockCache = 1;
        UCHAR dummy = 0;
        ifd->GetAfcStep(&m_afcStepCache, &dummy);
        ifd->GetAfcOffset(&m_afcOffsetCache);
    } else {
        m_lockCache = 0;
        m_afcStepCache = 0;
        m_afcOffsetCache = 0;
    }
    PublishLockState(m_lockCache);
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    // Lets callers in WaitWhilePending go on although the tune is not finished. It must come after
    // the caches are final, or they would read a lock of 0 too early.
    Set(m_tunePending, 0);
    // Stored even without a lock. Power-up repeats this request, and the scan and the SECAM L
    // status check read it.
    m_lastTv = *request;
    if (Aborted() || !m_lockCache) return EndAnalogTv(RES_OK);

    // Kind 1 keeps the LNA on through the gain search. The matching call after the search passes
    // the steps that were added.
    if (m_lnaKind == 1) ControlLna(TUNER_STANDARD_ANALOG_TV, 1, true, 24);
    if (ifd->ConfigureVideoPath() != RES_OK) return EndAnalogTv(RES_TUNE_STEP_FAILED);
    if (FinishAnalogAgc(lnaOff) != RES_OK) return EndAnalogTv(RES_NOT_INITIALIZED);
    if (Aborted()) return EndAnalogTv(RES_OK);
    if (kind1 && secamL) ifd->SelectPath(0);
    LONG gainSteps = 0;
    const RESULT search = GainSearch(true, false, secamL, &gainSteps);
    // An abort is not an error for the caller, so it is turned into RES_OK.
    if (search == RES_ABORTED) return EndAnalogTv(RES_OK);
    if (search != RES_OK) return EndAnalogTv(search);

    ifd->SetLoopSpeed(false);
    ULONG carrier = 0;
    ifd->GetCarrierLock(&carrier);
    // The carrier may drop after the gain and loop changes. It gets up to 100 ms to come back, in
    // 20 polls of 5 ms, with the path selected once more at poll 11 on kind 1. The tune goes on
    // even if it stays away.
    if (!carrier) {
        if (kind1 && secamL) ifd->SelectPath(0);
        for (int i = 1; i <= 20; ++i) {
            if (Aborted()) return EndAnalogTv(RES_OK);
            Sleep(5);
            ifd->GetCarrierLock(&carrier);
            if (carrier) break;
            if (i == 11 && kind1) ifd->SelectPath(0);
        }
    }
    if (m_lnaKind == 1) ControlLna(TUNER_STANDARD_ANALOG_TV, 1, false, gainSteps);
    if (ifd->CheckInitialized() != RES_OK) return EndAnalogTv(RES_TUNE_STEP_FAILED);
    // The 100 ms wait is cut into ten parts so that an abort is noticed within about 10 ms.
    for (int i = 0; i < 10; ++i) {
        Sleep(10);
        if (Aborted()) return EndAnalogTv(RES_OK);
    }
    PutGated(0xB0, 0x01);
    Sleep(50);
    if (kind1 && secamL) {
        ifd->GetCarrierLock(&carrier);
        // The path is selected again only if the carrier had locked earlier in this tune and is
        // now gone.
        if (m_lockCache == 1 && !carrier) ifd->SelectPath(0);
    }
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    m_lastTv = *request;
    return EndAnalogTv(RES_OK);
}

// The shorter tune, run in the caller and not on the thread. It goes straight from the PLL to AGC
// and gain search without polling for a carrier first, has no abort points, and reads the lock
// once at the end.
RESULT CRqt3340A::TuneAnalogTvDefault(AnalogTuneRequest* request) {
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    if (!request || !m_delay || !m_bus || !m_video || !ifd) return RES_NULL_ARG;
    const bool kind1 = m_config.AnalogDemodKind == TUNER_ANALOG_DEMOD_KIND1;
    const bool secamL = SecamL(request->VideoStandard);
    EnterAnalogTv();
    ifd->ForwardControl(true);
    Sleep(20);
    m_video->SetBlank(1, BLANK_REQUESTER);
    bool lnaOff = false;
    const RESULT started = StartAnalogTv(*request, &lnaOff);
    if (started != RES_OK) return EndAnalogTv(started);
    if (m_lnaKind == 1) ControlLna(TUNER_STANDARD_ANALOG_TV, 1, true, 24);
    if (ifd->ConfigureVideoPath() != RES_OK) return EndAnalogTv(RES_TUNE_STEP_FAILED);
    if (FinishAnalogAgc(lnaOff) != RES_OK) return EndAnalogTv(RES_NOT_INITIALIZED);
    LONG gainSteps = 0;
    // Not abortable, so RES_ABORTED cannot come back. On kind 1 with SECAM L each pass selects the
    // path first, which TuneAnalogTv does itself before its search.
    const RESULT search = GainSearch(false, kind1, secamL, &gainSteps);
    if (search != RES_OK) return EndAnalogTv(search);
    ifd->SetLoopSpeed(false);
    if (m_lnaKind == 1) ControlLna(TUNER_STANDARD_ANALOG_TV, 1, false, gainSteps);
    if (ifd->CheckInitialized() != RES_OK) return EndAnalogTv(RES_TUNE_STEP_FAILED);
    Sleep(100);
    PutGated(0xB0, 0x01);
    Sleep(50);
    if (kind1 && secamL) ifd->SelectPath(0);
    ifd->GetCarrierLock(&m_lockCache);
    PublishLockState(m_lockCache);
    m_currentStandard = TUNER_STANDARD_ANALOG_TV;
    m_lastTv = *request;
    return EndAnalogTv(RES_OK);
}

// --- standard detection and scan -----------------------------------------------------------

RESULT CRqt3340A::DetectVideoStandard(AnalogTuneRequest* request, ULONG* stop) {
    // Expects the tuner to be locked on the request already. The colour code narrows the choice,
    // then the country, a probe of the neighbouring frequency and the sound system settle it.
    // RES_BUFFER_FAULT means that no standard was confirmed, and the request's standard may have
    // been changed by then.
    if (!request || !m_delay || !m_video) return RES_NOT_INITIALIZED;
    ULONG none = 0;
    if (!stop) stop = &none;
    // The probe works on a copy, so the request keeps its own frequency for the retune that
    // follows.
    AnalogTuneRequest neighbourRequest = *request;
    Sleep(100);
    ULONG c = 0;
    ReadColourCode(&c);
    // SECAM L is only confirmed, not told apart any further: colour code 5 accepts it and other
    // codes reject it.
    if (SecamL(request->VideoStandard)) return c == 5 ? RES_OK : RES_BUFFER_FAULT;
    const ULONG country = request->Country;
    if (c == 1) {
        // For these countries colour code 1 means PAL N at once; elsewhere it goes on to the
        // choice between B, G, D and I.
        if (country == 54 || country == 591 || country == 595 || country == 598) {
            request->VideoStandard = VS_PAL_N;
            return RES_OK;
        }
    } else if (c == 2) {
        request->VideoStandard = VS_PAL_M;
        return RES_OK;
    } else if (c == 3 || c == 4) {
        request->VideoStandard = country == 82 ? VS_NTSC_M_J : VS_NTSC_M;
        return RES_OK;
    } else if (c != 5) {
        return RES_BUFFER_FAULT;
    }

    if (*stop) return RES_BUFFER_FAULT;
    ULONG neighbour = 0;
    // A lock 7 MHz higher decides for B, no lock for G. Above 865 MHz there is no probe: from 860
    // MHz it would land on 867 MHz, so neighbour stays 0 and G is assumed.
    neighbourRequest.Frequency += NEIGHBOUR_HZ;
    if (neighbourRequest.Frequency <= NEIGHBOUR_MAX_HZ) {
        if (TuneAndReadLock(&neighbourRequest, &neighbour) != RES_OK) return RES_BUFFER_FAULT;
        // Only the lock was wanted, so the rest of the probe's tune is aborted.
        WaitNotBusy();
    }
    if (*stop) return RES_BUFFER_FAULT;
    // Kept separately because the colour code is read again after the retune.
    const bool secam = c == 5;
    if (c == 1) request->VideoStandard = neighbour ? VS_PAL_B : VS_PAL_G;
    else request->VideoStandard = neighbour ? VS_SECAM_B : VS_SECAM_G;

    // The probe left the tuner on the other frequency, so the original channel is tuned again, now
    // with the assumed standard.
    if (StartTuningThread(TUNER_STANDARD_ANALOG_TV, request) != RES_OK) return RES_BUFFER_FAULT;
    Sleep(100);
    for (int i = 0; i < 100 && Read(m_busy); ++i) {
        if (*stop) {
            WaitNotBusy();
            return RES_OK;
        }
        Sleep(10);
    }
    ULONG locked = 0;
    ReadAnalogLock(&locked);
    if (!locked) return RES_BUFFER_FAULT;
    Sleep(100);
    ReadColourCode(&c);
    if (NoPicture(c)) return RES_BUFFER_FAULT;
    // B is final here. G is only an assumption and is checked against the sound system below.
    if (neighbour) return RES_OK;

    if (!m_audio || m_audio->SetStandardMask(AUDIO_STANDARD_MASK_SYSTEMS, request->Country) != RES_OK)
        return RES_BUFFER_FAULT;
    Sleep(100);
    ULONG a = 0;
    if (m_audio->GetStandard(&a) != RES_OK) return RES_BUFFER_FAULT;
    // Read as signed, so a value with its top bit set falls into the first branch below.
    const LONG sound = (LONG)a;
    // Colour and sound are combined: sound 3 gives SECAM D or PAL D, while sound 7 gives SECAM K
    // or PAL I.
    if (sound < 0) request->VideoStandard = VS_PAL_D;
    else if (sound == 0 || sound == 1 || sound == 13) request->VideoStandard = secam ? VS_SECAM_G : VS_PAL_G;
    else if ((sound >= 2 && sound <= 5) || sound == 14) request->VideoStandard = secam ? VS_SECAM_D : VS_PAL_D;
    else if (sound == 7) request->VideoStandard = secam ? VS_SECAM_K : VS_PAL_I;
    else request->VideoStandard = VS_PAL_D;
    return RES_OK;
}

// Searches upwards in 1 MHz steps and leaves the frequency in m_scanFrequency, where
// GetAnalogStatus reports it. RES_OK covers a channel found, the end reached and a stop, so the
// caller has to read the lock to tell them apart.
RESULT CRqt3340A::ScanAnalog(AnalogScanRequest* scan, ULONG* stop) {
    if (!stop || !scan || !m_delay || !m_video) return RES_NOT_INITIALIZED;
    AnalogTuneRequest request = {0, scan->Country, scan->VideoStandard, 0};
    const bool detect = scan->Reserved != 0;
    const ULONG start = scan->StartFrequency, end = scan->EndFrequency;
    ULONG locked = 0;
    auto tuneAt = [&](ULONG f) -> RESULT {
        // Tunes to whole multiples of 10 kHz: 471256000 becomes 471250000. Only the request is
        // rounded, not the scan's own position.
        request.Frequency = (f / 10000) * 10000;
        return TuneAndReadLock(&request, &locked);
    };

    // Equal limits ask for a single tune, which runs here in the caller and not on the thread.
    if (start == end) {
        request.Frequency = start;
        if (TuneAnalogTv(&request) != RES_OK) return RES_SCAN_FAILED;
        m_scanFrequency = start;
        return RES_OK;
    }
    ULONG f = start;
    ULONG current = 0;
    if (m_currentStandard == (LONG)TUNER_STANDARD_ANALOG_TV) ReadAnalogLock(&current);
    // If the last channel is still locked and the scan starts just above it, the scan would find
    // the same channel again. With the last channel at 471.25 MHz and a start of 472.25 MHz, it
    // begins at 478.25 MHz.
    if (current && start > m_lastTv.Frequency && start <= m_lastTv.Frequency + NEIGHBOUR_HZ)
        f = m_lastTv.Frequency + NEIGHBOUR_HZ;
    m_scanFrequency = start;
    // The skip can pass the end of the range; the end frequency is then tuned and the scan
    // continues from there.
    if (f > end) {
        if (*stop) return RES_OK;
        if (tuneAt(end) != RES_OK) return RES_SCAN_FAILED;
        WaitWhileBusy(100, 10, stop);
        m_scanFrequency = end;
        f = end;
    }

    // Phase 0 tunes the starting point without stepping. With detection, each frequency is tried
    // as PAL B and then as SECAM L or L1 before the next step. Without detection, phase 2 simply
    // repeats, stepping 1 MHz each time.
    ULONG phase = 0;
    for (;;) {
        if (*stop) {
            WaitNotBusy();
            return RES_OK;
        }
        if (phase == 0) {
            if (detect) request.VideoStandard = VS_PAL_B, phase = 1;
            else phase = 2;
        } else if (phase == 1) {
            if (detect && request.VideoStandard == VS_PAL_B)
                request.VideoStandard = f < SECAM_L1_BELOW_HZ ? VS_SECAM_L1 : VS_SECAM_L;
            phase = 2;
        } else {
            if (detect) request.VideoStandard = VS_PAL_B, phase = 1;
            m_scanFrequency = f;
            f += 1000000;
        }
        if (tuneAt(f) != RES_OK) return RES_OK;
        if (!locked) {
            // The limit is tested after the tune, so the last try can lie up to 1 MHz above the
            // end.
            if (f > end) return RES_OK;
            continue;
        }
        // Fine tuning around the carrier.
        const ULONG lo = f >= start + 1000000 ? f - 1000000 : start;
        // Fine tuning may move at most 1 MHz to either side and must stay inside the scan range.
        const ULONG hi = f + 1000000 <= end ? f + 1000000 : end;
        // Each round must show a smaller offset than the one before, which is what makes the loop
        // end.
        ULONG best = 1000000;
        const ULONG saved = f;
        bool found = false;
        for (;;) {
            WaitWhileBusy(100, 10, stop);
            if (*stop) break;
            if (!locked) break;
            LONG a = 0;
            if (m_config.AnalogDemod) m_config.AnalogDemod->GetAfcOffset(&a);
            // The AFC offset is in kHz. From 471.25 MHz an offset of 130 gives 471.38 MHz, which
            // is over 125 kHz away, so it is tuned and measured again. An offset of -40 gives
            // 471.21 MHz and is accepted without another tune.
            f = (ULONG)(((LONG)(a * 1000) + (LONGLONG)f) / 10000) * 10000;
            const ULONG distance = (ULONG)((a < 0 ? -a : a) * 1000);
            // The correction left the window or did not shrink, so the scan goes on from the
            // position before fine tuning.
            if (f <= lo || f >= hi || best <= distance) {
                f = saved;
                break;
            }
            best = distance;
            if (a * 1000 < -125000 || a * 1000 > 125000) {
                if (tuneAt(f) != RES_OK) break;
                continue;
            }
            found = true;
            break;
        }
        if (!found) {
            if (!locked) f = saved;
            if (f > end) return RES_OK;
            continue;
        }
        if (detect) {
            if (DetectVideoStandard(&request, stop) == RES_OK) {
                // Reports the frequency that was last tuned, without the final AFC correction held
                // in f.
                m_scanFrequency = request.Frequency;
                return RES_OK;
            }
            f = request.Frequency;
            if (f > end) return RES_OK;
            continue;
        }
        const bool kind3 = m_config.AnalogDemodKind == TUNER_ANALOG_DEMOD_I2C;
        Sleep(kind3 ? 150 : 100);
        m_scanFrequency = f;
        ULONG c = 0;
        ReadColourCode(&c);
        // A locked carrier alone is not enough: without detection, the scan stops only where the
        // video decoder sees a picture.
        if (!NoPicture(c)) return RES_OK;
        // This demodulator kind gets a second look after 150 ms. A code that has changed counts as
        // a channel, even if both values mean no picture.
        if (kind3) {
            const ULONG first = c;
            Sleep(150);
            ReadColourCode(&c);
            if (c != first) return RES_OK;
        }
        if (f > end) return RES_OK;
    }
}

// --- FM, DVB-T and ATSC ----------------------------------------------------------------------

RESULT CRqt3340A::TuneFmRadio(AnalogTuneRequest* request) {
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    if (!request || !ifd) return RES_NULL_ARG;
    // The switch happens only when coming from another standard. The published lock belonged to
    // that standard, so it is cleared.
    if (m_currentStandard != (LONG)TUNER_STANDARD_FM) {
        PublishLockState(0);
        SwitchToAnalogReception(TUNER_STANDARD_FM);
        if (m_lnaKind >= 1 && m_lnaKind <= 3) ifd->SetOutputSelect(false);
    }
    ifd->ForwardControl(true);
    Sleep(20);
    if (IsPartnerUnlocked()) ControlLna(TUNER_STANDARD_FM, m_lnaKind, true, 0);
    ULONG ifHz = 0;
    // The offset read here is the IF for the PLL. Each exit from here on must turn control
    // forwarding off again.
    if (ifd->GetIfOffset(&ifHz) != RES_OK) {
        ifd->ForwardControl(false);
        return RES_TUNE_STEP_FAILED;
    }
    if (ProgramAnalogPll(request->Frequency, ifHz, 0, m_stepFm) != RES_OK ||
        FinishAnalogAgc(false) != RES_OK) {
        ifd->ForwardControl(false);
        return RES_NOT_INITIALIZED;
    }
    ifd->ForwardControl(false);
    Sleep(50);
    PutGated(0xB0, 0x01);
    m_currentStandard = TUNER_STANDARD_FM;
    m_lastFm = *request;
    return RES_OK;
}

// One complete DVB-T attempt: LNA, demodulator parameters, IF, PLL and acquisition. RES_OK only
// means that the steps worked; the lock is reported through locked. The request's frequency may be
// changed by the automatic offset.
RESULT CRqt3340A::DvbtPass(OfdmTuneRequest* request, ULONG* locked, RESULT* lastStart) {
    CRqd4060* rqd = m_config.Rqd4060;
    *locked = 0;
    if (IsPartnerUnlocked()) ControlLna(TUNER_STANDARD_DVBT, m_lnaKind, true, 0);
    QueryCountry(&m_country);
    TuneRequest whole = {};
    whole.Ofdm = *request;
    RESULT r = rqd->SetTransmissionParameters(&whole);
    if (r != RES_OK) return r;
    // Written at the start of each pass, together with AGC mode 2, so that the French settings
    // below do not carry over into a later tune.
    UCHAR reg44 = RQD4060_REG_44_DVBT;
    if ((r = rqd->WriteRegisters(RQD4060_REG_AGC_44, &reg44, 1)) != RES_OK) return r;
    if ((r = rqd->SetAgcMode(2)) != RES_OK) return r;
    ULONG ifHz;
    UCHAR option;
    // The IF follows the bandwidth: 4 MHz for 6, 4.5 MHz for 7 and 4.75 MHz for the rest. France
    // is the exception among the rest and uses 4 MHz, with its own AGC value and the 6 MHz IF
    // word.
    if (rqd->Bandwidth() == 6) {
        ifHz = 4000000, option = 1;
    } else if (rqd->Bandwidth() == 7) {
        ifHz = 4500000, option = 0;
    } else if (m_country == COUNTRY_FRANCE) {
        reg44 = RQD4060_REG_44_FRANCE;
        if ((r = rqd->WriteRegisters(RQD4060_REG_AGC_44, &reg44, 1)) != RES_OK) return r;
        if ((r = rqd->SetAgcMode(0)) != RES_OK) return r;
        const USHORT word = RQD4060_IF_WORD_TABLE[RQD4060_IF_WORD_6MHZ];
        // The IF word is written high byte first.
        const UCHAR bytes[2] = {(UCHAR)(word >> 8), (UCHAR)word};
        if ((r = rqd->WriteRegisters(RQD4060_REG_IF_WORD, bytes, 2)) != RES_OK) return r;
        ifHz = 4000000, option = 1;
    } else {
        ifHz = 4750000, option = 0;
    }
    // A miss with automatic offset moves the frequency and tries again, for at most two rounds.
    // Code 2 moves 506 MHz to 505.834 MHz, and the second round starts from there, so corrections
    // add up. Without automatic offset, or with code 0, the first miss ends the pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if ((r = ProgramDigitalPll(request->Frequency, ifHz, option, m_stepDvbt)) != RES_OK) return r;
        if (m_autoOffset && (r = rqd->SetModeBit(true)) != RES_OK) return r;
        if ((r = *lastStart = rqd->StartAcquisition()) != RES_OK) return r;
        UCHAR status = 0;
        rqd->ReadStatus(&status);
        if ((status & RQD4060_STATUS_LOCKED) == RQD4060_STATUS_LOCKED) {
            *locked = 1;
            return RES_OK;
        }
        if (!m_autoOffset) return RES_OK;
        UCHAR code = 0;
        if ((r = rqd->ReadOffsetCode(&code)) != RES_OK) return r;
        if (code == 0) return RES_OK;
        request->Frequency = (ULONG)((LONG)request->Frequency + AUTO_OFFSET_HZ[code & 7]);
        if ((r = ProgramDigitalPll(request->Frequency, ifHz, option, m_stepDvbt)) != RES_OK) return r;
        if ((r = rqd->SetModeBit(false)) != RES_OK) return r;
        if ((r = *lastStart = rqd->StartAcquisition()) != RES_OK) return r;
    }
    return RES_OK;
}

RESULT CRqt3340A::TuneDigitalOfdm(OfdmTuneRequest* request) {
    CRqd4060* rqd = m_config.Rqd4060;
    if (!request || !rqd || !m_delay) return RES_NULL_ARG;
    if (m_currentStandard != (LONG)TUNER_STANDARD_DVBT) {
        if (CAnalogIfDemod* ifd = m_config.AnalogDemod) {
            ifd->SetActive(true);
            ifd->SetOutputSelect(false);
            if (m_lnaKind == 1 || m_lnaKind == 2) ifd->SetLnaSwitch(false);
        }
        rqd->SetOutputBitsA(true);
    }
    // Enhanced LNA control compares tunes. Pass 1 allows LNA switching, pass 2 bars it, and pass 3
    // allows it again if pass 1 had been better.
    const int passes = m_enhancedLna == 1 ? 3 : 1;
    ULONG locked = 0, l1 = 0, q1 = 0;
    RESULT lastStart = RES_OK;
    for (int pass = 1; pass <= passes; ++pass) {
        if (pass == 1) {
            m_lnaSwitched = 0;
            m_lnaSwitchingAllowed = 1;
        } else if (pass == 2) {
            GetDigitalStatus(FE_STATUS_LOCKED, &l1);
            GetDigitalStatus(FE_STATUS_QUALITY, &q1);
            // A lock with good quality needs no comparison. Nor does a pass in which the LNA was
            // not switched, since barring the switch would change nothing.
            if (l1 && q1 > m_enhancedLnaLevel) break;
            if (!m_lnaSwitched) break;
            m_lnaSwitchingAllowed = 0;
        } else {
            ULONG l2 = 0, q2 = 0;
            GetDigitalStatus(FE_STATUS_LOCKED, &l2);
            GetDigitalStatus(FE_STATUS_QUALITY, &q2);
            // Pass 2 stands when neither pass locked, or when it locked with at least the quality
            // of pass 1. With qualities of 60 and 45 the third pass goes back to the first
            // setting.
            if (!l2) {
                if (!l1) break;
            } else if (q1 <= q2) {
                break;
            }
            m_lnaSwitchingAllowed = 1;
        }
        const RESULT r = DvbtPass(request, &locked, &lastStart);
        if (r != RES_OK) return r;
    }
    PublishLockState(locked);
    m_currentStandard = TUNER_STANDARD_DVBT;
    // The stored request includes any offset correction, so a power-up tunes straight to the
    // corrected frequency.
    m_lastDvbt = *request;
    return lastStart;
}

RESULT CRqt3340A::TuneAtsc(AtscTuneRequest* request) {
    if (!request || !m_delay) return RES_NULL_ARG;
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    if (m_currentStandard != (LONG)TUNER_STANDARD_ATSC && ifd) {
        ifd->SetActive(true);
        ifd->SetOutputSelect(false);
        if (m_config.AnalogDemodKind == TUNER_ANALOG_DEMOD_KIND1 &&
            (m_config.OptionBits == 1 || m_config.OptionBits == 2))
            ifd->SetLnaSwitch(false);
    }
    if (m_lnaKind == 3 || m_lnaKind == 6 || m_lnaKind == 7)
        ControlLna(TUNER_STANDARD_ATSC, m_lnaKind, true, 0);
    // A DVB-T tune under enhanced LNA control may end with switching barred
    // (its second pass); this tune has no passes, so it starts allowed.
    m_lnaSwitched = 0;
    m_lnaSwitchingAllowed = 1;
    // The PLL is set 1.75 MHz above the requested frequency, so 473 MHz becomes 474.75 MHz. IF,
    // option and step are those of a 6 MHz DVB-T tune.
    const RESULT r = ProgramDigitalPll(request->Frequency + 1750000, 4000000, 1, m_stepDvbt);
    if (r != RES_OK) return r;
    m_currentStandard = TUNER_STANDARD_ATSC;
    m_lastAtsc = *request;
    return RES_OK;
}

// --- status, capabilities, power ---------------------------------------------------------------

RESULT CRqt3340A::GetAnalogStatus(ULONG kind, ULONG* out) {
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    if (!m_delay || !ifd || !out) return RES_NULL_ARG;
    *out = 0;
    switch (kind) {
    case FE_STATUS_SIGNAL_STRENGTH:
    case FE_STATUS_LOCKED:
        WaitWhilePending();
        // While the thread runs, the answer is the cached lock, even for signal strength, so that
        // this call does not use the demodulator alongside the thread.
        if (Read(m_threadActive)) {
            *out = m_lockCache;
        } else {
            ifd->GetStatus(kind, out);
            // For SECAM L a nonzero reading counts only if the video decoder also sees a picture.
            if (*out && SecamL(m_lastTv.VideoStandard)) {
                ULONG c = 0;
                ReadColourCode(&c);
                if (NoPicture(c)) *out = 0;
            }
        }
        return RES_OK;
    case FE_STATUS_AFC:
        if (Read(m_threadActive)) *out = (ULONG)m_afcStepCache;
        else ifd->GetStatus(FE_STATUS_AFC, out);
        return RES_OK;
    case FE_STATUS_ANALOG_SIGNAL: {
        WaitWhilePending();
        ULONG v = 0;
        if (Read(m_threadActive)) v = m_lockCache;
        else ifd->GetStatus(FE_STATUS_LOCKED, &v);
        *out = v ? 2 : 0;
        return RES_OK;
    }
    case FE_STATUS_FREQUENCY:
        *out = m_scanFrequency;
        return RES_OK;
    // Not passed on to the demodulator: this kind reports whether a threaded tune is running.
    case 256:
        *out = Read(m_busy) ? 1 : 0;
        return RES_OK;
    default:
        return ifd->GetStatus(kind, out);
    }
}

RESULT CRqt3340A::GetDigitalStatus(ULONG kind, ULONG* out) {
    if (!m_config.Rqd4060 || !out) return RES_NULL_ARG;
    // Waits up to three seconds for a digital tune to end, then reads the demodulator in either
    // case.
    for (int i = 0; i < 30 && Read(m_digitalTune); ++i) Sleep(100);
    return m_config.Rqd4060->GetSignalStatus(kind, out);
}

RESULT CRqt3340A::GetCapabilities(ULONG standard, ULONG size, ULONG* caps) {
    if (!caps) return RES_NULL_ARG;
    if (standard == TUNER_STANDARD_DVBT) {
        if (size < 4 || !m_config.Rqd4060) return RES_INVALID_ARG;
        caps[0] = 15;
        return RES_OK;
    }
    if (standard == TUNER_STANDARD_FM) {
        if (size < FRONT_END_CAPS_SIZE || !m_config.AnalogDemod) return RES_INVALID_ARG;
        // The FM range follows the last analog TV standard: 76 to 90 MHz after Japanese NTSC,
        // otherwise 87.5 to 108 MHz.
        const bool japan = m_lastTv.VideoStandard == VS_NTSC_M_J;
        const ULONG words[7] = {japan ? 76000000u : 87500000u, japan ? 90000000u : 108000000u,
                                50000, 50, 0xFFFFFFFF, 52, 1};
        for (int i = 0; i < 7; ++i) caps[i] = words[i];
        return RES_OK;
    }
    // Other standards return RES_OK and leave the caller's buffer untouched, so RES_OK alone does
    // not mean that it was filled.
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    // For analog TV the size selects one of three layouts; any other size is rejected.
    if (size == FRONT_END_CAPS_SIZE) {
        if (!m_config.AnalogDemod) return RES_INVALID_ARG;
        const ULONG words[7] = {43000000, 865000000, 125000, 100, ANALOG_TV_STANDARDS, 20, 1};
        for (int i = 0; i < 7; ++i) caps[i] = words[i];
        return RES_OK;
    }
    if (size == 16) {
        caps[0] = m_config.FmOption;
        caps[1] = 1;
        return RES_OK;
    }
    if (size == 32) {
        const ULONG words[7] = {43000000, 865000000, 125000, 50, ANALOG_TV_STANDARDS, 1000000, 250000};
        for (int i = 0; i < 7; ++i) caps[i] = words[i];
        return RES_OK;
    }
    return RES_INVALID_ARG;
}

// States 1 to 3 mean standby, 0 means power-up, and others are accepted without effect. Part
// selects the analog side, the digital side or both; the tuner chip itself is touched only when
// the whole front end is addressed.
RESULT CRqt3340A::SetPowerState(ULONG state, ULONG part) {
    if (!m_bus) return RES_NULL_ARG;
    CAnalogIfDemod* ifd = m_config.AnalogDemod;
    CRqd4060* rqd = m_config.Rqd4060;
    const bool analogPart = (part & FE_PART_ANALOG) != 0;
    const bool digitalPart = (part & FE_PART_DIGITAL) != 0;
    const bool whole = part == FE_PART_ALL;
    // A threaded analog tune still programs the chip and publishes its lock:
    // left running, it would write into a tuner in standby and publish a
    // lock after the standby's 0, or race the power-up's register reload.
    if (state <= 3 && Busy() && WaitNotBusy() != RES_OK) return RES_TUNER_BUSY;
    if (state >= 1 && state <= 3) {
        if (whole) {
            PublishLockState(0);
            const RESULT gate = SetI2cGate(true);
            if (gate != RES_OK) return gate;
            // Keeps the low five bits and sets the top two: a shadow of 0x5F is written as 0xDF.
            Put(0x30, (UCHAR)((Shadow(0x30) & 0x1F) | 0xC0));
            SetI2cGate(false);
        }
        if (ifd && analogPart) {
            const RESULT r = ifd->SetActive(false);
            if (r != RES_OK) return r;
        }
        if (rqd && digitalPart) {
            const RESULT r = rqd->SetPowerState(false);
            if (r != RES_OK) return r;
        }
        return RES_OK;
    }
    if (state != 0) return RES_OK;
    // Stays RES_WRONG_STATE unless a demodulator or the tuner chip is brought up below.
    RESULT result = RES_WRONG_STATE;
    if (ifd && analogPart) {
        if ((result = ifd->Reinitialize()) != RES_OK) return result;
    }
    if (rqd && digitalPart) {
        if ((result = rqd->Initialize()) != RES_OK) return result;
    }
    if (whole) {
        // The shadow is reset along with the chip, so later changes of single bits start from the
        // defaults and not from standby values.
        for (ULONG i = 0; i < RQT3340A_REGISTER_COUNT; ++i) m_shadow[i] = RQT3340A_DEFAULT_REGISTERS[i];
        if ((result = WriteAllRegisters()) != RES_OK) return result;
    }
    const LONG current = m_currentStandard;
    if (current == RQT3340A_STANDARD_NONE) return RES_OK;
    if (current != (LONG)TUNER_STANDARD_ANALOG_TV && current != (LONG)TUNER_STANDARD_FM &&
        current != (LONG)TUNER_STANDARD_DVBT && current != (LONG)TUNER_STANDARD_ATSC)
        return RES_WRONG_STATE;
    const bool analogStandard =
        current == (LONG)TUNER_STANDARD_ANALOG_TV || current == (LONG)TUNER_STANDARD_FM;
    // If the part powered up does not serve the last standard there is nothing to retune. Powering
    // up the analog side after DVB-T just returns the result of the analog start.
    if (analogStandard ? !analogPart : !digitalPart) return result;
    // Makes the tune below treat the standard as new; otherwise it would skip switching the
    // demodulators, which have just been started afresh.
    m_currentStandard = RQT3340A_STANDARD_NONE;
    // May live on the stack even when the tune goes to the thread, because StartTuningThread
    // copies the request.
    TuneRequest request = {};
    switch (current) {
    case TUNER_STANDARD_ANALOG_TV:
        request.Analog = m_lastTv;
        return Tune(&request, TUNE_REQUEST_SIZE_ANALOG, TUNER_STANDARD_ANALOG_TV);
    case TUNER_STANDARD_FM:
        request.Analog = m_lastFm;
        return Tune(&request, TUNE_REQUEST_SIZE_ANALOG, TUNER_STANDARD_FM);
    case TUNER_STANDARD_DVBT:
        request.Ofdm = m_lastDvbt;
        return Tune(&request, TUNE_REQUEST_SIZE_OFDM, TUNER_STANDARD_DVBT);
    default:
        request.Atsc = m_lastAtsc;
        return Tune(&request, TUNE_REQUEST_SIZE_ATSC, TUNER_STANDARD_ATSC);
    }
}
