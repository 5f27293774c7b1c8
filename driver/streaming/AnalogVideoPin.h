// The video capture pin of the analog capture filter: uncompressed YUY2
// frames that the path's video decoder sends to the bridge's video port.
//
// Its format follows the analog standard the decoder reports: the
// intersection adapts the frame rate to it, Acquire and Run compute the port
// format and program the decoder's output window from it, and the filter's
// pin scheduler runs the pin again when the decoder reports a change. The
// picture numbers and drop counts carry on across those restarts. Frames the
// port marked unusable, or completed while the picture is blanked, reach the
// application black. A decoder of variant 3 gets its first 30 frames after
// each format computation pre-filled black.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/DecoderFormatWatch.h"
#include "driver/streaming/VideoCapturePin.h"

class CAnalogCaptureFilter;
class CAnalogDecoderState;

class CAnalogVideoPin : public CVideoCapturePin {
public:
    // maxTableBytes: the page tables a frame may take (two pages for the
    // HD variant's pictures).
    explicit CAnalogVideoPin(ULONG maxTableBytes);
    ~CAnalogVideoPin() override;

    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    NTSTATUS Acquire() override;
    // True when the decoder's standard mask, standard index or VCR bit
    // differs from what the pin's running format was computed for.
    bool RestartNeeded() override;

    ULONG DecoderVariant() const { return m_decoderVariant; }

    // The port format and the decoder output window for the connection
    // format, standard mask, decoder standard index and VCR bit.
    NTSTATUS ComputeFormat(ULONG mask, ULONG index, UCHAR vcr, AnalogPortFormat* format);
    NTSTATUS ProgramDecoderOutput(ULONG mask, ULONG index, UCHAR vcr, ULONG* firstActiveLine);

protected:
    NTSTATUS ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) override;
    // The decoder reports the picture blanked.
    bool PictureBlanked() override;

private:
    CAnalogCaptureFilter* m_captureFilter = nullptr;
    CAnalogDecoderState* m_decoderState = nullptr;
    ULONG m_vbiStart625 = 7;
    ULONG m_firstActiveLine625 = 17;
    ULONG m_decoderVariant = 1;
    // The decoder state of the last port format computed (the picture does
    // not depend on the decoder's input).
    CDecoderFormatWatch m_watch{false};
};

NTSTATUS AnalogVideoPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS AnalogVideoIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                              PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS AnalogVideoIntersectHd(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                                PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS VideoPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                               const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange);
NTSTATUS VideoPinSetDataFormatHd(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                 const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange);
