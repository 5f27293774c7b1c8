// The command line: every option, its defaults and the refusals.
#include "tools/ocqsim/SimOptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace ocq::tools {
namespace {

// Puts a program name in front, since the parser starts at argv[1]. The list is a copy, so the
// insertion does not touch the caller's.
bool Parse(std::vector<const char*> args, SimOptions* options, std::string* error) {
    args.insert(args.begin(), "ocqsim");
    return ParseSimOptions(static_cast<int>(args.size()), args.data(), options, error);
}

// The empty board and file names are the parser's real defaults; RunSimulation puts the default
// board and the built-in seed in their place.
TEST(SimOptionsTest, DefaultsAreTheDefaultBoardOnRealTimeFor200Ms) {
    SimOptions options;
    std::string error;
    ASSERT_TRUE(Parse({}, &options, &error));
    EXPECT_EQ("", options.board);
    EXPECT_EQ("", options.registryFile);
    EXPECT_EQ(200u, options.runMs);
    EXPECT_FALSE(options.virtualTime);
    EXPECT_FALSE(options.help);
}

TEST(SimOptionsTest, EveryOptionIsTaken) {
    SimOptions options;
    std::string error;
    // 3600000 is kMaxRunMs itself, so this holds the limit as inclusive; the refusals below try
    // 3600001.
    ASSERT_TRUE(Parse({"--board", "550x", "--registry", "seed.reg", "--run-ms", "3600000", "--real"}, &options,
                      &error))
        << error;
    EXPECT_EQ("550x", options.board);
    EXPECT_EQ("seed.reg", options.registryFile);
    EXPECT_EQ(3600000u, options.runMs);
    EXPECT_FALSE(options.virtualTime);
    EXPECT_FALSE(options.noSeed);
    // Reuses the options of the parse above on purpose: without the reset at the start of
    // ParseSimOptions the old "seed.reg" would still be there and --no-seed would be refused.
    // --virtual comes after --real and wins.
    ASSERT_TRUE(Parse({"--real", "--virtual", "--help", "--no-seed"}, &options, &error));
    EXPECT_TRUE(options.virtualTime);
    EXPECT_TRUE(options.help);
    EXPECT_TRUE(options.noSeed);
    // Covers both forms of a key: four fields with a customer code and three without, decimal and
    // 0x numbers mixed. Address 31 is the last one rc5 takes, as 32 is refused below. Repeated
    // options must add up in order.
    ASSERT_TRUE(Parse({"--ir-key", "rc6-6-long,5,0x2A,0x1234", "--ir-key", "rc5,31,127"}, &options, &error)) << error;
    ASSERT_EQ(2u, options.remoteKeys.size());
    EXPECT_EQ(sim::IrProtocol::Rc6Mode6Long, options.remoteKeys[0].key.protocol);
    EXPECT_EQ(0x1234u, options.remoteKeys[0].key.customer);
    EXPECT_EQ(5u, options.remoteKeys[0].key.address);
    EXPECT_EQ(0x2Au, options.remoteKeys[0].key.command);
    EXPECT_EQ(127u, options.remoteKeys[1].key.command);
    ASSERT_TRUE(Parse({"--video-signal", "pal"}, &options, &error)) << error;
    EXPECT_EQ("pal", options.videoSignal);
}

// Each row is a command line that must fail and a piece of the message it must give. The rows with
// an empty value differ from those with none: "--registry" alone lacks a value, while "--registry"
// with an empty string has one that names no file.
TEST(SimOptionsTest, BadArgumentsAreRefusedWithTheirName) {
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"--board"}, "--board needs a value"},
        {{"--registry"}, "--registry needs a value"},
        {{"--registry", ""}, "--registry needs a file name"},
        {{"--run-ms", "-1"}, "not '-1'"},
        {{"--run-ms", "12ms"}, "not '12ms'"},
        {{"--run-ms", ""}, "not ''"},
        {{"--run-ms", "3600001"}, "from 0 to 3600000"},
        {{"--run-ms", "99999999999999999999999"}, "--run-ms takes"},
        {{"--fast"}, "unknown option '--fast'"},
        {{"550x"}, "unknown option '550x'"},
        {{"--no-seed", "--registry", "a.reg"}, "--no-seed and --registry exclude each other"},
        {{"--ir-key"}, "--ir-key needs PROTOCOL,ADDRESS,COMMAND[,CUSTOMER]"},
        {{"--ir-key", "rc5,1"}, "--ir-key 'rc5,1' needs PROTOCOL,ADDRESS,COMMAND[,CUSTOMER]"},
        {{"--ir-key", "nec,1,2"}, "unknown protocol 'nec'"},
        {{"--ir-key", "rc5,0x,2"}, "'0x' is no number"},
        {{"--ir-key", "rc5,32,2"}, "out of range for rc5"},
        {{"--ir-key", "rc6-6-long,1,2,0x8000"}, "out of range for rc6-6-long"},
        {{"--ir-key", "rc6-0,1,2,3"}, "out of range for rc6-0"},
        {{"--video-signal"}, "--video-signal takes none, ntsc or pal"},
        {{"--video-signal", "secam"}, "--video-signal takes none, ntsc or pal"},
    };
    // Options and error are new for each row, so a message left by one row cannot satisfy the
    // next.
    for (const auto& c : cases) {
        SimOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &options, &error)) << c.message;
        // Looks for a part of the message only, so the rows need not repeat wording such as the
        // range before "not '-1'".
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
}

// The profile names are searched with two spaces before and one after, which is how the table
// prints them, so the "550x" in the text of --video-signal does not count. The --ir-key text
// proves that the remote keys' own usage is printed too.
TEST(SimOptionsTest, UsageListsTheBoardProfiles) {
    std::ostringstream out;
    PrintSimUsage(out);
    for (const char* text : {"--board NAME", "--registry FILE", "--run-ms N", "--virtual", "--real", "--help",
                             "--no-seed", "--ir-key PROTOCOL", "--video-signal none|ntsc|pal", "windows7-mce.reg", "  5631 ", "  550x "})
        EXPECT_NE(std::string::npos, out.str().find(text)) << text;
}

} // namespace
} // namespace ocq::tools
