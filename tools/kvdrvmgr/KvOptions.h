// The command line of kvdrvmgr.
#pragma once

#include <ostream>
#include <string>

namespace ocq::tools {

struct KvOptions {
    std::string os = "7-64";       // xp, xp64, vista, 7, 7-64
    bool card = false;             // the card is plugged in
    std::string installed;         // DriverVer of an earlier driver installed ("" none)
    std::string action = "install"; // install, uninstall, none
    std::string answer = "ok";     // the connect prompt: ok (the user plugs the card in) or cancel
    std::string package;           // another data.dat ("" the build's package)
    std::string keep;              // keep the sandbox in this folder ("" a temporary one, removed)
    bool help = false;
};

// Parses argv[1..]; false with a one-line message naming the bad argument.
bool ParseKvOptions(int argc, const char* const* argv, KvOptions* options, std::string* error);

void PrintKvUsage(std::ostream& out);

} // namespace ocq::tools
