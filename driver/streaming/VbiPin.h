// The VBI capture pin of the analog capture filter: the raw 8-bit VBI lines
// of the decoder's VBI output through the path's VBI port, each buffer with
// the frame information closed-caption and teletext decoders need
// (KS_VBI_FRAME_INFO: field, picture number, drops, sampling frequency, and
// on change the tuner change and the VBI info header).
//
// The line window follows the analog standard the decoder reports: Acquire
// and Run program the decoder's VBI output window (the decoder variants
// count their lines from different starts) and the port's lines from it,
// and report the standard in the pin's VBI info header. The filter's pin
// scheduler runs the pin again when the decoder's standard or input differs
// from the one the running window was computed for.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/DecoderFormatWatch.h"
#include "driver/streaming/PortPin.h"

class CAnalogDecoderState;

constexpr ULONG VBI_FRAME_COUNT = 30;
constexpr ULONG VBI_BLANK_FRAMES = 30;

// The VBI port window of a decoder standard (the port format words).
struct VbiPortWindow {
    ULONG lines;     // lines per buffer
    ULONG firstLine;
    ULONG subformat;
};

class CVbiPin : public CPortPin {
public:
    CVbiPin();
    ~CVbiPin() override;

    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    // Closes a port that a failed Release left open.
    NTSTATUS Close(PIRP irp) override;
    NTSTATUS Acquire() override;
    NTSTATUS Run() override;
    NTSTATUS Process() override;
    // True when the decoder's standard mask, standard index, VCR bit or
    // input differs from what the pin's running window was computed for.
    bool RestartNeeded() override;

    // Keeps a tuner change for the next completed buffer.
    void SetTunerChange(const KS_TVTUNER_CHANGE_INFO& change);

    const KS_VBIINFOHEADER& Header() const { return m_header; }
    ULONG BlankFrames() const { return m_blankFrames; }
    ULONG DecoderVariant() const { return m_decoderVariant; }

protected:
    ULONG PortIndex(const PathRecord* path) override;
    NTSTATUS ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) override;
    void FillStreamHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header) override;
    NTSTATUS ReleaseDecoderOutput() override;

private:
    // Programs the decoder's VBI window for the lines and marks the path's
    // VBI output in use.
    NTSTATUS ProgramDecoderOutput(PathRecord* path, ULONG vbiStart, ULONG vbiEnd, ULONG activeLines);
    // The pending tuner change, taken (true) or none (false).
    bool TakeTunerChange(KS_TVTUNER_CHANGE_INFO* change);

    KS_VBIINFOHEADER m_header = {};
    // The last tuner change and whether it still has to go out: written by
    // the video input pin's Process, taken by the DPC that completes a
    // buffer; both under the lock, so a buffer gets one packet whole.
    KSPIN_LOCK m_tunerChangeLock = 0;
    KS_TVTUNER_CHANGE_INFO m_tunerChange = {};
    ULONG m_tunerChangePending = 0;
    ULONG m_headerChanged = 0;
    CAnalogDecoderState* m_decoderState = nullptr;
    ULONG m_vbiStart625 = 7;
    ULONG m_lines625 = 17;
    ULONG m_decoderVariant = 1;
    ULONG m_blankFrames = 0;
    // The decoder state of the last window computed (the window's first line
    // follows the decoder's input).
    CDecoderFormatWatch m_watch{true};
};

NTSTATUS VbiPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS VbiIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange, PKSDATARANGE descriptorRange,
                      ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS VbiSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                          const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange);

// The Process of the analog capture filter's analog video input pin: hands a
// KS_TVTUNER_CHANGE_INFO packet to the filter's VBI pin, and at the end of a
// tune marks the next video and audio buffers discontinuous. The packet is
// always consumed.
NTSTATUS AnalogVideoInProcess(PKSPIN pin);

extern const KSPIN_DISPATCH VbiPinDispatch;
