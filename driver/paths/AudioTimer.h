// Polls the audio decoder while somebody listens to the analog tuner and
// switches the TV audio mode to the best one the broadcast offers among those
// the user selected (or preset).
//
// Ticks run in the COsTimer's DPC at DISPATCH_LEVEL, or directly from
// SetMode. One tick runs at a time: the tick-running flag is claimed with an
// interlocked exchange, and a tick that finds it taken does nothing.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/frame/os/TimerCallback.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderConstants.h"

class COsServicesBase;
class COsTimer;
class COsDelay;
class CRegistry;

// Preset flags: the TV audio mode bits (TV_AUDIO_* of the decoder
// components) shifted up by 8, for modes the user preset rather than chose.
constexpr ULONG TV_AUDIO_PRESET_MONO = 0x100;
constexpr ULONG TV_AUDIO_PRESET_STEREO = 0x200;
constexpr ULONG TV_AUDIO_PRESET_LANGUAGE_A = 0x1000;
constexpr ULONG TV_AUDIO_PRESET_LANGUAGE_B = 0x2000;
constexpr ULONG TV_AUDIO_PRESET_LANGUAGE_C = 0x4000;
constexpr ULONG TV_AUDIO_PRESET_BITS = 0x7300;

constexpr ULONG AUDIO_TIMER_DEFAULT_MS = 5000;
constexpr ULONG AUDIO_TIMER_MIN_MS = 800;
constexpr ULONG AUDIO_TIMER_MAX_MS = 8000;
// Audio decoder status selector of the TV audio modes on offer (the range
// selector is AUDIO_CONTROL_TV_AUDIO_MODES).
constexpr ULONG AUDIO_STATUS_TV_MODES = 4;

class CAudioTimer : public CPoolObject, public CTimerCallback {
public:
    // Status RES_NOT_INITIALIZED without a table or services, or when no delay or registry
    // object can be made. Reads "AudioTimer" under "Parameters" (default
    // 5000) as the polling period, clamped to 800..8000 ms.
    CAudioTimer(AudioDecoderOps* decoder, COsServicesBase* services);
    // Deletes the timer (which waits for a queued tick), the delay and the
    // registry objects.
    ~CAudioTimer() override;

    // The capability mask (mode bits with their presets); asked of the decoder
    // until it gives a bit-set answer.
    virtual RESULT GetCapabilities(ULONG* capabilities);
    // The modes the broadcast offers now (at least mono).
    virtual RESULT GetModes(ULONG* modes);
    // Selects modes and presets; runs a tick at once when none runs.
    virtual RESULT SetMode(ULONG mode);
    // 0 starts polling when there are listeners; 1 to 3 stop it; 9 above 3.
    virtual RESULT SetPowerState(ULONG state);
    // Forgets the TV audio mode last selected, so that the next tick selects
    // one again (the tuner calls it before every retune).
    void ResetSelectedMode() { InterlockedExchange(&m_lastMode, 0); }
    // The TV audio mode last set on the decoder (0: none yet); the TV audio
    // filter records the decoder's own mode there when none was set.
    ULONG CurrentMode() const { return (ULONG)ReadAcquire(&m_lastMode); }
    void SetCurrentMode(ULONG mode) { InterlockedExchange(&m_lastMode, (LONG)mode); }

    void OnTimer() override;

    // Listener count, kept by the path manager. Both return the new count.
    LONG AddListener() { return InterlockedIncrement(&m_listeners); }
    LONG RemoveListener() { return InterlockedDecrement(&m_listeners); }
    LONG Listeners() const { return ReadAcquire(&m_listeners); }

    RESULT Status() const { return (RESULT)ReadAcquire(&m_status); }
    ULONG PollingPeriodMs() const { return m_periodMs; }
    bool IsPolling() const { return ReadPointerAcquire((PVOID const volatile*)&m_timer); }

private:
    void Tick();
    ULONG ChooseMode(ULONG available) const;

    volatile LONG m_status = RES_NOT_INITIALIZED;
    volatile LONG m_selection = 0;       // current selection (mode bits)
    volatile LONG m_capabilities = 0;    // 0 until first asked
    volatile LONG m_selected = 0;        // selected mode bits
    volatile LONG m_presets = 0;         // preset bits, as mode bits
    volatile LONG m_tickRunning = 0;
    volatile LONG m_lastMode = 0;        // 0: none set yet
    volatile LONG m_listeners = 0;
    volatile LONG m_powerState = 0;
    COsServicesBase* m_services = nullptr;
    COsTimer* volatile m_timer = nullptr;
    COsDelay* m_delay = nullptr;
    CRegistry* m_registry = nullptr;
    AudioDecoderOps* m_decoder = nullptr;
    ULONG m_periodMs = AUDIO_TIMER_DEFAULT_MS;
};
