// Stress runs: the card's life under load (start/stop, sleep/resume and
// surprise removal with streams running on every path, ten cards at once)
// and applications' lives (a killed owner, clients torn down at random
// points). They assert the system's promises: no crash or hang, no pool
// block or thread left once the driver is unloaded, a dead application's
// classes free for the next one, and streams that run dropping no frame.
//
// CI runs small counts; scripts/exercise.sh sets OCQ_STRESS_LONG for the
// long ones (1,000 start/stop cycles, 100 sleep/resume cycles, 100 surprise
// removals).
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"
#include "sim/board/BoardProfiles.h"
#include "tests/exerciser/CardHost.h"
#include "tests/exerciser/CardStreams.h"
#include "tests/exerciser/DigitalTunes.h"
#include "tests/exerciser/TenCardRun.h"
#include "tests/exerciser/Exerciser.h"
#include "tools/ocqsim/FilterListing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace ocq::exerciser {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsEvent;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

unsigned Count(unsigned ci, unsigned longRun) { return std::getenv("OCQ_STRESS_LONG") ? longRun : ci; }

// Profiles whose cards stream, the mix the card-life runs cycle through.
const auto& kStreamingProfiles = kTenCardProfiles;
constexpr size_t kProfiles = sizeof(kStreamingProfiles) / sizeof(kStreamingProfiles[0]);

// After the host is gone: no pool block and no thread of it left.
void ExpectNothingLeft(CardHost& host) {
    EXPECT_EQ(STATUS_SUCCESS, host.Unload());
    const std::vector<std::string> blocks = host.LeftoverBlocks();
    EXPECT_TRUE(blocks.empty()) << blocks.size() << " pool blocks, the first " << blocks.front();
    EXPECT_EQ(0, host.ExtraThreads());
}

HostedCard* PlugStarted(CardHost& host, const std::string& profile) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HostedCard* card = host.Plug(profile, &status);
    EXPECT_TRUE(card && NT_SUCCESS(status) && CardStarted(card->device)) << profile;
    return card && CardStarted(card->device) ? card : nullptr;
}

// Cycles spread over the streaming profiles, each profile's card hosted on
// its own: cycle(host, card, streams, c) runs for the card's share of them
// with fresh streams running (started, 100 ms of clock time served), then
// the card is stopped and removed and nothing of it may be left.
template <class Cycle>
void CyclesWithStreamsRunning(unsigned cycles, Cycle cycle) {
    for (size_t p = 0; p < kProfiles && p < cycles; ++p) {
        SCOPED_TRACE(kStreamingProfiles[p]);
        CardHost host;
        HostedCard* card = PlugStarted(host, kStreamingProfiles[p]);
        if (!card) continue;
        for (unsigned c = p; c < cycles; c += kProfiles) {
            CardStreams streams(7);
            streams.Start(card->device);
            streams.Settle(100);
            cycle(host, card, streams, c);
            if (::testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(STATUS_SUCCESS, host.Stop(card));
        EXPECT_EQ(STATUS_SUCCESS, host.Remove(card));
        ExpectNothingLeft(host);
    }
}

// Start/stop cycles, the card's streams running when the stop comes (a stop
// the framework refuses while pins are open is repeated once they closed).
TEST(StressCardLife, StartStopCyclesWithStreamsRunning) {
    CyclesWithStreamsRunning(Count(4, 1000), [](CardHost& host, HostedCard* card, CardStreams& streams, unsigned c) {
        const NTSTATUS stopped = host.Stop(card);
        streams.Drop();
        if (!NT_SUCCESS(stopped)) {
            ASSERT_EQ(STATUS_SUCCESS, host.Stop(card)) << "cycle " << c;
        }
        ASSERT_EQ(STATUS_SUCCESS, host.Start(card)) << "cycle " << c;
        ASSERT_TRUE(CardStarted(card->device)) << "cycle " << c;
    });
}

// Found by the start/stop cycles: a stop with streams running freed the
// filter factories and paths the open pins worked on (a pin's descriptor was
// read after it was freed). The stop is refused while a filter is open; the
// streams run on, and the stop goes through once they closed.
TEST(StressCardLife, StopIsRefusedWhileAFilterIsOpenAndTheStreamsRunOn) {
    CardHost host;
    HostedCard* card = PlugStarted(host, "5631");
    ASSERT_NE(nullptr, card);
    CardStreams streams(7);
    ASSERT_GT(streams.Start(card->device), 0u);
    EXPECT_EQ(STATUS_DEVICE_BUSY, host.Stop(card));
    EXPECT_GT(streams.Settle(100), 0u) << "the streams run on";
    streams.Drop();
    EXPECT_EQ(STATUS_SUCCESS, host.Stop(card));
    EXPECT_EQ(STATUS_SUCCESS, host.Remove(card));
    ExpectNothingLeft(host);
}

// D0 -> D3 -> D0 with the streams running; they are collected afterwards
// and closed.
TEST(StressCardLife, SleepResumeCyclesWithStreamsRunning) {
    CyclesWithStreamsRunning(Count(4, 100), [](CardHost& host, HostedCard* card, CardStreams& streams, unsigned c) {
        EXPECT_EQ(STATUS_SUCCESS, host.SleepAndResume(card)) << "cycle " << c;
        streams.Settle(100);
        streams.Drop();
    });
}

// A stream that delivered before a 550x card slept delivers again once the
// card is back in D0 (the analog capture's video, VBI and audio pins; the
// transport stream has its own end-to-end case with a tuned carrier): the
// wake-up gates the port clocks and configures each port's input stopped,
// so a port that ran when the card went down must start again by itself.
TEST(StressCardLife, StreamsRunningWhenA550xCardSleepsDeliverAfterItWakes) {
    CardHost host;
    HostedCard* card = PlugStarted(host, "550x");
    ASSERT_NE(nullptr, card);
    {
        CardStreams streams(7);
        ASSERT_GT(streams.Start(card->device), 0u);
        streams.Collect(2, 1000);
        std::vector<uint64_t> before;
        size_t delivering = 0;
        for (const CardStreams::Stream& stream : streams.Streams()) {
            before.push_back(stream.frames);
            delivering += stream.frames != 0;
        }
        EXPECT_GE(delivering, 3u) << "video, VBI and audio";
        ASSERT_EQ(STATUS_SUCCESS, host.SleepAndResume(card));
        streams.Collect(4, 2000, true);
        size_t i = 0;
        for (const CardStreams::Stream& stream : streams.Streams()) {
            const uint64_t had = before[i++];
            if (had == 0) continue;
            EXPECT_GE(stream.frames, had + 4) << stream.name << " delivers nothing after the wake";
            EXPECT_EQ(0u, stream.failed) << stream.name;
        }
        streams.Drop();
    }
    EXPECT_EQ(STATUS_SUCCESS, host.Stop(card));
    EXPECT_EQ(STATUS_SUCCESS, host.Remove(card));
    ExpectNothingLeft(host);
}

// The card goes away under running streams: every queued buffer comes back,
// the application closes what it had, the card is removed; a new card takes
// its place.
TEST(StressCardLife, SurpriseRemovalsWithStreamsRunning) {
    const unsigned removals = Count(4, 100);
    CardHost host;
    for (unsigned r = 0; r < removals; ++r) {
        const char* profile = kStreamingProfiles[r % kProfiles];
        SCOPED_TRACE(profile);
        HostedCard* card = PlugStarted(host, profile);
        if (!card) continue;
        CardStreams streams(7);
        streams.Start(card->device);
        streams.Settle(100);
        EXPECT_EQ(STATUS_SUCCESS, host.SurpriseRemove(card)) << "removal " << r;
        streams.Settle(100);
        // The application closes what it had: the queued buffers come back
        // (a pin that kept one would hang the close, which the clock reports).
        streams.Drop();
        EXPECT_EQ(STATUS_SUCCESS, host.Remove(card)) << "removal " << r;
    }
    ExpectNothingLeft(host);
}

// Ten cards of mixed profiles (the driver's table holds ten), each streaming
// for its own application, the ten at once on their own threads, each serving
// its streams as the buffers come back (from the moment each starts, while
// the slower pins of its card start and its network tuners are tuned to
// carriers of the board's scene): every tuner with a carrier locks, every
// stream delivers every frame asked for (a transport-stream pin behind a
// tuner whose standard the scene lacks excepted), none completes with an
// error, none marks data lost after its first frame, and none whose frames
// carry a frame information counts a frame dropped, before its first frame
// collected or after.
TEST(StressCardLife, TenCardsStreamAtOnceWithoutDrops) {
    const unsigned frames = Count(2, 100);
    CardHost host;
    std::vector<HostedCard*> cards;
    for (size_t i = 0; i < 10; ++i) cards.push_back(PlugStarted(host, kStreamingProfiles[i % kProfiles]));
    std::vector<std::unique_ptr<CardStreams>> streams;
    std::vector<size_t> running(cards.size(), 0);
    std::vector<std::vector<TunerTune>> tunes(cards.size());
    std::vector<size_t> cardOf;  // the card of each application
    {
        std::vector<std::unique_ptr<platform::TestThread>> applications;
        for (size_t i = 0; i < cards.size(); ++i) {
            if (!cards[i]) continue;
            streams.push_back(std::make_unique<CardStreams>(static_cast<platform::ProcessId>(100 + i)));
            cardOf.push_back(i);
            CardStreams* card = streams.back().get();
            platform::PnpDevice* device = cards[i]->device;
            size_t* count = &running[i];
            std::vector<TunerTune>* tuned = &tunes[i];
            const std::vector<sim::BoardCarrier> carriers = cards[i]->board->Carriers();
            applications.push_back(std::make_unique<platform::TestThread>(
                "application " + std::to_string(i), [card, device, count, frames, tuned, carriers] {
                    *count = card->Start(device, 8);
                    *tuned = TuneDigitalPaths(*card, carriers);
                    // Slow streams (video at 25 or 30 frames a second) get the time
                    // their frames take.
                    card->Collect(frames, 2000 + 100ull * frames);
                }));
        }
        for (auto& application : applications) application->Join();
    }
    size_t total = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_GT(running[i], 0u) << "card " << i << " streams nothing";
        total += running[i];
    }
    EXPECT_GE(total, 10u);
    size_t delivering = 0, tuned = 0;
    for (size_t i = 0; i < cards.size(); ++i)
        for (const TunerTune& tune : tunes[i]) {
            if (tune.carrier.empty()) continue;
            ++tuned;
            EXPECT_TRUE(tune.locked) << cards[i]->profile << " \"" << tune.tuner << "\" on " << tune.carrier;
        }
    EXPECT_GE(tuned, 10u) << "the digital paths were tuned";
    for (size_t c = 0; c < streams.size(); ++c) {
        for (const CardStreams::Stream& stream : streams[c]->Streams()) {
            if (stream.frames == 0) {
                EXPECT_NE("", SilenceExcuse(stream, tunes[cardOf[c]])) << stream.name << " delivered nothing";
                continue;
            }
            ++delivering;
            EXPECT_GE(stream.frames, frames) << stream.name;
            EXPECT_EQ(0u, stream.failed) << stream.name;
            EXPECT_EQ(0u, stream.discontinuities) << stream.name << " lost data while served";
            if (stream.firstDropCount < 0) continue;  // no frame information
            EXPECT_EQ(0, stream.firstDropCount) << stream.name << " dropped before its first frame";
            EXPECT_EQ(0, stream.lastDropCount - stream.firstDropCount) << stream.name << " dropped while served";
        }
    }
    EXPECT_GE(delivering, 10u);
    streams.clear();
    for (HostedCard* card : cards)
        if (card) {
            EXPECT_EQ(STATUS_SUCCESS, host.Stop(card));
            EXPECT_EQ(STATUS_SUCCESS, host.Remove(card));
        }
    ExpectNothingLeft(host);
}

// --- applications' lives ------------------------------------------------------------

std::unique_ptr<KsFilter> OpenByName(Application& app, platform::PnpDevice* device, const std::string& name) {
    for (const tools::CardFilter& filter : tools::CardFilters(device)) {
        std::unique_ptr<KsFilter> open;
        if (filter.name == name && NT_SUCCESS(KsFilter::Open(app, filter.link, &open))) return open;
    }
    return nullptr;
}

// NTSC-M at the frequency, as an application tunes.
NTSTATUS Tune(KsFilter& tuner, ULONG hz) {
    auto* standard =
        static_cast<KSPROPERTY_TUNER_STANDARD_S*>(tuner.Owner().Allocate(2 * sizeof(KSPROPERTY_TUNER_STANDARD_S)));
    standard->Property.Set = PROPSETID_TUNER;
    standard->Property.Id = KSPROPERTY_TUNER_STANDARD;
    standard->Property.Flags = KSPROPERTY_TYPE_SET;
    standard->Standard = KS_AnalogVideo_NTSC_M;
    standard[1] = standard[0];
    const NTSTATUS status = tuner.Property(standard, sizeof(*standard), &standard[1], sizeof(*standard));
    if (!NT_SUCCESS(status)) return status;
    auto* request = static_cast<KSPROPERTY_TUNER_FREQUENCY_S*>(tuner.Owner().Allocate(2 * sizeof(KSPROPERTY_TUNER_FREQUENCY_S)));
    request->Property.Set = PROPSETID_TUNER;
    request->Property.Id = KSPROPERTY_TUNER_FREQUENCY;
    request->Property.Flags = KSPROPERTY_TYPE_SET;
    request->Frequency = hz;
    request->TuningFlags = 1;
    request->Country = 1;
    request[1] = request[0];
    return tuner.Property(request, sizeof(*request), &request[1], sizeof(*request));
}

// An application that owns the path (its video pin runs, it tunes) is killed
// mid-stream with buffers queued: its classes are released, and a second
// application, refused while the first lived, then tunes and captures.
TEST(ProcessLife, KilledOwnerMidStreamReleasesItsClasses) {
    CardHost host;
    HostedCard* card = PlugStarted(host, "550x");
    ASSERT_NE(nullptr, card);
    auto owner = std::make_unique<Application>(21);
    Application second(22);
    std::unique_ptr<KsFilter> ownerTuner = OpenByName(*owner, card->device, "5500 BDA Analog TV Tuner");
    std::unique_ptr<KsFilter> ownerCapture = OpenByName(*owner, card->device, "5500 BDA Analog Capture");
    ASSERT_TRUE(ownerTuner && ownerCapture);
    std::unique_ptr<KsPin> ownerPin;
    ASSERT_EQ(STATUS_SUCCESS, OpenPinAtFirstFormat(*ownerCapture, 0, &ownerPin));
    ASSERT_EQ(STATUS_SUCCESS, ownerPin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, ownerPin->QueueBuffers(4, 720 * 480 * 2, sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)));
    KsPin::Completed done;
    ASSERT_TRUE(ownerPin->WaitCompleted(2000, &done));
    ASSERT_EQ(STATUS_SUCCESS, Tune(*ownerTuner, 67250000));

    std::unique_ptr<KsFilter> tuner = OpenByName(second, card->device, "5500 BDA Analog TV Tuner");
    std::unique_ptr<KsFilter> capture = OpenByName(second, card->device, "5500 BDA Analog Capture");
    ASSERT_TRUE(tuner && capture);
    EXPECT_FALSE(NT_SUCCESS(Tune(*tuner, 175250000))) << "the owner holds the path's tuning";
    std::unique_ptr<KsPin> pin;
    const NTSTATUS created = OpenPinAtFirstFormat(*capture, 0, &pin);
    if (NT_SUCCESS(created)) {
        EXPECT_FALSE(NT_SUCCESS(pin->SetState(KSSTATE_RUN))) << "the owner holds the capture class";
        pin->SetState(KSSTATE_STOP);
        pin.reset();
    }

    // The owner dies: its handles close as they stand.
    ownerPin.reset();
    ownerCapture.reset();
    ownerTuner.reset();
    owner.reset();

    EXPECT_EQ(STATUS_SUCCESS, Tune(*tuner, 175250000));
    ASSERT_EQ(STATUS_SUCCESS, OpenPinAtFirstFormat(*capture, 0, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, 720 * 480 * 2, sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        EXPECT_EQ(STATUS_SUCCESS, done.status);
    }
    pin.reset();
    capture.reset();
    tuner.reset();
    EXPECT_EQ(STATUS_SUCCESS, host.Stop(card));
    EXPECT_EQ(STATUS_SUCCESS, host.Remove(card));
    ExpectNothingLeft(host);
}

// The first event of a filter's own table, enabled with zeroed data.
bool EnableFirstEvent(KsFilter& filter, const KsEvent& event) {
    auto* ks = static_cast<PKSFILTER>(KsGetObjectFromFileObject(filter.FileObject()));
    const KSAUTOMATION_TABLE* table = ks && ks->Descriptor ? ks->Descriptor->AutomationTable : nullptr;
    if (!table || !table->EventSetsCount || !table->EventSets[0].EventsCount) return false;
    const KSEVENT_ITEM& item = table->EventSets[0].EventItem[0];
    auto* request = static_cast<KSEVENT*>(filter.Owner().Allocate(sizeof(KSEVENT)));
    request->Set = *table->EventSets[0].Set;
    request->Id = item.EventId;
    const ULONG size = std::max<ULONG>(item.DataInput, sizeof(KSEVENTDATA));
    auto* data = static_cast<KSEVENTDATA*>(filter.Owner().Allocate(size));
    return NT_SUCCESS(filter.EnableEvent(request, sizeof(KSEVENT), data, size, event));
}

// Applications torn down at seeded points of their life (filters open, an
// event enabled, pins created, part-way through the state changes, running
// with buffers queued), while a second application on its own thread moves
// its pins through every state on the same card. Then the card is stopped
// and removed with nothing left behind.
TEST(ProcessLife, ClientsTornDownAtRandomPoints) {
    const unsigned rounds = Count(3, 100);
    const uint64_t seed = 20261217;
    for (size_t p = 0; p < 3; ++p) {
        const char* profile = kStreamingProfiles[p];
        SCOPED_TRACE(profile);
        CardHost host;
        HostedCard* card = PlugStarted(host, profile);
        if (!card) continue;
        std::mt19937_64 random(MixSeed(seed, profile));
        for (unsigned r = 0; r < rounds; ++r) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(r));
            const unsigned cut = static_cast<unsigned>(random() % 6);
            std::atomic<bool> stop{false};
            // The other application: its pins cycle through every state until told to stop.
            platform::TestThread other("other application", [&] {
                CardStreams streams(31);
                streams.Start(card->device, 2);
                const KSSTATE states[] = {KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_RUN};
                for (unsigned step = 0; !stop && step < 20; ++step)
                    for (auto& stream : streams.Streams()) stream.pin->SetState(states[step % 5]);
                streams.Drop();
            });
            {
                CardStreams dying(30);
                KsEvent event;
                // 0: filters open; 1: an event enabled; 2: pins created and
                // stopped; 3: acquired; 4: paused; 5: running with buffers.
                const std::vector<tools::CardFilter> filters = tools::CardFilters(card->device);
                for (const tools::CardFilter& f : filters) {
                    std::unique_ptr<KsFilter> filter;
                    if (NT_SUCCESS(KsFilter::Open(dying.App(), f.link, &filter))) dying.Filters().push_back(std::move(filter));
                }
                if (cut >= 1)
                    for (auto& filter : dying.Filters()) EnableFirstEvent(*filter, event);
                if (cut >= 2) {
                    const KSSTATE order[] = {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN};
                    for (auto& filter : dying.Filters())
                        for (ULONG pin = 0; pin < 4; ++pin) {
                            CardStreams::Stream stream;
                            if (!NT_SUCCESS(OpenPinAtFirstFormat(*filter, pin, &stream.pin))) continue;
                            for (unsigned s = 0; s + 3 <= cut && s < 3; ++s) stream.pin->SetState(order[s]);
                            if (cut == 5) stream.pin->QueueBuffers(2, 65536);
                            dying.Streams().push_back(std::move(stream));
                        }
                }
                // Dies here: everything closes as it stands.
            }
            stop = true;
            other.Join();
        }
        EXPECT_EQ(STATUS_SUCCESS, host.Stop(card));
        EXPECT_EQ(STATUS_SUCCESS, host.Remove(card));
        ExpectNothingLeft(host);
    }
}

} // namespace
} // namespace ocq::exerciser
