#include "sim/encoders/AvProgramEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace ocq::sim {
namespace {

#if OCQ_HAVE_LIBAV

// A small picture keeps the encoding quick; the rates are the chips' own.
AvEncoderSettings SmallPicture(AvOutputKind kind) {
    AvEncoderSettings s;
    s.kind = kind;
    s.width = 176;
    s.height = 144;
    s.ntsc = true;
    s.totalBitRate = 2'000'000;
    s.videoBitRate = 1'500'000;
    s.audioBitRate = 256'000;
    s.seed = 1;
    return s;
}

// Asks until the bytes are there (the worker's are not while it is behind);
// false when the encoding failed.
bool ProduceWhenReady(AvProgramEncoder& encoder, size_t bytes, std::vector<uint8_t>& out) {
    while (!encoder.Produce(bytes, out)) {
        if (!encoder.Ok()) return false;
        std::this_thread::yield();
    }
    return true;
}

// Pulls `requests` requests of `request` bytes; the picture of request n is
// picture(n). Records whether the picture source was ever asked on a thread
// other than the asking one.
std::vector<uint8_t> Pull(const AvEncoderSettings& settings, AvEncodingThread thread, size_t request,
                          size_t requests, bool (*picture)(size_t), bool* askedElsewhere) {
    const std::thread::id asking = std::this_thread::get_id();
    size_t n = 0;
    std::vector<uint8_t> out;
    AvProgramEncoder encoder(settings, [&] {
        *askedElsewhere |= std::this_thread::get_id() != asking;
        return picture(n);
    }, thread);
    EXPECT_TRUE(encoder.Ok());
    for (n = 0; n < requests; ++n) EXPECT_TRUE(ProduceWhenReady(encoder, request, out));
    EXPECT_GT(encoder.FramesEncoded(), 0u);
    return out;
}

bool Bars(size_t) { return true; }
bool Dark(size_t) { return false; }
bool DarkFrom40(size_t n) { return n < 40; }

// The encoding on the worker gives, byte for byte, what the encoding on the
// asking thread gives for the same requests and a steady picture (bars or
// dark: the worker takes the picture state the requests report, and the
// source is asked on the asking thread only).
TEST(AvProgramEncoderTest, TheWorkerGivesWhatTheAskingThreadGives) {
    struct Case {
        AvOutputKind kind;
        size_t request; // bytes a request asks for
    };
    const Case cases[] = {{AvOutputKind::Transport, 188 * 7},
                          {AvOutputKind::Program, 184},
                          {AvOutputKind::VideoElementary, 4096},
                          {AvOutputKind::AudioElementary, 1000}};
    for (const Case& c : cases) {
        for (bool (*picture)(size_t) : {Bars, Dark}) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << (picture == Bars ? " bars" : " dark"));
            const AvEncoderSettings settings = SmallPicture(c.kind);
            bool elsewhere = false;
            const std::vector<uint8_t> asking = Pull(settings, AvEncodingThread::Asking, c.request, 120, picture, &elsewhere);
            const std::vector<uint8_t> worker = Pull(settings, AvEncodingThread::Worker, c.request, 120, picture, &elsewhere);
            EXPECT_FALSE(elsewhere);
            EXPECT_EQ(120 * c.request, worker.size());
            EXPECT_TRUE(asking == worker);
        }
    }
}

// A picture that goes dark reaches the worker's frames: its output parts
// from the steady bars' after the change (never before the request that
// reported it).
TEST(AvProgramEncoderTest, TheWorkerTakesUpAPictureChange) {
    const AvEncoderSettings settings = SmallPicture(AvOutputKind::VideoElementary);
    const size_t request = 4096;
    bool elsewhere = false;
    const std::vector<uint8_t> bars = Pull(settings, AvEncodingThread::Worker, request, 200, Bars, &elsewhere);
    const std::vector<uint8_t> changed = Pull(settings, AvEncodingThread::Worker, request, 200, DarkFrom40, &elsewhere);
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(bars.size(), changed.size());
    const size_t before = 40 * request;
    EXPECT_TRUE(std::equal(bars.begin(), bars.begin() + (std::ptrdiff_t)before, changed.begin()));
    EXPECT_FALSE(bars == changed);
}

// The asking thread (the clock's event thread in real time) never waits for
// the worker: output it has not encoded yet is not there, nothing is taken,
// and the same bytes come once it has encoded them.
TEST(AvProgramEncoderTest, TheAskingThreadNeverWaitsForTheWorker) {
    const AvEncoderSettings settings = SmallPicture(AvOutputKind::Transport);
    // Four seconds of output: far more than the quarter second the worker
    // keeps ready before anything is asked.
    const size_t bytes = settings.totalBitRate / 8 * 4 / 188 * 188;
    bool elsewhere = false;
    const std::vector<uint8_t> asking = Pull(settings, AvEncodingThread::Asking, bytes, 1, Bars, &elsewhere);
    AvProgramEncoder encoder(settings, {}, AvEncodingThread::Worker);
    std::vector<uint8_t> out;
    EXPECT_FALSE(encoder.Produce(bytes, out));
    EXPECT_TRUE(encoder.Ok());
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(ProduceWhenReady(encoder, bytes, out));
    EXPECT_TRUE(out == asking);
}

#endif

} // namespace
} // namespace ocq::sim
