/*
 * Turns what the video decoder reports about the incoming signal into a port format and a decoder
 * output window, and checks the formats applications ask for. ComputePortFormat is where the pin's
 * work meets: it reads the decoder through m_watch, lets ComputeFormat store the subformat in the
 * path record, then has ProgramDecoderOutput read it back from there, so that order must stay. The
 * reading is remembered afterwards for RestartNeeded to compare with. The free functions serve
 * format negotiation, one shared body for the standard and HD variants with a flag between them,
 * and a format set on a pin past STOP walks the pin object back through its states.
 */
#include "driver/streaming/AnalogVideoPin.h"

#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/os/OsVersion.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/AnalogDecoderState.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// The pin counts as a user of the decoder chip and the analog demodulator.
constexpr ULONG VIDEO_PIN_COMPONENTS = 0x81;
constexpr LONGLONG FRAME_30 = VIDEO_FRAME_30, FRAME_25 = VIDEO_FRAME_25, FIELD_60 = VIDEO_FIELD_60,
                   FIELD_50 = VIDEO_FIELD_50;
constexpr ULONG SUBFORMAT_625_FRAMES = 71, SUBFORMAT_625_FIELDS = 83, SUBFORMAT_525_FRAMES = 135,
                SUBFORMAT_525_FIELDS = 147;
// Lies above the four table values, which all stay below 256, so it can be ORed onto them without
// touching their bits.
constexpr ULONG SUBFORMAT_VARIANT3 = 1u << 8;


// A mask may satisfy both tests or neither. The callers test 525 first, so it wins over 625, and a
// mask of zero leaves the choice to the standard index.
bool Is525(ULONG mask) { return (mask & ANALOG_STANDARDS_525) != 0; }
bool Is625(ULONG mask) { return (mask & ANALOG_STANDARDS_625) != 0; }

// The frame time and subformat of the table of standard, index and VCR bit.
void FrameTimeOf(ULONG mask, ULONG index, UCHAR vcr, LONGLONG* frameTime, ULONG* subformat) {
    // The mask outranks the index. With a 625 mask, index 8 still gives FRAME_25 and 71, because
    // only index 9 selects fields there; with no line standard in the mask, index 8 gives FIELD_60
    // and 147. The VCR bit counts only when neither the mask nor an index from 1 to 9 decides, so
    // index 0 gives FRAME_30 with the bit set and FRAME_25 without it.
    if (Is525(mask)) {
        *frameTime = index == 8 ? FIELD_60 : FRAME_30;
        *subformat = index == 8 ? SUBFORMAT_525_FIELDS : SUBFORMAT_525_FRAMES;
    } else if (Is625(mask)) {
        *frameTime = index == 9 ? FIELD_50 : FRAME_25;
        *subformat = index == 9 ? SUBFORMAT_625_FIELDS : SUBFORMAT_625_FRAMES;
    } else if (index == 1 || index == 3 || index == 5 || index == 6) {
        *frameTime = FRAME_25;
        *subformat = SUBFORMAT_625_FRAMES;
    } else if (index == 2 || index == 4 || index == 7) {
        *frameTime = FRAME_30;
        *subformat = SUBFORMAT_525_FRAMES;
    } else if (index == 8) {
        *frameTime = FIELD_60;
        *subformat = SUBFORMAT_525_FIELDS;
    } else if (index == 9) {
        *frameTime = FIELD_50;
        *subformat = SUBFORMAT_625_FIELDS;
    } else {
        *frameTime = vcr ? FRAME_30 : FRAME_25;
        *subformat = vcr ? SUBFORMAT_525_FRAMES : SUBFORMAT_625_FRAMES;
    }
}

// 625-line timing of the decoder output.
bool Uses625Lines(ULONG mask, ULONG index, UCHAR vcr) {
    if (Is525(mask)) return false;
    if (Is625(mask) || index == 1 || index == 3 || index == 5 || index == 6 || index == 9) return true;
    // Reached only without a line standard in the mask. Indexes 0, 10 and 11 give 625 lines unless
    // the VCR bit is set, matching the frame time FrameTimeOf picks for them.
    return (index == 0 || index == 10 || index == 11) && !vcr;
}

} // namespace

CAnalogVideoPin::CAnalogVideoPin(ULONG maxTableBytes) : CVideoCapturePin(VIDEO_PIN_COMPONENTS, maxTableBytes) {}

CAnalogVideoPin::~CAnalogVideoPin() = default;

// Resolves what the later format steps rely on: the decoder state, the two OS-dependent line
// numbers and the decoder variant. A missing one fails the pin here, so those steps use
// m_decoderState without a null test.
NTSTATUS CAnalogVideoPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CPortPin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    m_formatKind = 0;
    m_captureFilter = AnalogCaptureFilterOf(KsPinGetParentFilter(pin));
    m_decoderState = m_captureFilter ? m_captureFilter->DecoderState() : nullptr;
    if (!m_decoderState) return STATUS_UNSUCCESSFUL;
    // Both 625-line numbers depend on the OS: 6 and 18 from version 6 on, 7 and 17 before it.
    // ProgramDecoderOutput uses them only for 625-line timing.
    m_vbiStart625 = OsVersion6OrLater ? 6 : 7;
    m_firstActiveLine625 = OsVersion6OrLater ? 18 : 17;

    CStreamingDevice* device = GetDevice(pin);
    PathRecord* path = GetPathFromPin(pin);
    if (!device || !path) return STATUS_UNSUCCESSFUL;
    // The registry is optional: without it the pin goes on with the m_clearWhileMute it already
    // has.
    if (CRegistrySettings* registry = device->GetRegistry())
        registry->ReadDword("ClearBuffersWhileMute", &m_clearWhileMute, "Decoder", 1);
    CBoardConfig* config = device->GetBoardConfig();
    ComponentRecord record = {};
    if (!config || config->Status != RES_OK ||
        config->FindComponent(path->pathIndex, COMPONENT_VIDEO_DECODER, &record, 0) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    // The variant picks the VBI and first-line numbers in ProgramDecoderOutput and the extra
    // subformat bit in ComputeFormat.
    m_decoderVariant = record.SubType;
    return STATUS_SUCCESS;
}

// Looks up frame time and subformat, merges them with the connection's header and leaves the
// resulting subformat both in the path and in the format.
NTSTATUS CAnalogVideoPin::ComputeFormat(ULONG mask, ULONG index, UCHAR vcr, AnalogPortFormat* format) {
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (!path) return STATUS_UNSUCCESSFUL;
    // Replaces the subformat of an earlier computation first, so a failure below leaves 3 in the
    // path and not a value that belonged to another format.
    path->pictureSubformat = 3;

    LONGLONG frameTime = 0;
    ULONG subformat = 0;
    FrameTimeOf(mask, index, vcr, &frameTime, &subformat);
    // The connection's header, with the frame time of the standard.
    const bool variant3 = m_decoderVariant == 3;
    if (!NT_SUCCESS(TakeConnectionHeader(frameTime, variant3, format))) return STATUS_UNSUCCESSFUL;
    if (variant3) subformat |= SUBFORMAT_VARIANT3;
    // Runs after the header is taken, because it needs the width and height filled in there, and
    // after the variant bit is set, so that bit is part of its input.
    subformat = SizeBits(subformat, frameTime, format->width, format->height, true);
    path->pictureSubformat = subformat;
    format->subformat = subformat;
    return STATUS_SUCCESS;
}

// Needs ComputeFormat to have succeeded first, since the subformat bits it tests come from the
// path record. It hands the first active line back to the caller and programs the rest into the
// decoder.
NTSTATUS CAnalogVideoPin::ProgramDecoderOutput(ULONG mask, ULONG index, UCHAR vcr, ULONG* firstActiveLine) {
    PathRecord* path = GetPathFromPin(m_ksPin);
    CVideoDecoderAdapter* video = path ? path->videoAdapter : nullptr;
    if (!video) return STATUS_UNSUCCESSFUL;
    const bool variant1 = m_decoderVariant == 1, variant3 = m_decoderVariant == 3;
    ULONG activeStart, activeLines, vbiStart, vbiEnd, firstLine;
    if (Uses625Lines(mask, index, vcr)) {
        activeStart = 24;
        activeLines = 288;
        vbiStart = m_vbiStart625 - (variant1 ? 2 : 0);
        vbiEnd = variant1 ? 21 : variant3 ? 24 : 23;
        firstLine = variant3 ? 23 : m_firstActiveLine625;
    } else {
        activeStart = 22;
        activeLines = 240;
        vbiStart = variant1 ? 5 : 10;
        vbiEnd = variant1 ? 16 : variant3 ? 22 : 21;
        firstLine = variant3 ? 19 : 12;
    }
    const ULONG subformat = path->pictureSubformat;
    // The table value 83 is 0x53 and carries bit 0x10, so a 625-line window grows from 288 to 576
    // lines. The value 71 is 0x47: it lacks that bit but has its low three bits set, so a 576-line
    // picture is output at half height, 288. SizeBits has the last word on the bits.
    if (subformat & 0x10) activeLines *= 2;
    if (subformat & 0x20) firstLine = 0;
    ULONG outputHeight = path->pictureHeight;
    if ((subformat & 0x7) == 0x7) outputHeight /= 2;
    m_pinWord = index;

    VideoOutputFormat record = {};
    record.x0 = 0;
    record.y0 = activeStart;
    record.x1 = 720;
    // The end is start plus length: 24 + 288 = 312 for 625 lines and 22 + 240 = 262 for 525,
    // before any doubling above.
    record.y1 = activeStart + activeLines;
    record.outputHeight = (USHORT)outputHeight;
    record.outputWidth = (USHORT)path->pictureWidth;
    record.panOn = 0;
    record.vbiOn = 1;
    record.enable = variant1 ? 1 : 0;
    // Input kinds from 6 up carry no VBI: the flag and the first line are cleared, while the VBI
    // rectangle below is filled in regardless.
    if (path->videoInputKind >= 6) {
        record.vbiOn = 0;
        record.enable = 0;
        firstLine = 0;
    }
    record.vbiX0 = 0;
    record.vbiY0 = vbiStart;
    record.vbiX1 = 720;
    record.vbiY1 = vbiEnd;
    record.vbiWidth = 1440;
    *firstActiveLine = firstLine;
    // With bit 0x20 set the decoder is left as it is, but the path's video output is still marked
    // in use and the caller gets 0 as the first line.
    if (!(subformat & 0x20)) {
        // The window is set before the output is enabled, so the decoder does not start sending
        // with the previous window. A refusal of either call returns before the output is marked
        // in use.
        if (video->SetOutputFormat(path->videoConfig8, path->videoConfig5, &record) != RES_OK ||
            video->EnableOutput(path->videoConfig8, 1) != RES_OK)
            return STATUS_UNSUCCESSFUL;
    }
    path->outputsInUse |= PATH_OUTPUT_VIDEO;
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogVideoPin::ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) {
    DecoderReading decoder;
    AnalogPortFormat format = {};
    ULONG firstLine = 0;
    // The short circuit keeps the order: the reading feeds both later calls, and the output is
    // programmed only from a subformat that was computed successfully.
    if (!NT_SUCCESS(m_watch.Read(GetPathFromPin(m_ksPin), m_decoderState, &decoder)) ||
        !NT_SUCCESS(ComputeFormat(decoder.mask, decoder.index, decoder.vcr, &format)) ||
        !NT_SUCCESS(ProgramDecoderOutput(decoder.mask, decoder.index, decoder.vcr, &firstLine)))
        return STATUS_UNSUCCESSFUL;
    // Remembered only after the decoder took the settings. After a failure the older reading
    // stays, so RestartNeeded goes on comparing with the last format that was really programmed.
    m_watch.Remember(decoder);
    block[PORT_WORD_BITS] = format.bits;
    block[PORT_WORD_WIDTH] = (ULONG)format.width;
    // A bitmap height may be negative to mark the row order; the port gets the plain line count.
    block[PORT_WORD_HEIGHT] = (ULONG)VideoAbs(format.height);
    block[PORT_WORD_STRIDE] = format.stride;
    block[PORT_WORD_FIRST_LINE] = firstLine;
    block[5] = 0;
    block[PORT_WORD_SUBFORMAT] = format.subformat;
    block[PORT_WORD_TYPE] = PORT_TYPE_VIDEO;
    block[PORT_WORD_TIMING] = 0;
    return STATUS_SUCCESS;
}

bool CAnalogVideoPin::RestartNeeded() { return m_watch.Changed(GetPathFromPin(m_ksPin), m_decoderState); }

// The path's components are acquired before the base class step, because that step leads to
// ComputePortFormat, which reads and programs the decoder. AfterAcquire runs only once both have
// succeeded.
NTSTATUS CAnalogVideoPin::Acquire() {
    if (!m_filterContext || !NT_SUCCESS(m_filterContext->AcquirePath(VIDEO_PIN_COMPONENTS, KsPinGetParentFilter(m_ksPin))))
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = CPortPin::Acquire();
    if (!NT_SUCCESS(status)) return status;
    AfterAcquire();
    return STATUS_SUCCESS;
}

// A missing adapter or a failed read counts as not blanked, so a decoder that cannot answer does
// not turn the frames black.
bool CAnalogVideoPin::PictureBlanked() {
    PathRecord* path = GetPathFromPin(m_ksPin);
    ULONG blanked = 0;
    if (!path || !path->videoAdapter || path->videoAdapter->GetValue(VIDEO_VALUE_BLANK, &blanked) != RES_OK)
        return false;
    return blanked != 0;
}

// --- dispatch -------------------------------------------------------------------------------

// The HD variant's video pin (the one whose descriptor dispatches to the HD
// SetDataFormat) takes pictures up to 1920 x 1080, more pages than one page
// table holds: its frames may take the second table the video ports accept
// for large frames. The other variants' pictures fit one table.
NTSTATUS AnalogVideoPinCreate(PKSPIN pin, PIRP irp) {
    const KSPIN_DISPATCH* dispatch = pin && pin->Descriptor ? pin->Descriptor->Dispatch : nullptr;
    // The SetDataFormat pointer is the only mark of the HD variant; a pin without a descriptor or
    // dispatch table gets the one-page limit.
    const bool hd = dispatch && dispatch->SetDataFormat == VideoPinSetDataFormatHd;
    return StreamPinCreate(pin, irp, new CAnalogVideoPin(hd ? PIN_TABLE_BYTES_TWO_PAGES : PIN_TABLE_BYTES_ONE_PAGE),
                           PIN_CREATE_PASSES_INIT_STATUS);
}

namespace {

// The decoder's standard index and the current standard mask for an
// intersection on the filter's path.
struct IntersectInput {
    ULONG index;
    ULONG mask;
    ULONG fifty; // the 50-Hz flag
};

// Gathers the inputs in dependency order: path first, then the decoder chip acquired, then the
// standard read from it.
NTSTATUS ReadIntersectInput(PIRP irp, bool hd, IntersectInput* in) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    CAnalogCaptureFilter* context = AnalogCaptureFilterOf(filter);
    if (!filter) return STATUS_UNSUCCESSFUL;
    CKsContext lookup;
    // A filter without a capture context still finds its device and path through the temporary
    // lookup object, but acquires nothing and keeps a mask of zero.
    CKsContext* resolver = context ? static_cast<CKsContext*>(context) : &lookup;
    PathRecord* path = resolver->GetPathFromFilter(filter);
    if (!resolver->GetDevice(filter) || !path) return STATUS_UNSUCCESSFUL;
    if (context && !NT_SUCCESS(context->AcquirePath(1, filter))) return STATUS_UNSUCCESSFUL;
    in->mask = 0;
    if (context && context->DecoderState() && !hd) context->DecoderState()->GetCurrentStandard(&in->mask);
    if (!path->videoAdapter || path->videoAdapter->GetVideoStandard(&in->index) != RES_OK) return STATUS_UNSUCCESSFUL;
    const ULONG index = in->index;
    if (hd) {
        // The HD variant decides from the index alone: 2, 4, 7 and 8 mean 60 Hz, and any other
        // index, 0 included, means 50.
        in->fifty = (index == 2 || index == 4 || index == 7 || index == 8) ? 0 : 1;
    } else if (index == 1 || index == 3 || index == 5 || index == 6) {
        in->fifty = 1;
    } else if (index == 2 || index == 4 || index == 7) {
        in->fifty = 0;
    } else {
        // Indexes outside both lists, 8 and 9 among them, are settled by the mask; a mask of zero
        // gives 50 Hz.
        in->fifty = (in->mask & 0xA07) ? 0 : 1;
    }
    return STATUS_SUCCESS;
}

// The value passed in is the fallback: without a capture context or decoder state it comes back
// unchanged.
ULONG MaskAgain(PIRP irp, ULONG mask) {
    CAnalogCaptureFilter* context = AnalogCaptureFilterOf(irp);
    if (context && context->DecoderState()) context->DecoderState()->GetCurrentStandard(&mask);
    return mask;
}

// Copies a matching format into the caller's buffer, then adapts its frame time and bit rate in
// place through the view.
NTSTATUS Intersect(PIRP irp, PKSDATARANGE caller, PKSDATARANGE descriptor, ULONG bufferSize, PVOID data,
                   PULONG dataSize, bool hd) {
    if (!irp || !caller || !descriptor || !dataSize) return STATUS_UNSUCCESSFUL;
    IntersectInput in = {};
    NTSTATUS status = ReadIntersectInput(irp, hd, &in);
    if (!NT_SUCCESS(status)) return status;

    VideoHeaderView view = {};
    // The view starts empty and is filled by this call, so its pointers may be followed only after
    // the status test below.
    status = VideoIntersectCopy(caller, descriptor, bufferSize, data, dataSize, &view);
    if (!NT_SUCCESS(status)) return status;
    KS_BITMAPINFOHEADER* bitmap = view.bitmap;
    // Both variants take the current standard for the frame time: the HD
    // variant reads it here only, the standard one again.
    const ULONG mask = MaskAgain(irp, in.mask);

    const LONGLONG requested = *view.frameTime;
    if (requested == FRAME_30 || requested == FRAME_25) {
        // A line standard in the mask decides; the 50-Hz flag counts only without one. A 525 mask
        // answers a 25-frame request with 30 frames even when the flag says 50.
        const bool thirty = Is525(mask) || (!(mask & ANALOG_STANDARDS_625) && !in.fifty);
        *view.frameTime = thirty ? FRAME_30 : FRAME_25;
        *view.bitRate = bitmap->biSizeImage * (thirty ? 30 : 25);
        return STATUS_SUCCESS;
    }
    // A field-rate request is answered at frame rate with twice the height: FIELD_50 at 288 lines
    // without a known standard becomes FRAME_25 at 576.
    if (requested == FIELD_60 || requested == FIELD_50) {
        LONGLONG frameTime;
        if (Is525(mask)) frameTime = FRAME_30;
        else if (Is625(mask)) frameTime = FRAME_25;
        else frameTime = requested == FIELD_50 ? FRAME_25 : FRAME_30;
        *view.frameTime = frameTime;
        // The height must be doubled before VideoIntersectFinish gets the view, and the bit rate
        // is taken from the image size after that call.
        bitmap->biHeight *= 2;
        VideoIntersectFinish(data, view);
        *view.bitRate = bitmap->biSizeImage * (frameTime == FRAME_30 ? 30 : 25);
        return STATUS_SUCCESS;
    }
    *view.bitRate = bitmap->biSizeImage * 25;
    // For any other frame time, NO_MATCH lets the kernel streaming intersection go on to the next
    // range.
    return STATUS_NO_MATCH;
}

NTSTATUS RestartWithNewFormat(PKSPIN pin, CStreamPin* object);

// Checks the connection format against the chosen range, fixes the allocator's frame size to the
// image size and, on a pin past STOP, restarts the pin. For HD the mask stays 0, which switches
// off the standard check further down.
NTSTATUS SetDataFormat(PKSPIN pin, const KSDATARANGE* range, bool hd) {
    if (!pin || !pin->ConnectionFormat || !range) return STATUS_UNSUCCESSFUL;
    PKSFILTER filter = KsPinGetParentFilter(pin);
    ULONG mask = 0;
    if (!hd) {
        CKsContext lookup;
        if (!filter || !lookup.GetDevice(filter) || !lookup.GetPathFromFilter(filter)) return STATUS_UNSUCCESSFUL;
        CAnalogCaptureFilter* context = AnalogCaptureFilterOf(filter);
        if (context && context->DecoderState()) context->DecoderState()->GetCurrentStandard(&mask);
    }
    // The pin's own descriptor and framing.
    if (!NT_SUCCESS(KsEdit(pin, &pin->Descriptor, DRIVER_ALLOC_TAG)) ||
        !NT_SUCCESS(KsEdit(pin, &const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor)->AllocatorFraming, DRIVER_ALLOC_TAG)))
        return STATUS_UNSUCCESSFUL;
    // The cast is allowed because KsEdit has replaced the static structures with copies owned by
    // this pin; writing without that would change the descriptor all such pins share. The
    // descriptor is edited first since the framing pointer is a field of it.
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
    if (!framing) return STATUS_UNSUCCESSFUL;
    framing->FramingItem[0].Frames = ANALOG_VIDEO_FRAME_COUNT;
    framing->OutputCompression = {};
    framing->FramingItem[0].PhysicalRange.Stepping = 0;
    framing->FramingItem[0].FramingRange.Range.Stepping = 0;

    PKSDATAFORMAT format = pin->ConnectionFormat;
    const bool info = IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
    const bool info2 = IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    if (!info && !info2) return STATUS_NO_MATCH;
    // Both sizes are checked before the video header behind the format and the capabilities behind
    // the range are read.
    if (format->FormatSize < (info ? VIDEO_FORMAT_KIND_INFO : VIDEO_FORMAT_KIND_INFO2) ||
        range->FormatSize < (info ? VIDEO_RANGE_SIZE : VIDEO_RANGE2_SIZE))
        return STATUS_UNSUCCESSFUL;
    VideoHeaderView view = {};
    VideoHeaderViewOf(format + 1, format->Specifier, &view);
    if (info) {
        // An empty target side stands for the whole picture. The size is written into the
        // connection format itself, not just used for the check.
        if (view.rcTarget->right == 0) view.rcTarget->right = view.bitmap->biWidth;
        if (view.rcTarget->bottom == 0) view.rcTarget->bottom = view.bitmap->biHeight;
    }
    // The capabilities follow the KSDATARANGE and four 32-bit fields, hence the 16 bytes; both
    // video range layouts agree up to there.
    const auto* caps = reinterpret_cast<const KS_VIDEO_STREAM_CONFIG_CAPS*>(reinterpret_cast<const UCHAR*>(range) +
                                                                            sizeof(KSDATARANGE) + 16);
    const auto fits = [](LONG value, LONG minimum, LONG maximum, LONG step) {
        // Steps count from the minimum: with minimum 160 and step 16, 720 fits (560 is 35 steps)
        // and 728 does not. A step of zero or less means no granularity and also keeps the
        // remainder from dividing by zero.
        return value >= minimum && value <= maximum && (step <= 0 || (value - minimum) % step == 0);
    };
    const LONG width = view.rcTarget->right, height = VideoAbs(view.rcTarget->bottom);
    if (!fits(width, caps->MinOutputSize.cx, caps->MaxOutputSize.cx, caps->OutputGranularityX) ||
        !fits(height, caps->MinOutputSize.cy, caps->MaxOutputSize.cy, caps->OutputGranularityY))
        return STATUS_NO_MATCH;
    const bool fixed = caps->MinOutputSize.cx == caps->MaxOutputSize.cx && caps->MinOutputSize.cy == caps->MaxOutputSize.cy;
    // Only a range with a single size is tied to the standard. Under a 525 mask a fixed height of
    // 480 or 240 passes and 576 is refused.
    if (!hd && info && mask && fixed) {
        const LONG maxY = caps->MaxOutputSize.cy;
        if (Is525(mask) && maxY != 480 && maxY != 240) return STATUS_NO_MATCH;
        if (!Is525(mask) && Is625(mask) && maxY != 576 && maxY != 288) return STATUS_NO_MATCH;
    }
    const ULONG sizeImage = view.bitmap->biSizeImage;
    // The product is formed in 64 bits so large dimensions cannot wrap and pass. A 16-bit picture
    // of 720 x 480 needs 1440 * 480 = 691200 bytes.
    if ((ULONGLONG)VideoStrideOf(view.bitmap->biBitCount, view.bitmap->biWidth) *
            (ULONG)VideoAbs(view.bitmap->biHeight) >
        sizeImage)
        return STATUS_NO_MATCH;
    // Equal minimum and maximum in both ranges leave the allocator one possible frame size.
    framing->FramingItem[0].PhysicalRange.MinFrameSize = sizeImage;
    framing->FramingItem[0].PhysicalRange.MaxFrameSize = sizeImage;
    framing->FramingItem[0].FramingRange.Range.MinFrameSize = sizeImage;
    framing->FramingItem[0].FramingRange.Range.MaxFrameSize = sizeImage;

    // A pin past STOP takes the new format at once, holding the path's busy
    // flag and its state lock: the pin scheduler may restart the same pin.
    auto* object = static_cast<CStreamPin*>(pin->Context);
    // Without a pin object or in STOP there is nothing running to restart.
    if (!object || pin->DeviceState == KSSTATE_STOP) return STATUS_SUCCESS;
    PathRecord* path = StreamPinBeginChange(pin);
    const NTSTATUS status = RestartWithNewFormat(pin, object);
    // Runs whatever the restart returned; otherwise a failed step would leave the path busy and
    // locked.
    StreamPinEndChange(pin, path);
    return status;
}

// Runs the pin through the steps that take up a new format from the state
// it is in.
NTSTATUS RestartWithNewFormat(PKSPIN pin, CStreamPin* object) {
    switch (pin->DeviceState) {
    case KSSTATE_STOP: return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        // The port stream holds the format of the pin's Acquire and takes no
        // other until it is stopped: the pin is paused first, then takes the
        // steps of PAUSE below.
        if (!NT_SUCCESS(object->Pause())) return STATUS_UNSUCCESSFUL;
        [[fallthrough]];
    case KSSTATE_PAUSE:
        // Goes down to Release and up again, because the format is computed anew on Acquire. The
        // first failing step ends the chain.
        return NT_SUCCESS(object->Acquire()) && NT_SUCCESS(object->Release()) && NT_SUCCESS(object->Acquire()) &&
                       NT_SUCCESS(object->Pause())
                   ? STATUS_SUCCESS
                   : STATUS_UNSUCCESSFUL;
    case KSSTATE_RUN: {
        // Closing the gate keeps frame processing out while the pin changes state. It is reopened
        // on failure too, so the off and on calls stay paired.
        KsGateTurnInputOff(KsPinGetAndGate(pin));
        const bool ok = NT_SUCCESS(object->Pause()) && NT_SUCCESS(object->Acquire()) &&
                        NT_SUCCESS(object->Release()) && NT_SUCCESS(object->Acquire()) &&
                        NT_SUCCESS(object->Pause()) && NT_SUCCESS(object->Run());
        KsGateTurnInputOn(KsPinGetAndGate(pin));
        // Work that arrived while the gate was closed does not trigger processing again by itself;
        // TRUE queues the attempt instead of running it in this call.
        KsPinAttemptProcessing(pin, TRUE);
        return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    default: return STATUS_NO_MATCH;
    }
}

} // namespace

NTSTATUS AnalogVideoIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                              PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!pin) return STATUS_UNSUCCESSFUL;
    return Intersect(irp, callerRange, descriptorRange, bufferSize, data, dataSize, false);
}

NTSTATUS AnalogVideoIntersectHd(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!pin) return STATUS_UNSUCCESSFUL;
    return Intersect(irp, callerRange, descriptorRange, bufferSize, data, dataSize, true);
}

NTSTATUS VideoPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                               const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributeList);
    UNREFERENCED_PARAMETER(attributeRange);
    return SetDataFormat(pin, dataRange, false);
}

// AnalogVideoPinCreate compares against this function's address, so an HD pin descriptor must name
// it to get the two-page table limit.
NTSTATUS VideoPinSetDataFormatHd(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                 const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributeList);
    UNREFERENCED_PARAMETER(attributeRange);
    return SetDataFormat(pin, dataRange, true);
}
