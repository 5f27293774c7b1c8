/*
 * Negotiates the PCM format of the analog audio capture pin and sets up its buffers. During
 * connection, AnalogAudioIntersect picks a sample rate and lets AudioIntersectAt build the format
 * from the caller's and the descriptor's ranges. AnalogAudioSetDataFormat then checks the chosen
 * format, passes its rate to the path's audio adapter and fixes the frame size. Both first acquire
 * the path's decoder chip through the filter's context and fail if that fails.
 */
#include "driver/streaming/AnalogAudioPin.h"

#include "driver/frame/os/PoolMemory.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/FilterContext.h"

namespace {

// The analog path's components the audio side powers: the decoder chip.
constexpr ULONG AUDIO_COMPONENTS = 1;
constexpr ULONG AUDIO_RANGE_BYTES = sizeof(KSDATARANGE_AUDIO); // 88
constexpr ULONG AUDIO_FORMAT_BYTES_WIDE = 104;                  // for callers of more than two channels
constexpr ULONG MAX_CHANNELS = 2;
static_assert(AUDIO_RANGE_BYTES == 88 && AUDIO_PIN_FORMAT_BYTES == 82, "audio range and format sizes");

constexpr AudioPinSettings kAnalogSettings = {true, true, false};

ULONG Smaller(ULONG a, ULONG b) { return a < b ? a : b; }

// The decoder's rate code of a sample rate; false for a rate it has none for.
bool RateCode(ULONG samplesPerSec, ULONG* code) {
    // The code is written only for these three rates; for another one the caller's variable keeps
    // its value.
    switch (samplesPerSec) {
    case 32000: *code = 0; return true;
    case 44100: *code = 1; return true;
    case 48000: *code = 2; return true;
    default: return false;
    }
}

// The filter's context acquires the path's decoder chip; the path record of
// the filter (null when there is none or the acquisition fails).
PathRecord* AcquireAudioPath(PKSFILTER filter) {
    if (!filter) return nullptr;
    auto* context = static_cast<CFilterContext*>(filter->Context);
    // A filter without a context skips the acquisition, and its path is looked up through a
    // temporary context instead.
    if (context && !NT_SUCCESS(context->AcquirePath(AUDIO_COMPONENTS, filter))) return nullptr;
    CKsContext lookup;
    CKsContext* resolver = context ? static_cast<CKsContext*>(context) : &lookup;
    return resolver->GetPathFromFilter(filter);
}

} // namespace

CAnalogAudioPin::CAnalogAudioPin() : CAudioPin(kAnalogSettings) {}

CAnalogAudioPin::~CAnalogAudioPin() = default;

NTSTATUS AnalogAudioPinCreate(PKSPIN pin, PIRP irp) { return StreamPinCreate(pin, irp, new CAnalogAudioPin()); }

NTSTATUS AudioIntersectAt(PKSDATARANGE callerRange, PKSDATARANGE descriptorRange, ULONG sampleRate,
                          ULONG bufferSize, PVOID data, PULONG dataSize) {
    if (!callerRange || !descriptorRange || !dataSize || descriptorRange->FormatSize < AUDIO_RANGE_BYTES)
        return STATUS_UNSUCCESSFUL;
    const auto* d = reinterpret_cast<const KSDATARANGE_AUDIO*>(descriptorRange);
    ULONG size, channels, rate, bits;
    if (IsEqualGUID(callerRange->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
        callerRange->FormatSize == AUDIO_RANGE_BYTES) {
        const auto* c = reinterpret_cast<const KSDATARANGE_AUDIO*>(callerRange);
        // Rate and bit depth need only overlap, but the caller must accept at least the
        // descriptor's channel maximum: a mono caller against a stereo descriptor is no match.
        if (c->MaximumChannels < d->MaximumChannels || c->MaximumSampleFrequency < d->MinimumSampleFrequency ||
            d->MaximumSampleFrequency < c->MinimumSampleFrequency ||
            c->MaximumBitsPerSample < d->MinimumBitsPerSample || d->MaximumBitsPerSample < c->MinimumBitsPerSample) {
            *dataSize = 0;
            return STATUS_NO_MATCH;
        }
        // A caller that allows six channels is told 104 bytes and must supply that much, yet the
        // format is still limited to two channels and its FormatSize is 82.
        size = c->MaximumChannels > MAX_CHANNELS ? AUDIO_FORMAT_BYTES_WIDE : AUDIO_PIN_FORMAT_BYTES;
        channels = Smaller(Smaller(c->MaximumChannels, d->MaximumChannels), MAX_CHANNELS);
        rate = sampleRate;
        bits = Smaller(c->MaximumBitsPerSample, d->MaximumBitsPerSample);
    } else if (IsEqualGUID(callerRange->Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD)) {
        // A wildcard caller sets no limits, so the descriptor's maxima are used and the sampleRate
        // argument is ignored.
        size = AUDIO_PIN_FORMAT_BYTES;
        channels = d->MaximumChannels;
        rate = d->MaximumSampleFrequency;
        bits = d->MaximumBitsPerSample;
    } else {
        *dataSize = 0;
        return STATUS_NO_MATCH;
    }
    *dataSize = size;
    // An empty buffer is a size query: the needed size has just been stored, and this status tells
    // the caller to come back with a buffer. It must precede the null check, as a query may come
    // without data.
    if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (!data) return STATUS_UNSUCCESSFUL;
    if (bufferSize < size) return STATUS_BUFFER_TOO_SMALL;

    auto* format = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(data);
    // KSDATARANGE and KSDATAFORMAT share one layout, so this copies the descriptor's format GUIDs,
    // which also replaces a caller's wildcard specifier. The sizes are overwritten afterwards.
    RtlCopyMemory(&format->DataFormat, descriptorRange, sizeof(KSDATARANGE));
    format->DataFormat.FormatSize = AUDIO_PIN_FORMAT_BYTES;
    WAVEFORMATEX& wave = format->WaveFormatEx;
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = (USHORT)channels;
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = (USHORT)bits;
    // Bytes for one sample of all channels: 16 bits and 2 channels give 4, and at 48000 Hz the
    // next line gives 192000 bytes per second.
    wave.nBlockAlign = (USHORT)(bits * channels / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * rate;
    wave.cbSize = 0;
    format->DataFormat.SampleSize = wave.nBlockAlign;
    return STATUS_SUCCESS;
}

NTSTATUS AudioEditFraming(PKSPIN pin, const KSDATARANGE* dataRange, KSALLOCATOR_FRAMING_EX** framingOut) {
    if (!pin || !dataRange || !pin->ConnectionFormat) return STATUS_UNSUCCESSFUL;
    // Framing may change only while the pin is stopped.
    if (pin->DeviceState != KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
    // KsEdit replaces the static tables with copies that belong to the pin and can be written. The
    // descriptor must come first, because the second edit stores its new framing pointer in it.
    if (!NT_SUCCESS(KsEdit(pin, &pin->Descriptor, DRIVER_ALLOC_TAG)) ||
        !NT_SUCCESS(KsEdit(pin, &const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor)->AllocatorFraming,
                           DRIVER_ALLOC_TAG)))
        return STATUS_UNSUCCESSFUL;
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
    if (!framing) return STATUS_UNSUCCESSFUL;
    framing->FramingItem[0].Frames = AUDIO_PIN_FRAME_COUNT;
    if (dataRange->FormatSize < AUDIO_RANGE_BYTES) return STATUS_UNSUCCESSFUL;
    *framingOut = framing;
    return STATUS_SUCCESS;
}

NTSTATUS AnalogAudioIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                              PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!irp || !pin || !callerRange || !descriptorRange || !dataSize) return STATUS_UNSUCCESSFUL;
    if (!AcquireAudioPath(KsGetFilterFromIrp(irp))) return STATUS_UNSUCCESSFUL;
    if (descriptorRange->FormatSize < AUDIO_RANGE_BYTES) return STATUS_UNSUCCESSFUL;
    // The rate both ranges reach.
    ULONG rate = reinterpret_cast<const KSDATARANGE_AUDIO*>(descriptorRange)->MaximumSampleFrequency;
    // Only a range of the full audio size has a frequency field to read. A descriptor maximum of
    // 48000 and a caller maximum of 44100 give 44100; a shorter wildcard range leaves 48000.
    if (callerRange->FormatSize == AUDIO_RANGE_BYTES)
        rate = Smaller(rate, reinterpret_cast<const KSDATARANGE_AUDIO*>(callerRange)->MaximumSampleFrequency);
    return AudioIntersectAt(callerRange, descriptorRange, rate, bufferSize, data, dataSize);
}

NTSTATUS AnalogAudioSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                  const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributeList);
    UNREFERENCED_PARAMETER(attributeRange);
    KSALLOCATOR_FRAMING_EX* framing = nullptr;
    // Comes first, so a pin that is not stopped is turned away before the decoder is touched.
    const NTSTATUS edited = AudioEditFraming(pin, dataRange, &framing);
    if (!NT_SUCCESS(edited)) return edited;
    PathRecord* path = AcquireAudioPath(KsPinGetParentFilter(pin));
    if (!path || !path->audioAdapter) return STATUS_UNSUCCESSFUL;

    const PKSDATAFORMAT format = pin->ConnectionFormat;
    if (!IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) return STATUS_NO_MATCH;
    if (format->FormatSize < AUDIO_PIN_FORMAT_BYTES) return STATUS_UNSUCCESSFUL;
    ULONG code = 0;
    if (!RateCode(reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx.nSamplesPerSec, &code))
        return STATUS_NO_MATCH;
    // The adapter takes the rate as a code, for example 2 for 48000 Hz. This happens before the
    // frame sizes are written, so a refusal leaves them as they were.
    if (path->audioAdapter->SetValue(AUDIO_VALUE_DELAY_MODE, 0, code) != RES_OK) return STATUS_NO_MATCH;

    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    // Equal minimum and maximum with no stepping leave exactly one permitted frame size.
    item.PhysicalRange.MinFrameSize = ANALOG_AUDIO_BUFFER_BYTES;
    item.PhysicalRange.MaxFrameSize = ANALOG_AUDIO_BUFFER_BYTES;
    item.PhysicalRange.Stepping = 0;
    item.FramingRange.Range.MinFrameSize = ANALOG_AUDIO_BUFFER_BYTES;
    item.FramingRange.Range.MaxFrameSize = ANALOG_AUDIO_BUFFER_BYTES;
    item.FramingRange.Range.Stepping = 0;
    return STATUS_SUCCESS;
}

// The entries go by position. The null after StreamPinProcess is the reset slot, and the last four
// are connect, disconnect, clock and allocator.
const KSPIN_DISPATCH AnalogAudioPinDispatch = {AnalogAudioPinCreate,     StreamPinClose, StreamPinProcess, nullptr,
                                               AnalogAudioSetDataFormat, StreamPinSetDeviceState, nullptr, nullptr,
                                               nullptr,                  nullptr};

namespace {
constexpr KSALLOCATOR_FRAMING_EX MakeAudioFraming() {
    // Value initialisation zeroes what is not set below, including both steppings, so the result
    // agrees with the sizes AnalogAudioSetDataFormat writes.
    KSALLOCATOR_FRAMING_EX framing{};
    framing.CountItems = 1;
    framing.FramingItem[0].Frames = AUDIO_PIN_FRAME_COUNT;
    framing.FramingItem[0].PhysicalRange.MinFrameSize = ANALOG_AUDIO_BUFFER_BYTES;
    framing.FramingItem[0].PhysicalRange.MaxFrameSize = ANALOG_AUDIO_BUFFER_BYTES;
    framing.FramingItem[0].FramingRange.Range.MinFrameSize = ANALOG_AUDIO_BUFFER_BYTES;
    framing.FramingItem[0].FramingRange.Range.MaxFrameSize = ANALOG_AUDIO_BUFFER_BYTES;
    return framing;
}
} // namespace

const KSALLOCATOR_FRAMING_EX AnalogAudioFraming = MakeAudioFraming();
