// The command line of ocqsim.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace ocq::tools {

struct SimOptions {
    std::string board;          // profile name; the default profile when empty
    std::string registryFile;   // registry seed, none when empty
    uint64_t runMs = 200;       // clock time the started card runs
    bool virtualTime = false;   // real time (the default) or the virtual clock
    bool help = false;
};

constexpr uint64_t kMaxRunMs = 3600000;

// Parses argv[1..]; false with a message naming the bad argument. The board
// name is checked later, against the profile table.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);

// The --help text, with the board profiles' names.
void PrintSimUsage(std::ostream& out);

} // namespace ocq::tools
