// The command line: every option, its defaults and the refusals.
#include "tools/ocqsim/SimOptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace ocq::tools {
namespace {

bool Parse(std::vector<const char*> args, SimOptions* options, std::string* error) {
    args.insert(args.begin(), "ocqsim");
    return ParseSimOptions(static_cast<int>(args.size()), args.data(), options, error);
}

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
    ASSERT_TRUE(Parse({"--board", "550x", "--registry", "seed.reg", "--run-ms", "3600000", "--real"}, &options,
                      &error))
        << error;
    EXPECT_EQ("550x", options.board);
    EXPECT_EQ("seed.reg", options.registryFile);
    EXPECT_EQ(3600000u, options.runMs);
    EXPECT_FALSE(options.virtualTime);
    EXPECT_FALSE(options.noSeed);
    ASSERT_TRUE(Parse({"--real", "--virtual", "--help", "--no-seed"}, &options, &error));
    EXPECT_TRUE(options.virtualTime);
    EXPECT_TRUE(options.help);
    EXPECT_TRUE(options.noSeed);
}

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
    };
    for (const auto& c : cases) {
        SimOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &options, &error)) << c.message;
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
}

TEST(SimOptionsTest, UsageListsTheBoardProfiles) {
    std::ostringstream out;
    PrintSimUsage(out);
    for (const char* text : {"--board NAME", "--registry FILE", "--run-ms N", "--virtual", "--real", "--help",
                             "--no-seed", "windows7-mce.reg", "  5631 ", "  550x "})
        EXPECT_NE(std::string::npos, out.str().find(text)) << text;
}

} // namespace
} // namespace ocq::tools
