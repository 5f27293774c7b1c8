// The PCM capture pin of the audio capture filter and of the analog capture
// filter: the path's audio decoder output through the path's audio port, at
// the rate the connection asks of the decoder (32, 44.1 or 48 kHz) in
// buffers of 7680 bytes.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/AudioPin.h"

// Bytes of one buffer of the analog audio pin.
constexpr ULONG ANALOG_AUDIO_BUFFER_BYTES = 7680;

class CAnalogAudioPin : public CAudioPin {
public:
    CAnalogAudioPin();
    ~CAnalogAudioPin() override;
};

NTSTATUS AnalogAudioPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS AnalogAudioIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                              PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS AnalogAudioSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                  const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange);

// The audio intersection shared with the HDMI audio pin: the caller's range
// against the descriptor's at the given sample rate (a wildcard caller range
// takes the descriptor's own maximum rate).
NTSTATUS AudioIntersectAt(PKSDATARANGE callerRange, PKSDATARANGE descriptorRange, ULONG sampleRate,
                          ULONG bufferSize, PVOID data, PULONG dataSize);

// The first steps of an audio pin's SetDataFormat, shared with the HDMI audio
// pin: the pin must be stopped; its descriptor and framing become its own
// (the buffer size is set from the connection's format) with the audio pin's
// frame count; the range must be an audio range. The editable framing comes
// back in framingOut.
NTSTATUS AudioEditFraming(PKSPIN pin, const KSDATARANGE* dataRange, KSALLOCATOR_FRAMING_EX** framingOut);

// The capture pin's name (category PINNAME_VIDEO_CAPTURE), its dispatch and
// its framing (20 buffers of 7680 bytes), shared by the audio capture and
// the analog capture filters.
OCQ_DEFINE_GUID(PINNAME_ANALOG_AUDIO_CAPTURE, 0x5582E657, 0xE596, 0x42B5, 0x9D, 0xB3, 0x54, 0x1B, 0x27, 0xA2, 0x35,
                0x5F);
extern const KSPIN_DISPATCH AnalogAudioPinDispatch;
extern const KSALLOCATOR_FRAMING_EX AnalogAudioFraming;
