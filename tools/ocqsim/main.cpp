// ocqsim: runs the OCQelHCap driver on a simulated card (see SimSession.h).
#include "platform/device/Clock.h"
#include "tools/ocqsim/SimOptions.h"
#include "tools/ocqsim/SimSession.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace ocq;
    tools::SimOptions options;
    std::string error;
    if (!tools::ParseSimOptions(argc, argv, &options, &error)) {
        std::cerr << "ocqsim: " << error << "; see --help\n";
        return tools::kSimExitBadInput;
    }
    // Looked at only after parsing has succeeded, so a parse error wins over a request for help.
    // The usage text goes to standard output, errors to standard error.
    if (options.help) {
        tools::PrintSimUsage(std::cout);
        return tools::kSimExitOk;
    }
    platform::ClockSetMode(options.virtualTime ? platform::ClockMode::Virtual : platform::ClockMode::Real);
    // Lives until main returns, so it covers the whole of RunSimulation, whose result becomes the
    // exit code.
    platform::ClockThreadScope scope("ocqsim main");
    return tools::RunSimulation(options, std::cout, std::cerr);
}
