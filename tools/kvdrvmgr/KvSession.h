// kvdrvmgr's work: lays out a simulated Windows in a sandbox with the
// utility's package beside the program, runs the utility's InitInstance on
// the clock, clicks what the options name, answers the prompts, and prints
// what the utility did.
#pragma once

#include "tools/kvdrvmgr/KvOptions.h"

#include <ostream>
#include <string>

// The folder of the build's test packages (the build gives it).
extern const char* const OcqKvdrvmgrFixtures;

namespace ocq::tools {

// The build's signed package and the root its signature chains to.
struct KvFixtures {
    std::string package;
    std::string trustedRoot;
};

// The build's fixtures (the folder the build made them in).
KvFixtures BuildKvFixtures();

// Runs the application object of the process (AfxGetApp) once on a fresh
// sandbox; the calling thread must be registered with the clock. Answers the
// exit code: 0 the sequence ran to its end, 1 the package, the configuration
// or the sequence was refused, 2 a file of the options could not be read
// (with the message in *error).
int RunKvDrvMgr(const KvOptions& options, const KvFixtures& fixtures, std::ostream& out, std::string* error);

} // namespace ocq::tools
