// The audio capture pin of the HD capture filter: 16-bit stereo PCM of the
// path's HDMI receiver through the bridge's audio port, at the receiver's
// sample rate, in buffers of one video frame's worth of samples (rounded up
// to 64 bytes). Time stamps are smoothed as on every audio pin; the gap to
// the previous buffer is kept. Acquire from STOP holds the receiver's output
// on until the Release: some receivers put out their sound only while it is
// on (HdmiOutputHolders.h), whatever the video pin does.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/AudioPin.h"

struct PathRecord;

class CHdmiAudioPin : public CAudioPin {
public:
    CHdmiAudioPin();
    ~CHdmiAudioPin() override;

    NTSTATUS Acquire() override;
    NTSTATUS Release() override;
};

// The sample rate of the path's receiver: 32000 or 44100 Hz for their rate
// codes, 48000 Hz for anything else (a failed query included).
ULONG HdmiSampleRateOf(PathRecord* path);
// Bytes of one buffer at the rate on the receiver's format index: the
// samples of one video frame, 4 bytes each, rounded up to 64.
ULONG HdmiAudioBufferBytes(ULONG samplesPerSec, ULONG formatIndex);

NTSTATUS HdmiAudioPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS HdmiAudioIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                            PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS HdmiAudioSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange);
