// Two encoder filters of one card path open in one application, as a
// capture application that opens every filter of the card does: the path has
// one encoder and one bridge port for all of them, so the pin that runs first
// keeps them; another filter's pin is refused and must leave the running
// stream alone. Runs on the 550x profile, whose path 0 carries the
// single-channel encoder chip.
#include "tests/exerciser/CardHost.h"
#include "tests/exerciser/Exerciser.h"
#include "tools/ocqsim/FilterListing.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq::exerciser {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kAudioBuffer = 8192;
constexpr ULONG kVideoBuffer = 32768;

// Collects `count` buffers of the pin one after the other, queueing one again
// for each; the number collected.
unsigned CollectRequeueing(KsPin& pin, unsigned count, ULONG frameSize) {
    unsigned got = 0;
    for (; got < count; ++got) {
        KsPin::Completed done;
        if (!pin.WaitCompleted(2000, &done) || !NT_SUCCESS(done.status) || done.Header().DataUsed == 0) break;
        pin.QueueBuffers(1, frameSize, sizeof(KSSTREAM_HEADER));
    }
    return got;
}

TEST(EncoderFiltersOfOnePath, ARefusedSecondPinLeavesTheRunningStreamAndTheEncoderFreeAfterItsStop) {
    CardHost host;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HostedCard* card = host.Plug("550x", &status);
    ASSERT_TRUE(card && NT_SUCCESS(status) && CardStarted(card->device));
    {
        Application app(9);
        std::unique_ptr<KsFilter> aes, ves;
        for (const tools::CardFilter& filter : tools::CardFilters(card->device)) {
            if (filter.path != 0) continue;
            if (filter.name == "5500 BDA MPEG AES Encoder") KsFilter::Open(app, filter.link, &aes);
            if (filter.name == "5500 BDA MPEG VES Encoder") KsFilter::Open(app, filter.link, &ves);
        }
        ASSERT_TRUE(aes && ves);
        std::unique_ptr<KsPin> audio, video;
        ASSERT_EQ(STATUS_SUCCESS, OpenPinAtFirstFormat(*aes, 0, &audio));
        ASSERT_EQ(STATUS_SUCCESS, OpenPinAtFirstFormat(*ves, 0, &video));
        audio->ReuseCollectedBuffers(true);
        video->ReuseCollectedBuffers(true);

        ASSERT_EQ(STATUS_SUCCESS, audio->SetState(KSSTATE_RUN));
        ASSERT_EQ(STATUS_SUCCESS, audio->QueueBuffers(8, kAudioBuffer, sizeof(KSSTREAM_HEADER)));
        ASSERT_EQ(1u, CollectRequeueing(*audio, 1, kAudioBuffer));

        // The video pin finds the encoder taken; the audio stream runs on.
        EXPECT_FALSE(NT_SUCCESS(video->SetState(KSSTATE_RUN)));
        EXPECT_EQ(20u, CollectRequeueing(*audio, 20, kAudioBuffer));
        video.reset();
        EXPECT_EQ(20u, CollectRequeueing(*audio, 20, kAudioBuffer)) << "after the refused pin closed";

        // Once the audio pin stopped, the video filter's pin has the encoder.
        EXPECT_EQ(STATUS_SUCCESS, audio->SetState(KSSTATE_STOP));
        ASSERT_EQ(STATUS_SUCCESS, OpenPinAtFirstFormat(*ves, 0, &video));
        video->ReuseCollectedBuffers(true);
        ASSERT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_RUN));
        ASSERT_EQ(STATUS_SUCCESS, video->QueueBuffers(8, kVideoBuffer, sizeof(KSSTREAM_HEADER)));
        EXPECT_EQ(4u, CollectRequeueing(*video, 4, kVideoBuffer));
        EXPECT_EQ(STATUS_SUCCESS, video->SetState(KSSTATE_STOP));
    }
    EXPECT_EQ(STATUS_SUCCESS, host.Stop(card));
    EXPECT_EQ(STATUS_SUCCESS, host.Remove(card));
}

} // namespace
} // namespace ocq::exerciser
