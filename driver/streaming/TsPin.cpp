/*
 * Moves transport packets between a hardware port and a streaming pin. Acquire builds the clock,
 * the port stream and the page table and hands the format to the stream; Run seeds the time stamps
 * and starts it; FinishFrame stamps each returned buffer; Release drains the port before closing
 * it. Derived pins choose the port through PortIndex and hook into the sequence through
 * OnPortOpened, BeforeStart and OnFormatCleared. The output pin uses the last two to switch the
 * front end's stream on before the port starts and off after the format is cleared.
 */
#include "driver/streaming/TsPin.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// The transport pins count as users of the path's digital demodulator.
constexpr ULONG TS_PATH_USER = COMPONENT_DIGITAL_DEMOD;
// Bytes 12 to 15 of a filter's reference GUID: standard (big-endian),
// device number, path index.
constexpr ULONG GUID_STANDARD_HIGH = 4, GUID_STANDARD_LOW = 5, GUID_DEVICE = 6;
constexpr ULONG TS_OUTPUT_ON = 1, TS_OUTPUT_OFF = 0;

PortPinSettings TsSettings(ULONG resourceKind, ULONG frameCount) {
    return {resourceKind, PORT_TYPE_TS, frameCount, PIN_MAPPING_LIMIT, TS_PATH_USER, TS_PIN_HEADER_SIZE,
            PIN_TABLE_BYTES_ONE_PAGE};
}

} // namespace

CTsPin::CTsPin(ULONG resourceKind, ULONG frameSize, ULONG frameCount)
    : CPortPin(TsSettings(resourceKind, frameCount)), m_tsFrameSize(frameSize) {}

CTsPin::~CTsPin() = default;

NTSTATUS CTsPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CPortPin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    return m_filterContext ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CTsPin::ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) {
    // The third word is the number of packets in a frame: a frame of ten packets' length gives 10.
    // The division drops a remainder, so the frame size has to be a whole multiple of the packet
    // size.
    const ULONG words[PORT_FORMAT_WORDS] = {8, TS_PACKET_SIZE, m_tsFrameSize / TS_PACKET_SIZE, TS_PACKET_SIZE, 0, 0,
                                            0, PORT_TYPE_TS, 0};
    // The size comes from the local array because the parameter is really a pointer, whose sizeof
    // would be that of an address.
    RtlCopyMemory(block, words, sizeof(words));
    return STATUS_SUCCESS;
}

// Each resource is made only if the pin lacks it, so a call after a partial failure keeps what is
// already there and carries on from the missing piece.
NTSTATUS CTsPin::Acquire() {
    CStreamingDevice* device = GetDevice(m_ksPin);
    if (!device) return STATUS_UNSUCCESSFUL;
    if (!m_clock) {
        m_clock = new CPinClock(m_ksPin);
        if (!m_clock || m_clock->Status() != RES_OK) {
            delete m_clock;
            m_clock = nullptr;
            return STATUS_UNSUCCESSFUL;
        }
    }
    if (!m_portStream) {
        PathRecord* path = GetPathFromPin(m_ksPin);
        if (!path || !path->bridge) return STATUS_UNSUCCESSFUL;
        CPortStream* stream = nullptr;
        if (OpenPortStream(path->bridge, PortIndex(path), &stream) != RES_OK || !stream) return STATUS_UNSUCCESSFUL;
        m_portStream = stream;
        OnPortOpened(path);
    }
    // The table pointer doubles as the mark that the format is built. It is stored only after the
    // pages are filled, so a failed attempt is repeated in full next time.
    if (!m_format.scratchTable) {
        m_frameSize = m_tsFrameSize;
        CDmaBuffer* table = m_os->AllocDmaBuffer();
        if (!table) return STATUS_UNSUCCESSFUL;
        if (FillPageTable(table, m_scratchPage, PAGE_SIZE) != RES_OK) {
            delete table;
            return STATUS_UNSUCCESSFUL;
        }
        ComputePortFormat(m_format.block);
        m_format.scratchTable = table;
        m_format.frameCount = m_settings.frameCount;
        m_format.interruptLock = device->GetInterruptSync();
        m_format.completion = this;
    }
    // Set on each call, outside the block above, because Release deletes the clock and clears this
    // pointer, and a later Acquire may have made a new one.
    m_format.clock = m_clock;
    // m_pathUser limits the pin to one count on the path however often Acquire runs; Release gives
    // back exactly that one.
    if (m_filterContext && !m_pathUser) {
        m_filterContext->AddPathUser(TS_PATH_USER);
        m_pathUser = 1;
    }
    return m_portStream->SetFormat(&m_format) == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CTsPin::Run() {
    // Success here does not mean that a stream is running, so CTsInputPin::Run checks m_portStream
    // again before it makes its timer.
    if (!m_portStream) return STATUS_SUCCESS;
    if (!NT_SUCCESS(BeforeStart(GetPathFromPin(m_ksPin)))) return STATUS_UNSUCCESSFUL;
    m_lastMissed = 0;
    LONGLONG now = 0;
    // The start time becomes the first frame's presentation time. Without a usable clock both
    // fields take the marker value, and FinishFrame leaves the frames of this run without valid
    // times.
    if (m_clock && m_clock->GetTime(&now) == RES_OK) {
        m_previousTime = (ULONGLONG)now;
        m_previousDuration = 0;
    } else {
        m_previousTime = TS_NO_DURATION;
        m_previousDuration = TS_NO_DURATION;
    }
    m_portStream->UpdateFormat(m_format.block);
    return m_portStream->Start(InTransition()) == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CTsPin::Release() {
    // Done before the early return below, so the path count is given back even when no port stream
    // is left.
    if (m_pathUser) {
        if (m_filterContext) m_filterContext->RemovePathUser(TS_PATH_USER);
        m_pathUser = 0;
    }
    if (!m_portStream) return STATUS_SUCCESS;
    PathRecord* path = GetPathFromPin(m_ksPin);
    DrainAndClearFormat();
    OnFormatCleared(path);
    FreeSparePages();
    // Closing needs the path's bridge, so without a path the stream stays with the pin and only
    // the clock goes.
    if (!path) {
        delete m_clock;
        m_clock = nullptr;
        m_format.clock = nullptr;
        return STATUS_SUCCESS;
    }
    // A port that refuses to close keeps its stream with the pin.
    if (!path->bridge || ClosePortStream(path->bridge, m_portStream) != RES_OK) return STATUS_SUCCESS;
    // Reached only once the port has closed. The clock goes after the stream, and the format's
    // pointer is cleared so that it does not outlive the object.
    m_portStream = nullptr;
    delete m_clock;
    m_clock = nullptr;
    m_format.clock = nullptr;
    return STATUS_SUCCESS;
}

bool CTsPin::FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) {
    PKSSTREAM_HEADER header = clone->StreamHeader;
    header->DataUsed = m_tsFrameSize;
    header->OptionsFlags = 0;
    bool discontinuity = false;
    // The port's count is compared with the last one seen: going from 2 to 5 flags this frame
    // once, and a following frame that still says 5 is not flagged.
    if (record.missedCount > m_lastMissed) {
        m_lastMissed = record.missedCount;
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        discontinuity = true;
    }
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    if (m_previousDuration != TS_NO_DURATION) {
        const ULONGLONG stamp = (ULONGLONG)record.timeStamp;
        if (discontinuity) {
            header->PresentationTime.Time = (LONGLONG)(m_previousTime - m_previousDuration);
            header->Duration = (LONGLONG)m_previousDuration;
        } else {
            // A frame spans from the previous stamp to its own. With a start time of 1000 and
            // stamps 1400 and 1900, the frames get time 1000 with duration 400, then time 1400
            // with duration 500.
            header->PresentationTime.Time = (LONGLONG)m_previousTime;
            header->Duration = (LONGLONG)(stamp - m_previousTime);
            m_previousDuration = stamp - m_previousTime;
        }
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
        m_previousTime = stamp;
    } else {
        header->PresentationTime.Time = 0;
        header->Duration = 0;
    }
    return true;
}

// --- the digital capture filter's output ------------------------------------------

CTsOutputPin::CTsOutputPin() : CTsPin(RESOURCE_TS_OUTPUT, TS_CAPTURE_FRAME_SIZE, TS_CAPTURE_FRAMES) {}

NTSTATUS CTsOutputPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CTsPin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    PKSFILTER filter = KsPinGetParentFilter(pin);
    const GUID* reference = filter && filter->Descriptor ? filter->Descriptor->ReferenceGuid : nullptr;
    if (reference) {
        // Data4 begins at byte 8 of the GUID, so index 4 is byte 12. Bytes 0x01 and 0x02 there
        // give the standard 0x0102.
        m_standard = (ULONG)reference->Data4[GUID_STANDARD_HIGH] << 8 | reference->Data4[GUID_STANDARD_LOW];
        m_deviceNumber = reference->Data4[GUID_DEVICE];
    }
    m_pathIndex = PathIndexOfFilter(filter);
    return STATUS_SUCCESS;
}

ULONG CTsOutputPin::PortIndex(const PathRecord* path) {
    ULONG port = path->digitalDemodConfig;
    // The path's configured port is the default. The front end is asked only if the path's tuner
    // supports this standard, and a failure or an answer of 0 keeps the default. Init must have
    // read m_standard first.
    if ((path->tunerStandards & m_standard) && path->frontEnd) {
        ULONG answer = 0;
        if (path->frontEnd->GetTsPort(m_standard, &answer, m_standard) == RES_OK && answer != 0) port = answer;
    }
    return port;
}

NTSTATUS CTsOutputPin::BeforeStart(PathRecord* path) {
    if (!path || !path->frontEnd) return STATUS_UNSUCCESSFUL;
    ULONG on = TS_OUTPUT_ON;
    // A front end without the control (19) does not stop the pin.
    const RESULT result = path->frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &on, sizeof(on));
    return result == RES_OK || result == RES_NOT_SUPPORTED ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void CTsOutputPin::OnFormatCleared(PathRecord* path) {
    // Release passes the path on unchecked, so null has to be accepted here.
    if (!path || !path->frontEnd) return;
    ULONG off = TS_OUTPUT_OFF;
    (void)path->frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &off, sizeof(off));
}

// --- the CAM filter's output --------------------------------------------------------

CCamTsPin::CCamTsPin() : CTsPin(RESOURCE_CAM_TS, TS_LARGE_FRAME_SIZE, TS_CAPTURE_FRAMES) {}

ULONG CCamTsPin::PortIndex(const PathRecord* path) { return path->camDevice; }

// --- dispatch -------------------------------------------------------------------------

NTSTATUS TsOutputPinCreate(PKSPIN pin, PIRP irp) { return StreamPinCreate(pin, irp, new CTsOutputPin()); }

NTSTATUS CamTsPinCreate(PKSPIN pin, PIRP irp) { return StreamPinCreate(pin, irp, new CCamTsPin()); }

NTSTATUS TsPinAllocatorFramingGet(PIRP irp, PKSPROPERTY property, PVOID data) {
    UNREFERENCED_PARAMETER(property);
    PKSPIN pin = irp ? KsGetPinFromIrp(irp) : nullptr;
    if (!pin || !data || !pin->Descriptor) return STATUS_UNSUCCESSFUL;
    const KSPIN_DESCRIPTOR& descriptor = pin->Descriptor->PinDescriptor;
    if (descriptor.DataRangesCount == 0 || !descriptor.DataRanges[0]) return STATUS_UNSUCCESSFUL;
    const KSALLOCATOR_FRAMING_EX* framingEx = pin->Descriptor->AllocatorFraming;
    auto* framing = static_cast<PKSALLOCATOR_FRAMING>(data);
    RtlZeroMemory(framing, sizeof(*framing));
    framing->RequirementsFlags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
    framing->PoolType = 0; // non-paged
    // The descriptor's framing is optional; without it the capture pins' frame count is reported.
    framing->Frames = framingEx ? framingEx->FramingItem[0].Frames : TS_CAPTURE_FRAMES;
    // The buffer size follows the first data range, whereas FinishFrame reports m_tsFrameSize
    // bytes used, so a change to one needs the other checked.
    framing->FrameSize = descriptor.DataRanges[0]->SampleSize;
    irp->IoStatus.Information = sizeof(*framing);
    return STATUS_SUCCESS;
}
