// The output pin of the MPEG encoder filters: it receives the encoder's
// output from the bridge port that the path's encoder record names
// (PathRecord::encoderConfig1) by DMA, in buffers of 58,656 bytes (transport
// stream: 312 packets), 32,768 bytes (program stream, MPEG-2 video) or 8,192
// bytes (MPEG-1 audio).
//
// Beyond the port pin pattern (PortPin.h) it walks the path's encoder
// through its states (8 idle, 32 encoding, 64 paused, 2 before the stream
// kind is set and before the encoder returns to idle), switches the decoder
// output that feeds the encoder (PathRecord::videoConfig10), and starts the
// port only once six buffers are queued: a Run with fewer only marks the
// start as deferred and the Process that queues the sixth buffer starts it.
//
// Program-stream buffers pass through the encoder once more
// (CEncoderBase::FilterBuffer) on the pin's worker thread: the DPC's
// completion only appends them to the pending list and wakes the worker,
// which hands each buffer to the encoder with the pin's discontinuity count
// as sequence number and completes it with the length the encoder left.
#pragma once

#include "driver/streaming/PortPin.h"

class CEncoderBase;
class COsDelay;
class COsEvent;
class COsThread;

// Buffer sizes by stream kind.
constexpr ULONG MPEG_TS_FRAME_SIZE = 58656;
constexpr ULONG MPEG_PS_FRAME_SIZE = 32768;
constexpr ULONG MPEG_VES_FRAME_SIZE = 32768;
constexpr ULONG MPEG_AES_FRAME_SIZE = 8192;
// Buffers the port's frame lists hold, and the queued buffers Run waits for.
constexpr ULONG MPEG_PIN_FRAMES = 64;
constexpr ULONG MPEG_START_BUFFERS = 6;
// Sizes of the pin's data ranges and of the formats the intersection makes.
constexpr ULONG MPEG_STREAM_RANGE_SIZE = 88;
constexpr ULONG MPEG_AUDIO_FORMAT_SIZE = 104;
constexpr ULONG MPEG_VIDEO_RANGE_SIZE = 344;

class CMpegPin : public CPortPin {
public:
    CMpegPin();
    ~CMpegPin() override;

    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    NTSTATUS Close(PIRP irp) override;
    NTSTATUS Acquire() override;
    NTSTATUS Run() override;
    NTSTATUS Pause() override;
    NTSTATUS Release() override;
    NTSTATUS Process() override;
    bool FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) override;

    ULONG StreamKind() const { return m_streamKind; }
    ULONG QueuedCount() const { return (ULONG)ReadAcquire(&m_queued); }
    ULONG DrainedCount() const { return (ULONG)ReadAcquire(&m_drained); }

protected:
    ULONG PortIndex(const PathRecord* path) override;
    NTSTATUS ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) override;

private:
    // The deferred part of Run: line standard, port start, encoder start.
    NTSTATUS StartPort();
    // The line standard (1 or 16) the encoder is told before it starts.
    ULONG LineStandard(const PathRecord* path);
    // Ends the worker thread (closing flag) and frees what Init made for it.
    void StopWorker();
    bool AppendPending(PKSSTREAM_POINTER pointer);
    void FlushPending();
    static void WorkerRoutine(PVOID context);
    void WorkerLoop();
    void FilterOne(PKSSTREAM_POINTER pointer);

    ULONG m_streamKind = 16;
    LONG volatile m_queued = 0;
    LONG volatile m_startDeferred = 0;
    CEncoderBase* m_encoder = nullptr;
    // This pin drives the path's encoder and its output (from its Acquire to
    // its Release): the encoder filters of a path share one encoder and one
    // port, so only one of their pins at a time may start, stop or reset them.
    bool m_holdsEncoder = false;
    COsThread* m_worker = nullptr;
    COsEvent* m_wake = nullptr;
    COsEvent* m_exit = nullptr;
    COsDelay* m_delay = nullptr;
    LONG volatile m_closing = 0;
    LONG volatile m_stop = 0;
    // Program-stream buffers waiting for the worker (under the pin's lock).
    PKSSTREAM_POINTER* m_pending = nullptr;
    ULONG m_pendingCount = 0;
    ULONG m_pendingCapacity = 0;
    // The stream position (frames and missed slots) of the last completed
    // frame since the start; all ones before the first.
    ULONG m_lastPosition = 0;
    LONG volatile m_drained = 0;
    // Buffers flagged as discontinuous since the start, passed to the
    // encoder's filter as sequence number.
    LONG volatile m_discontinuities = 0;
};

// KSPIN_DISPATCH of the output pin (Close, Process and SetDeviceState are
// the stream pins' shared ones).
NTSTATUS MpegPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS MpegPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                              const KSDATARANGE* range, const KSDATARANGE* attributeRange);
NTSTATUS MpegPinIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                          PKSDATARANGE ownRange, ULONG bufferSize, PVOID data, PULONG dataSize);

// The pin's data range lists (one range each), by stream kind.
extern const PKSDATARANGE MpegPsRanges[1];
extern const PKSDATARANGE MpegTsRanges[1];
extern const PKSDATARANGE MpegAesRanges[1];
extern const PKSDATARANGE MpegVesRanges[1];
// The output pin names by stream kind.
OCQ_DEFINE_GUID(PINNAME_MPEG_PS_OUT, 0xDDA87B83, 0x65DB, 0x4AEC, 0x82, 0xD0, 0x79, 0xFB, 0xE6, 0x7D, 0x2B, 0xB6);
OCQ_DEFINE_GUID(PINNAME_MPEG_TS_OUT, 0x78216A81, 0xCFA8, 0x493E, 0x97, 0x11, 0x36, 0xA6, 0x1C, 0x08, 0xBD, 0x9D);
OCQ_DEFINE_GUID(PINNAME_MPEG_AES_OUT, 0x9DEC84B9, 0xBCEF, 0x4AAC, 0x99, 0x7E, 0x43, 0xED, 0xD0, 0xA2, 0xD6, 0xC7);
OCQ_DEFINE_GUID(PINNAME_MPEG_VES_OUT, 0x181CF87E, 0x7741, 0x47BA, 0x86, 0x29, 0x22, 0x34, 0x7E, 0x03, 0xC6, 0x4C);
