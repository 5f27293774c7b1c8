/*
 * Serves a KS pin that moves no samples and instead sets up an output window on the path's video
 * decoder. ControlPinCreate makes the object and Init ties it to the filter's decoder state.
 * Acquire and Run then both go through ProgramWindow, which picks 525- or 625-line geometry from
 * the current standard, while Pause, Process and Close leave the window alone.
 */
#include "driver/streaming/ControlPin.h"

#include "driver/components/decoders/VideoOutputFormat.h"
#include "driver/frame/os/OsVersion.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/AnalogDecoderState.h"

namespace {

// A 625-line window by the standard mask, or else by the decoder's standard
// index and VCR bit.
bool Uses625Lines(ULONG mask, ULONG index, UCHAR vcr) {
    // The 525 bits are tested first, so a mask with bits of both kinds counts as 525. With a mask
    // of 0 the index decides: 3 gives 625 lines, 2 gives 525, and 0 or 8 gives 625 only while vcr
    // is 0.
    if (mask & ANALOG_STANDARDS_525) return false;
    if (mask & ANALOG_STANDARDS_625) return true;
    if (index == 1 || index == 3 || index == 5 || index == 6) return true;
    if (index == 0 || index > 7) return !vcr;
    return false;
}

} // namespace

CControlPin::CControlPin() : CStreamPin(RESOURCE_CONTROL) {}

CControlPin::~CControlPin() = default;

NTSTATUS CControlPin::Init(PKSPIN pin, PIRP irp) {
    // A bound pin can't be initialised twice. m_ksPin stays set even if the filter lookup below
    // fails, so a failed object is not reusable; ControlPinCreate deletes it.
    if (!pin || !irp || m_ksPin) return STATUS_UNSUCCESSFUL;
    m_ksPin = pin;
    CAnalogCaptureFilter* capture = AnalogCaptureFilterOf(KsPinGetParentFilter(pin));
    m_decoderState = capture ? capture->DecoderState() : nullptr;
    m_vbiStart625 = OsVersion6OrLater ? 6 : 7;
    return m_decoderState ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CControlPin::Close(PIRP irp) {
    UNREFERENCED_PARAMETER(irp);
    return STATUS_SUCCESS;
}

NTSTATUS CControlPin::Pause() { return STATUS_SUCCESS; }

NTSTATUS CControlPin::Process() { return STATUS_SUCCESS; }

NTSTATUS CControlPin::Acquire() {
    if (!m_ksPin || !m_decoderState) return STATUS_UNSUCCESSFUL;
    return ProgramWindow();
}

NTSTATUS CControlPin::Run() {
    if (!m_ksPin || !m_decoderState) return STATUS_UNSUCCESSFUL;
    return ProgramWindow();
}

NTSTATUS CControlPin::Release() {
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (!path) return (NTSTATUS)RES_NOT_SUPPORTED;
    return path->videoAdapter ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Uses m_decoderState unchecked; Acquire and Run test it before calling.
NTSTATUS CControlPin::ProgramWindow() {
    PathRecord* path = GetPathFromPin(m_ksPin);
    CVideoDecoderAdapter* video = path ? path->videoAdapter : nullptr;
    ULONG index = 0, mask = 0;
    UCHAR vcr = 0;
    if (!video || video->GetVideoStandard(&index) != RES_OK || video->GetVcrTiming(&vcr) != RES_OK ||
        !NT_SUCCESS(m_decoderState->GetCurrentStandard(&mask)))
        return STATUS_UNSUCCESSFUL;
    // Stored before the decoder is programmed, so the path keeps the new mask even if
    // SetOutputFormat fails.
    path->standardMask = mask;
    const bool lines625 = Uses625Lines(mask, index, vcr);
    m_pinWord = index;

    // The window ends at start plus height: 24 + 288 = 312 for 625 lines, 22 + 240 = 262 for 525.
    const ULONG activeStart = lines625 ? 24 : 22;
    const ULONG activeLines = lines625 ? 288 : 240;
    VideoOutputFormat record = {};
    record.x0 = 0;
    record.y0 = activeStart;
    record.x1 = 720;
    record.y1 = activeStart + activeLines;
    record.outputHeight = (USHORT)activeLines;
    record.outputWidth = 720;
    record.vbiY0 = lines625 ? m_vbiStart625 : 10;
    record.vbiX1 = 720;
    record.vbiY1 = lines625 ? 23 : 21;
    record.vbiWidth = 1440;
    // The output is switched on by whoever streams from it.
    return video->SetOutputFormat(path->videoConfig10, path->videoConfig7, &record) == RES_OK ? STATUS_SUCCESS
                                                                                             : STATUS_UNSUCCESSFUL;
}

NTSTATUS ControlPinCreate(PKSPIN pin, PIRP irp) {
    if (!pin) return STATUS_UNSUCCESSFUL;
    auto* object = new CControlPin();
    if (!object) return STATUS_INSUFFICIENT_RESOURCES;
    pin->Context = object;
    const NTSTATUS status = object->Init(pin, irp);
    if (!NT_SUCCESS(status)) {
        delete object;
        // Cleared because the object is already deleted and the context must not lead to it.
        pin->Context = nullptr;
    }
    return status;
}

const KSPIN_DISPATCH ControlPinDispatch = {ControlPinCreate, StreamPinClose, StreamPinProcess, nullptr,
                                           nullptr,          StreamPinSetDeviceState, nullptr, nullptr,
                                           nullptr,          nullptr};

KSDATARANGE ControlPinRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_NONE,
                                KSDATAFORMAT_SPECIFIER_NONE}};
