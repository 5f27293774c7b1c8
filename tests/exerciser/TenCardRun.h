// Ten cards of mixed board profiles streaming at once for a stretch of clock
// time, each for its own application on its own thread serving every capture
// pin as its buffers come back: the run that shows whether the driver, the
// stand-ins and the device models keep up with ten cards in real time
// (exerciser --ten-cards SECONDS --real).
#pragma once

#include <cstdint>
#include <ostream>

namespace ocq::exerciser {

// The ten board profiles of the ten-card runs and stress tests (the
// driver's table holds ten cards).
inline constexpr const char* kTenCardProfiles[] = {"5631",    "550x",         "550x-isdbt", "550x-rqt6021",
                                                   "550x-hybrid", "550x-v3", "550x-rqt2131", "5631-atsc",
                                                   "550x-dvbs",   "550x-dual-mpeg"};

struct TenCardResult {
    unsigned cards = 0;      // cards started
    unsigned streams = 0;    // streams that delivered
    unsigned silent = 0;     // pins running that delivered nothing with nothing to excuse it
    unsigned excused = 0;    // pins silent because the scene has no carrier for their tuner
    unsigned tuners = 0;     // network tuners tuned to a carrier of the scene
    unsigned unlocked = 0;   // of those, tuners that locked to none
    uint64_t frames = 0;     // frames delivered, all streams
    uint64_t dropped = 0;    // frames the streams' frame information counts dropped while served
    uint64_t lost = 0;       // frames marking data lost while served (streams without a drop count)
    uint64_t failed = 0;     // frames completed with an error
    uint64_t servedNs = 0;   // clock time of the measured stretch (the longest of the cards')
    uint64_t heldNs = 0;     // real time only: how long the clock stood still during it (ClockHeldNs)
    bool Clean() const {
        return cards == 10 && streams >= 10 && silent == 0 && unlocked == 0 && dropped == 0 && lost == 0 &&
               failed == 0;
    }
};

// Runs the ten cards for `ms` of clock time (after every stream started, the
// card's network tuners were tuned to carriers of its board's scene and
// every stream delivered its first frame) on the clock's present mode,
// prints a line per tuner and per stream (frames, drops, frames per second
// of clock time; a silent pin with what excuses it, if anything) and a
// summary to `out` (in real time with how long the clock stood still while
// the host kept its event thread from running), stops and removes the cards
// and unloads the driver.
TenCardResult RunTenCards(uint64_t ms, std::ostream& out);

} // namespace ocq::exerciser
