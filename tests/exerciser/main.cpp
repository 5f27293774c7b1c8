// exerciser: sends every request the card's filters, pins and nodes offer,
// valid or not, on every board profile (or those named), and reports the
// table and every broken promise. Exit code 0 without findings, 1 with, 2 for
// bad options.
//
//   exerciser [--board NAME]... [--seed N] [--minutes M] [--rounds N]
//             [--filter NAME|NUMBER] [--plain] [--no-pins]
//   exerciser --ten-cards SECONDS [--real]
//
// --minutes runs seed after seed (N, N+1, ...) over the boards until M
// minutes of real time have passed (at least one pass).
// --ten-cards streams every capture pin of ten cards of mixed profiles for
// SECONDS of clock time (virtual, or real with --real) and reports every
// stream's frames and drops; exit code 0 when no stream dropped, lost or
// failed a frame.
#include "platform/device/Clock.h"
#include "sim/board/BoardProfiles.h"
#include "tests/exerciser/ExerciseRun.h"
#include "tests/exerciser/TenCardRun.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

bool Number(const char* text, uint64_t* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    *value = std::strtoull(text, &end, 0);
    return end && *end == '\0';
}

int Usage(const std::string& error) {
    std::cerr << "exerciser: " << error << "\n"
              << "usage: exerciser [--board NAME]... [--seed N] [--minutes M] [--rounds N] [--filter NAME|NUMBER]"
                 " [--plain] [--no-pins]\n"
                 "       exerciser --ten-cards SECONDS [--real]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace ocq;
    exerciser::ExerciseOptions options;
    options.seed = std::random_device{}();
    // The long run sends every text length and cuts every range at every
    // size.
    options.fullTextLengths = true;
    options.everyRangeCut = true;
    std::vector<std::string> boards;
    uint64_t minutes = 0;
    uint64_t tenCardSeconds = 0;
    bool realTime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t n = 0;
        if (arg == "--board" && value) {
            if (!sim::FindBoardProfile(value)) return Usage(std::string("unknown board '") + value + "'");
            boards.push_back(argv[++i]);
        } else if (arg == "--seed" && Number(value, &n)) {
            options.seed = n;
            ++i;
        } else if (arg == "--minutes" && Number(value, &n)) {
            minutes = n;
            ++i;
        } else if (arg == "--rounds" && Number(value, &n) && n < 1000) {
            options.seededRounds = static_cast<unsigned>(n);
            ++i;
        } else if (arg == "--filter" && value) {
            options.filter = argv[++i];
        } else if (arg == "--plain") {
            options.rights = platform::ksclient::Rights::Plain;
        } else if (arg == "--no-pins") {
            options.pins = false;
        } else if (arg == "--ten-cards" && Number(value, &n) && n > 0 && n <= 3600) {
            tenCardSeconds = n;
            ++i;
        } else if (arg == "--real") {
            realTime = true;
        } else {
            return Usage("bad option '" + arg + "'");
        }
    }
    if (realTime && !tenCardSeconds) return Usage("--real goes with --ten-cards");
    if (tenCardSeconds) {
        platform::ClockSetMode(realTime ? platform::ClockMode::Real : platform::ClockMode::Virtual);
        platform::ClockThreadScope scope("exerciser main");
        return exerciser::RunTenCards(tenCardSeconds * 1000, std::cout).Clean() ? 0 : 1;
    }
    if (boards.empty())
        for (const sim::BoardProfileEntry& entry : sim::BoardProfiles()) boards.push_back(entry.name);

    platform::ClockSetMode(platform::ClockMode::Virtual);
    platform::ClockThreadScope scope("exerciser main");
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::minutes(minutes);
    size_t findings = 0;
    std::vector<uint64_t> seeds;
    do {
        seeds.push_back(options.seed);
        for (const std::string& board : boards) {
            findings += exerciser::ExerciseBoard(board, options, std::cout).findings.size();
            std::cout << "\n";
        }
        ++options.seed;
    } while (std::chrono::steady_clock::now() < until);
    std::cout << "seeds run:";
    for (uint64_t s : seeds) std::cout << " " << s;
    std::cout << "\nboards: " << boards.size() << ", findings: " << findings << "\n";
    return findings ? 1 : 0;
}
