// The HDMI video pin's own cost per 1920 x 1080 YUY2 frame (4,147,200
// bytes), on a port that does nothing, beside a memcpy of the same frame
// measured in the same run (the loop and its counters:
// bench/PinBufferLoop.h). The pin maps a frame with two page tables of 1,013
// pages and a bounce page, and fills the stream header at completion (size,
// duration, picture number, drop count, the unusable-frame check).
//
// Target: driver/memcpy below 0.05 (1/20 of a memcpy of the frame).
#include "bench/PinBufferLoop.h"
#include "driver/streaming/HdmiVideoPin.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ocq;

constexpr ULONG kWidth = 1920, kHeight = 1080, kFrameBytes = kWidth * kHeight * 2;

// The pin without the framework: its OS services, scratch page and
// connection header set directly (Init and Acquire are not part of a
// frame's cost).
class BenchHdmiPin : public CHdmiVideoPin {
public:
    explicit BenchHdmiPin(COsServicesBase* os) {
        m_os = os;
        m_scratchPage = os->AllocDmaBuffer();
        m_frameSize = kFrameBytes;
        m_formatKind = VIDEO_FORMAT_KIND_INFO;
        m_videoInfo.AvgTimePerFrame = VIDEO_FRAME_30;
        m_videoInfo.bmiHeader.biWidth = kWidth;
        m_videoInfo.bmiHeader.biHeight = kHeight;
        m_videoInfo.bmiHeader.biBitCount = 16;
        m_videoInfo.bmiHeader.biSizeImage = kFrameBytes;
    }
    void Complete(const PortFrameRecord& record, PKSSTREAM_HEADER header) { FillStreamHeader(record, header); }
};

// The 128-byte header carries the frame information.
static_assert(128 > sizeof(KSSTREAM_HEADER));

void BM_HdmiVideoPin1080Frame(benchmark::State& state) {
    // 1080i60 from a receiver of kind 3.
    bench::RunPinBuffers<BenchHdmiPin>(state, {.portType = PORT_TYPE_VIDEO,
                                               .block = {16, kWidth, kHeight, kWidth * 2, 0, 0, 167,
                                                         PORT_TYPE_VIDEO, 3},
                                               .bytes = kFrameBytes,
                                               .headerSize = 128,
                                               .frameCount = 25,
                                               .appFrames = 10,
                                               .memcpyCopies = 50});
}
BENCHMARK(BM_HdmiVideoPin1080Frame);

} // namespace
