/*
 * Checks the registry dump comparison on small literal dumps: new, changed, removed and unchanged
 * values, and the origin marks. Expected results are whole line lists, so order and key lines are
 * checked along with the values.
 */
#include "tools/ocqsim/RegistryDiff.h"

#include <gtest/gtest.h>

namespace ocq::tools {
namespace {

// Key A gains two values but is expected once, B has a changed value, and C repeats A's "One"
// line, which must still count as new.
TEST(RegistryDiffTest, NewAndChangedValuesAreListedUnderTheirKeysOnce) {
    const std::string before = "[\\K\\A]\n\"One\"=dword:00000001\n\n[\\K\\B]\n\"Two\"=\"x\"\n";
    const std::string after =
        "[\\K\\A]\n\"One\"=dword:00000001\n\"New\"=dword:00000005\n\"Also\"=\"y\"\n"
        "[\\K\\B]\n\"Two\"=\"changed\"\n[\\K\\C]\n\"One\"=dword:00000001\n";
    EXPECT_EQ((std::vector<std::string>{"[\\K\\A]", "\"New\"=dword:00000005", "\"Also\"=\"y\"", "[\\K\\B]",
                                        "\"Two\"=\"changed\"", "[\\K\\C]", "\"One\"=dword:00000001"}),
              NewRegistryValues(before, after))
        << "a value of the same text under another key is new";
}

TEST(RegistryDiffTest, NothingNewGivesNothingAndRemovalsAreNotListed) {
    const std::string dump = "[\\K\\A]\n\"One\"=dword:00000001\n";
    EXPECT_TRUE(NewRegistryValues(dump, dump).empty());
    // An empty later dump means every value was removed, which must give an empty result; the
    // reverse call below lists everything.
    EXPECT_TRUE(NewRegistryValues(dump, "").empty());
    EXPECT_TRUE(NewRegistryValues(dump, "[\\K\\A]\n").empty()) << "a key without new values is not listed";
    EXPECT_EQ((std::vector<std::string>{"[\\K\\A]", "\"One\"=dword:00000001"}), NewRegistryValues("", dump));
}

// "Seeded" appears under P and Q with the same text, but only P had it in the seed, so the mark
// must depend on the key as well. "Changed" keeps its name but not its data and counts as the
// driver's.
TEST(RegistryDiffTest, ValuesAreMarkedAsSeededOrWrittenByTheDriver) {
    const std::string seeded = "[\\K\\P]\n\"Seeded\"=dword:00000001\n\"Changed\"=\"old\"\n";
    const std::string dump =
        "[\\K\\P]\n\"Seeded\"=dword:00000001\n\"Changed\"=\"new\"\n\n[\\K\\Q]\n\"Seeded\"=dword:00000001\n";
    EXPECT_EQ((std::vector<std::string>{"[\\K\\P]", "\"Seeded\"=dword:00000001   ; from the seed",
                                        "\"Changed\"=\"new\"   ; written by the driver", "[\\K\\Q]",
                                        "\"Seeded\"=dword:00000001   ; written by the driver"}),
              MarkRegistryOrigins(seeded, dump));
}

} // namespace
} // namespace ocq::tools
