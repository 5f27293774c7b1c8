/*
 * Reads the command line into KvOptions and prints the usage text. Parsing goes left to right and
 * stops at the first bad argument, with the reason in the error string; options stored before it
 * stay stored. Choices and the driver version are checked as soon as they are read, whereas the
 * package and keep paths are taken as they come. An option given twice keeps its last value.
 */
#include "tools/kvdrvmgr/KvOptions.h"

#include <cstdio>
#include <initializer_list>

namespace ocq::tools {

namespace {

// The comparison is exact, so "XP" is not accepted for "xp".
bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
    for (const char* choice : choices)
        if (value == choice) return true;
    return false;
}

// month/day/year,version with a four-digit year.
bool LooksLikeDriverVer(const std::string& text) {
    unsigned month = 0, day = 0, year = 0;
    // Room for one stray character and its terminator, matching the %1s below.
    char rest[2] = {};
    const size_t comma = text.find(',');
    // Without a comma, or with nothing after it, there is no version to check.
    if (comma == std::string::npos || comma + 1 >= text.size()) return false;
    // Three conversions mean the date ended after the year. In "03/16/2010x" the %1s picks up the
    // x, the count becomes 4 and the text is refused.
    if (std::sscanf(text.substr(0, comma).c_str(), "%u/%u/%u%1s", &month, &day, &year, rest) != 3) return false;
    // The day is checked against 31 whatever the month, so 02/31/2010 passes.
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1980 || year > 2099) return false;
    // Only the characters are checked, not how many parts the version has; a second comma fails
    // here.
    for (char c : text.substr(comma + 1))
        if (!(c >= '0' && c <= '9') && c != '.') return false;
    return true;
}

} // namespace

bool ParseKvOptions(int argc, const char* const* argv, KvOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value and advances the loop's own index, so the loop does
        // not read it again as an option. The value may itself start with dashes: "--keep --card"
        // names a folder "--card" and leaves the card option unset.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value; see --help";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // Help does not end the parsing, so a bad argument after it still makes the call fail.
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--card") {
            options->card = true;
        } else if (arg == "--os") {
            if (!value(&options->os)) return false;
            if (!OneOf(options->os, {"xp", "xp64", "vista", "7", "7-64"})) {
                *error = "--os '" + options->os + "': one of xp, xp64, vista, 7, 7-64";
                return false;
            }
        } else if (arg == "--installed") {
            if (!value(&options->installed)) return false;
            if (!LooksLikeDriverVer(options->installed)) {
                *error = "--installed '" + options->installed + "' takes MM/DD/YYYY,VERSION (e.g. 03/16/2010,2.0.0.2)";
                return false;
            }
        } else if (arg == "--action") {
            if (!value(&options->action)) return false;
            if (!OneOf(options->action, {"install", "uninstall", "none"})) {
                *error = "--action '" + options->action + "': one of install, uninstall, none";
                return false;
            }
        } else if (arg == "--answer") {
            if (!value(&options->answer)) return false;
            if (!OneOf(options->answer, {"ok", "cancel"})) {
                *error = "--answer '" + options->answer + "': ok or cancel";
                return false;
            }
        } else if (arg == "--package") {
            if (!value(&options->package)) return false;
        } else if (arg == "--keep") {
            if (!value(&options->keep)) return false;
        } else {
            *error = "unknown option '" + arg + "'; see --help";
            return false;
        }
    }
    return true;
}

void PrintKvUsage(std::ostream& out) {
    // The choices and defaults are repeated here as plain text; a change to the lists checked in
    // ParseKvOptions has to be made here as well.
    out << "kvdrvmgr: runs the driver installation utility kvDrvMgr on a simulated Windows\n"
           "\n"
           "  --os NAME           xp, xp64, vista, 7 or 7-64 (default 7-64)\n"
           "  --card              the card is plugged in\n"
           "  --installed VER     an earlier driver is installed, its DriverVer (MM/DD/YYYY,VERSION)\n"
           "  --action WHAT       the button clicked: install (default), uninstall or none\n"
           "  --answer ok|cancel  the prompt to connect the card: ok plugs the card in and clicks OK\n"
           "                      (default), cancel clicks Cancel\n"
           "  --package FILE      another data.dat in place of the build's signed package (a regular\n"
           "                      file of at most 64 MB)\n"
           "  --keep DIR          lay the sandbox out in DIR and keep it; a DIR an earlier run kept\n"
           "                      is used again as it was left (with the driver that run installed)\n"
           "  --help              this text\n"
           "\n"
           "Exit code: 0 the sequence ran to its end; 1 the package, the configuration or the\n"
           "sequence was refused; 2 bad options, or a package or --keep folder that cannot be used.\n";
}

} // namespace ocq::tools
