// The video capture pin of the HD capture filter: YUY2 frames of the path's
// HDMI receiver through the bridge's video port.
//
// The receiver's detected format (HdmiVideoFormat) sets the frame time and
// the port subformat; the intersection offers the caller's header at the
// receiver's frame family (60 or 50 Hz). Acquire from STOP holds the
// receiver's output on, a Pause out of RUN or the Release lets it go (the
// receiver goes off unless the audio pin holds it too, HdmiOutputHolders.h);
// a Pause out of RUN gives every queued frame back empty. The first 30 frames queued after each format
// computation are pre-filled black; frames the port marked go out black.
// The port block's last word tells the port the receiver's kind.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/VideoCapturePin.h"

struct HdmiReceiverOps;

class CHdmiVideoPin : public CVideoCapturePin {
public:
    CHdmiVideoPin();
    ~CHdmiVideoPin() override;

    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    NTSTATUS Acquire() override;
    NTSTATUS Release() override;

    USHORT ReceiverSubType() const { return m_receiverSubType; }
    // The frame time and port subformat of a receiver format index.
    static void FormatOf(ULONG index, LONGLONG* frameTime, ULONG* subformat);

protected:
    NTSTATUS ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) override;
    void StoppedFromRun() override;

private:
    USHORT m_receiverSubType = 0;
};

NTSTATUS HdmiVideoPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS HdmiVideoIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                            PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);

// The receiver's current format index of the filter's path, HDMI_FORMAT_NONE
// when the receiver does not answer; the query's own result in *result.
ULONG HdmiFormatIndexOf(PathRecord* path, RESULT* result);
