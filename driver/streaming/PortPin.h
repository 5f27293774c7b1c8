// A stream pin that drives one bridge port: the pattern every capture pin
// follows, with the pin-specific parts left to small hooks (port index,
// port format block, stream header).
//
// Acquire opens the port (once), builds the scratch page table and the
// PortStreamFormat, counts the pin as a user of its path and sets the format;
// Run pushes the recomputed format and starts the port; Pause stops it (and,
// in a state change from RUN, gives every frame back empty); Release gives
// everything back and closes the port. Process maps the leading-edge frame
// and queues it; OnFramesCompleted (in the DPC) completes every retired frame
// to the framework.
#pragma once

#include "driver/streaming/StreamPin.h"

struct PathRecord;

// Header flags armed by a PAUSE to RUN change for the next completed frame.
constexpr ULONG PIN_RESTART_HEADER_FLAGS = KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY |
                                           KSSTREAM_HEADER_OPTIONSF_TYPECHANGED |
                                           KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;

// Stream header sizes with an extended frame-info header.
constexpr ULONG PIN_HEADER_WITH_FRAME_INFO = 128;
constexpr ULONG PIN_HEADER_WITH_VBI_FRAME_INFO = 144;

// What a port pin needs of its class.
struct PortPinSettings {
    ULONG resourceKind;   // path manager resource class
    ULONG portType;       // PORT_TYPE_*
    ULONG frameCount;     // capacity of the port stream's frame lists
    ULONG mappingLimit;   // KSMAPPING entries a frame may have
    ULONG pathUserTypes;  // COMPONENT_* set counted as path user (0: no path user)
    ULONG headerSize;     // extended stream header size (0: framework default)
    ULONG maxTableBytes;  // largest page table the port takes
};

class CPortPin : public CStreamPin {
public:
    explicit CPortPin(const PortPinSettings& settings);
    ~CPortPin() override;

    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    NTSTATUS Close(PIRP irp) override;
    NTSTATUS Acquire() override;
    NTSTATUS Run() override;
    NTSTATUS Pause() override;
    NTSTATUS Release() override;
    NTSTATUS Process() override;
    RESULT OnFramesCompleted() override;

    // Arms header flags for the next completed frame (a tuner change seen
    // on the filter's control input, a restart).
    void ArmHeaderFlags(ULONG flags) { InterlockedOr(&m_armedFlags, (LONG)flags); }

protected:
    // The port index of the pin on its path.
    virtual ULONG PortIndex(const PathRecord* path) = 0;
    // Computes the port format block from the connection format (and the
    // decoder state); a failure fails Acquire.
    virtual NTSTATUS ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) = 0;
    // Finishes the header of a frame the port completed. Returns true when
    // the base hands the frame back to the application (deletes the clone
    // and lets the pin process); false when the hook kept or released the
    // clone itself. The default fills the pin's part (FillStreamHeader), the
    // time stamp and the armed flags.
    virtual bool FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone);
    // Fills the pin-specific part of a completed frame's header (DataUsed,
    // extended header); the default FinishFrame sets time and flags
    // afterwards.
    virtual void FillStreamHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header);
    // Takes the armed header flags (they go on one frame).
    ULONG TakeArmedFlags() { return (ULONG)InterlockedExchange(&m_armedFlags, 0); }
    // Switches the pin's decoder output off before the port closes; a
    // failure keeps the port open and is returned by Release.
    virtual NTSTATUS ReleaseDecoderOutput() { return STATUS_SUCCESS; }
    // Called by a Pause out of RUN once the port is drained, before the
    // frames go back empty.
    virtual void StoppedFromRun() {}
    // Marks a mapped frame from its stream header before it is queued (the
    // render pin's end-of-stream mark).
    virtual void PrepareFrame(PortFrameRecord* record, PKSSTREAM_HEADER header) {
        UNREFERENCED_PARAMETER(record);
        UNREFERENCED_PARAMETER(header);
    }

    // Gives every retired frame back to the framework empty.
    void GiveFramesBackEmpty();
    // Release's part of the port stream: drains it and gives every frame back
    // under the lock, then clears the format outside the lock, at passive
    // level, and frees the scratch page table. The port's reset gives its
    // clock back through the bridge's clock manager, which makes its callers
    // wait for one another and may switch the decoder's input, with a wait
    // for it to settle: neither may run under a spin lock. Process queues
    // nothing meanwhile.
    void DrainAndClearFormat();

    PortPinSettings m_settings;
    CFilterContext* m_filterContext = nullptr;
    LONG volatile m_armedFlags = 0;
    // Under the lock: DrainAndClearFormat has drained the stream and is
    // clearing its format; Process gives its frame back instead of queueing.
    UCHAR m_queueClosed = 0;
};
