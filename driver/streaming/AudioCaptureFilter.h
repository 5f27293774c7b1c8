// The audio capture filter of an analog path: the crossbar's audio output in
// (pin 0), the PCM capture pin out (pin 1, CAnalogAudioPin), and between them
// the topology nodes mux, volume, mute and tone, whose KSPROPSETID_Audio
// handlers drive the path's audio decoder directly.
//
// Its context is a generic filter context owning the CAudioNodeState: the
// node values cached in property units (1/65536 dB per unit, one decoder
// step being 1 dB), read from the decoder on first demand. A cache holds
// what the caller set, also when the decoder took a clamped value.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/KsContext.h"

// A node cache that has not been read yet.
constexpr LONG AUDIO_NODE_NOT_READ = -1; // 0xFFFFFFFF
// Property units per decoder step.
constexpr LONG AUDIO_NODE_SCALE = 0x10000;

class CAudioNodeState : public CKsContext {
public:
    CAudioNodeState() = default;
    ~CAudioNodeState() override = default;

    LONG leftVolume = AUDIO_NODE_NOT_READ;
    LONG rightVolume = AUDIO_NODE_NOT_READ;
    LONG treble = AUDIO_NODE_NOT_READ;
    LONG bass = AUDIO_NODE_NOT_READ;
    LONG scale = AUDIO_NODE_SCALE;
    ULONG reserved[3] = {};
};

NTSTATUS AudioCaptureFilterCreate(PKSFILTER filter, PIRP irp);

// The two descriptors: in the audio and capture categories, and in the
// capture category only.
extern const KSFILTER_DESCRIPTOR AudioCaptureFilterDescriptor;
extern const KSFILTER_DESCRIPTOR AudioCaptureFilterDescriptorPlain;

// The node automation tables (AudioNodeProperties.cpp).
extern const KSAUTOMATION_TABLE AudioMuxNodeAutomation;
extern const KSAUTOMATION_TABLE AudioVolumeNodeAutomation;
extern const KSAUTOMATION_TABLE AudioMuteNodeAutomation;
extern const KSAUTOMATION_TABLE AudioToneNodeAutomation;

// Answers a basic-support request of an audio node with one stepped range
// per channel: {minimum x delta, maximum x delta} in steps of delta. A buffer
// of 4 to 39 bytes gets the access flags alone, one smaller than the whole
// answer the 40-byte description. STATUS_UNSUCCESSFUL for another request
// kind or a buffer under 4 bytes.
NTSTATUS AudioNodeRangeDescription(PIRP irp, PKSIDENTIFIER property, PVOID data, LONG minimum, LONG maximum,
                                   LONG delta, ULONG channels);
