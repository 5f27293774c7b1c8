/*
 * Delivers the HDMI receiver's sound through a capture pin and sizes its buffers to the video
 * format. During format negotiation the intersect handler offers the receiver's current rate; when
 * a format is set, the framing is rewritten from the chosen rate and the detected video format.
 * While the pin is in use, Acquire and Release keep the receiver's output held under the audio
 * holder, separately from other holders. Streaming itself is left to the base class.
 */
#include "driver/streaming/HdmiAudioPin.h"

#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/HdmiOutputHolders.h"
#include "driver/streaming/HdmiVideoPin.h"

namespace {

constexpr ULONG SAMPLE_FRAME_BYTES = 4;                         // 16-bit stereo
// Must stay a power of two, because HdmiAudioBufferBytes rounds with a bit mask.
constexpr ULONG BUFFER_ALIGNMENT = 64;

// No loss marks, the last stamp survives a re-open, the gap is kept.
constexpr AudioPinSettings kHdmiSettings = {false, false, true};

// The path of a filter through its context (a bare context without one).
PathRecord* PathOfFilter(PKSFILTER filter) {
    if (!filter) return nullptr;
    CKsContext lookup;
    // A filter without a context is looked up through a temporary one on the stack, so callers
    // need not care whether a context is attached.
    CKsContext* resolver = filter->Context ? static_cast<CKsContext*>(filter->Context) : &lookup;
    return resolver->GetPathFromFilter(filter);
}

// Video frames per second of a receiver format at the sample rate.
ULONG FramesPerSecond(ULONG formatIndex, ULONG samplesPerSec) {
    switch (formatIndex) {
    case HDMI_FORMAT_576P50:
    case HDMI_FORMAT_720P50:
    case HDMI_FORMAT_1080I50:
    case HDMI_FORMAT_576I50:
    case HDMI_FORMAT_1080P25:
    case HDMI_FORMAT_1080P24:
        // 24p counts as 25, and the 50 Hz progressive formats count as 25 too, so their buffers
        // last 1/25 second.
        return 25;
    case HDMI_FORMAT_480P60:
    case HDMI_FORMAT_720P60:
    case HDMI_FORMAT_1080I60:
    case HDMI_FORMAT_480I60:
    case HDMI_FORMAT_1080P30:
        // 32000 does not divide evenly by 30, but by 25 it gives exactly 1280 samples.
        return samplesPerSec == 32000 ? 25 : 30;
    default:
        return 30;
    }
}

bool KnownRate(ULONG samplesPerSec) {
    return samplesPerSec == 32000 || samplesPerSec == 44100 || samplesPerSec == 48000 || samplesPerSec == 96000;
}

} // namespace

CHdmiAudioPin::CHdmiAudioPin() : CAudioPin(kHdmiSettings) {}

CHdmiAudioPin::~CHdmiAudioPin() = default;

NTSTATUS CHdmiAudioPin::Acquire() {
    // Read before the base call, so the test sees the state the pin is leaving. Coming back from
    // another state takes no further hold, and neither does a failed Acquire.
    const bool fromStop = m_ksPin && m_ksPin->DeviceState == KSSTATE_STOP;
    const NTSTATUS status = CAudioPin::Acquire();
    if (NT_SUCCESS(status) && fromStop) HdmiOutputHold(GetPathFromPin(m_ksPin), HDMI_OUTPUT_HOLDER_AUDIO);
    return status;
}

NTSTATUS CHdmiAudioPin::Release() {
    HdmiOutputRelease(GetPathFromPin(m_ksPin), HDMI_OUTPUT_HOLDER_AUDIO);
    return CAudioPin::Release();
}

ULONG HdmiSampleRateOf(PathRecord* path) {
    HdmiReceiverOps* receiver = path ? path->hdmiReceiverRef : nullptr;
    ULONG scratch = 0, code = 0;
    // The result is ignored on purpose of the default: code stays 0 unless the receiver writes it,
    // and unrecognised codes end as 48000.
    if (receiver && receiver->GetAudioSampleRate) (void)receiver->GetAudioSampleRate(receiver, &scratch, &code);
    switch (code) {
    case HDMI_AUDIO_RATE_32000: return 32000;
    case HDMI_AUDIO_RATE_44100: return 44100;
    default: return 48000;
    }
}

ULONG HdmiAudioBufferBytes(ULONG samplesPerSec, ULONG formatIndex) {
    // The division comes first, so a buffer holds whole sample frames. 44100 Hz at 720p50 gives
    // 1764 samples or 7056 bytes, rounded up to 7104; 48000 Hz at 720p60 gives 6400, already a
    // multiple of 64.
    const ULONG bytes = samplesPerSec / FramesPerSecond(formatIndex, samplesPerSec) * SAMPLE_FRAME_BYTES;
    return (bytes + BUFFER_ALIGNMENT - 1) & ~(BUFFER_ALIGNMENT - 1);
}

NTSTATUS HdmiAudioPinCreate(PKSPIN pin, PIRP irp) { return StreamPinCreate(pin, irp, new CHdmiAudioPin()); }

NTSTATUS HdmiAudioIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                            PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!irp || !pin || !callerRange || !descriptorRange || !dataSize) return STATUS_UNSUCCESSFUL;
    // A filter without a path or receiver still gets an offer, at 48000 Hz.
    const ULONG rate = HdmiSampleRateOf(PathOfFilter(KsGetFilterFromIrp(irp)));
    return AudioIntersectAt(callerRange, descriptorRange, rate, bufferSize, data, dataSize);
}

NTSTATUS HdmiAudioSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributeList);
    UNREFERENCED_PARAMETER(attributeRange);
    KSALLOCATOR_FRAMING_EX* framing = nullptr;
    const NTSTATUS edited = AudioEditFraming(pin, dataRange, &framing);
    if (!NT_SUCCESS(edited)) return edited;
    RESULT result = RES_OK;
    const ULONG index = HdmiFormatIndexOf(PathOfFilter(KsPinGetParentFilter(pin)), &result);
    // The buffer size depends on the video format, so the pin's format is refused when the index
    // cannot be obtained.
    if (result != RES_OK) return STATUS_UNSUCCESSFUL;

    const PKSDATAFORMAT format = pin->ConnectionFormat;
    // Specifier and size are checked before the cast below, which is valid only for a wave format
    // of sufficient length.
    if (!IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) return STATUS_NO_MATCH;
    if (format->FormatSize < AUDIO_PIN_FORMAT_BYTES) return STATUS_UNSUCCESSFUL;
    const ULONG rate = reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx.nSamplesPerSec;
    if (!KnownRate(rate)) return STATUS_NO_MATCH;
    const ULONG bytes = HdmiAudioBufferBytes(rate, index);

    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    // Equal minimum and maximum with no stepping leave the allocator one size, in both the
    // physical and the framing range.
    item.PhysicalRange.MinFrameSize = bytes;
    item.PhysicalRange.MaxFrameSize = bytes;
    item.PhysicalRange.Stepping = 0;
    item.FramingRange.Range.MinFrameSize = bytes;
    item.FramingRange.Range.MaxFrameSize = bytes;
    item.FramingRange.Range.Stepping = 0;
    return STATUS_SUCCESS;
}
