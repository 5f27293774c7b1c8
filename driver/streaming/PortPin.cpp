/*
 * Moves a streaming pin's frames through one bridge port. Acquire prepares the clock, format
 * block, port stream and scratch table and hands them to the stream in m_format. Process then
 * clones the leading edge, maps the frame and queues it, and OnFramesCompleted stamps the headers
 * of retired frames and deletes their clones, which ends the pin's hold on them. Pause and Release
 * send frames back through GiveFramesBackEmpty instead. The pin's lock and m_queueClosed keep
 * Process from queueing while Release empties the stream.
 */
#include "driver/streaming/PortPin.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamingDevice.h"

CPortPin::CPortPin(const PortPinSettings& settings) : CStreamPin(settings.resourceKind), m_settings(settings) {
    if (settings.maxTableBytes) m_maxTableBytes = settings.maxTableBytes;
    // Every port writes a frame's mapped pages into its table page itself.
    m_portWritesMappedPages = true;
}

CPortPin::~CPortPin() = default;

// A headerSize of 0 keeps the framework's stream header size. m_filterContext can end up null, so
// Acquire and Release test it before they count a path user.
NTSTATUS CPortPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CStreamPin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    if (m_settings.headerSize) pin->StreamHeaderSize = m_settings.headerSize;
    PKSFILTER filter = KsPinGetParentFilter(pin);
    m_filterContext = filter ? static_cast<CFilterContext*>(filter->Context) : nullptr;
    return STATUS_SUCCESS;
}

// Frees what Release may have left: without a port stream Release returns early, so the clock of
// an Acquire that failed before the port opened lives until now.
NTSTATUS CPortPin::Close(PIRP irp) {
    UNREFERENCED_PARAMETER(irp);
    delete m_lock;
    m_lock = nullptr;
    delete m_scratchPage;
    m_scratchPage = nullptr;
    delete m_format.scratchTable;
    m_format.scratchTable = nullptr;
    delete m_clock;
    m_clock = nullptr;
    return STATUS_SUCCESS;
}

// Can run again after a failure: clock, port stream, scratch table and path user are each made
// only when missing, while the format is computed and set on every call.
NTSTATUS CPortPin::Acquire() {
    m_mapCounter = 0;
    if (!m_clock) {
        m_clock = new CPinClock(m_ksPin);
        if (!m_clock || m_clock->Status() != RES_OK) {
            delete m_clock;
            m_clock = nullptr;
            return STATUS_UNSUCCESSFUL;
        }
    }
    if (!NT_SUCCESS(ComputePortFormat(m_format.block))) return STATUS_UNSUCCESSFUL;
    // Written after ComputePortFormat so that the type from the settings replaces whatever the
    // hook left in this word; the stream tests it against the types its port supports.
    m_format.block[PORT_WORD_TYPE] = m_settings.portType;

    CStreamingDevice* device = GetDevice(m_ksPin);
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (!device || !path || !path->bridge) return STATUS_UNSUCCESSFUL;
    if (!m_portStream) {
        CPortStream* stream = nullptr;
        // A port in use returns RES_BUSY and still puts its holder in stream. The local pointer
        // and the test of the result keep the pin from adopting a stream it does not own.
        if (OpenPortStream(path->bridge, PortIndex(path), &stream) != RES_OK || !stream) return STATUS_UNSUCCESSFUL;
        m_portStream = stream;
    }
    if (!m_format.scratchTable) {
        const KSALLOCATOR_FRAMING_EX* framing = m_ksPin->Descriptor->AllocatorFraming;
        const ULONG minimum = framing ? framing->FramingItem[0].FramingRange.Range.MinFrameSize : 0;
        if (minimum == 0) return STATUS_UNSUCCESSFUL;
        m_frameSize = minimum;
        CDmaBuffer* table = m_os->AllocDmaBuffer();
        if (!table) return STATUS_UNSUCCESSFUL;
        // The table enters m_format only once it is filled, so a failure frees it here and the
        // next Acquire builds a new one.
        if (FillPageTable(table, m_scratchPage, PAGE_SIZE) != RES_OK) {
            delete table;
            return STATUS_UNSUCCESSFUL;
        }
        m_format.scratchTable = table;
        m_format.frameCount = m_settings.frameCount;
        m_format.clock = m_clock;
        m_format.interruptLock = device->GetInterruptSync();
        m_format.completion = this;
    }
    m_format.clock = m_clock;
    // m_pathUser pairs one AddPathUser with one RemovePathUser in Release, however often Acquire
    // runs.
    if (m_filterContext && m_settings.pathUserTypes && !m_pathUser) {
        m_filterContext->AddPathUser(m_settings.pathUserTypes);
        m_pathUser = 1;
    }
    return m_portStream->SetFormat(&m_format) == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CPortPin::Run() {
    if (!m_portStream) return STATUS_UNSUCCESSFUL;
    // Works on a copy: if the format cannot be computed, a partly written block is dropped and the
    // port starts with the previous one.
    ULONG block[PORT_FORMAT_WORDS] = {};
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) block[i] = m_format.block[i];
    if (NT_SUCCESS(ComputePortFormat(block))) {
        block[PORT_WORD_TYPE] = m_settings.portType;
        m_portStream->UpdateFormat(block);
        for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) m_format.block[i] = block[i];
    }
    if (m_portStream->Start(InTransition()) != RES_OK) return STATUS_UNSUCCESSFUL;
    if (InTransition()) InterlockedOr(&m_armedFlags, (LONG)PIN_RESTART_HEADER_FLAGS);
    return STATUS_SUCCESS;
}

// In a state change out of RUN, Drain must move the frames to the retired list before
// GiveFramesBackEmpty can take them. Outside a state change they stay in the stream, where Stop
// repacks them for the next Run.
NTSTATUS CPortPin::Pause() {
    if (!m_portStream) return STATUS_SUCCESS;
    const ULONG inTransition = InTransition();
    (void)m_portStream->Stop(inTransition);
    const bool fromRun = m_ksPin->DeviceState == KSSTATE_RUN || TargetState() == KSSTATE_RUN;
    if (fromRun && inTransition) {
        m_portStream->Drain();
        StoppedFromRun();
        GiveFramesBackEmpty();
    }
    return STATUS_SUCCESS;
}

// Takes frames from the retired list alone, so those in the ring or the queue need a Drain first.
// The loop ends when DequeueFrame finds nothing.
void CPortPin::GiveFramesBackEmpty() {
    if (!m_portStream) return;
    PortFrameRecord record;
    while (m_portStream->DequeueFrame(&record) == RES_OK) {
        ReleaseFrame(&record, 0);
        // A record without its stream pointer has nothing to give back; the
        // frames behind it still go back.
        if (!record.streamPointer) continue;
        auto* clone = static_cast<PKSSTREAM_POINTER>(record.streamPointer);
        PKSSTREAM_HEADER header = clone->StreamHeader;
        header->DataUsed = 0;
        header->Duration = 0;
        header->OptionsFlags = 0;
        header->PresentationTime.Numerator = 1;
        header->PresentationTime.Denominator = 1;
        KsStreamPointerDelete(clone);
    }
}

NTSTATUS CPortPin::Release() {
    if (m_pathUser) {
        if (m_filterContext) m_filterContext->RemovePathUser(m_settings.pathUserTypes);
        m_pathUser = 0;
    }
    // Without a stream there is nothing to drain or close, but the path user above has been given
    // back by then.
    if (!m_portStream) return STATUS_SUCCESS;
    DrainAndClearFormat();
    FreeSparePages();
    // On a card removed by surprise the decoder cannot be told; the port
    // closes all the same.
    NTSTATUS status = ReleaseDecoderOutput();
    if (!NT_SUCCESS(status) && !DeviceRemoved()) return status;
    PathRecord* path = GetPathFromPin(m_ksPin);
    // Deletes the stream once the bridge has released the port, so the pointer is dropped here.
    // The clock goes after it, because the stream stamps frames with it.
    if (path && path->bridge) ClosePortStream(path->bridge, m_portStream);
    m_portStream = nullptr;
    delete m_clock;
    m_clock = nullptr;
    m_format.clock = nullptr;
    return STATUS_SUCCESS;
}

void CPortPin::DrainAndClearFormat() {
    m_lock->Acquire();
    m_portStream->Drain();
    GiveFramesBackEmpty();
    // Set before the lock is dropped: a drained stream still accepts frames, and one queued now
    // would make ClearFormat return RES_CONFLICT.
    m_queueClosed = 1;
    m_lock->Release();
    m_portStream->ClearFormat();
    m_lock->Acquire();
    // An idle stream refuses frames itself.
    m_queueClosed = 0;
    // Freed only after ClearFormat, since the stream's scratch record points to this table until
    // then.
    delete m_format.scratchTable;
    m_format.scratchTable = nullptr;
    m_lock->Release();
}

NTSTATUS CPortPin::Process() {
    if (!m_portStream) return STATUS_SUCCESS;
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_ksPin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading) return STATUS_UNSUCCESSFUL;
    PKSSTREAM_POINTER clone = nullptr;
    // The clone keeps the frame's data in place after the leading edge has advanced past it; it
    // lives until the frame is given back.
    if (!NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone)) || !clone) return STATUS_UNSUCCESSFUL;
    PortFrameRecord record = {};
    if (!clone->Offset || clone->Offset->Count > m_settings.mappingLimit || MapFrame(&record, clone) != RES_OK) {
        KsStreamPointerDelete(clone);
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG headerSize = clone->StreamHeader->Size;
    if (headerSize == PIN_HEADER_WITH_FRAME_INFO || headerSize == PIN_HEADER_WITH_VBI_FRAME_INFO) {
        auto* info = reinterpret_cast<PKS_FRAME_INFO>(clone->StreamHeader + 1);
        info->dwFrameFlags = 0;
        record.frameFlags = reinterpret_cast<ULONG*>(&info->dwFrameFlags);
    }
    PrepareFrame(&record, clone->StreamHeader);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    m_lock->Acquire();
    // The leading edge advances only when the stream took the frame, so a refused frame stays at
    // the leading edge.
    if (!m_queueClosed && m_portStream->Status() == RES_OK && m_portStream->QueueFrame(&record) == RES_OK) {
        KsStreamPointerAdvance(leading);
        status = STATUS_SUCCESS;
    }
    m_lock->Release();
    if (!NT_SUCCESS(status)) {
        // Nothing holds the frame: its pages go back and the clone goes.
        ReleaseFrame(&record, 0);
        KsStreamPointerDelete(clone);
    }
    return status;
}

void CPortPin::FillStreamHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header) {
    header->DataUsed = record.frameExtent;
}

// The hook fills its part first, so the time and flags set here are not overwritten by it. Taking
// the armed flags clears them, which puts them on one frame only.
bool CPortPin::FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) {
    PKSSTREAM_HEADER header = clone->StreamHeader;
    FillStreamHeader(record, header);
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    header->PresentationTime.Time = record.timeStamp;
    header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    header->OptionsFlags |= TakeArmedFlags();
    return true;
}

// With three retired frames, remaining reads 2, 1 and 0 after the dequeues, and the loop ends
// without a fourth call. It starts at 1 only to enter the loop.
RESULT CPortPin::OnFramesCompleted() {
    // Several frames can finish between two DPCs: every one the port has
    // retired goes back now, in order. The last one taken says so; a frame
    // the port retires after it comes with the next DPC.
    ULONG remaining = 1;
    while (remaining != 0 && m_portStream && m_portStream->Status() == RES_OK) {
        PortFrameRecord record;
        if (m_portStream->DequeueFrame(&record, &remaining) != RES_OK) break;
        ReleaseFrame(&record, 1);
        if (!record.streamPointer) return RES_NOT_INITIALIZED;
        auto* clone = static_cast<PKSSTREAM_POINTER>(record.streamPointer);
        // On false the hook has kept or released the clone, so it must not be touched again here.
        if (!FinishFrame(record, clone)) continue;
        KsStreamPointerDelete(clone);
        // TRUE asks for asynchronous processing, which leaves Process to a worker thread instead
        // of running it inside this callback.
        KsPinAttemptProcessing(m_ksPin, TRUE);
    }
    return RES_OK;
}
