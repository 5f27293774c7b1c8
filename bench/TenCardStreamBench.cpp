// Ten cards streaming at once on virtual time: the driver loaded once, ten
// cards of mixed board profiles started (the driver's table holds ten), and
// on each an application running every capture pin the driver lets it
// create at the first format its ranges intersect to, every completed
// buffer queued again at once. One iteration lets 10 ms of clock time pass
// and serves every frame delivered meanwhile.
//
// Counters, per delivered frame (every frame of every stream): driver_us (the
// CPU of the ISRs and DPCs, models and wake-ups taken out, as in
// CaptureBench.cpp), isr_us (the ISRs' part of it), reg_reads,
// reg_writes, interrupts, dpcs, frame_bytes (the mean frame), memcpy_us (a
// memcpy of each delivered frame, measured per frame size in the same run,
// averaged over the frames) and driver/memcpy (the driver's CPU over the
// memcpy time of the same frames; target: below 0.02, 1/50); streams (those
// delivering) and virtual_fps (frames per second of clock time, all streams
// together).
//
// BM_CardsStreaming/N runs the same with N cards of one profile (the 550x),
// so one card and ten compare per frame on the same streams.
#include "bench/MemcpyBaseline.h"
#include "bench/SeamCounters.h"
#include "platform/device/Clock.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/SeamMeter.h"
#include "tests/exerciser/CardHost.h"
#include "tests/exerciser/CardStreams.h"
#include "tests/exerciser/TenCardRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ocq;
using platform::ksclient::KsPin;

const auto& kProfiles = exerciser::kTenCardProfiles;

// With `onlyStream` set, every delivering stream but the one at that index
// (of those that delivered a first frame, in the order the application
// started them) is stopped before the measured stretch, so the counters are
// that one stream's.
void RunCards(benchmark::State& state, const std::vector<const char*>& profiles, int onlyStream = -1) {
    platform::ClockThreadScope registration("benchmark");
    {
        exerciser::CardHost host;
        std::vector<std::unique_ptr<exerciser::CardStreams>> cards;
        unsigned process = 200;
        for (const char* profile : profiles) {
            NTSTATUS status = STATUS_UNSUCCESSFUL;
            exerciser::HostedCard* card = host.Plug(profile, &status);
            if (!card || !exerciser::CardStarted(card->device)) continue;
            cards.push_back(std::make_unique<exerciser::CardStreams>(process++));
            cards.back()->Start(card->device, 8);
        }
        // The streams that deliver (a digital stream waits for a signal the
        // scene may not carry), after a first frame each.
        std::vector<exerciser::CardStreams::Stream*> streams;
        for (auto& card : cards) {
            card->Collect(1, 200);
            for (auto& stream : card->Streams())
                if (stream.frames) streams.push_back(&stream);
        }
        if (onlyStream >= 0) {
            if (static_cast<size_t>(onlyStream) >= streams.size()) {
                streams.clear();
            } else {
                for (size_t i = 0; i < streams.size(); ++i)
                    if (i != static_cast<size_t>(onlyStream)) streams[i]->pin->SetState(KSSTATE_STOP);
                streams = {streams[static_cast<size_t>(onlyStream)]};
                std::string label = std::string(profiles.front()) + " " + streams.front()->name + ", " +
                                    std::to_string(streams.front()->frameSize) + " bytes";
                label.erase(std::remove(label.begin(), label.end(), '"'), label.end());
                state.SetLabel(label);
            }
        }
        if (streams.empty()) {
            state.SkipWithError("no stream delivers");
        } else {
            // One iteration lets 10 ms of clock time pass with every stream
            // running, then serves what came back meanwhile, as an
            // application serving all its pins does: every buffer delivered
            // counts and is queued again at once (8 queued last at least
            // 16 ms on every stream, so none runs dry).
            std::map<ULONG, double> copyUs; // memcpy of one frame, by size
            for (exerciser::CardStreams::Stream* stream : streams)
                if (!copyUs.count(stream->frameSize))
                    copyUs.emplace(stream->frameSize, bench::MemcpyMicroseconds(stream->frameSize));
            uint64_t frames = 0, frameBytes = 0;
            double framesCopyUs = 0;
            const uint64_t startNs = platform::ClockNowNs();
            platform::SeamMeterStart();
            for (auto _ : state) {
                platform::PlatformSleepMs(10);
                for (exerciser::CardStreams::Stream* stream : streams) {
                    for (size_t ready = stream->pin->CompletedCount(); ready > 0; --ready) {
                        KsPin::Completed done;
                        if (!stream->pin->WaitCompleted(0, &done) ||
                            !NT_SUCCESS(stream->pin->QueueBuffers(1, stream->frameSize, stream->headerSize))) {
                            state.SkipWithError("a stream stopped delivering");
                            break;
                        }
                        if (!NT_SUCCESS(done.status)) continue;
                        ++frames;
                        frameBytes += stream->frameSize;
                        framesCopyUs += copyUs[stream->frameSize];
                    }
                }
            }
            platform::SeamMeterStop();
            const double virtualSeconds = static_cast<double>(platform::ClockNowNs() - startNs) / 1e9;
            if (frames && virtualSeconds > 0) {
                const platform::SeamCounts seam = platform::SeamMeterRead();
                const double n = static_cast<double>(frames);
                bench::ReportSeamPerFrame(state, seam, n, framesCopyUs / n, virtualSeconds);
                state.counters["isr_us"] = static_cast<double>(seam.interruptNs) / 1e3 / n;
                state.counters["frame_bytes"] = static_cast<double>(frameBytes) / n;
                state.counters["streams"] = static_cast<double>(streams.size());
            }
        }
        cards.clear();
    }
}

void BM_TenCardsStreaming(benchmark::State& state) {
    RunCards(state, std::vector<const char*>(std::begin(kProfiles), std::end(kProfiles)));
}
BENCHMARK(BM_TenCardsStreaming)->Unit(benchmark::kMillisecond);

void BM_CardsStreaming(benchmark::State& state) {
    RunCards(state, std::vector<const char*>(static_cast<size_t>(state.range(0)), "550x"));
}
BENCHMARK(BM_CardsStreaming)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// One stream of one card of the ten-card mix: BM_CardsStreamingOne/P/S runs
// the card of profile P (its index in the mix) with every pin started as
// above, then measures only its S-th delivering stream (the label names the
// profile, filter and pin), so the per-frame figures of each stream kind in
// the mix show apart. The profiles listed are those whose streams deliver
// in the mix (the others' digital streams wait for a tune it does not make),
// each with the number of its streams that deliver; a stream index past
// them skips.
void BM_CardsStreamingOne(benchmark::State& state) {
    RunCards(state, {kProfiles[state.range(0)]}, static_cast<int>(state.range(1)));
}
void CardsStreamingOneArgs(benchmark::internal::Benchmark* benchmark) {
    static constexpr struct {
        int64_t profile, streams;
    } kDelivering[] = {{0, 4}, {1, 4}, {2, 4}, {5, 4}, {9, 2}};
    for (const auto& card : kDelivering)
        for (int64_t stream = 0; stream < card.streams; ++stream) benchmark->Args({card.profile, stream});
}
BENCHMARK(BM_CardsStreamingOne)->Apply(CardsStreamingOneArgs)->Unit(benchmark::kMillisecond);

} // namespace
