#include "driver/streaming/MpegPin.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/OsThread.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/streaming/EncoderFilter.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// The pin counts as a user of the path's decoder chip and analog demodulator.
constexpr ULONG MPEG_PATH_USER = 0x81;
constexpr ULONG MPEG_HEADER_SIZE = 56;
constexpr ULONG NO_POSITION = 0xFFFFFFFF;
constexpr ULONG PORT_FORMAT_FIRST_WORD = 8;
constexpr ULONG MPEG_UNIT = 128;
constexpr LONG START_WAIT_MS = 30;
constexpr LONG RESET_WAIT_MS = 10;

// Line standards the encoder is told.
constexpr ULONG LINE_STANDARD_525 = 1;
constexpr ULONG LINE_STANDARD_625 = 16;
// KS_AnalogVideo_* bits: the NTSC ones, and every PAL and SECAM one.
constexpr ULONG ANALOG_VIDEO_NTSC = 0x7;
constexpr ULONG ANALOG_VIDEO_PAL_SECAM = 0x1FFFF0;

// What each stream kind is: its output pin name, connection subtype and the
// port format of its buffers.
struct MpegKind {
    const GUID* pinName;
    ULONG kind;
    const GUID* subtype;
    ULONG unitSize;
    ULONG unitsPerBuffer;
    ULONG portType;
    ULONG frameSize;
};

const MpegKind kKinds[] = {
    {&PINNAME_MPEG_AES_OUT, MPEG_STREAM_AES, &KSDATAFORMAT_SUBTYPE_MPEG1Payload, MPEG_UNIT, 64, PORT_TYPE_MPEG,
     MPEG_AES_FRAME_SIZE},
    {&PINNAME_MPEG_VES_OUT, MPEG_STREAM_VES, &KSDATAFORMAT_SUBTYPE_MPEG2_VIDEO, MPEG_UNIT, 256, PORT_TYPE_MPEG,
     MPEG_VES_FRAME_SIZE},
    {&PINNAME_MPEG_PS_OUT, MPEG_STREAM_PS, &KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, MPEG_UNIT, 256, PORT_TYPE_MPEG,
     MPEG_PS_FRAME_SIZE},
    {&PINNAME_MPEG_TS_OUT, MPEG_STREAM_TS, &KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, 188, 312, PORT_TYPE_TS,
     MPEG_TS_FRAME_SIZE},
};

const MpegKind* KindOf(ULONG kind) {
    for (const MpegKind& row : kKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

PortPinSettings MpegSettings() {
    return {RESOURCE_MPEG,     PORT_TYPE_MPEG,   MPEG_PIN_FRAMES,         PIN_MAPPING_LIMIT,
            MPEG_PATH_USER,    MPEG_HEADER_SIZE, PIN_TABLE_BYTES_ONE_PAGE};
}

void EmptyHeader(PKSSTREAM_HEADER header) {
    header->DataUsed = 0;
    header->Duration = 0;
    header->OptionsFlags = 0;
    header->PresentationTime.Time = 0;
}

} // namespace

CMpegPin::CMpegPin() : CPortPin(MpegSettings()) {}

CMpegPin::~CMpegPin() {
    // A pin whose Init failed never reached Close.
    StopWorker();
}

NTSTATUS CMpegPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CPortPin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    if (!m_filterContext) return STATUS_UNSUCCESSFUL;
    m_delay = m_os->CreateDelay();
    m_exit = m_os->CreateEvent();
    m_wake = m_os->CreateEvent();
    m_worker = m_os->CreateThread();
    m_pending = static_cast<PKSSTREAM_POINTER*>(AllocZeroed(MPEG_PIN_FRAMES * sizeof(PKSSTREAM_POINTER)));
    if (!m_delay || !m_exit || !m_wake || !m_worker || !m_pending) return STATUS_INSUFFICIENT_RESOURCES;
    m_pendingCapacity = MPEG_PIN_FRAMES;
    InterlockedExchange(&m_closing, 0);
    InterlockedExchange(&m_stop, 0);
    InterlockedExchange(&m_startDeferred, 0);

    PathRecord* path = GetPathFromPin(pin);
    CEncoderBase* encoder = path ? path->encoder : nullptr;
    if (!encoder) return STATUS_UNSUCCESSFUL;
    // The encoder is made ready only while no other encoder filter's pin of
    // the path holds it: telling a running encoder "ready" would stop its
    // supervision until the next start. The flag is read under the path's
    // busy flag, as the state changes that set and clear it run.
    StreamPinTakePathBusy(path, m_os);
    const bool held = (path->outputsInUse & PATH_OUTPUT_ENCODER) != 0;
    const RESULT ready = held ? RES_OK : encoder->SetState(ENCODER_STATE_READY);
    StreamPinGivePathBusy(path);
    if (ready != RES_OK) return STATUS_UNSUCCESSFUL;

    // The pin's name says the stream kind; the connection must carry it.
    const GUID* name = pin->Descriptor ? pin->Descriptor->PinDescriptor.Name : nullptr;
    const MpegKind* row = nullptr;
    for (const MpegKind& candidate : kKinds)
        if (name && IsEqualGUID(*name, *candidate.pinName)) row = &candidate;
    if (!row || !pin->ConnectionFormat || !IsEqualGUID(pin->ConnectionFormat->SubFormat, *row->subtype))
        return STATUS_UNSUCCESSFUL;
    m_streamKind = row->kind;
    m_settings.portType = row->portType;
    pin->StreamHeaderSize = MPEG_HEADER_SIZE;
    return m_worker->Start(WorkerRoutine, this) == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void CMpegPin::StopWorker() {
    if (m_worker && m_worker->HasThread()) {
        InterlockedExchange(&m_closing, 1);
        m_wake->Set(FALSE);
        m_exit->Wait(0);
        m_exit->Clear();
        m_worker->Join();
    }
    delete m_worker;
    m_worker = nullptr;
    delete m_wake;
    m_wake = nullptr;
    delete m_exit;
    m_exit = nullptr;
    delete m_delay;
    m_delay = nullptr;
    FreeMemory(m_pending);
    m_pending = nullptr;
    m_pendingCapacity = 0;
    m_pendingCount = 0;
}

NTSTATUS CMpegPin::Close(PIRP irp) {
    // The worker uses the pin's lock: it ends first.
    StopWorker();
    return CPortPin::Close(irp);
}

ULONG CMpegPin::PortIndex(const PathRecord* path) { return path->encoderConfig1; }

NTSTATUS CMpegPin::ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) {
    const MpegKind* row = KindOf(m_streamKind);
    if (!row) return STATUS_UNSUCCESSFUL;
    const ULONG words[PORT_FORMAT_WORDS] = {PORT_FORMAT_FIRST_WORD, row->unitSize, row->unitsPerBuffer, row->unitSize,
                                            0, 0, 0, row->portType, 0};
    RtlCopyMemory(block, words, sizeof(words));
    return STATUS_SUCCESS;
}

NTSTATUS CMpegPin::Acquire() {
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (!path || !path->bridge || !path->encoder) return STATUS_UNSUCCESSFUL;
    // Another encoder filter's pin of this path has the encoder: this pin
    // leaves it alone (telling it "ready" or stopping it would cut the
    // other pin's stream). Pin state changes of a path are serialised.
    if (!m_holdsEncoder && (path->outputsInUse & PATH_OUTPUT_ENCODER)) return STATUS_DEVICE_BUSY;
    m_holdsEncoder = true;
    m_encoder = path->encoder;
    if (path->videoAdapter && path->videoAdapter->EnableOutput(path->videoConfig10, 1) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    path->outputsInUse |= PATH_OUTPUT_ENCODER;
    if (m_ksPin->DeviceState != KSSTATE_PAUSE) m_encoder->SetState(ENCODER_STATE_READY);
    NTSTATUS status = CPortPin::Acquire();
    if (!NT_SUCCESS(status)) return status;
    InterlockedExchange(&m_queued, 0);
    InterlockedExchange(&m_drained, 0);
    InterlockedExchange(&m_discontinuities, 0);
    m_lastPosition = NO_POSITION;
    return STATUS_SUCCESS;
}

NTSTATUS CMpegPin::Run() {
    if (!m_portStream) return STATUS_UNSUCCESSFUL;
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (path && path->videoAdapter) path->videoAdapter->EnableOutput(path->videoConfig10, 1);
    // The flag goes up before the count is read: a Process that queues the
    // sixth buffer meanwhile finds it and starts the port itself.
    InterlockedExchange(&m_startDeferred, 1);
    if (QueuedCount() < MPEG_START_BUFFERS) return STATUS_SUCCESS;
    if (!InterlockedExchange(&m_startDeferred, 0)) return STATUS_SUCCESS;
    return StartPort();
}

ULONG CMpegPin::LineStandard(const PathRecord* path) {
    if (!path) return LINE_STANDARD_625;
    if (path->requestedStandard & ANALOG_VIDEO_NTSC) return LINE_STANDARD_525;
    if (path->requestedStandard & ANALOG_VIDEO_PAL_SECAM) return LINE_STANDARD_625;
    // Without a decoder the path counts as decoder code 1.
    ULONG code = 1;
    if (path->videoAdapter && path->videoAdapter->GetVideoStandard(&code) != RES_OK) code = 0;
    switch (code) {
    case 1:
    case 3:
    case 5:
    case 6:
        return LINE_STANDARD_625;
    case 2:
    case 4:
    case 7:
        return LINE_STANDARD_525;
    default: {
        UCHAR vcr = 0;
        if (path->videoAdapter && path->videoAdapter->GetVcrTiming(&vcr) != RES_OK) vcr = 0;
        return vcr ? LINE_STANDARD_525 : LINE_STANDARD_625;
    }
    }
}

NTSTATUS CMpegPin::StartPort() {
    if (!m_portStream || !m_encoder) return STATUS_UNSUCCESSFUL;
    m_encoder->SetVideoStandard(LineStandard(GetPathFromPin(m_ksPin)));
    m_portStream->UpdateFormat(m_format.block);
    m_lastPosition = NO_POSITION;
    InterlockedExchange(&m_discontinuities, 0);
    if (m_portStream->Start(InTransition()) != RES_OK) return STATUS_UNSUCCESSFUL;
    m_delay->SleepMs(START_WAIT_MS);
    if (m_encoder->SetState(ENCODER_STATE_RUNNING) != RES_OK) {
        m_delay->SleepMs(START_WAIT_MS);
        m_encoder->SetState(ENCODER_STATE_RUNNING);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CMpegPin::Pause() {
    if (!m_portStream) return STATUS_SUCCESS;
    InterlockedExchange(&m_startDeferred, 0);
    const ULONG inTransition = InTransition();
    if (m_ksPin->DeviceState != KSSTATE_RUN) {
        // From acquire: the encoder stops and learns the stream kind.
        (void)m_portStream->Stop(inTransition);
        if (m_encoder) {
            m_encoder->SetState(ENCODER_STATE_STOPPED);
            const ULONG kind = m_streamKind;
            m_encoder->SetProperty(ENCODER_PROPERTY_STREAM_KIND, sizeof(kind), &kind);
        }
        return STATUS_SUCCESS;
    }
    (void)m_portStream->Stop(inTransition);
    if (m_encoder) m_encoder->SetState(ENCODER_STATE_STOPPED_AFTER_RUN);
    if (inTransition) {
        // The worker drops what waits for it; every frame goes back empty.
        InterlockedExchange(&m_stop, 1);
        if (m_wake) m_wake->Set(FALSE);
        m_portStream->Drain();
        GiveFramesBackEmpty();
        // No buffer is queued any more: the next Run waits for six new ones.
        InterlockedExchange(&m_queued, 0);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CMpegPin::Release() {
    if (m_pathUser) {
        if (m_filterContext) m_filterContext->RemovePathUser(MPEG_PATH_USER);
        m_pathUser = 0;
    }
    CStreamingDevice* device = GetDevice(m_ksPin);
    PathRecord* path = GetPathFromPin(m_ksPin);
    // A pin refused because another one has the encoder gives nothing back.
    if (!m_holdsEncoder) return STATUS_SUCCESS;
    m_holdsEncoder = false;
    if (path) {
        if (path->videoAdapter && !(device && device->PortOpen()))
            path->videoAdapter->EnableOutput(path->videoConfig10, 0);
        path->outputsInUse &= ~(ULONG)PATH_OUTPUT_ENCODER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (m_portStream) {
        DrainAndClearFormat();
        // A port that refuses to close keeps its stream with the pin.
        if (path && path->bridge && ClosePortStream(path->bridge, m_portStream) == RES_OK)
            m_portStream = nullptr;
        else
            status = STATUS_UNSUCCESSFUL;
    }
    if (m_encoder) {
        m_encoder->SetState(ENCODER_STATE_STOPPED);
        m_delay->SleepMs(RESET_WAIT_MS);
        m_encoder->SetState(ENCODER_STATE_READY);
    }
    delete m_clock;
    m_clock = nullptr;
    m_format.clock = nullptr;
    // A locked tuner pair is no longer locked by this path.
    PCSTR lockValue = nullptr;
    if (path && path->tunerLockRole == PATH_TUNER_LOCK_MASTER) lockValue = "RQT3340A_MasterLocked";
    if (path && path->tunerLockRole == PATH_TUNER_LOCK_SLAVE) lockValue = "RQT3340A_SlaveLocked";
    CRegistrySettings* registry = device ? device->GetRegistry() : nullptr;
    if (lockValue && registry) registry->WriteDword(lockValue, 0, "Parameters");
    return status;
}

NTSTATUS CMpegPin::Process() {
    if (!m_portStream) return STATUS_SUCCESS;
    if (ReadAcquire(&m_closing)) return STATUS_UNSUCCESSFUL;
    NTSTATUS status = CPortPin::Process();
    if (!NT_SUCCESS(status)) return status;
    const ULONG queued = (ULONG)InterlockedIncrement(&m_queued);
    if (queued >= MPEG_START_BUFFERS && ReadAcquire(&m_startDeferred)) {
        // The deferred start of Run, apart from the pin's state changes.
        AcquireStateLock();
        if (InterlockedExchange(&m_startDeferred, 0)) status = StartPort();
        ReleaseStateLock();
    }
    return status;
}

bool CMpegPin::AppendPending(PKSSTREAM_POINTER pointer) {
    if (m_pendingCount == m_pendingCapacity) {
        const ULONG capacity = m_pendingCapacity ? 2 * m_pendingCapacity : MPEG_PIN_FRAMES;
        auto* grown = static_cast<PKSSTREAM_POINTER*>(AllocZeroed((SIZE_T)capacity * sizeof(PKSSTREAM_POINTER)));
        if (!grown) return false;
        for (ULONG i = 0; i < m_pendingCount; ++i) grown[i] = m_pending[i];
        FreeMemory(m_pending);
        m_pending = grown;
        m_pendingCapacity = capacity;
    }
    m_pending[m_pendingCount++] = pointer;
    return true;
}

bool CMpegPin::FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) {
    PKSSTREAM_HEADER header = clone->StreamHeader;
    header->Duration = 0;
    header->PresentationTime.Time = record.timeStamp;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    // Every retired slot, filled or missed, moves the position on by one: a
    // jump means that data was lost before this frame.
    const ULONG position = record.sequenceNumber + record.missedCount;
    if (m_lastPosition != NO_POSITION && position > m_lastPosition + 1)
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    m_lastPosition = position;

    const MpegKind* row = KindOf(m_streamKind);
    if (m_streamKind != MPEG_STREAM_PS) {
        const ULONG size = row ? row->frameSize : 0;
        header->DataUsed = size < header->FrameExtent ? size : header->FrameExtent;
        return true;
    }
    // Program streams pass the encoder's filter on the worker.
    bool handed = false;
    if (!ReadAcquire(&m_closing) && m_ksPin->DeviceState == KSSTATE_RUN && !InTransition()) {
        m_lock->Acquire();
        handed = AppendPending(clone);
        m_lock->Release();
    }
    if (handed) {
        m_wake->Set(FALSE);
    } else {
        EmptyHeader(header);
        KsStreamPointerDelete(clone);
    }
    return false;
}

// --- the worker -------------------------------------------------------------------

void CMpegPin::WorkerRoutine(PVOID context) {
    auto* pin = static_cast<CMpegPin*>(context);
    pin->WorkerLoop();
    COsThread* worker = pin->m_worker;
    pin->m_exit->Set(FALSE);
    worker->Exit();
}

void CMpegPin::FlushPending() {
    m_lock->Acquire();
    for (ULONG i = 0; i < m_pendingCount; ++i) {
        EmptyHeader(m_pending[i]->StreamHeader);
        KsStreamPointerDelete(m_pending[i]);
    }
    m_pendingCount = 0;
    m_lock->Release();
}

void CMpegPin::WorkerLoop() {
    for (;;) {
        if (ReadAcquire(&m_closing)) {
            FlushPending();
            InterlockedExchange(&m_closing, 0);
            return;
        }
        if (ReadAcquire(&m_stop)) {
            FlushPending();
            InterlockedExchange(&m_stop, 0);
            continue;
        }
        PKSSTREAM_POINTER pointer = nullptr;
        m_lock->Acquire();
        if (m_pendingCount) {
            pointer = m_pending[0];
            for (ULONG i = 1; i < m_pendingCount; ++i) m_pending[i - 1] = m_pending[i];
            --m_pendingCount;
        }
        m_lock->Release();
        if (pointer) {
            FilterOne(pointer);
            continue;
        }
        // Nothing to do: wait for the next buffer. A completion that came in
        // before the event was cleared is found by the second look.
        m_wake->Clear();
        m_lock->Acquire();
        const bool idle = m_pendingCount == 0;
        m_lock->Release();
        if (idle && !ReadAcquire(&m_closing) && !ReadAcquire(&m_stop)) m_wake->Wait(0);
    }
}

void CMpegPin::FilterOne(PKSSTREAM_POINTER pointer) {
    PKSSTREAM_HEADER header = pointer->StreamHeader;
    if (header->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) InterlockedIncrement(&m_discontinuities);
    // The encoder rewrites at most the buffer's own bytes.
    const ULONG length = header->FrameExtent < MPEG_PS_FRAME_SIZE ? header->FrameExtent : MPEG_PS_FRAME_SIZE;
    EncoderBufferRecord record = {length, length, static_cast<PUCHAR>(header->Data),
                                  (ULONG)ReadAcquire(&m_discontinuities)};
    const RESULT result = m_encoder && header->Data ? m_encoder->FilterBuffer(&record) : RES_NOT_INITIALIZED;
    header->DataUsed = result == RES_OK ? (record.OutputLength < length ? record.OutputLength : length) : 0;
    InterlockedIncrement(&m_drained);
    KsStreamPointerDelete(pointer);
    KsPinAttemptProcessing(m_ksPin, FALSE);
}

// --- dispatch -------------------------------------------------------------------------

NTSTATUS MpegPinCreate(PKSPIN pin, PIRP irp) { return StreamPinCreate(pin, irp, new CMpegPin()); }
