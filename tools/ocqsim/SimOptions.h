// The command line of ocqsim.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/ocqsim/ApplicationOptions.h"
#include "tools/ocqsim/FrontEndTunes.h"
#include "tools/ocqsim/InfraredReport.h"

namespace ocq::tools {

struct SimOptions {
    std::string board;          // profile name; the default profile when empty
    std::string registryFile;   // registry seed file; the built-in seed when empty
    bool noSeed = false;        // no seed at all
    uint64_t runMs = 200;       // clock time the started card runs
    bool virtualTime = false;   // real time (the default) or the virtual clock
    std::vector<FrontEndTune> tunes;   // --fe-tune, in order
    bool demods = false;        // run the demodulator bench after start (board "demods")
    std::vector<RemoteKey> remoteKeys; // --ir-key, pressed in order
    std::string videoSignal;    // --video-signal: none, ntsc or pal; empty: as the board comes
    ApplicationOptions app;     // --list, --filter, --tune-*, --stats, --capture
    bool help = false;
};

constexpr uint64_t kMaxRunMs = 3600000;

// Parses argv[1..]; false with a one-line message naming the bad argument.
// The board name is checked later, against the profile table.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);

// The --help text, with the board profiles' names.
void PrintSimUsage(std::ostream& out);

// The registry seed used when neither --registry nor --no-seed is given: the
// operating-system keys of a Windows 7 machine with Media Center
// (tools/ocqsim/seeds/windows7-mce.reg, built into the program).
extern const char* const kDefaultSeedName;
extern const char* const kDefaultSeedText;

} // namespace ocq::tools
