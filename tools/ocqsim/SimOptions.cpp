/*
 * Turns ocqsim's command line into a SimOptions value and prints the help text. ParseSimOptions
 * walks the arguments once, left to right: the simulator's own switches are stored directly, tunes
 * and remote keys go through their own parsers, and whatever is left is offered to the application
 * options' parser before it is refused as unknown. Rules that tie several options together are
 * checked after the walk, so the order of the options does not matter to them. The first refusal
 * ends the walk and leaves the options partly filled, so a caller must not use them after false.
 */
#include "tools/ocqsim/SimOptions.h"

#include "sim/board/BoardProfiles.h"

#include <charconv>
#include <iomanip>
#include <string_view>

namespace ocq::tools {

// Resets the options first, so an object used for an earlier parse carries nothing over, its lists
// of tunes and keys included.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions* options, std::string* error) {
    *options = SimOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Tells only that another argument follows, not what it looks like: "--board --virtual"
        // takes "--virtual" as the board name.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--virtual") {
            options->virtualTime = true;
        } else if (arg == "--real") {
            // Needed although real time is the default: of --virtual and --real the later one
            // wins.
            options->virtualTime = false;
        } else if (arg == "--no-seed") {
            options->noSeed = true;
        } else if (arg == "--fe-tune") {
            if (!hasValue) {
                *error = "--fe-tune needs PATH,STANDARD,FREQUENCY";
                return false;
            }
            FrontEndTune tune;
            // The ++i here takes the value, so the loop's own step lands on the next option. The
            // parser writes the refusal itself.
            if (!ParseFrontEndTune(argv[++i], &tune, error)) return false;
            options->tunes.push_back(std::move(tune));
        } else if (arg == "--ir-key") {
            if (!hasValue) {
                *error = "--ir-key needs PROTOCOL,ADDRESS,COMMAND[,CUSTOMER]";
                return false;
            }
            RemoteKey key;
            if (!ParseRemoteKey(argv[++i], &key, error)) return false;
            options->remoteKeys.push_back(std::move(key));
        } else if (arg == "--demods") {
            options->demods = true;
        } else if (arg == "--video-signal") {
            // A missing value becomes an empty one, which fails the check below, so both get the
            // same message.
            const std::string_view value = hasValue ? argv[++i] : "";
            if (value != "none" && value != "ntsc" && value != "pal") {
                *error = "--video-signal takes none, ntsc or pal";
                return false;
            }
            options->videoSignal = value;
        } else if (arg == "--board" || arg == "--registry" || arg == "--run-ms") {
            if (!hasValue) {
                *error = std::string(arg) + " needs a value";
                return false;
            }
            const std::string_view value = argv[++i];
            if (arg == "--board") {
                options->board = value;
            } else if (arg == "--registry") {
                // An empty file name would read as "use the built-in seed" later on, so it is
                // refused; an empty board name passes and means the default board.
                if (value.empty()) {
                    *error = "--registry needs a file name";
                    return false;
                }
                options->registryFile = value;
            } else {
                uint64_t ms = 0;
                // Parsing stops at the first character that is no digit: for "12ms" end points at
                // the 'm', short of the value's end, and the value is refused. "-1" fails at the
                // sign, and a number beyond 64 bits comes back as an error in ec.
                const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
                if (value.empty() || ec != std::errc() || end != value.data() + value.size() || ms > kMaxRunMs) {
                    *error = "--run-ms takes a number of milliseconds from 0 to " + std::to_string(kMaxRunMs) +
                             ", not '" + std::string(value) + "'";
                    return false;
                }
                options->runMs = ms;
            }
        } else {
            bool handled = false;
            // The index goes by pointer so that this parser can step over the values it takes. A
            // true result with handled still false means the option is not one of its own.
            if (!ParseApplicationOption(argc, argv, &i, &options->app, &handled, error)) return false;
            if (!handled) {
                *error = "unknown option '" + std::string(arg) + "'";
                return false;
            }
        }
    }
    if (!CheckApplicationOptions(options->app, error)) return false;
    // Each of the two asks for a different starting registry, so neither is allowed to win
    // silently.
    if (options->noSeed && !options->registryFile.empty()) {
        *error = "--no-seed and --registry exclude each other";
        return false;
    }
    return true;
}

void PrintSimUsage(std::ostream& out) {
    out << "usage: ocqsim [options]\n"
           "Loads the OCQelHCap driver, adds and starts a simulated card, prints what the\n"
           "driver built, runs the card, then stops and removes it and reports the pool\n"
           "blocks left behind (exit code 0 only when the card started and none is left).\n"
           "\n"
           "  --board NAME      board profile to simulate (default "
        << sim::DefaultBoardProfileName()
        << ")\n"
           "  --registry FILE   seed the registry from FILE (.reg-like text) before loading\n"
           "                    (default: the built-in seed "
        << kDefaultSeedName
        << ", Windows 7 with Media Center)\n"
           "  --no-seed         load the driver into an empty registry\n"
           "  --run-ms N        let the started card run for N ms of clock time (default 200)\n"
           "  --real            run on real time (the default)\n"
           "  --virtual         run on virtual time: waits take no real time\n"
           "  --video-signal none|ntsc|pal\n"
           "                    the signal at the analog video decoder's input (550x boards):\n"
           "                    none, an NTSC picture (525 lines, 59.94 fields) or a PAL one\n"
           "                    (625 lines, 50 fields), locked with colour (default ntsc)\n"
           "  --demods          after start, run the demodulator bench of board \"demods\":\n"
           "                    build each bench demodulator on the card's services, tune\n"
           "                    it and print one line per row (later demodulators add rows)\n";
    PrintFrontEndTuneUsage(out);
    PrintRemoteKeyUsage(out);
    PrintApplicationUsage(out);
    out << "  --help            show this text\n"
           "\n"
           "board profiles:\n";
    // setw holds for the next item only and pads the name to 18 columns ("5631" gets 14 spaces),
    // while std::left stays set on the stream after the return.
    for (const sim::BoardProfileEntry& entry : sim::BoardProfiles())
        out << "  " << std::left << std::setw(18) << entry.name << entry.summary << "\n";
}

} // namespace ocq::tools
