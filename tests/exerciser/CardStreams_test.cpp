// The buffers an application's streams queue: each pin's own buffer size,
// as its allocator framing asks for it, and a stream that fills them at the
// rate its card codes. Runs on the 550x profile, whose encoder filter that
// opens first is the audio elementary stream's.
#include "tests/exerciser/CardStreams.h"

#include "platform/device/Clock.h"
#include "tests/exerciser/CardHost.h"

#include <gtest/gtest.h>

namespace ocq::exerciser {
namespace {

TEST(CardStreams, TheAudioEncoderPinTakesItsFramedBuffersAndFillsThemAtTheCodedRate) {
    CardHost host;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HostedCard* card = host.Plug("550x", &status);
    ASSERT_TRUE(card && NT_SUCCESS(status) && CardStarted(card->device));
    {
        CardStreams streams(7);
        ASSERT_GT(streams.Start(card->device, 8), 0u);
        CardStreams::Stream* audio = nullptr;
        for (CardStreams::Stream& stream : streams.Streams())
            if (stream.name.find("MPEG AES Encoder") != std::string::npos) audio = &stream;
        ASSERT_NE(nullptr, audio);
        // The pin's framing: 8192-byte buffers of 64 units of 128 bytes.
        EXPECT_EQ(8192u, audio->frameSize);
        streams.Collect(1, 2000);
        ASSERT_GT(audio->frames, 0u);
        const uint64_t before = audio->frames;
        // Served as an application serves its pins: 8 buffers last 1.4 s.
        const uint64_t start = platform::ClockNowNs();
        while (platform::ClockNowNs() - start < 4'000'000'000ull) streams.Settle(5);
        // 384 kbit/s of sound fill 5.86 buffers a second.
        const uint64_t filled = audio->frames - before;
        EXPECT_GE(filled, 22u);
        EXPECT_LE(filled, 25u);
        EXPECT_EQ(0u, audio->failed);
        streams.Drop();
    }
    EXPECT_EQ(STATUS_SUCCESS, host.Stop(card));
    EXPECT_EQ(STATUS_SUCCESS, host.Remove(card));
}

} // namespace
} // namespace ocq::exerciser
