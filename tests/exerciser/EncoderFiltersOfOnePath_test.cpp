// Two encoder filters of one card path open in one application, as a
// capture application that opens every filter of the card does: the path has
// one encoder and one bridge port for all of them, so the pin that runs first
// keeps them; another filter's pin is refused and must leave the running
// stream alone. Runs on the 550x profile, whose path 0 carries the
// single-channel encoder chip.
#include "driver/card/DeviceObject.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "platform/testing/CallerContext.h"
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

// The driver's device object of the card (started).
CDeviceObject* CardObject(HostedCard* card) {
    PKSDEVICE ksDevice = KsGetDeviceForDeviceObject(card->device->TopOfStack());
    return static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ksDevice->Context));
}

// The state of path 0's encoder: 32 while it encodes (and its 250 ms
// supervision runs), 8 once told "ready" (which ends the supervision).
ULONG EncoderState(HostedCard* card) {
    ULONG state = 0;
    const PathRecord* path = CardObject(card)->paths.Get(0);
    if (!path || !path->encoder || path->encoder->GetState(&state) != RES_OK) return 0;
    return state;
}

// Whether another application than the one streaming may claim the MPEG
// class of path 0.
bool MpegClassFreeFor(HostedCard* card, platform::ProcessId other) {
    return CardObject(card)->pathManager->IsOwner(platform::CallerProcessObject(other), RESOURCE_MPEG, 0) != 0;
}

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

        ASSERT_EQ(ENCODER_STATE_RUNNING, EncoderState(card));
        ASSERT_FALSE(MpegClassFreeFor(card, 10));

        // The video pin finds the encoder taken; the audio stream runs on,
        // still supervised, and the application keeps its claim on the
        // path's MPEG class.
        EXPECT_FALSE(NT_SUCCESS(video->SetState(KSSTATE_RUN)));
        EXPECT_EQ(20u, CollectRequeueing(*audio, 20, kAudioBuffer));
        EXPECT_EQ(ENCODER_STATE_RUNNING, EncoderState(card));
        EXPECT_FALSE(MpegClassFreeFor(card, 10)) << "the refused pin gave up the running pin's claim";
        video.reset();

        // A video pin created while the audio pin streams leaves the encoder
        // running too.
        ASSERT_EQ(STATUS_SUCCESS, OpenPinAtFirstFormat(*ves, 0, &video));
        EXPECT_EQ(ENCODER_STATE_RUNNING, EncoderState(card)) << "creating the pin made the running encoder ready";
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
