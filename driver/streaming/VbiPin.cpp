/*
 * Captures the lines of the vertical blanking interval and labels each buffer with a VBI frame
 * header. ComputePortFormat reads the decoder through m_watch, chooses the line window for the
 * signal's standard, programs the decoder's output and fills the port's format words; Run repeats
 * this before starting the port, and RestartNeeded checks whether the decoder has changed since.
 * m_header, the connection's header adjusted to the actual signal, feeds both the port format and
 * the buffer headers. Tuner changes arrive on a separate input pin, whose process routine passes
 * them to SetTunerChange for FillStreamHeader to collect. VbiIntersect and VbiSetDataFormat handle
 * format negotiation.
 */
#include "driver/streaming/VbiPin.h"

#include "driver/components/decoders/VideoOutputFormat.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/os/OsVersion.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/AnalogDecoderState.h"
#include "driver/streaming/AnalogVideoPin.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// The pin counts as a user of the decoder chip and the analog demodulator.
constexpr ULONG VBI_PIN_COMPONENTS = 0x81;
constexpr ULONG VBI_FORMAT_BYTES = sizeof(KS_DATAFORMAT_VBIINFOHEADER); // 112
constexpr ULONG VBI_RANGE_BYTES = sizeof(KS_DATARANGE_VIDEO_VBI);       // 256
// The flag words and the config caps a caller's range must share.
constexpr ULONG VBI_COMPARED_BYTES = 16 + sizeof(KS_VIDEO_STREAM_CONFIG_CAPS);
// The format handlers below compare FormatSize with these values, so a change in structure packing
// should stop the build instead of making connections fail.
static_assert(VBI_FORMAT_BYTES == 112 && VBI_RANGE_BYTES == 256, "VBI format and range sizes");
// FillStreamHeader writes the frame information directly behind the stream header: 56 + 88 = 144
// bytes.
static_assert(sizeof(KS_VBI_FRAME_INFO) == 88 && sizeof(KSSTREAM_HEADER) + 88 == PIN_HEADER_WITH_VBI_FRAME_INFO,
              "VBI frame information");

// The standards the pin reports.
constexpr ULONG STANDARD_NTSC_M = 0x1, STANDARD_PAL_B = 0x10, STANDARD_SECAM_L = 0x40000;
// Covers bits 12 to 19; the reported STANDARD_SECAM_L (bit 18) lies inside it.
constexpr ULONG SECAM_STANDARDS = 0xFF000;
// One field in units of 100 ns: 200000 is 20 ms (50 fields a second), 166833 is about 16.68 ms
// (59.94 fields a second).
constexpr LONGLONG DURATION_625 = 200000, DURATION_525 = 166833;
constexpr ULONG SUBFORMAT_625 = 64, SUBFORMAT_525 = 128, SUBFORMAT_VARIANT3 = 256;
// The header flags a tune's end sets on the next video and audio buffers.
constexpr ULONG TUNE_END_FLAGS = KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY | KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;

// A mask of 0 satisfies neither this test nor Is625, so callers need a third case.
bool Is525(ULONG mask) { return (mask & ANALOG_STANDARDS_525) != 0; }
bool Is625(ULONG mask) { return (mask & ANALOG_STANDARDS_625) != 0; }

// The standard a decoder reports by its standard index alone.
bool IndexIs625(ULONG index, UCHAR vcr) {
    // Indexes 1 to 9 are all listed; for any other the vcr flag decides, 0 giving 625 lines and
    // anything else 525.
    switch (index) {
    case 1: case 3: case 5: case 6: case 9: return true;
    case 2: case 4: case 7: case 8: return false;
    default: return !vcr;
    }
}

bool DecoderInputIsSVideo(ULONG input) { return input == 3 || input == 4; }

} // namespace

CVbiPin::CVbiPin()
    : CPortPin({RESOURCE_VBI, PORT_TYPE_VBI, VBI_FRAME_COUNT, PIN_MAPPING_LIMIT, VBI_PIN_COMPONENTS,
                PIN_HEADER_WITH_VBI_FRAME_INFO, PIN_TABLE_BYTES_ONE_PAGE}) {
    // Has to be ready before the pin's Context refers to this object, since the input pin can call
    // SetTunerChange from then on.
    KeInitializeSpinLock(&m_tunerChangeLock);
}

CVbiPin::~CVbiPin() = default;

NTSTATUS CVbiPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CPortPin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    CAnalogCaptureFilter* capture = AnalogCaptureFilterOf(KsPinGetParentFilter(pin));
    m_decoderState = capture ? capture->DecoderState() : nullptr;
    if (!m_decoderState) return STATUS_UNSUCCESSFUL;
    m_vbiStart625 = OsVersion6OrLater ? 6 : 7;
    m_lines625 = OsVersion6OrLater ? 18 : 17;

    CStreamingDevice* device = GetDevice(pin);
    PathRecord* path = GetPathFromPin(pin);
    CBoardConfig* config = device ? device->GetBoardConfig() : nullptr;
    ComponentRecord record = {};
    // ComputePortFormat picks its window by decoder variant, so a pin whose decoder is not found
    // in the board's configuration is refused.
    if (!path || !config || config->Status != RES_OK ||
        config->FindComponent(path->pathIndex, COMPONENT_VIDEO_DECODER, &record, 0) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    m_decoderVariant = record.SubType;
    return STATUS_SUCCESS;
}

NTSTATUS CVbiPin::Close(PIRP irp) {
    // A failed release can leave the port open; it is closed here, before the base class closes
    // the pin.
    if (m_portStream) {
        PathRecord* path = GetPathFromPin(m_ksPin);
        if (path && path->bridge) ClosePortStream(path->bridge, m_portStream);
        m_portStream = nullptr;
    }
    return CPortPin::Close(irp);
}

// Reads the path without a test, so the caller must pass one.
ULONG CVbiPin::PortIndex(const PathRecord* path) { return path->videoConfig4; }

void CVbiPin::SetTunerChange(const KS_TVTUNER_CHANGE_INFO& change) {
    KIRQL irql;
    KeAcquireSpinLock(&m_tunerChangeLock, &irql);
    // Only the latest change is kept: of two that arrive before the next buffer, the second alone
    // is reported.
    m_tunerChange = change;
    m_tunerChangePending = 1;
    KeReleaseSpinLock(&m_tunerChangeLock, irql);
}

bool CVbiPin::TakeTunerChange(KS_TVTUNER_CHANGE_INFO* change) {
    KIRQL irql;
    KeAcquireSpinLock(&m_tunerChangeLock, &irql);
    const bool pending = m_tunerChangePending != 0;
    // Copied and cleared under one hold of the lock, so a change is delivered once and never half
    // written. Without a pending change the caller's structure is left alone.
    if (pending) *change = m_tunerChange;
    m_tunerChangePending = 0;
    KeReleaseSpinLock(&m_tunerChangeLock, irql);
    return pending;
}

// Sets the decoder's crop for both parts of the field: the VBI window from vbiStart to vbiEnd, and
// the picture directly after it. The picture has to be described too, because both are set in one
// record; its size comes from what the path has recorded.
NTSTATUS CVbiPin::ProgramDecoderOutput(PathRecord* path, ULONG vbiStart, ULONG vbiEnd, ULONG activeLines) {
    CVideoDecoderAdapter* video = path->videoAdapter;
    if (!video) return STATUS_UNSUCCESSFUL;
    const ULONG subformat = path->pictureSubformat;
    if (subformat & 0x10) activeLines *= 2;
    ULONG height = path->pictureHeight, width = path->pictureWidth;
    // With any of the three missing there is no usable picture size, so 720 by 240 stands in for
    // it.
    if (!height || !width || !subformat) {
        height = 240;
        width = 720;
    } else if ((subformat & 0x7) == 0x7) {
        // With all three low bits set the recorded height is halved, for example 480 to 240.
        height /= 2;
    }
    VideoOutputFormat record = {};
    record.x0 = 0;
    record.y0 = vbiEnd + 1;
    record.x1 = 720;
    // For example, vbiEnd 22 with 240 active lines gives rows 23 to 263; with the doubling above,
    // 23 to 503.
    record.y1 = vbiEnd + 1 + activeLines;
    record.outputHeight = (USHORT)height;
    record.outputWidth = (USHORT)width;
    record.panOn = 0;
    record.vbiOn = 1;
    record.enable = 1;
    record.vbiX0 = 0;
    record.vbiY0 = vbiStart;
    record.vbiX1 = 720;
    record.vbiY1 = vbiEnd;
    record.vbiWidth = 1440;
    // The window is set before the output is enabled, and a refusal of either leaves the in-use
    // bit unset by this call.
    if (video->SetOutputFormat(path->videoConfig9, path->videoConfig6, &record) != RES_OK ||
        video->EnableOutput(path->videoConfig9, 1) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    path->outputsInUse |= PATH_OUTPUT_VBI;
    return STATUS_SUCCESS;
}

NTSTATUS CVbiPin::ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) {
    PathRecord* path = GetPathFromPin(m_ksPin);
    PKSDATAFORMAT connection = m_ksPin ? m_ksPin->ConnectionFormat : nullptr;
    if (!path || !connection || connection->FormatSize != VBI_FORMAT_BYTES) return STATUS_UNSUCCESSFUL;
    // Copied afresh from the connection on each call, so changes made for an earlier signal do not
    // add up and requested is what the client asked for.
    m_header = reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER*>(connection)->VBIInfoHeader;
    const ULONG requested = m_header.VideoStandard;
    DecoderReading decoder;
    if (!NT_SUCCESS(m_watch.Read(path, m_decoderState, &decoder))) return STATUS_UNSUCCESSFUL;
    const ULONG mask = decoder.mask, index = decoder.index, input = decoder.input;
    const UCHAR vcr = decoder.vcr;

    ULONG reported;
    // The mask decides when it names a known standard; otherwise the index does. With mask 0,
    // index 3 reports PAL B and index 2 reports NTSC M.
    if (Is525(mask)) reported = STANDARD_NTSC_M;
    else if (Is625(mask)) reported = (mask & SECAM_STANDARDS) ? STANDARD_SECAM_L : STANDARD_PAL_B;
    else reported = IndexIs625(index, vcr) ? STANDARD_PAL_B : STANDARD_NTSC_M;

    const bool variant1 = m_decoderVariant == 1, variant3 = m_decoderVariant == 3;
    // Buffers are blanked only while this window moves to another standard
    // than the connection asked for: a count left from an earlier run or
    // from the last signal must not blank the pictures of a matching one.
    m_blankFrames = 0;
    // firstLine stays 0 except for variant 3, the only one that sets it.
    ULONG vbiStart, vbiEnd, lines, subformat, firstLine = 0, activeLines;
    if (reported != STANDARD_NTSC_M) {
        // With a start line of 6, variant 1 gets the window 4 to 21, variant 3 gets 6 to 24 and
        // the others 6 to 23.
        vbiStart = m_vbiStart625 - (variant1 ? 2 : 0);
        vbiEnd = variant1 ? 21 : variant3 ? 24 : 23;
        lines = m_lines625;
        subformat = SUBFORMAT_625;
        activeLines = 288;
        if (variant3) {
            subformat |= SUBFORMAT_VARIANT3;
            lines += 1;
            const bool near = reported != STANDARD_PAL_B || DecoderInputIsSVideo(input);
            // With a start line of 6 this gives 4, or 2 for PAL B on an input other than 3 and 4;
            // with 7 it gives 5 or 3.
            firstLine = m_vbiStart625 - (near ? 2 : 4);
            // A connection asked for 525 lines on a 625-line signal: the
            // first buffers are blanked while the window moves.
            if (Is525(requested)) {
                m_blankFrames = VBI_BLANK_FRAMES;
                firstLine += OsVersion6OrLater ? 4 : 3;
                lines -= 3;
            }
        }
        m_header.StartLine = m_vbiStart625;
        // An end line of 23 is kept only if the connection asked for it; any other value becomes
        // 22.
        m_header.EndLine = m_header.EndLine == 23 ? 23 : 22;
    } else {
        // Both ends are included, which is where the line counts come from: 5 to 16 and 10 to 21
        // are 12 lines, and 10 to 22 for variant 3 is 13.
        vbiStart = variant1 ? 5 : 10;
        vbiEnd = variant1 ? 16 : variant3 ? 22 : 21;
        lines = 12;
        subformat = SUBFORMAT_525;
        activeLines = 240;
        if (variant3) {
            subformat |= SUBFORMAT_VARIANT3;
            lines = 13;
            firstLine = DecoderInputIsSVideo(input) ? 5 : 4;
            if (Is625(requested)) {
                m_blankFrames = VBI_BLANK_FRAMES;
                // Cannot wrap below zero: firstLine is 5 or 4 here, leaving 1 or 0.
                firstLine -= 4;
                lines = OsVersion6OrLater ? 17 : 16;
            }
        }
        m_header.StartLine = 10;
        m_header.EndLine = 21;
    }
    m_header.VideoStandard = reported;
    NTSTATUS status = ProgramDecoderOutput(path, vbiStart, vbiEnd, activeLines);
    if (!NT_SUCCESS(status)) return status;
    // Remembered only after the decoder took the window, so RestartNeeded compares against a
    // reading that is in effect.
    m_watch.Remember(decoder);

    // For a 525-line signal on variant 3 with input 3 and a matching connection, lines is 13,
    // firstLine 5 and subformat 128 + 256 = 384. Samples and stride come unchanged from the
    // connection.
    const ULONG words[PORT_FORMAT_WORDS] = {8, m_header.SamplesPerLine, lines, m_header.StrideInBytes, firstLine,
                                            0, subformat, PORT_TYPE_VBI, 0};
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) block[i] = words[i];
    return STATUS_SUCCESS;
}

NTSTATUS CVbiPin::Acquire() {
    NTSTATUS status = CPortPin::Acquire();
    // The first full-size header after an acquire then carries m_header, whose lines and standard
    // may differ from what the client connected with.
    if (NT_SUCCESS(status)) m_headerChanged = 1;
    return status;
}

NTSTATUS CVbiPin::Run() {
    // With no port open there is nothing to start, and that is not an error.
    if (!m_portStream) return STATUS_SUCCESS;
    // Worked out again because the signal may have changed since the format was last set. The copy
    // keeps m_format as it was if the computation fails.
    ULONG block[PORT_FORMAT_WORDS] = {};
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) block[i] = m_format.block[i];
    if (!NT_SUCCESS(ComputePortFormat(block))) return STATUS_UNSUCCESSFUL;
    // The stream has to get the new words before Start; m_format is then brought in line with
    // them.
    m_portStream->UpdateFormat(block);
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) m_format.block[i] = block[i];
    (void)m_portStream->Start(InTransition());
    return STATUS_SUCCESS;
}

bool CVbiPin::RestartNeeded() { return m_watch.Changed(GetPathFromPin(m_ksPin), m_decoderState); }

NTSTATUS CVbiPin::Process() {
    // Clears the buffer before the base class handles the same leading edge. The count drops only
    // when a buffer was really cleared, so a call without one uses up nothing.
    if (m_portStream && m_blankFrames) {
        PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_ksPin, KSSTREAM_POINTER_STATE_LOCKED);
        PKSSTREAM_HEADER header = leading ? leading->StreamHeader : nullptr;
        if (header && header->Data) {
            RtlZeroMemory(header->Data, header->FrameExtent);
            --m_blankFrames;
        }
    }
    return CPortPin::Process();
}

void CVbiPin::FillStreamHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header) {
    header->DataUsed = m_header.BufferSize;
    header->OptionsFlags = 0;
    const ULONG standard = m_header.VideoStandard;
    // A standard in neither group gives 0, and the duration is then not marked valid.
    header->Duration = Is625(standard) ? DURATION_625 : Is525(standard) ? DURATION_525 : 0;
    if (header->Duration) header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    // missedCount is a running total, so only a rise marks a gap: after 3, a buffer with 5 is
    // flagged and the next one with 5 is not.
    if (record.missedCount > m_counterA) header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    m_counterA = record.missedCount;
    // A header of another size has no room for the frame information. Returning here also leaves a
    // pending tuner change and m_headerChanged in place for a later buffer that can carry them.
    if (header->Size != PIN_HEADER_WITH_VBI_FRAME_INFO) return;

    auto* info = reinterpret_cast<PKS_VBI_FRAME_INFO>(header + 1);
    info->ExtendedHeaderSize = sizeof(KS_VBI_FRAME_INFO);
    // The port left the field's parity in the flags word.
    ULONG flags = (info->dwFrameFlags & 1) ? KS_VBI_FLAG_FIELD2 : KS_VBI_FLAG_FIELD1;
    info->PictureNumber = record.sequenceNumber;
    info->DropCount = record.missedCount;
    info->dwSamplingFrequency = m_header.SamplingFrequency;
    KS_TVTUNER_CHANGE_INFO change;
    if (TakeTunerChange(&change)) {
        flags |= KS_VBI_FLAG_TVTUNER_CHANGE;
        info->TvTunerChangeInfo = change;
    }
    if (m_headerChanged) {
        // Sent once per acquire. The buffer is also marked as a discontinuity, since its lines may
        // not continue those before it.
        flags |= KS_VBI_FLAG_VBIINFOHEADER_CHANGE;
        info->VBIInfoHeader = m_header;
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        m_headerChanged = 0;
    }
    // Written last, because the same field held the parity bit read above.
    info->dwFrameFlags = flags;
}

// The decoder's VBI output goes off unless the video pin still uses the
// output; a refusal keeps the port open for the pin's Close.
NTSTATUS CVbiPin::ReleaseDecoderOutput() {
    // The next run compares its missed count from zero again, even if the decoder refuses below.
    m_counterA = 0;
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (!path) return STATUS_SUCCESS;
    if (!(path->outputsInUse & PATH_OUTPUT_VIDEO) && path->videoAdapter &&
        path->videoAdapter->EnableOutput(path->videoConfig9, 0) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    // Also reached when the video pin keeps the output running; only this pin's claim is given up.
    path->outputsInUse &= ~PATH_OUTPUT_VBI;
    return STATUS_SUCCESS;
}

// --- dispatch -------------------------------------------------------------------------------

NTSTATUS VbiPinCreate(PKSPIN pin, PIRP irp) { return StreamPinCreate(pin, irp, new CVbiPin()); }

// AnalogVideoInProcess recognises a VBI pin by the create routine in this table, so VbiPinCreate
// must not serve pins of another class.
const KSPIN_DISPATCH VbiPinDispatch = {VbiPinCreate,     StreamPinClose, StreamPinProcess, nullptr,
                                       VbiSetDataFormat, StreamPinSetDeviceState, nullptr, nullptr,
                                       nullptr,          nullptr};

NTSTATUS VbiIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange, PKSDATARANGE descriptorRange,
                      ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!irp || !pin || !callerRange || !descriptorRange || !dataSize) return STATUS_UNSUCCESSFUL;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    auto* filterContext = filter ? static_cast<CFilterContext*>(filter->Context) : nullptr;
    if (!filterContext || !NT_SUCCESS(filterContext->AcquirePath(1, filter))) return STATUS_UNSUCCESSFUL;
    PathRecord* path = filterContext->GetPathFromFilter(filter);
    ULONG index = 0;
    // Only the success of the read counts: a decoder that cannot give its standard fails the
    // request, and index is not used further.
    if (!path || !path->videoAdapter || path->videoAdapter->GetVideoStandard(&index) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    *dataSize = VBI_FORMAT_BYTES;
    // A size of 0 is the framework's size query, answered with 112 in *dataSize; 1 to 111 is too
    // small. Both are settled before the ranges are compared.
    if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (bufferSize < VBI_FORMAT_BYTES) return STATUS_BUFFER_TOO_SMALL;
    if (!data) return STATUS_UNSUCCESSFUL;
    // The bytes compared start right behind KSDATARANGE and stop before the VBI header, so a
    // caller whose VBI header differs still matches and receives the descriptor's.
    if (callerRange->FormatSize != VBI_RANGE_BYTES || descriptorRange->FormatSize < VBI_RANGE_BYTES ||
        !IsEqualGUID(callerRange->MajorFormat, KSDATAFORMAT_TYPE_VBI) ||
        !IsEqualGUID(callerRange->SubFormat, KSDATAFORMAT_SUBTYPE_RAW8) ||
        !IsEqualGUID(callerRange->Specifier, KSDATAFORMAT_SPECIFIER_VBI) ||
        !RtlEqualMemory(callerRange + 1, descriptorRange + 1, VBI_COMPARED_BYTES))
        return STATUS_NO_MATCH;
    auto* format = static_cast<KS_DATAFORMAT_VBIINFOHEADER*>(data);
    RtlCopyMemory(&format->DataFormat, descriptorRange, sizeof(KSDATARANGE));
    // The copied range carries the size of a range, so it must be replaced by that of the format.
    format->DataFormat.FormatSize = VBI_FORMAT_BYTES;
    format->VBIInfoHeader = reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(descriptorRange)->VBIInfoHeader;
    return STATUS_SUCCESS;
}

NTSTATUS VbiSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                          const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributeList);
    UNREFERENCED_PARAMETER(attributeRange);
    if (!pin || !dataRange) return STATUS_UNSUCCESSFUL;
    // The frame size below may only change while the pin is stopped.
    if (pin->DeviceState != KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
    const PKSDATAFORMAT format = pin->ConnectionFormat;
    if (!format || format->FormatSize != VBI_FORMAT_BYTES || dataRange->FormatSize < VBI_RANGE_BYTES)
        return STATUS_UNSUCCESSFUL;
    const KS_VBIINFOHEADER& header = reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER*>(format)->VBIInfoHeader;
    // The VBI header must equal the range's byte for byte, so the BufferSize used below is one the
    // driver itself offers.
    if (!RtlEqualMemory(&header, &reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(dataRange)->VBIInfoHeader,
                        sizeof(KS_VBIINFOHEADER)))
        return STATUS_NO_MATCH;
    // KsEdit gives the pin private, writable copies, which is what makes the const_casts below
    // permissible. The descriptor has to be copied first, as the framing pointer being replaced
    // lies inside it.
    if (!NT_SUCCESS(KsEdit(pin, &pin->Descriptor, DRIVER_ALLOC_TAG)) ||
        !NT_SUCCESS(KsEdit(pin, &const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor)->AllocatorFraming,
                           DRIVER_ALLOC_TAG)))
        return STATUS_UNSUCCESSFUL;
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
    if (!framing) return STATUS_UNSUCCESSFUL;
    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    item.Frames = VBI_FRAME_COUNT;
    // Equal minimum and maximum fix every frame to exactly one VBI buffer.
    item.PhysicalRange.MinFrameSize = header.BufferSize;
    item.PhysicalRange.MaxFrameSize = header.BufferSize;
    item.PhysicalRange.Stepping = 0;
    item.FramingRange.Range.MinFrameSize = header.BufferSize;
    item.FramingRange.Range.MaxFrameSize = header.BufferSize;
    item.FramingRange.Range.Stepping = 0;
    return STATUS_SUCCESS;
}

// --- the analog video input pin ------------------------------------------------------------

NTSTATUS AnalogVideoInProcess(PKSPIN pin) {
    // Takes one tuner change packet from the input pin, hands it to the filter's output pins and
    // consumes it. VBI pins get every change for their frame information; video and audio pins
    // only get discontinuity flags, and only when a tune has ended.
    PKSSTREAM_POINTER leading = pin ? KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED) : nullptr;
    if (!leading) return STATUS_UNSUCCESSFUL;
    PKSSTREAM_HEADER header = leading->StreamHeader;
    PKSFILTER filter = KsPinGetParentFilter(pin);
    NTSTATUS result = STATUS_SUCCESS;
    // The packet must be exactly one change structure, since it is copied whole below.
    if (!header || header->FrameExtent != sizeof(KS_TVTUNER_CHANGE_INFO) || !header->Data || !filter) {
        result = STATUS_UNSUCCESSFUL;
    } else {
        KS_TVTUNER_CHANGE_INFO change;
        RtlCopyMemory(&change, header->Data, sizeof(change));
        const bool tuneEnded = (change.dwFlags & KS_TVTUNER_CHANGE_END_TUNE) != 0;
        // The filter's pins from the last type to the first; a pin is known
        // by its dispatch, so only pin objects of the right class are used.
        for (ULONG type = filter->Descriptor->PinDescriptorsCount; type-- > 0;) {
            // Waiting for the processing mutex is only possible at passive level, so above it the
            // pins not yet visited are skipped.
            if (KeGetCurrentIrql() > PASSIVE_LEVEL) break;
            KsFilterAcquireProcessingMutex(filter);
            // Only the first pin of each type is looked up. The mutex is held until the pin object
            // has been used.
            PKSPIN child = KsFilterGetFirstChildPin(filter, type);
            const KSPIN_DISPATCH* dispatch = child ? child->Descriptor->Dispatch : nullptr;
            if (dispatch && child->Context) {
                if (dispatch->Create == VbiPinCreate)
                    static_cast<CVbiPin*>(child->Context)->SetTunerChange(change);
                else if (tuneEnded && (dispatch->Create == AnalogVideoPinCreate || dispatch->Create == AnalogAudioPinCreate))
                    static_cast<CPortPin*>(child->Context)->ArmHeaderFlags(TUNE_END_FLAGS);
            }
            KsFilterReleaseProcessingMutex(filter);
        }
    }
    // The packet is consumed whatever it held.
    const NTSTATUS advanced = KsStreamPointerAdvance(leading);
    // STATUS_DEVICE_NOT_READY only means that no further packet is queued, so it does not count as
    // a failure.
    if (!NT_SUCCESS(advanced) && advanced != STATUS_DEVICE_NOT_READY) return STATUS_UNSUCCESSFUL;
    return result;
}
