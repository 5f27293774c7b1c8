/*
 * Plugs in one card per board profile, streams from the started ones in parallel, and adds up what
 * arrived, was dropped or failed. Each started card gets its own application and thread, and one
 * index ties together its card, application, timing slots and tuner results. A thread starts the
 * pins, tunes, waits for first frames, resets the counters and then serves for the requested time.
 * Totals are computed and printed only after the threads are joined, and teardown comes last.
 */
#include "tests/exerciser/TenCardRun.h"

#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"
#include "tests/exerciser/CardHost.h"
#include "tests/exerciser/CardStreams.h"
#include "tests/exerciser/DigitalTunes.h"

#include <algorithm>
#include <iomanip>
#include <memory>
#include <string>
#include <vector>

namespace ocq::exerciser {

namespace {

// Buffers queued per pin, and how often each application serves its pins:
// 8 buffers last at least 16 ms on the fastest stream, so serving every 5 ms
// keeps every pin supplied.
constexpr unsigned kQueued = 8;
constexpr uint64_t kServeMs = 5;

} // namespace

// A card that fails to start is reported and left out while the others still run. The result then
// can't be Clean(), which wants exactly 10 cards.
TenCardResult RunTenCards(uint64_t ms, std::ostream& out) {
    TenCardResult result;
    CardHost host;
    std::vector<HostedCard*> cards;
    for (const char* profile : kTenCardProfiles) {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        HostedCard* card = host.Plug(profile, &status);
        if (card && NT_SUCCESS(status) && CardStarted(card->device)) {
            cards.push_back(card);
            ++result.cards;
        } else {
            out << profile << ": the card did not start\n";
        }
    }
    std::vector<std::unique_ptr<CardStreams>> apps;
    for (size_t i = 0; i < cards.size(); ++i) apps.push_back(std::make_unique<CardStreams>(static_cast<platform::ProcessId>(300 + i)));
    // Sized before any thread starts and not resized afterwards, so the pointers handed to the
    // threads stay valid. Each thread writes only its own element, which is why no lock is needed.
    std::vector<uint64_t> servedNs(cards.size(), 0);
    // The clock's standing still over the measured stretches (the earliest
    // start to the latest end).
    std::vector<uint64_t> heldFrom(cards.size(), 0), heldTo(cards.size(), 0);
    std::vector<std::vector<TunerTune>> tunes(cards.size());
    {
        std::vector<std::unique_ptr<platform::TestThread>> threads;
        for (size_t i = 0; i < cards.size(); ++i) {
            CardStreams* app = apps[i].get();
            platform::PnpDevice* device = cards[i]->device;
            uint64_t* served = &servedNs[i];
            uint64_t* heldStart = &heldFrom[i];
            uint64_t* heldEnd = &heldTo[i];
            std::vector<TunerTune>* tuned = &tunes[i];
            const std::vector<sim::BoardCarrier> carriers = cards[i]->board->Carriers();
            threads.push_back(std::make_unique<platform::TestThread>(
                "ten cards " + std::to_string(i), [app, device, ms, served, heldStart, heldEnd, tuned, carriers] {
                    app->Start(device, kQueued);
                    // The transport-stream pins deliver once their tuner locks.
                    *tuned = TuneDigitalPaths(*app, carriers);
                    // Every stream that delivers has its first frame before the
                    // measured stretch begins (a slow pin's first frame
                    // takes a few hundred ms).
                    app->Collect(1, 2000, false);
                    for (CardStreams::Stream& stream : app->Streams()) {
                        // Warm-up frames collapse to a marker: 1 if the stream has delivered, 0 if
                        // not. The report subtracts that one frame again, so 7 warm-up frames
                        // followed by 600 measured ones end at 601 and are reported as 600.
                        stream.frames = stream.frames ? 1 : 0;
                        // The drop count so far becomes the baseline, so drops during start and
                        // tuning aren't charged to the measured stretch.
                        stream.firstDropCount = stream.lastDropCount;
                        stream.discontinuities = 0;
                        stream.failed = 0;
                    }
                    *heldStart = platform::ClockHeldNs();
                    // Taken after the reset. The time is checked only between Settle calls, so a
                    // stretch can run past ms; the time really served is stored for the rate.
                    const uint64_t start = platform::ClockNowNs();
                    while (platform::ClockNowNs() - start < ms * 1'000'000) app->Settle(kServeMs);
                    *served = platform::ClockNowNs() - start;
                    *heldEnd = platform::ClockHeldNs();
                }));
        }
        for (auto& thread : threads) thread->Join();
    }
    // With no card started the vectors are empty, and max_element would return an end iterator
    // that must not be dereferenced.
    if (!cards.empty()) {
        result.servedNs = *std::max_element(servedNs.begin(), servedNs.end());
        // The cards' stretches overlap, so adding them up would count one halt several times.
        // Starts of 5 and 8 ms with ends of 9 and 12 ms give 7 ms.
        result.heldNs = *std::max_element(heldTo.begin(), heldTo.end()) -
                        *std::min_element(heldFrom.begin(), heldFrom.end());
    }
    for (size_t i = 0; i < apps.size(); ++i) {
        for (const TunerTune& tune : tunes[i]) {
            out << std::left << std::setw(16) << cards[i]->profile << "\"" << tune.tuner << "\" path " << tune.path
                << std::right;
            // Counted neither as tuned nor as unlocked, so a missing carrier doesn't spoil
            // Clean().
            if (tune.carrier.empty()) {
                out << ": no carrier of its standard in the scene\n";
                continue;
            }
            ++result.tuners;
            if (!tune.locked) ++result.unlocked;
            out << ": " << tune.carrier << (tune.locked ? " locked\n" : " NOT LOCKED\n");
        }
        const double seconds = static_cast<double>(servedNs[i]) / 1e9;
        for (const CardStreams::Stream& stream : apps[i]->Streams()) {
            // Zero means no frame in the warm-up or the measured stretch, since the reset keeps a
            // 1 for streams that had delivered.
            if (stream.frames == 0) {
                // A pin behind a tuner whose standard the scene does not
                // broadcast has nothing to deliver; any other silent pin is a
                // fault.
                const std::string excuse = SilenceExcuse(stream, tunes[i]);
                // The conditional picks the counter itself, so the increment lands in the result.
                // Only silent counts against Clean().
                ++(excuse.empty() ? result.silent : result.excused);
                out << std::left << std::setw(16) << cards[i]->profile << std::setw(18) << stream.name << std::right
                    << "  no frame" << (excuse.empty() ? " (FAULT)" : ": " + excuse) << "\n";
                continue;
            }
            ++result.streams;
            const uint64_t frames = stream.frames - 1;
            // A negative baseline counts as no drops; otherwise a baseline of 3 and a last count
            // of 5 give 2.
            const int64_t drops = stream.firstDropCount < 0 ? 0 : stream.lastDropCount - stream.firstDropCount;
            result.frames += frames;
            // A negative difference would turn into a huge number in the unsigned total, so it
            // adds 0.
            result.dropped += static_cast<uint64_t>(drops > 0 ? drops : 0);
            result.lost += stream.discontinuities;
            result.failed += stream.failed;
            out << std::left << std::setw(16) << cards[i]->profile << std::setw(18) << stream.name << std::right
                << std::setw(8) << frames << " frames " << std::setw(8) << std::fixed << std::setprecision(2)
                << (seconds > 0 ? static_cast<double>(frames) / seconds : 0.0) << "/s  dropped " << drops
                << "  lost " << stream.discontinuities << "  failed " << stream.failed << "\n";
        }
    }
    out << "ten cards: " << result.cards << " started, " << result.tuners << " tuners tuned (" << result.unlocked
        << " not locked), " << result.streams << " streams delivering, " << result.silent
        << " pins without a frame, " << result.excused << " without a carrier in the scene, "
        << result.frames << " frames, " << result.dropped << " dropped, " << result.lost << " with data lost, "
        << result.failed << " failed\n";
    if (platform::ClockGetMode() == platform::ClockMode::Real)
        out << "clock: stood still " << std::fixed << std::setprecision(1) << static_cast<double>(result.heldNs) / 1e6
            << " ms of the " << static_cast<double>(result.servedNs) / 1e6
            << " ms run while the host kept its event thread from running\n";
    // Teardown runs in reverse of set-up: applications first, as they were started on the cards'
    // devices, then each card is stopped and removed, and the driver is unloaded last.
    apps.clear();
    for (HostedCard* card : cards) {
        host.Stop(card);
        host.Remove(card);
    }
    host.Unload();
    return result;
}

} // namespace ocq::exerciser
