/*
 * Polls an audio decoder for the TV audio modes on offer and sets the one that best fits the
 * caller's choice. SetMode stores that choice as selected and preset modes; Tick, run by the timer
 * or directly by SetMode, reads the offered modes, asks ChooseMode and programs the decoder when
 * the answer differs from the last mode set. SetPowerState creates the timer in state 0 if there
 * are listeners and removes it in the other states. Shared fields go through acquire, release or
 * interlocked calls because ticks can run alongside callers.
 */
#include "driver/paths/AudioTimer.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/frame/os/OsServices.h"

namespace {

// Capability bits of one decoder mode bit: the mode and its preset.
ULONG CapabilitiesOf(ULONG modeBits) {
    ULONG caps = 0;
    if (modeBits & TV_AUDIO_MONO) caps |= TV_AUDIO_MONO;
    if (modeBits & TV_AUDIO_STEREO) caps |= TV_AUDIO_STEREO | TV_AUDIO_PRESET_STEREO;
    if (modeBits & TV_AUDIO_LANGUAGE_A) caps |= TV_AUDIO_LANGUAGE_A | TV_AUDIO_PRESET_LANGUAGE_A;
    if (modeBits & TV_AUDIO_LANGUAGE_B) caps |= TV_AUDIO_LANGUAGE_B | TV_AUDIO_PRESET_LANGUAGE_B;
    if (modeBits & TV_AUDIO_LANGUAGE_C) caps |= TV_AUDIO_LANGUAGE_C | TV_AUDIO_PRESET_LANGUAGE_C;
    // The result is never 0, which matters because a cached 0 means the capabilities have not been
    // read yet.
    return caps ? caps : TV_AUDIO_MONO;
}

// Preset flags as the mode bits they stand for.
ULONG PresetModesOf(ULONG request) {
    ULONG modes = 0;
    if (request & TV_AUDIO_PRESET_MONO) modes |= TV_AUDIO_MONO;
    if (request & TV_AUDIO_PRESET_STEREO) modes |= TV_AUDIO_STEREO;
    if (request & TV_AUDIO_PRESET_LANGUAGE_A) modes |= TV_AUDIO_LANGUAGE_A;
    if (request & TV_AUDIO_PRESET_LANGUAGE_B) modes |= TV_AUDIO_LANGUAGE_B;
    if (request & TV_AUDIO_PRESET_LANGUAGE_C) modes |= TV_AUDIO_LANGUAGE_C;
    return modes;
}

// The best of a set of modes: a language (B, A, C), else stereo, else mono.
ULONG BestOf(ULONG modes) {
    if (modes & TV_AUDIO_LANGUAGE_B) return TV_AUDIO_LANGUAGE_B;
    if (modes & TV_AUDIO_LANGUAGE_A) return TV_AUDIO_LANGUAGE_A;
    if (modes & TV_AUDIO_LANGUAGE_C) return TV_AUDIO_LANGUAGE_C;
    if (modes & TV_AUDIO_STEREO) return TV_AUDIO_STEREO;
    return TV_AUDIO_MONO;
}

// Together these bound the wait for a running tick to 5 rounds of 10 ms, about 50 ms.
constexpr LONG kTickWaitRounds = 5;
constexpr LONG kTickWaitMs = 10;

} // namespace

CAudioTimer::CAudioTimer(AudioDecoderOps* decoder, COsServicesBase* services)
    : m_services(services), m_decoder(decoder) {
    if (!decoder || !services) return;
    m_delay = services->CreateDelay();
    m_registry = services->CreateRegistry(nullptr);
    if (!m_delay || !m_registry) return;
    ULONG period = AUDIO_TIMER_DEFAULT_MS;
    // The result can be ignored: period already holds the default, and the limits below apply to
    // whatever value is there.
    m_registry->ReadDword("AudioTimer", &period, "Parameters", AUDIO_TIMER_DEFAULT_MS);
    if (period < AUDIO_TIMER_MIN_MS) period = AUDIO_TIMER_MIN_MS;
    if (period > AUDIO_TIMER_MAX_MS) period = AUDIO_TIMER_MAX_MS;
    m_periodMs = period;
    // Set last, so an early return above leaves the status without RES_OK and Tick refuses to run.
    WriteRelease(&m_status, RES_OK);
}

CAudioTimer::~CAudioTimer() {
    // The timer goes before the other objects, and its pointer is cleared first so that a late
    // tick finds none and returns.
    auto* timer = (COsTimer*)InterlockedExchangePointer((PVOID volatile*)&m_timer, nullptr);
    delete timer;
    delete m_delay;
    delete m_registry;
    WriteRelease(&m_status, RES_NOT_INITIALIZED);
}

RESULT CAudioTimer::GetCapabilities(ULONG* capabilities) {
    if (!m_decoder) return Status();
    if (!capabilities) return RES_NULL_ARG;
    ULONG cached = (ULONG)ReadAcquire(&m_capabilities);
    if (cached) {
        *capabilities = cached;
        return RES_OK;
    }
    ControlRange range = {};
    range.Kind = CONTROL_RANGE_LIST;
    RESULT result = m_decoder->GetControlRange(m_decoder, AUDIO_CONTROL_TV_AUDIO_MODES, &range);
    if (result) {
        // The decoder cannot tell its modes: polling stays off for good.
        WriteRelease(&m_status, (LONG)result);
        *capabilities = TV_AUDIO_MONO;
        return RES_OK;
    }
    if (range.Kind != CONTROL_RANGE_BIT_SET) {
        *capabilities = TV_AUDIO_MONO; // asked again next time
        return RES_OK;
    }
    ULONG caps = CapabilitiesOf(range.Values.Set.Bits);
    WriteRelease(&m_capabilities, (LONG)caps);
    *capabilities = caps;
    return RES_OK;
}

RESULT CAudioTimer::GetModes(ULONG* modes) {
    if (!m_decoder) return Status();
    if (!modes) return RES_NULL_ARG;
    ULONG offered = 0;
    if (m_decoder->GetStatus(m_decoder, AUDIO_STATUS_TV_MODES, &offered) != RES_OK)
        return (RESULT)STATUS_UNSUCCESSFUL;
    offered &= TV_AUDIO_ALL_MODES;
    *modes = offered ? offered : TV_AUDIO_MONO;
    return RES_OK;
}

RESULT CAudioTimer::SetMode(ULONG mode) {
    if (!m_decoder) return Status();
    ULONG caps = 0;
    GetCapabilities(&caps);
    if (mode & ~caps) return RES_INVALID_ARG;
    ULONG available = 0;
    RESULT result = GetModes(&available);
    if (result) return result;

    // A request that changes the selection without dropping it entirely
    // leaves out the modes selected so far.
    ULONG selection = (ULONG)ReadAcquire(&m_selection);
    // With stereo selected, a request for stereo and language A removes stereo from the available
    // modes and leaves A. Repeating the same request keeps the selection.
    if (mode != selection && (mode & selection)) available &= ~selection;
    ULONG modeBits = mode & TV_AUDIO_ALL_MODES & available;
    ULONG presets = mode & TV_AUDIO_PRESET_BITS;
    // Rejected before anything is stored, so the earlier choice stays in force.
    if (!modeBits && !presets) return RES_INVALID_ARG;

    WriteRelease(&m_selection, (LONG)modeBits);
    WriteRelease(&m_presets, (LONG)PresetModesOf(presets));
    WriteRelease(&m_selected, (LONG)modeBits);
    // Applies the choice at once; if a tick is already running, the next timer tick picks it up.
    if (!ReadAcquire(&m_tickRunning)) Tick();
    return RES_OK;
}

RESULT CAudioTimer::SetPowerState(ULONG state) {
    if (state > 3) return RES_INVALID_ARG;
    // Written before the timer is touched, so a tick in progress sees the new state at its next
    // check and leaves the decoder alone.
    WriteRelease(&m_powerState, (LONG)state);
    if (state == 0) {
        if (ReadPointerAcquire((PVOID const volatile*)&m_timer) || Listeners() == 0)
            return RES_OK;
        if (!m_services) return RES_OUT_OF_AREA;
        COsTimer* timer = m_services->CreateTimer();
        if (!timer) return RES_OUT_OF_AREA;
        // Published before it is armed: the first tick looks for it.
        InterlockedExchangePointer((PVOID volatile*)&m_timer, timer);
        if (timer->Start(m_periodMs, TRUE, this) != 1) {
            InterlockedExchangePointer((PVOID volatile*)&m_timer, nullptr);
            delete timer;
            return RES_NO_RESOURCE;
        }
        return RES_OK;
    }

    auto* timer = (COsTimer*)InterlockedExchangePointer((PVOID volatile*)&m_timer, nullptr);
    // Gives up after the last round and goes on to the delete even if the flag is still set.
    // Without a delay object the rounds pass without waiting.
    for (LONG round = 0; round < kTickWaitRounds && ReadAcquire(&m_tickRunning); ++round)
        if (m_delay) m_delay->SleepMs(kTickWaitMs);
    delete timer; // waits for a queued or running tick of its DPC
    // The decoder may lose its mode while nobody polls (powered down with
    // its chip, restarted on another channel): the first tick after the next
    // start sets the chosen mode again instead of trusting the last one set.
    WriteRelease(&m_lastMode, 0);
    return RES_OK;
}

void CAudioTimer::OnTimer() { Tick(); }

// Selected modes win over presets, and both count only if available. A return of 0 means leave the
// decoder as it is.
ULONG CAudioTimer::ChooseMode(ULONG available) const {
    ULONG selected = (ULONG)ReadAcquire(&m_selected) & available;
    if (selected) return BestOf(selected);
    ULONG presets = (ULONG)ReadAcquire(&m_presets);
    if (presets & available) return BestOf(presets & available);
    ULONG last = (ULONG)ReadAcquire(&m_lastMode);
    // Keeps the last mode, except when stereo is a preset but no longer offered: then a decoder
    // left in stereo is moved to mono.
    if (last && (!(presets & TV_AUDIO_STEREO) || (available & TV_AUDIO_STEREO))) return 0;
    return TV_AUDIO_MONO;
}

void CAudioTimer::Tick() {
    if (!ReadPointerAcquire((PVOID const volatile*)&m_timer) || Status() != RES_OK ||
        ReadAcquire(&m_powerState) != 0)
        return;
    // Timer ticks and SetMode can both get here; the exchange lets one through and the other
    // returns without waiting.
    if (InterlockedExchange(&m_tickRunning, 1)) return; // another tick runs

    ULONG caps = 0;
    bool ok = true;
    if (!ReadAcquire(&m_capabilities)) ok = GetCapabilities(&caps) == RES_OK;
    ULONG available = 0;
    if (ok && ReadAcquire(&m_powerState) == 0) ok = GetModes(&available) == RES_OK;
    // The status is checked again because GetCapabilities can succeed and still record a decoder
    // failure in it.
    if (ok && Status() == RES_OK && ReadAcquire(&m_powerState) == 0) {
        ULONG chosen = ChooseMode(available);
        // The last mode is updated only after a successful set, so a failed one is tried again on
        // the next tick, while an unchanged mode is not sent twice.
        if (chosen && chosen != (ULONG)ReadAcquire(&m_lastMode) &&
            m_decoder->SetTvAudioMode(m_decoder, chosen) == RES_OK)
            WriteRelease(&m_lastMode, (LONG)chosen);
    }
    InterlockedExchange(&m_tickRunning, 0);
}
