// kvdrvmgr: runs the driver installation utility on a simulated Windows and
// prints what it did (see --help).
#include "platform/device/Clock.h"
#include "tools/kvdrvmgr/KvOptions.h"
#include "tools/kvdrvmgr/KvSession.h"
#include "utility/app/kvDrvMgrApp.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace ocq::tools;
    KvOptions options;
    std::string error;
    if (!ParseKvOptions(argc, argv, &options, &error)) {
        std::cerr << "kvdrvmgr: " << error << "\n";
        return 2;
    }
    if (options.help) {
        PrintKvUsage(std::cout);
        return 0;
    }
    ocq::platform::ClockSetMode(ocq::platform::ClockMode::Virtual);
    ocq::platform::ClockThreadScope scope("kvdrvmgr main");
    // The program's own application object runs.
    if (AfxGetApp() != &theApp) return 2;
    const int code = RunKvDrvMgr(options, BuildKvFixtures(), std::cout, &error);
    if (code == 2) std::cerr << "kvdrvmgr: " << error << "\n";
    return code;
}
