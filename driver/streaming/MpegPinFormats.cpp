// The MPEG pin's data ranges, its intersection handler and its
// SetDataFormat.
#include "driver/streaming/MpegPin.h"

#include "driver/frame/os/PoolMemory.h"

namespace {

// Program and transport stream: a stream range followed by the unit size,
// the buffer size and four zero words.
struct StreamRange {
    // 64 bytes of header, two ULONGs and four zero words add up to the 88 bytes of
    // MPEG_STREAM_RANGE_SIZE.
    KSDATARANGE header;
    ULONG unitSize;
    ULONG bufferSize;
    ULONG zero[4];
};
static_assert(sizeof(StreamRange) == MPEG_STREAM_RANGE_SIZE);

// The audio range: one specifier rounds KSDATARANGE_AUDIO up to 88 bytes.
static_assert(sizeof(KSDATARANGE_AUDIO) == MPEG_STREAM_RANGE_SIZE);

// The MPEG-2 video range: its first 200 bytes are a ready format (the
// format header, the picture description and the MPEG-2 sequence fields).
struct Mpeg2VideoRange {
    KSDATARANGE header;
    KS_VIDEOINFOHEADER2 picture;
    ULONG startTimeCode;
    ULONG sequenceHeaderLength;
    ULONG profile;
    ULONG level;
    ULONG flags;
    ULONG sequenceHeader;
    // Fills the range up from 200 to 344 bytes, so 144 bytes here.
    UCHAR rest[MPEG_VIDEO_RANGE_SIZE - 200];
};
static_assert(sizeof(Mpeg2VideoRange) == MPEG_VIDEO_RANGE_SIZE);
// The offsets are pinned because MpegPinIntersect copies the leading bytes raw as a format: 64 of
// header, 112 of picture and 4 of time code put the length field at 180.
static_assert(offsetof(Mpeg2VideoRange, sequenceHeaderLength) == 180);
static_assert(offsetof(Mpeg2VideoRange, sequenceHeader) == 196);
constexpr ULONG VIDEO_FORMAT_BYTES = offsetof(Mpeg2VideoRange, rest);
constexpr ULONG SEQUENCE_HEADER_LENGTH = 22;
// In little-endian memory this gives the bytes 00 00 01 B3, the MPEG-2 sequence header start code.
constexpr ULONG SEQUENCE_HEADER_START = 0xB3010000;

// The format that names the stream kind's data (specifier of the stream
// ranges).
OCQ_DEFINE_GUID(MPEG_STREAM_SPECIFIER, 0x8DEDA6FD, 0xAC5F, 0x4334, 0x8E, 0xCF, 0xA4, 0xBA, 0x8F, 0xA7, 0xD0, 0xF0);

// Both buffer sizes are whole multiples of these units: 32,768 / 256 = 128 and 58,656 / 188 = 312.
constexpr ULONG PS_UNIT = 256, TS_UNIT = 188;
constexpr ULONG AUDIO_CHANNELS = 2;
constexpr ULONG AUDIO_RATE = 48000;
constexpr LONG VIDEO_WIDTH = 720, VIDEO_HEIGHT = 480;
constexpr ULONG VIDEO_BIT_RATE = 4000000;
// In units of 100 ns, so 33.3667 ms a frame or about 29.97 frames a second.
constexpr LONGLONG VIDEO_FRAME_TIME = 333667;

StreamRange gPsRange = {{{MPEG_STREAM_RANGE_SIZE, 0, MPEG_PS_FRAME_SIZE, 0, KSDATAFORMAT_TYPE_STREAM,
                          KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, MPEG_STREAM_SPECIFIER}},
                        PS_UNIT,
                        MPEG_PS_FRAME_SIZE,
                        {0, 0, 0, 0}};
StreamRange gTsRange = {{{MPEG_STREAM_RANGE_SIZE, 0, MPEG_TS_FRAME_SIZE, 0, KSDATAFORMAT_TYPE_STREAM,
                          KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, MPEG_STREAM_SPECIFIER}},
                        TS_UNIT,
                        MPEG_TS_FRAME_SIZE,
                        {0, 0, 0, 0}};
// Bits per sample run from 0 to 0 and the rate from 48,000 to 48,000. The overlap test in
// MpegPinIntersect therefore accepts only callers whose ranges include 0 bits and 48,000 Hz.
KSDATARANGE_AUDIO gAesRange = {{{MPEG_STREAM_RANGE_SIZE, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                 KSDATAFORMAT_SUBTYPE_MPEG1Payload, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
                               AUDIO_CHANNELS,
                               0,
                               0,
                               AUDIO_RATE,
                               AUDIO_RATE};

// Fields not set here stay zero, among them the sequence header and its length, which
// MpegPinIntersect fills in the copy it hands out.
constexpr Mpeg2VideoRange MakeVideoRange() {
    Mpeg2VideoRange range = {};
    range.header.FormatSize = MPEG_VIDEO_RANGE_SIZE;
    range.header.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.header.SubFormat = KSDATAFORMAT_SUBTYPE_MPEG2_VIDEO;
    range.header.Specifier = KSDATAFORMAT_SPECIFIER_MPEG2_VIDEO;
    range.picture.rcSource = {0, 0, VIDEO_WIDTH, VIDEO_HEIGHT};
    range.picture.rcTarget = {0, 0, VIDEO_WIDTH, VIDEO_HEIGHT};
    range.picture.dwBitRate = VIDEO_BIT_RATE;
    range.picture.AvgTimePerFrame = VIDEO_FRAME_TIME;
    range.picture.dwPictAspectRatioX = 4;
    range.picture.dwPictAspectRatioY = 3;
    range.picture.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    range.picture.bmiHeader.biWidth = VIDEO_WIDTH;
    range.picture.bmiHeader.biHeight = VIDEO_HEIGHT;
    return range;
}
Mpeg2VideoRange gVesRange = MakeVideoRange();

// Writes of the MPEG-1 audio format (a WAVEFORMATEX of 18 bytes and the
// MPEG-1 fields after it), by byte offset within the 40 bytes.
void PutU16(PUCHAR at, ULONG offset, ULONG value) {
    const USHORT v = (USHORT)value;
    RtlCopyMemory(at + offset, &v, sizeof(v));
}
void PutU32(PUCHAR at, ULONG offset, ULONG value) { RtlCopyMemory(at + offset, &value, sizeof(value)); }

constexpr ULONG WAVE_FORMAT_MPEG = 80;
// 256,000 bits a second divided by 8.
constexpr ULONG MPEG_AUDIO_AVG_BYTES = 32000;
// 144 x 256,000. Divided by the sample rate it gives the bytes of one Layer II frame: 36,864,000 /
// 48,000 = 768.
constexpr ULONG MPEG_AUDIO_BLOCK_SCALE = 36864000;
// The bytes after the 18 of WAVEFORMATEX: 18 + 22 = 40, and with the 64-byte header 104, which is
// MPEG_AUDIO_FORMAT_SIZE.
constexpr ULONG MPEG_AUDIO_EXTRA = 22;
constexpr ULONG MPEG_AUDIO_LAYER2 = 2;
constexpr ULONG MPEG_AUDIO_HEAD_RATE = 256000;
constexpr ULONG MPEG_AUDIO_FLAGS = 28;

// Needs 104 writable bytes at out and a caller rate other than zero, since the block size is a
// division by it; MpegPinIntersect checks both first. The GUIDs come from the pin's own range,
// while channels, rate and bits are the caller's maxima.
void WriteAudioFormat(PUCHAR out, const KSDATARANGE_AUDIO& caller, const KSDATARANGE& own) {
    RtlCopyMemory(out, &own, sizeof(KSDATARANGE));
    auto* header = reinterpret_cast<PKSDATAFORMAT>(out);
    // The header just copied still carries the range's sizes, 88 and 0, so both are replaced by
    // those of the format.
    header->FormatSize = MPEG_AUDIO_FORMAT_SIZE;
    header->SampleSize = MPEG_AES_FRAME_SIZE;
    PUCHAR wave = out + sizeof(KSDATAFORMAT);
    RtlZeroMemory(wave, MPEG_AUDIO_FORMAT_SIZE - sizeof(KSDATAFORMAT));
    PutU16(wave, 0, WAVE_FORMAT_MPEG);
    PutU16(wave, 2, caller.MaximumChannels);
    PutU32(wave, 4, caller.MaximumSampleFrequency);
    PutU32(wave, 8, MPEG_AUDIO_AVG_BYTES);
    // The caller's maximum is at least the own minimum of 48,000, so the quotient is at most 768
    // and fits the 16-bit field.
    PutU16(wave, 12, MPEG_AUDIO_BLOCK_SCALE / caller.MaximumSampleFrequency);
    PutU16(wave, 14, caller.MaximumBitsPerSample);
    PutU16(wave, 16, MPEG_AUDIO_EXTRA);
    PutU16(wave, 18, MPEG_AUDIO_LAYER2);
    PutU32(wave, 20, MPEG_AUDIO_HEAD_RATE);
    PutU16(wave, 24, 1); // mode: stereo
    PutU16(wave, 26, 1); // mode extension
    PutU16(wave, 28, 1); // emphasis
    PutU16(wave, 30, MPEG_AUDIO_FLAGS);
    // Presentation time (words at 32 and 36) stays 0.
}

// The buffer rules every intersection shares: size 0 asks for the size.
NTSTATUS CheckBuffer(ULONG needed, ULONG bufferSize, PVOID data, PULONG dataSize) {
    *dataSize = needed;
    // Tested before the data pointer, because a caller that only asks for the size may pass none.
    // The needed size is already stored, so this answer and the too-small one both carry it: 100
    // bytes offered for an audio format return STATUS_BUFFER_TOO_SMALL and 104.
    if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (!data) return STATUS_UNSUCCESSFUL;
    if (bufferSize < needed) return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
}

// The three tests ask for different subformats, so a range can match only one of them and their
// order in MpegPinIntersect does not matter. This one does not look at the specifier.
bool IsStreamRange(const KSDATARANGE& range) {
    return IsEqualGUID(range.MajorFormat, KSDATAFORMAT_TYPE_STREAM) &&
           (IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM) ||
            IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT));
}
// The major type is not looked at; subformat and specifier decide.
bool IsAudioRange(const KSDATARANGE& range) {
    return IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_MPEG1Payload) &&
           IsEqualGUID(range.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
}
bool IsVideoRange(const KSDATARANGE& range) {
    return IsEqualGUID(range.MajorFormat, KSDATAFORMAT_TYPE_VIDEO) &&
           IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_MPEG2_VIDEO);
}

} // namespace

// Each entry points at the header that begins a larger structure; FormatSize tells a reader how
// far the range extends. The list elements are pointers to non-const data, which is why the ranges
// themselves are not const.
const PKSDATARANGE MpegPsRanges[1] = {&gPsRange.header};
const PKSDATARANGE MpegTsRanges[1] = {&gTsRange.header};
const PKSDATARANGE MpegAesRanges[1] = {&gAesRange.DataRange};
const PKSDATARANGE MpegVesRanges[1] = {&gVesRange.header};

// The caller's range selects the branch. In each one the match is settled first, then the buffer,
// and only then is data written, so a mismatch returns STATUS_NO_MATCH with size 0 even to a
// caller that merely asks for the size.
NTSTATUS MpegPinIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange, PKSDATARANGE ownRange,
                          ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    UNREFERENCED_PARAMETER(irp);
    UNREFERENCED_PARAMETER(pin);
    if (!dataSize) return STATUS_UNSUCCESSFUL;
    *dataSize = 0;
    if (!callerRange || !ownRange) return STATUS_NO_MATCH;

    if (IsStreamRange(*callerRange)) {
        if (callerRange->FormatSize != MPEG_STREAM_RANGE_SIZE) return STATUS_NO_MATCH;
        NTSTATUS status = CheckBuffer(MPEG_STREAM_RANGE_SIZE, bufferSize, data, dataSize);
        if (status != STATUS_SUCCESS) return status;
        // The agreed format is the caller's range copied whole; the exact size test above
        // guarantees that its 88 bytes are there.
        RtlCopyMemory(data, callerRange, MPEG_STREAM_RANGE_SIZE);
        return STATUS_SUCCESS;
    }

    if (IsAudioRange(*callerRange)) {
        // Both sizes are checked before the casts below, which read the audio fields behind the
        // common header.
        if (callerRange->FormatSize != MPEG_STREAM_RANGE_SIZE || ownRange->FormatSize < sizeof(KSDATARANGE_AUDIO))
            return STATUS_NO_MATCH;
        const auto& caller = *reinterpret_cast<const KSDATARANGE_AUDIO*>(callerRange);
        const auto& own = *reinterpret_cast<const KSDATARANGE_AUDIO*>(ownRange);
        // Two ranges overlap unless one ends before the other begins. With the own rate fixed at
        // 48,000, a caller offering 32,000 to 44,100 fails the first test and one offering 32,000
        // to 48,000 passes. A minimum of 16 bits fails against the own maximum of 0. The zero test
        // keeps WriteAudioFormat from dividing by zero.
        if (caller.MaximumSampleFrequency < own.MinimumSampleFrequency ||
            caller.MinimumSampleFrequency > own.MaximumSampleFrequency ||
            caller.MaximumBitsPerSample < own.MinimumBitsPerSample ||
            caller.MinimumBitsPerSample > own.MaximumBitsPerSample || caller.MaximumSampleFrequency == 0)
            return STATUS_NO_MATCH;
        NTSTATUS status = CheckBuffer(MPEG_AUDIO_FORMAT_SIZE, bufferSize, data, dataSize);
        if (status != STATUS_SUCCESS) return status;
        WriteAudioFormat(static_cast<PUCHAR>(data), caller, *ownRange);
        return STATUS_SUCCESS;
    }

    if (IsVideoRange(*callerRange)) {
        // The own range must hold the 200 bytes that are copied from it below.
        if (callerRange->FormatSize != MPEG_VIDEO_RANGE_SIZE || ownRange->FormatSize < VIDEO_FORMAT_BYTES)
            return STATUS_NO_MATCH;
        // The size is checked before anything is written.
        NTSTATUS status = CheckBuffer(MPEG_VIDEO_RANGE_SIZE, bufferSize, data, dataSize);
        if (status != STATUS_SUCCESS) return status;
        auto* out = static_cast<Mpeg2VideoRange*>(data);
        // Clears the full 344 bytes, as the copy fills only the first 200 and the rest would
        // otherwise return stale buffer contents.
        RtlZeroMemory(out, MPEG_VIDEO_RANGE_SIZE);
        RtlCopyMemory(out, ownRange, VIDEO_FORMAT_BYTES);
        // Set after the copy, which would overwrite both fields with the range's zeros. The 22
        // announced bytes begin at offset 196: four hold the start code and the other 18 are
        // zeros.
        out->sequenceHeaderLength = SEQUENCE_HEADER_LENGTH;
        out->sequenceHeader = SEQUENCE_HEADER_START;
        return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
}

// --- SetDataFormat ------------------------------------------------------------------

namespace {

// The frame size the connection format asks for, or 0 when the format is
// too short for its subtype; STATUS_NO_MATCH for another subtype.
NTSTATUS FrameSizeOf(const KSDATAFORMAT* format, ULONG* frameSize) {
    // The minimum sizes are those MpegPinIntersect produces: 88 for the streams, 104 for audio and
    // 344 for video.
    struct Row {
        const GUID* subtype;
        ULONG minimumSize;
        ULONG frameSize;
    };
    const Row rows[] = {
        {&KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, MPEG_STREAM_RANGE_SIZE, MPEG_TS_FRAME_SIZE},
        {&KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, MPEG_STREAM_RANGE_SIZE, MPEG_PS_FRAME_SIZE},
        {&KSDATAFORMAT_SUBTYPE_MPEG1Payload, MPEG_AUDIO_FORMAT_SIZE, MPEG_AES_FRAME_SIZE},
        {&KSDATAFORMAT_SUBTYPE_MPEG2_VIDEO, MPEG_VIDEO_RANGE_SIZE, MPEG_VES_FRAME_SIZE},
    };
    for (const Row& row : rows) {
        if (!IsEqualGUID(format->SubFormat, *row.subtype)) continue;
        // A longer format is accepted. One that is too short ends the search with an error and
        // leaves frameSize as it was.
        if (format->FormatSize < row.minimumSize) return STATUS_UNSUCCESSFUL;
        *frameSize = row.frameSize;
        return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
}

// Gives the pin its own copies of its descriptor and allocator framing and
// sets the framing for the frame size.
NTSTATUS EditFraming(PKSPIN pin, ULONG frameSize) {
    // The descriptor comes first because the framing pointer is a field of it: editing the framing
    // alone would write into a descriptor that other pins may share. KsEdit redirects each pointer
    // to a copy owned by the pin, and only that makes the const_casts below legitimate.
    NTSTATUS status = KsEdit(pin, &pin->Descriptor, DRIVER_ALLOC_TAG);
    if (!NT_SUCCESS(status)) return status;
    auto* descriptor = const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor);
    status = KsEdit(pin, &descriptor->AllocatorFraming, DRIVER_ALLOC_TAG);
    if (!NT_SUCCESS(status)) return status;
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(descriptor->AllocatorFraming);
    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    framing->CountItems = 1;
    item.Frames = MPEG_PIN_FRAMES;
    item.FramingRange.InPlaceWeight = 0;
    item.FramingRange.NotInPlaceWeight = 0;
    // Equal minimum and maximum leave the allocator no choice: each frame has exactly the size of
    // one port buffer, for example 8,192 bytes for audio.
    item.PhysicalRange.MinFrameSize = frameSize;
    item.PhysicalRange.MaxFrameSize = frameSize;
    item.FramingRange.Range.MinFrameSize = frameSize;
    item.FramingRange.Range.MaxFrameSize = frameSize;
    return STATUS_SUCCESS;
}

} // namespace

// First fits the allocator framing to the new format, then walks the pin object through its state
// methods again as far as the state it was in. A format that FrameSizeOf refuses returns before
// the descriptor is edited.
NTSTATUS MpegPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                              const KSDATARANGE* range, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributes);
    UNREFERENCED_PARAMETER(range);
    UNREFERENCED_PARAMETER(attributeRange);
    if (!pin || !pin->ConnectionFormat || !pin->Descriptor) return STATUS_UNSUCCESSFUL;
    ULONG frameSize = 0;
    NTSTATUS status = FrameSizeOf(pin->ConnectionFormat, &frameSize);
    if (!NT_SUCCESS(status) || status == STATUS_NO_MATCH) return status;
    status = EditFraming(pin, frameSize);
    if (!NT_SUCCESS(status)) return status;

    // A pin past STOP takes the new format through its states again.
    auto* object = static_cast<CMpegPin*>(static_cast<CStreamPin*>(pin->Context));
    // Without a pin object there are no states to walk; the new framing is enough.
    if (!object) return STATUS_SUCCESS;
    switch (pin->DeviceState) {
    case KSSTATE_STOP:
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        // The stream of an acquired pin holds its format already and takes
        // no second one before it stopped: the pin pauses first.
        if (!NT_SUCCESS(status = object->Pause())) return status;
        [[fallthrough]];
    case KSSTATE_PAUSE:
        // Release closes the port stream, so the second Acquire begins afresh. The first Acquire
        // does not find the encoder busy when this pin already holds it. The chain stops at the
        // first failure, and status keeps its code.
        if (!NT_SUCCESS(status = object->Acquire()) || !NT_SUCCESS(status = object->Release()) ||
            !NT_SUCCESS(status = object->Acquire()) || !NT_SUCCESS(status = object->Pause()))
            return status;
        return STATUS_SUCCESS;
    case KSSTATE_RUN: {
        PKSGATE gate = KsPinGetAndGate(pin);
        // Closes the pin's processing gate so that Process is not called while the stream is taken
        // down and rebuilt.
        KsGateTurnInputOff(gate);
        // Failures fall through instead of returning, because the gate input must be turned on
        // again in either case. Run can succeed without starting the port: with fewer than six
        // buffers queued it only marks the start as deferred.
        if (NT_SUCCESS(status = object->Pause()) && NT_SUCCESS(status = object->Acquire()) &&
            NT_SUCCESS(status = object->Release()) && NT_SUCCESS(status = object->Acquire()) &&
            NT_SUCCESS(status = object->Pause()))
            status = object->Run();
        KsGateTurnInputOn(gate);
        // Buffers may have arrived while the gate was closed; this asks for processing again,
        // asynchronously, so that they do not wait for another arrival.
        KsPinAttemptProcessing(pin, TRUE);
        return status;
    }
    default:
        return STATUS_SUCCESS;
    }
}
