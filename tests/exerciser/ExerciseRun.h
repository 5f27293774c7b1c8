// One exerciser run on one board profile: the driver loaded, a card of the
// profile started, every filter exercised, the card removed and the driver
// unloaded, then the leak checks (pool blocks, threads).
#pragma once

#include "tests/exerciser/Exerciser.h"

#include <ostream>
#include <string>
#include <vector>

namespace ocq::exerciser {

struct BoardRun {
    std::string board;
    bool started = false;
    Tally tallies[kRequestKinds];
    unsigned filters = 0, pins = 0, pinsRefused = 0;
    std::vector<Finding> findings;
};

// Runs the exerciser on a card of the profile; prints the seed, the replay
// command, the table and the findings to out.
BoardRun ExerciseBoard(const std::string& board, const ExerciseOptions& options, std::ostream& out);

// The command that replays a run.
std::string ReplayCommand(const std::string& board, const ExerciseOptions& options);

} // namespace ocq::exerciser
