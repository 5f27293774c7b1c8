// The PBDA service's signal survey: a SCAN command's page names a city and
// three frequencies in MHz; the worker thread tunes the path's front end to
// each, lets it settle and reads lock, strength and quality; the levels of
// its last tuning pass replace the placeholders "0.101" to "0.106" of the
// page. Between SCANs the worker idles (its waits time out) and then stops.
#include "driver/streaming/PbdaService.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsThread.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/streaming/BdaTunerFilter.h"
#include "driver/streaming/FilterContext.h"

namespace {

const WCHAR kFrequencyStart[] = u"Frequency\" cor:String=";
const WCHAR kFrequencyEnd[] = u"MHz\"/>";
const WCHAR kCityEnd[] = u"/>";
const WCHAR kPlaceholders[PBDA_SURVEY_SLOTS * 2][6] = {u"0.101", u"0.102", u"0.103", u"0.104", u"0.105", u"0.106"};

constexpr ULONG MARKER_TEXT_MAX = 255;
constexpr ULONG FREQUENCY_DIGITS = 4;
constexpr ULONG HZ_PER_MHZ = 1000000;
constexpr ULONG LEVEL_DIVISOR = 10;
constexpr ULONG SLOT_WORDS = TUNE_REQUEST_SIZE_OFDM / sizeof(ULONG);

} // namespace

NTSTATUS CPbdaService::Survey(PIRP irp, PWSTR text) {
    // Tuning belongs to the process that owns the path's tuning class; any
    // other caller gets the page with the levels measured last.
    if (IsPathOwnedByCaller(irp, RESOURCE_TUNING)) {
        if (!GetPathFromIrp(irp)) return STATUS_UNSUCCESSFUL;
        SignalPathChange(irp, BDA_TUNER_COMPONENTS);
        ULONG frequencies[PBDA_SURVEY_SLOTS] = {};
        if (!ParseSurveyPage(text, frequencies)) return STATUS_UNSUCCESSFUL;
        for (ULONG slot = 0; slot < PBDA_SURVEY_SLOTS; ++slot)
            InterlockedExchange(reinterpret_cast<LONG volatile*>(&m_slots[slot][0]), (LONG)frequencies[slot]);
        StartSurveyWorker();
        KeSetEvent(&m_work, 0, FALSE);
    }
    FillSurveyLevels(text);
    return STATUS_SUCCESS;
}

// After the city: three times the text between the frequency markers, its
// opening quote skipped, read as up to four decimal digits of MHz.
bool CPbdaService::ParseSurveyPage(PWSTR text, ULONG (&frequencies)[PBDA_SURVEY_SLOTS]) {
    PWSTR at = WideFind(text, m_lastCity);
    if (!at) return false;
    at = WideFind(at + WideLength(m_lastCity), kCityEnd);
    if (!at) return false;
    at += WideLength(kCityEnd);
    for (ULONG slot = 0; slot < PBDA_SURVEY_SLOTS; ++slot) {
        PWSTR start = WideFind(at, kFrequencyStart);
        if (!start) return false;
        start += WideLength(kFrequencyStart);
        PWSTR end = WideFind(start, kFrequencyEnd);
        if (!end) return false;
        const ULONG between = (ULONG)(end - start);
        if (between < 1 || between > MARKER_TEXT_MAX) return false;
        PCWSTR digits = *start == u'"' ? start + 1 : start;
        ULONG mhz = 0;
        for (ULONG i = 0; i < FREQUENCY_DIGITS && digits + i < end && digits[i] >= u'0' && digits[i] <= u'9'; ++i)
            mhz = mhz * 10 + (ULONG)(digits[i] - u'0');
        // Four digits can name more MHz than a 32-bit frequency in Hz holds.
        if ((ULONG64)mhz * HZ_PER_MHZ > 0xFFFFFFFFull) return false;
        frequencies[slot] = mhz * HZ_PER_MHZ;
        at = end + WideLength(kFrequencyEnd);
    }
    return true;
}

void CPbdaService::FillSurveyLevels(PWSTR text) {
    for (ULONG i = 0; i < PBDA_SURVEY_SLOTS * 2; ++i) {
        const ULONG slot = i / 2;
        const LONG level = ReadAcquire(i % 2 ? &m_quality[slot] : &m_strength[slot]);
        PCWSTR replacement = MmiStatusString((ULONG)level);
        const ULONG length = WideLength(kPlaceholders[i]);
        if (WideLength(replacement) > length) continue;
        for (PWSTR at = WideFind(text, kPlaceholders[i]); at; at = WideFind(at + length, kPlaceholders[i]))
            for (ULONG c = 0; replacement[c]; ++c) at[c] = replacement[c];
    }
}

void CPbdaService::StartSurveyWorker() {
    if (InterlockedCompareExchange(&m_workerStarted, 1, 0) != 0) return;
    if (m_thread->Start(WorkerRoutine, this) != RES_OK) InterlockedExchange(&m_workerStarted, 0);
}

void CPbdaService::StopSurveyWorker() {
    if (InterlockedExchange(&m_workerStarted, 0)) KeSetEvent(&m_stop, 0, FALSE);
}

void CPbdaService::WorkerRoutine(PVOID context) { static_cast<CPbdaService*>(context)->WorkerLoop(); }

void CPbdaService::WorkerLoop() {
    for (;;) {
        PVOID events[2] = {&m_stop, &m_work};
        LARGE_INTEGER timeout;
        timeout.QuadPart = -(LONGLONG)m_waitUnit * 1000;
        const NTSTATUS wait =
            KeWaitForMultipleObjects(2, events, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        if (wait == STATUS_WAIT_0) {
            KeClearEvent(&m_stop);
            m_thread->Exit();
            return;
        }
        bool tune;
        if (wait == STATUS_WAIT_1) {
            KeClearEvent(&m_work);
            tune = true;
        } else if (wait == STATUS_TIMEOUT) {
            tune = false;
        } else {
            continue;
        }
        PathRecord* path = CachedPath();
        CFrontEnd* frontEnd = path ? path->frontEnd : nullptr;
        if (!frontEnd) continue;
        for (ULONG slot = 0; slot < PBDA_SURVEY_SLOTS; ++slot)
            if (SurveyFrequency(slot) != 0) MeasureSlot(frontEnd, slot, tune);
    }
}

void CPbdaService::MeasureSlot(CFrontEnd* frontEnd, ULONG slot, bool tune) {
    if (!tune) {
        // A pass after a time-out tunes nothing: the front end is still on
        // the last slot's frequency, so what it reads would be that slot's
        // level recorded as this one's. The pass only counts towards the
        // idle stop and keeps the levels of the last tuning pass.
        if (++m_timeouts > PBDA_SURVEY_IDLE_LIMIT) {
            // Idle long enough: the worker stops itself.
            m_timeouts = 0;
            StopSurveyWorker();
        }
        m_delay->SleepMs(PBDA_SURVEY_SETTLE_MS);
        return;
    }
    TuneRequest request;
    RtlZeroMemory(&request, sizeof(request));
    for (ULONG w = 0; w < SLOT_WORDS; ++w)
        request.Words[w] = (ULONG)ReadAcquire(reinterpret_cast<LONG const volatile*>(&m_slots[slot][w]));
    frontEnd->Tune(&request, TUNE_REQUEST_SIZE_OFDM, m_standard);
    m_delay->SleepMs(PBDA_SURVEY_SETTLE_MS);
    ULONG locked = 0, strength = 0, quality = 0;
    if (frontEnd->GetStatus(FE_STATUS_LOCKED, m_standard, &locked) != RES_OK) locked = 0;
    if (locked) {
        if (frontEnd->GetStatus(FE_STATUS_SIGNAL_STRENGTH, m_standard, &strength) != RES_OK) strength = 0;
        if (frontEnd->GetStatus(FE_STATUS_QUALITY, m_standard, &quality) != RES_OK) quality = 0;
    }
    InterlockedExchange(&m_locked[slot], (LONG)locked);
    InterlockedExchange(&m_strength[slot], (LONG)(strength / LEVEL_DIVISOR));
    InterlockedExchange(&m_quality[slot], (LONG)(quality / LEVEL_DIVISOR));
}
