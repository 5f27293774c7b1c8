// The VBI and analog audio capture pins' own cost per completed buffer, on a
// port that does nothing, each beside a memcpy of the same buffer measured
// in the same run (the loop and its counters: bench/PinBufferLoop.h). The pin
// maps a buffer with a page table and bounce page, and fills the stream
// header at completion.
//
// BM_VbiPinBuffer: 28,800-byte VBI buffers with the 144-byte header (frame
//   information: field, numbers, header change). Target: under 2 memcpys.
// BM_AnalogAudioPinBuffer: 7,680-byte PCM buffers (time-stamp smoothing).
//   Target: under 8 memcpys.
#include "bench/PinBufferLoop.h"
#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/VbiPin.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ocq;

constexpr ULONG kVbiBytes = 28800, kAudioBytes = 7680;

// The pins without the framework: their OS services and scratch page set
// directly (the framework's Init is not part of a buffer's cost).
class BenchVbiPin : public CVbiPin {
public:
    explicit BenchVbiPin(COsServicesBase* os) {
        m_os = os;
        m_scratchPage = os->AllocDmaBuffer();
        m_frameSize = kVbiBytes;
    }
    void Complete(const PortFrameRecord& record, PKSSTREAM_HEADER header) { FillStreamHeader(record, header); }
};

class BenchAudioPin : public CAnalogAudioPin {
public:
    explicit BenchAudioPin(COsServicesBase* os) {
        m_os = os;
        m_scratchPage = os->AllocDmaBuffer();
        m_frameSize = kAudioBytes;
    }
    void Complete(const PortFrameRecord& record, PKSSTREAM_HEADER header) { FillAudioHeader(record, header); }
};

void BM_VbiPinBuffer(benchmark::State& state) {
    // 18 lines of 1,600 bytes.
    bench::RunPinBuffers<BenchVbiPin>(state, {.portType = PORT_TYPE_VBI,
                                              .block = {8, 1440, 18, 1600, 0, 0, 64, PORT_TYPE_VBI, 0},
                                              .bytes = kVbiBytes,
                                              .headerSize = PIN_HEADER_WITH_VBI_FRAME_INFO,
                                              .frameCount = 30,
                                              .appFrames = 16,
                                              .memcpyCopies = 200});
}
BENCHMARK(BM_VbiPinBuffer);

void BM_AnalogAudioPinBuffer(benchmark::State& state) {
    // 1,920 stereo sample frames of 4 bytes.
    bench::RunPinBuffers<BenchAudioPin>(state, {.portType = PORT_TYPE_AUDIO,
                                                .block = {16, 2, kAudioBytes / 4, 4, 0, 0, 0, PORT_TYPE_AUDIO, 0},
                                                .bytes = kAudioBytes,
                                                .headerSize = sizeof(KSSTREAM_HEADER),
                                                .frameCount = 30,
                                                .appFrames = 16,
                                                .memcpyCopies = 200});
}
BENCHMARK(BM_AnalogAudioPinBuffer);

} // namespace
