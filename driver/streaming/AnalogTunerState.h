// The tuning state of an analog TV tuner filter and the operations behind
// its PROPSETID_TUNER properties: capabilities from the path's front end,
// mode, video standard and frequency (which tune the front end and choose
// the TV audio standard of the path's audio decoder), status, and the
// hardware-assisted channel scan.
//
// Everything tunes the path's front end with the standard bit of the mode:
// TUNER_STANDARD_ANALOG_TV in TV mode, TUNER_STANDARD_FM in radio mode.
// Setting the mode, standard or frequency needs the caller to own the path's
// tuning (resource class 10). The state lives from the filter's Init to its
// Close.
//
// Locking: the filter's property handlers call the state under the filter's
// control mutex (the framework does not serialise a filter's property
// calls), which keeps their multi-step tuning whole. The channel scan runs
// outside it (on the event source's thread, or a one-shot scan on the
// enabling thread) and cannot take it: Close holds the control mutex while
// it deletes the event source, which waits for the scan. The fields the scan
// shares with the handlers (frequency, frequency changed, mode, standard,
// country, scan capable) are therefore read and written only under the
// state's own spin lock, by both. The state lock is held only for those
// reads and writes: nothing under it calls the front end, a decoder or the
// encoder, waits, or takes another lock. Choosing the TV audio standard is a
// sequence of the audio decoder's register writes, which the scan and the
// handlers take turns at under the state's audio lock (a mutex: it is held
// across the decoder's bus transfers). Lock order: the control mutex, then
// the audio lock, then the state lock; the event source's lock is never held
// with any of them. The front end locks its own hardware access.
#pragma once

#include "platform/ks.h"
#include "driver/frame/os/OsMutex.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/streaming/KsContext.h"

struct PathRecord;
class CFrontEnd;

// Modes of the state and of every property (KSPROPERTY_TUNER_MODE_*).
enum : ULONG {
    ANALOG_TUNER_MODE_TV = KSPROPERTY_TUNER_MODE_TV,
    ANALOG_TUNER_MODE_FM = KSPROPERTY_TUNER_MODE_FM_RADIO,
};

// Tuning strategies the state keeps from the front end; 4 is a front end
// that tunes by itself (nothing to report in the status).
constexpr ULONG ANALOG_TUNER_STRATEGY_SELF = 4;

// What a mode set answers when the caller does not own the tuning: a
// success code, with the mode stored and the hardware left alone.
constexpr NTSTATUS ANALOG_TUNER_MODE_DEFERRED = (NTSTATUS)0x202;

// The record a network-type scan capability query writes to the caller's
// buffer.
struct AnalogNetworkScanCaps {
    ULONG Kind;             // 1 analog TV, 2 FM radio
    ULONG StandardsSupported;
    ULONG MinFrequency;
    ULONG MaxFrequency;
    ULONG TuningGranularity;
    ULONG SettlingTime;
    ULONG ScanSensingRange;
    ULONG FineTuneSensingRange;
};
static_assert(sizeof(AnalogNetworkScanCaps) == 32);

class CAnalogTunerState : public CKsContext {
public:
    // The initial values; reads "EnableAudioStdDetectionEx" under
    // "AudioDecoder" (default 1) when the filter's path is found.
    explicit CAnalogTunerState(PKSFILTER filter);
    ~CAnalogTunerState() override = default;

    NTSTATUS GetCaps(KSPROPERTY_TUNER_CAPS_S* caps);
    NTSTATUS GetModeCaps(KSPROPERTY_TUNER_MODE_CAPS_S* caps);
    NTSTATUS SetMode(PIRP irp, ULONG mode);
    NTSTATUS SetStandard(PIRP irp, ULONG standard);
    NTSTATUS SetFrequency(PIRP irp, const KSPROPERTY_TUNER_FREQUENCY_S* request);
    NTSTATUS SetInput(PIRP irp, ULONG input);
    // Chooses the path's TV audio standard for a video standard.
    NTSTATUS ApplyAudioStandard(ULONG standard);
    NTSTATUS GetStatus(KSPROPERTY_TUNER_STATUS_S* status);
    NTSTATUS GetScanCaps(PIRP irp, KSPROPERTY_TUNER_SCAN_CAPS_S* caps);
    NTSTATUS GetScanStatus(KSPROPERTY_TUNER_SCAN_STATUS_S* status);
    NTSTATUS GetNetworkTypeScanCaps(PIRP irp, KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS_S* caps);
    // Searches the front end for a channel from start to end (0xFFFFFFFF:
    // the front end's minimum or maximum); *cancel stops it.
    NTSTATUS ScanAnalog(ULONG start, ULONG end, ULONG* cancel);

    // What the thin getters answer, each read under the state lock.
    ULONG Frequency() const { return Locked(m_frequency); }
    ULONG TuningFlags() const { return Locked(m_tuningFlags); }
    ULONG Channel() const { return Locked(m_channel); }
    ULONG Country() const { return Locked(m_country); }
    ULONG Standard() const { return Locked(m_standard); }
    ULONG Mode() const { return Locked(m_mode); }
    ULONG Input() const { return Locked(m_input); }
    bool ScanCapable() const { return Locked(m_scanCapable) != 0; }

private:
    // A field the scan shares with the handlers, read under the state lock.
    ULONG Locked(const ULONG& field) const;
    // Writes a shared field under the state lock.
    void Store(ULONG* field, ULONG value);
    // Under the state lock: stores a frequency, setting the changed flag
    // when it differs from the stored one.
    void MoveFrequency(ULONG frequency);
    // Under the state lock: whether the frequency moved since the encoder was
    // last told, clearing the flag.
    bool TakeFrequencyChanged();
    // The mode's standard bit (16 in radio mode, else 32).
    ULONG StandardBit() const;
    static ULONG StandardBitOf(ULONG mode);
    PathRecord* Path();
    CFrontEnd* FrontEnd();
    // The encoder of the path learns the tuning standard once a retune has
    // settled (the caller took the changed flag).
    void ReportSettled();

    // Guards the fields shared with the scan (see the top of this file).
    mutable COsSpinLock m_lock;
    // The scan and the handlers choose the audio standard in turn.
    COsMutex m_audioLock;

    ULONG m_frequency = 0;
    ULONG m_tuningFlags = 1;
    ULONG m_channel = 0;
    ULONG m_country = 0;
    ULONG m_standard = 0;
    ULONG m_modesSupported = ANALOG_TUNER_MODE_TV;
    ULONG m_mode = ANALOG_TUNER_MODE_TV;
    ULONG m_strategy = ANALOG_TUNER_STRATEGY_SELF;
    ULONG m_input = 0;
    ULONG m_frequencyChanged = 0;
    // A mode set refused for ownership: the next frequency set skips the
    // audio standard.
    ULONG m_deferred = 0;
    ULONG m_audioDetection = 1;
    PKSFILTER m_filter = nullptr;
    // The last word of every scan request; nothing changes it.
    ULONG m_scanWord = 0;
    ULONG m_scanCapable = 0;
};
