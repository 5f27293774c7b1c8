// One run of the simulator: the driver is loaded into the platform, a card
// of the chosen board profile is added and started, what the driver built is
// printed, the card runs for the chosen clock time, then it is stopped and
// removed, the driver unloaded, and the pool blocks left behind are reported.
//
// The caller chooses the clock mode and registers its thread with the clock
// before the call (the tool's main, or the test main).
#pragma once

#include <ostream>

#include "tools/ocqsim/SimOptions.h"

namespace ocq::tools {

enum : int {
    kSimExitOk = 0,
    kSimExitFailed = 1,     // the card did not start or has no board configuration, a request
                            // failed, or pool blocks were left
    kSimExitBadInput = 2,   // unknown board, unreadable registry seed, bad option
};

// Runs the simulation; the report goes to out, errors to err. Returns one of
// the exit codes above.
int RunSimulation(const SimOptions& options, std::ostream& out, std::ostream& err);

} // namespace ocq::tools
