// The request exerciser's fixed-seed pass on every board profile, and the
// findings it made, each replayed by its seed.
#include "sim/board/BoardProfiles.h"
#include "tests/exerciser/ExerciseRun.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

namespace ocq::exerciser {
namespace {

std::string Describe(const BoardRun& run) {
    std::string text;
    for (const Finding& f : run.findings) text += f.where + ": " + f.what + "\n";
    return text;
}

// Every id of every set of every filter, pin and node (the driver's and the
// framework's), every pin's formats, and every IR class device-control code,
// with every size case and one seeded round, on each board profile: no
// finding. One test per profile, so CTest's shards spread them. (The long
// runs with more rounds and seeds are scripts/exercise.sh.)
class ExerciserPass : public ::testing::TestWithParam<sim::BoardProfileEntry> {};

TEST_P(ExerciserPass, FixedSeedKeepsEveryPromise) {
    const sim::BoardProfileEntry& entry = GetParam();
    ExerciseOptions options;
    options.seed = 20261217;
    options.seededRounds = 1;
    std::ostringstream out;
    const BoardRun run = ExerciseBoard(entry.name, options, out);
    EXPECT_TRUE(run.started) << entry.name;
    EXPECT_TRUE(run.findings.empty()) << out.str();
    EXPECT_GT(run.filters, 0u) << entry.name;
    EXPECT_GT(run.tallies[static_cast<int>(RequestKind::Property)].requests, 0u) << entry.name;
    EXPECT_GT(run.tallies[static_cast<int>(RequestKind::DeviceControl)].requests, 0u) << entry.name;
    if (run.pins) {
        EXPECT_GT(run.tallies[static_cast<int>(RequestKind::PinCreate)].requests, 0u) << entry.name;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBoardProfile, ExerciserPass, ::testing::ValuesIn(sim::BoardProfiles().begin(), sim::BoardProfiles().end()),
                         [](const ::testing::TestParamInfo<sim::BoardProfileEntry>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A plain application (without the load-driver privilege) meets the same
// promises on the card with the main device filter's private sets.
TEST(ExerciserPlainPass, PlainApplicationKeepsEveryPromise) {
    ExerciseOptions options;
    options.seed = 20261217;
    options.seededRounds = 1;
    options.rights = platform::ksclient::Rights::Plain;
    std::ostringstream out;
    const BoardRun run = ExerciseBoard("550x", options, out);
    EXPECT_TRUE(run.findings.empty()) << out.str();
}

struct Replay {
    const char* name;
    const char* board;
    uint64_t seed;
    unsigned rounds;
    const char* filter;
    bool pins = false;         // pins created and their formats sent too
    bool everyRangeCut = false; // every range cut at every size, as the long run
};

// Findings of the exerciser, mended in the driver: each replays the run that
// found it (limited to the filter it was found on where the finding does not
// depend on what the other filters were sent before).
//  - seed 1: an analog video standard that the audio decoder refused was
//    kept, so STANDARD read back the refused value;
//  - seed 4: a FREQUENCY set whose tune failed kept the new frequency,
//    channel and country;
//  - seed 1 (sanitizer build): the crossbar's PININFO loaded the caller's
//    direction word as an enumeration, undefined for a value outside it;
//  - seed 6 (sanitizer build): an indirect register request with an empty
//    address buffer copied from a null block;
//  - seed 20261217 (sanitizer build): the video pins' intersection read a
//    caller's VIDEOINFOHEADER range cut short past its end;
//  - seed 20261217 (sanitizer build): a picture height of the most negative
//    word in a set of the HD capture pin's format had its size taken by a
//    signed negation, undefined for that value.
const Replay kFindings[] = {
    {"Seed1_AnalogTunerStandardTheAudioDecoderRefusedIsNotKept", "5631", 1, 1, ""},
    {"Seed4_AnalogTunerFrequencyWhoseTuneFailedIsNotKept", "550x", 4, 16, "5"},
    {"Seed1_CrossbarPinInfoReadsTheDirectionAsTheCallersWord", "5631", 1, 4, "4"},
    {"Seed6_IndirectRegisterRequestWithAnEmptyAddressBuffer", "5631", 6, 16, "1"},
    {"Seed20261217_VideoIntersectionOfACallersRangeCutShort", "5631", 20261217, 1, "2", true, true},
    {"Seed20261217_MostNegativePictureHeightInAFormatSet", "550x-hdmi-m1", 20261217, 1, "2", true},
};

class ExerciserFinding : public ::testing::TestWithParam<Replay> {};

TEST_P(ExerciserFinding, ReplayKeepsEveryPromise) {
    ExerciseOptions options;
    options.seed = GetParam().seed;
    options.seededRounds = GetParam().rounds;
    options.filter = GetParam().filter;
    options.pins = GetParam().pins;
    options.everyRangeCut = GetParam().everyRangeCut;
    std::ostringstream out;
    const BoardRun run = ExerciseBoard(GetParam().board, options, out);
    if (*GetParam().filter) {
        EXPECT_EQ(1u, run.filters);
    }
    EXPECT_TRUE(run.findings.empty()) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ExerciserFinding, ::testing::ValuesIn(kFindings),
                         [](const ::testing::TestParamInfo<Replay>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ocq::exerciser
