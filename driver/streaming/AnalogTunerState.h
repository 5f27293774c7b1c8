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
// Close. It has no lock of its own: the filter's property handlers call it
// under the filter's control mutex (the framework does not serialise a
// filter's property calls), the front end and the decoders lock their own
// hardware access.
#pragma once

#include "platform/ks.h"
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

    // What the thin getters answer.
    ULONG Frequency() const { return m_frequency; }
    ULONG TuningFlags() const { return m_tuningFlags; }
    ULONG Channel() const { return m_channel; }
    ULONG Country() const { return m_country; }
    ULONG Standard() const { return m_standard; }
    ULONG Mode() const { return m_mode; }
    ULONG Input() const { return m_input; }
    bool ScanCapable() const { return m_scanCapable != 0; }

private:
    // The mode's standard bit (16 in radio mode, else 32).
    ULONG StandardBit() const;
    PathRecord* Path();
    CFrontEnd* FrontEnd();
    // The encoder of the path learns the tuning standard once a retune has
    // settled.
    void ReportSettled();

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
