// What the analog capture tests of the cards share: the YUY2 video format
// they ask for, a video pin run with buffers queued, and stand-in video
// decoder adapters for the path.
#pragma once

#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "platform/device/Clock.h"
#include "platform/ks/client/KsClient.h"
#include "sim/decoder/DecoderChipModel.h"

#include <memory>
#include <utility>
#include <vector>

namespace ocq::analog_capture_test {

// A YUY2 video format of width x height, a frame every frameTime (100 ns).
inline KS_DATAFORMAT_VIDEOINFOHEADER Yuy2Format(LONG width, LONG height, REFERENCE_TIME frameTime) {
    const ULONG bytes = (ULONG)(width * height * 2);
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = {sizeof(format), 0, bytes, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_YUY2,
                         KSDATAFORMAT_SPECIFIER_VIDEOINFO};
    KS_VIDEOINFOHEADER& header = format.VideoInfoHeader;
    header.rcTarget = {0, 0, width, height};
    header.AvgTimePerFrame = frameTime;
    header.bmiHeader = {sizeof(KS_BITMAPINFOHEADER), width, height, 1, 16, 0x32595559, bytes, 0, 0, 0, 0};
    return format;
}

// A locked NTSC colour picture at the variant-1 decoder's input (without a
// signal the chip puts out black fields); its lock events are handled before
// the test goes on.
inline void GiveNtscPicture(sim::DecoderChipModel& decoder) {
    sim::DecoderSignal signal;
    signal.present = true;
    signal.colour = true;
    signal.lockBits = 0x01;
    signal.sixtyFields = true;
    decoder.SetSignal(signal);
    platform::PlatformSleepMs(200);
}

// The filter's video pin (pin 0) in the format, running with eight frame
// buffers queued (null on a failure).
inline std::unique_ptr<platform::ksclient::KsPin> RunVideoPin(platform::ksclient::KsFilter* filter,
                                                              const KS_DATAFORMAT_VIDEOINFOHEADER& format) {
    std::unique_ptr<platform::ksclient::KsPin> pin;
    const ULONG bytes = format.DataFormat.SampleSize;
    if (filter->CreatePin(0, &format, sizeof(format), &pin) != STATUS_SUCCESS ||
        pin->SetState(KSSTATE_RUN) != STATUS_SUCCESS ||
        pin->QueueBuffers(8, bytes, PIN_HEADER_WITH_FRAME_INFO) != STATUS_SUCCESS)
        return nullptr;
    return pin;
}

// Asks the filter's VBI pin `pinId` for the format its intersection gives
// for `range`, as an application does (the request and the answer in the
// application's memory): the status, the format in *format and the size the
// driver returned in *returned.
inline NTSTATUS VbiIntersection(platform::ksclient::KsFilter* filter, ULONG pinId, const KS_DATARANGE_VIDEO_VBI& range,
                                KS_DATAFORMAT_VBIINFOHEADER* format, ULONG* returned = nullptr) {
    struct Request {
        KSP_PIN pin;
        KSMULTIPLE_ITEM items;
        KS_DATARANGE_VIDEO_VBI range;
    };
    platform::ksclient::Application& app = filter->Owner();
    auto* request = static_cast<Request*>(app.Allocate(sizeof(Request)));
    request->pin.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
    request->pin.PinId = pinId;
    request->items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KS_DATARANGE_VIDEO_VBI), 1};
    request->range = range;
    auto* answer = static_cast<KS_DATAFORMAT_VBIINFOHEADER*>(app.Allocate(sizeof(KS_DATAFORMAT_VBIINFOHEADER)));
    ULONG size = 0;
    const NTSTATUS status = filter->Property(request, sizeof(Request), answer, sizeof(*answer), &size);
    *format = *answer;
    if (returned) *returned = size;
    return status;
}

// A video decoder adapter whose standard code is the test's; input 1.
class CodeVideoAdapter : public CVideoDecoderAdapter {
public:
    CodeVideoAdapter() : CVideoDecoderAdapter(nullptr) {}
    RESULT GetVideoStandard(ULONG* standard) override {
        *standard = code;
        return RES_OK;
    }
    RESULT GetInput(ULONG* input) override {
        *input = 1;
        return RES_OK;
    }
    RESULT GetLockStatus(ULONG* status) override {
        *status = lock;
        return RES_OK;
    }
    ULONG code = 0;
    ULONG lock = VIDEO_LOCK_NONE;
};

// A video decoder adapter that records the output window the pin programs
// and the outputs it switches (no VCR timing, values 0).
class RecordingVideoAdapter : public CodeVideoAdapter {
public:
    RESULT GetVcrTiming(UCHAR* vcr) override {
        *vcr = 0;
        return RES_OK;
    }
    RESULT SetOutputFormat(UCHAR port, ULONG mode, const VideoOutputFormat* format) override {
        outputPort = port;
        outputMode = mode;
        record = *format;
        return RES_OK;
    }
    RESULT EnableOutput(UCHAR port, ULONG on) override {
        enabled.push_back({port, on});
        return RES_OK;
    }
    RESULT GetValue(ULONG, ULONG* value) override {
        *value = 0;
        return RES_OK;
    }
    UCHAR outputPort = 0xFF;
    ULONG outputMode = 0;
    VideoOutputFormat record = {};
    std::vector<std::pair<UCHAR, ULONG>> enabled;
};

} // namespace ocq::analog_capture_test
