// The HD capture filter of a capture path with an HDMI receiver: the HDMI
// video pin and the HDMI audio pin, the receiver's brightness and contrast
// (VIDEOPROCAMP), the detected format as a standard bit (VIDEODECODER
// STANDARD), a one-byte receiver option and a probe set by which
// applications recognise the filter.
//
// Receivers of kinds 0, 1 and 3 are polled: while the filter exists a worker
// fires the tick event of the path's HDMI event source every 50 ms, whose
// clients are the receiver models' own handlers. Close asks the worker to
// stop (it sees the request at its next wake-up and fires no further tick);
// the destructor wakes it at once and joins it before the context goes.
//
// The filter has no pin scheduler: its pins run without one. The property
// handlers are in HdCaptureProperties.cpp, the descriptor and the pins'
// ranges in HdCaptureDescriptor.cpp.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/FilterContext.h"

class COsThread;
struct HdmiEventSourceOps;
struct HdmiReceiverOps;

// Interval of the worker's tick, in 100-ns units (50 ms).
constexpr LONGLONG HD_CAPTURE_TICK_UNITS = 500000;

// The standard, option and probe sets' context: a bare context that keeps
// the filter of the request it serves (each handler stores its IRP's filter
// before it resolves the path).
class CHdVideoState : public CKsContext {
public:
    void SetFilter(PKSFILTER filter) { m_filter = filter; }
    PKSFILTER Filter() const { return m_filter; }

private:
    PKSFILTER m_filter = nullptr;
};

class CHdCaptureFilter : public CFilterContext {
public:
    CHdCaptureFilter();
    // Deletes the members; a worker is woken and joined first.
    ~CHdCaptureFilter() override;

    // Binds the path (which must hold an HDMI receiver record and table),
    // starts the worker for polled receivers and makes the members.
    // STATUS_UNSUCCESSFUL for a missing path, record, receiver or event
    // source, or without a thread object; STATUS_INSUFFICIENT_RESOURCES when
    // a member cannot be made (a failed thread start only leaves the filter
    // without a worker).
    NTSTATUS Init(PKSFILTER filter);
    // Asks the worker to stop and deletes the members.
    NTSTATUS Close();

    CHdVideoState* VideoState() const { return m_videoState; }
    CKsContext* PictureControlContext() const { return m_pictureControl; }
    USHORT ReceiverSubType() const { return m_receiverSubType; }
    bool WorkerRunning() const { return ReadAcquire(&m_workerRunning) != 0; }

private:
    static VOID Worker(PVOID context);
    void DeleteMembers();

    KEVENT m_wake;
    LONG volatile m_workerRunning = 0;
    LONG volatile m_stopRequest = 0;
    HdmiEventSourceOps* m_eventSource = nullptr; // the path's, not owned
    HdmiReceiverOps* m_receiver = nullptr;       // the path's, not owned
    COsThread* m_thread = nullptr;
    CHdVideoState* m_videoState = nullptr;
    CKsContext* m_pictureControl = nullptr;
    USHORT m_receiverSubType = 0;
};

// The HD capture filter context of the IRP's filter (null when the filter
// has another context).
CHdCaptureFilter* HdCaptureFilterOf(PIRP irp);

NTSTATUS HdCaptureFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS HdCaptureFilterClose(PKSFILTER filter, PIRP irp);

// The standard bit an HDMI format index stands for (the standard field of
// the video pin's ranges).
ULONG HdStandardOf(ULONG formatIndex);

extern const KSFILTER_DESCRIPTOR HdCaptureFilterDescriptor;
extern const KSAUTOMATION_TABLE HdCaptureAutomation;

// The filter's private property sets (id 0 each, at least one byte of data).
OCQ_DEFINE_GUID(PROPSETID_HDMI_RECEIVER_OPTION, 0x6F4C7018, 0x046B, 0x4A3D, 0xB7, 0x9F, 0x6E, 0x04, 0x5D, 0x04, 0x9F,
                0x97);
OCQ_DEFINE_GUID(PROPSETID_HD_CAPTURE_PROBE, 0x5E4AE3B4, 0x00E0, 0x4746, 0x9D, 0x3F, 0x18, 0x94, 0x7C, 0xF1, 0xDE,
                0xB1);
