// The digital paths of a streaming card tuned as a broadcast application
// tunes them: every network tuner filter the application holds open gets the
// change set of ocqsim's --tune-digital for a carrier of its standard in the
// board's scene, so the transport-stream pins behind it deliver. A pin that
// still gives no frame is excused only when its tuner found no carrier of its
// standard in the scene.
#pragma once

#include "sim/board/BoardProfile.h"
#include "tests/exerciser/CardStreams.h"

#include <string>
#include <vector>

namespace ocq::exerciser {

struct TunerTune {
    std::string tuner;   // the network tuner filter's friendly name
    unsigned path = 0;
    std::string carrier; // "ATSC 521000 kHz"; empty when the scene has none of its standard
    bool locked = false;
};

// Tunes each open network tuner filter of the application to the first
// carrier of its standard that locks (in the order of `carriers`), waiting
// for the lock on the clock, while the application's streams are served as
// their buffers come back. Returns one entry per tuner.
std::vector<TunerTune> TuneDigitalPaths(CardStreams& app, const std::vector<sim::BoardCarrier>& carriers);

// Why a stream may give no frame: the tuner of its path (the one that feeds
// its filter, or every tuner of the path for a receiver fed inside the card)
// found no carrier in the scene. Empty when nothing excuses the silence.
std::string SilenceExcuse(const CardStreams::Stream& stream, const std::vector<TunerTune>& tunes);

} // namespace ocq::exerciser
