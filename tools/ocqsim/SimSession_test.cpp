// The simulator end to end, through the same function the program runs:
// every board profile loads, starts, prints, runs, stops and is removed with
// no pool block left; bad input ends with a clear message and exit code 2.
#include "tools/ocqsim/SimSession.h"

#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/board/BoardProfiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace ocq::tools {
namespace {

class SimSessionTest : public ::testing::Test {
protected:
    void SetUp() override { platform::RegistryReset(); }
    void TearDown() override {
        platform::RegistryReset();
        for (const std::string& file : files_) std::remove(file.c_str());
    }

    int Run(SimOptions options) {
        out_.str("");
        err_.str("");
        return RunSimulation(options, out_, err_);
    }
    SimOptions Board(const std::string& name) {
        SimOptions options;
        options.board = name;
        options.runMs = 50;
        return options;
    }
    std::string WriteFile(const std::string& text) {
        // Named per process: the tests may run in two checkouts at once.
        std::string name = ::testing::TempDir() + "ocqsim_seed_" + std::to_string(::getpid()) + "_" +
                           std::to_string(files_.size()) + ".reg";
        std::ofstream(name) << text;
        files_.push_back(name);
        return name;
    }
    bool Printed(const std::string& text) const { return out_.str().find(text) != std::string::npos; }

    std::ostringstream out_, err_;
    std::vector<std::string> files_;
};

TEST_F(SimSessionTest, EveryProfileStartsPrintsStopsAndLeavesNoPoolBlock) {
    for (const sim::BoardProfileEntry& entry : sim::BoardProfiles()) {
        SCOPED_TRACE(entry.name);
        const size_t before = platform::PoolOutstandingTotal();
        EXPECT_EQ(kSimExitOk, Run(Board(entry.name))) << out_.str() << err_.str();
        EXPECT_EQ("", err_.str());
        for (const char* text : {"card start: 0x00000000 (started)", "PCI identity", "vendor 0x1c97", "bridge\n",
                                 "capture paths (", "component directory", "registry: the card's driver key",
                                 "card stopped: 0x00000000", "card removed: 0x00000000",
                                 "driver unloaded: 0x00000000", "pool blocks left: 0\n", "OK\n"})
            EXPECT_TRUE(Printed(text)) << text << "\n" << out_.str();
        EXPECT_EQ(before, platform::PoolOutstandingTotal());
    }
}

TEST_F(SimSessionTest, TheDefaultBoardIsThe5631) {
    EXPECT_EQ(kSimExitOk, Run(Board(""))) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("board 5631: ")) << out_.str();
    EXPECT_TRUE(Printed("model 5631")) << out_.str();
    // The tuner record gets its bus node.
    EXPECT_TRUE(Printed("0x00000040 0x0046      0 object       tuner -> tuner")) << out_.str();
}

TEST_F(SimSessionTest, The550xAnalogPathGetsItsFrontEndFromTheTunerRecord) {
    ASSERT_EQ(kSimExitOk, Run(Board("550x"))) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("model 550x (5500)")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 51)  tuner standards 0x0020 analog-TV"))
        << out_.str();
    EXPECT_TRUE(Printed("modelled chip: I2C bus 0 at 0xc2")) << out_.str();
}

TEST_F(SimSessionTest, EachBoardsDecoderRecordGetsItsChipObject) {
    struct Case {
        const char* board;
        const char* entry;
    } cases[] = {
        {"550x", "0x0000083d 0x0001      0 object+table decoder-chip|video-decoder|audio-decoder|event-source|"
                 "crossbar|infrared -> decoder-chip|video-decoder|audio-decoder|event-source|crossbar|infrared\n"},
        {"550x-v3", "0x0000003d 0x0003      0 object+table decoder-chip|video-decoder|audio-decoder|event-source|"
                    "crossbar -> decoder-chip|video-decoder|audio-decoder|event-source|crossbar\n"},
        {"5631", "0   5 0x0000003d 0x0002      0 object+table decoder-chip|video-decoder|audio-decoder|event-source|"
                 "crossbar -> decoder-chip|video-decoder|audio-decoder|event-source|crossbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        ASSERT_EQ(kSimExitOk, Run(Board(c.board))) << out_.str() << err_.str();
        EXPECT_TRUE(Printed(c.entry)) << out_.str();
        const size_t path0 = out_.str().find("path 0  components 0x");
        ASSERT_NE(std::string::npos, path0) << out_.str();
        EXPECT_EQ(path0 + 29, out_.str().find(" decoder-chip|", path0)) << out_.str();
        EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
    }
}

// The 5631's register window covers its decoder block. The card's video
// and audio decoders open at start (the video decoder keeps its noise level
// in the path's "VideoDecoder" key) and the audio decoder takes the
// crossbar's route of the board's initial connector; the path offers its
// analog capture filter, audio capture filter and crossbar and, from its
// common-interface record, the CAM and render device filters, and the start
// goes on to the country setting.
TEST_F(SimSessionTest, The5631PathRoutesItsAudioDecoderAndOffersItsCrossbar) {
    ASSERT_EQ(kSimExitOk, Run(Board("5631"))) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("(4194304 bytes mapped)  memory 1")) << out_.str();
    EXPECT_TRUE(Printed("-> decoder-chip|video-decoder|audio-decoder|event-source|crossbar\n")) << out_.str();
    // The pin interrupt's entry stays empty: its settings live in the path.
    EXPECT_TRUE(Printed("0 empty        pin-interrupt -> pin-interrupt  created: its pin interrupt settings held by "
                        "path 0\n"))
        << out_.str();
    EXPECT_TRUE(Printed("\\VideoDecoder\\Path0]\n  \"NoiseLevel\"=dword:00000002   ; written by the driver\n"))
        << out_.str();
    // The path's type-70 front end adds the analog TV and ATSC tuners and the
    // ATSC capture filter.
    EXPECT_TRUE(Printed("filter factories: 10\n  \"5631 BDA Main Device\"  "
                        "{064F8C82-77B2-445E-B85D-C4E20F942FE1}|{CC7BFB46-F175-11D1-A392-00E0291F3959}  "
                        "{E8B7E6F4-46B2-48DE-B6D6-5E1200000000}  path 0\n"
                        "  \"5631 BDA Analog Capture\"  KSCATEGORY_CAPTURE|KSCATEGORY_VIDEO  "
                        "{BBEFB6C7-2FC4-4139-BB8B-A58B00000000}  path 0\n"
                        "  \"5631 BDA Audio Capture\"  KSCATEGORY_CAPTURE  "
                        "{6A3E2D71-91C4-4F0B-8E52-3CD900000000}  path 0\n"
                        "  \"5631 BDA Analog Xbar\"  KSCATEGORY_CROSSBAR  "
                        "{ED97D48C-E41E-11D5-9964-00E000000000}  path 0\n"
                        "  \"5631 BDA Analog TV Tuner\"  KSCATEGORY_TVTUNER  "
                        "{62B08A3E-335E-4B30-90F9-2BA400000000}  path 0\n"
                        "  \"5631 BDA Analog TV Audio\"  KSCATEGORY_TVAUDIO  "
                        "{DEFE4E8D-584B-446C-89CC-FD1F00000000}  path 0\n"
                        "  \"5631 BDA ATSC Tuner\"  KSCATEGORY_BDA_NETWORK_TUNER  "
                        "{EADDEE01-BC81-4CA2-B48B-5B4100010000}  path 0\n"
                        "  \"5631 BDA Digital Capture ATSC\"  KSCATEGORY_BDA_RECEIVER_COMPONENT  "
                        "{5BB3DBD0-9E1E-424C-9281-6B5E00010000}  path 0\n"
                        "  \"5631 BDA Dgtl CAM Device\"  KSCATEGORY_BDA_RECEIVER_COMPONENT  "
                        "{F914B002-F2C2-45B4-A521-CC4700000000}  path 0\n"
                        "  \"5631 BDA Render Device\"  KSCATEGORY_BDA_IP_SINK  {4CB56D10-D54D-4920-BB09-1B9F00000000}  "
                        "path 0\n"))
        << out_.str();
    EXPECT_TRUE(Printed("filters opened and closed: 10 of 10\n")) << out_.str();
    EXPECT_TRUE(Printed("\"Country\"")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

// The 550x card with its variant-1 decoders: path 0 offers its analog
// capture filter, audio capture filter and crossbar (steps 6 to 8 of the
// path's start) before its analog TV tuner, TV audio filter and the four
// filters of its encoder, then path 1's (type 44) analog TV, ATSC and ATSC DC
// tuners, each broadcast tuner followed by the digital capture filter of its
// standard; all of them open.
TEST_F(SimSessionTest, The550xCardListsItsCaptureFilterCrossbarAndTunersAndOpensThem) {
    ASSERT_EQ(kSimExitOk, Run(Board("550x"))) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0  components 0x00002cff decoder-chip|gpio|video-decoder|audio-decoder|"
                        "event-source|crossbar|tuner|analog-demod|encoder|infrared|source-mode\n"))
        << out_.str();
    EXPECT_TRUE(Printed("filter factories: 15\n"
                        "  \"5500 BDA Main Device\"  {CC7BFB46-F175-11D1-A392-00E0291F3959}  "
                        "{E8B7E6F4-46B2-48DE-B6D6-5E1200000000}  path 0\n"
                        "  \"5500 BDA Analog Capture\"  KSCATEGORY_CAPTURE|KSCATEGORY_VIDEO  "
                        "{BBEFB6C7-2FC4-4139-BB8B-A58B00000000}  path 0\n"
                        "  \"5500 BDA Audio Capture\"  KSCATEGORY_CAPTURE  "
                        "{6A3E2D71-91C4-4F0B-8E52-3CD900000000}  path 0\n"
                        "  \"5500 BDA Analog Xbar\"  KSCATEGORY_CROSSBAR  {ED97D48C-E41E-11D5-9964-00E000000000}  "
                        "path 0\n"
                        "  \"5500 BDA Analog TV Tuner\"  KSCATEGORY_TVTUNER  {62B08A3E-335E-4B30-90F9-2BA400000000}  "
                        "path 0\n"
                        "  \"5500 BDA Analog TV Audio\"  KSCATEGORY_TVAUDIO  {DEFE4E8D-584B-446C-89CC-FD1F00000000}  "
                        "path 0\n"
                        "  \"5500 BDA MPEG AES Encoder\"  KSCATEGORY_ENCODER  {04B8147A-C203-4F24-958B-F06C00000000}  "
                        "path 0\n"
                        "  \"5500 BDA MPEG VES Encoder\"  KSCATEGORY_ENCODER  {82E8697E-3F99-471C-AB71-247000000000}  "
                        "path 0\n"
                        "  \"5500 BDA MPEG PS Encoder\"  KSCATEGORY_ENCODER|KSCATEGORY_MULTIPLEXER  "
                        "{C4315D81-DFD7-49C1-AF97-152800000000}  path 0\n"
                        "  \"5500 BDA MPEG TS Encoder\"  KSCATEGORY_ENCODER|KSCATEGORY_MULTIPLEXER  "
                        "{7B198AD1-190A-4AEF-8F6F-1FA000000000}  path 0\n"
                        "  \"5500 BDA Analog TV Tuner\"  KSCATEGORY_TVTUNER  {62B08A3E-335E-4B30-90F9-2BA400000001}  "
                        "path 1\n"
                        "  \"5500 BDA ATSC Tuner\"  KSCATEGORY_BDA_NETWORK_TUNER  "
                        "{EADDEE01-BC81-4CA2-B48B-5B4100010001}  path 1\n"
                        "  \"5500 BDA Digital Capture ATSC\"  KSCATEGORY_BDA_RECEIVER_COMPONENT  "
                        "{5BB3DBD0-9E1E-424C-9281-6B5E00010001}  path 1\n"
                        "  \"5500 BDA ATSC DC Tuner\"  KSCATEGORY_BDA_NETWORK_TUNER  "
                        "{CDDA1805-E301-4680-B5E4-74B900400001}  path 1\n"
                        "  \"5500 BDA Digital Capture DCABLE\"  KSCATEGORY_BDA_RECEIVER_COMPONENT  "
                        "{5BB3DBD0-9E1E-424C-9281-6B5E00400001}  path 1\n"))
        << out_.str();
    EXPECT_TRUE(Printed("filters opened and closed: 15 of 15\n")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

// The two paths of the two-channel encoder chip: one pair record, and the
// firmware version the master's thread read 3 s after the card started.
TEST_F(SimSessionTest, TheDualMpegCardShowsBothEncodersOnePairAndTheFirmwareVersion) {
    SimOptions options = Board("550x-dual-mpeg");
    options.runMs = 4000;
    ASSERT_EQ(kSimExitOk, Run(options)) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("MPEG encoders\n"
                        "  path 0  dual-channel encoder (sub-type 5)  version 5.0x0200  state 1 (reset)  power D0  "
                        "channel 0 (master)  pair 0\n"
                        "  path 1  dual-channel encoder (sub-type 5)  version 5.0x0200"))
        << out_.str();
    EXPECT_TRUE(Printed("channel 1 (slave)  pair 0\n"
                        "  dual-channel chip pair 0: reset pin 3  master path 0  slave path 1  firmware version 0x0200\n"))
        << out_.str();
    EXPECT_EQ(std::string::npos, out_.str().find("chip pair 1")) << out_.str();
    // The single-channel encoder of the 550x card.
    ASSERT_EQ(kSimExitOk, Run(Board("550x"))) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("  path 0  single-channel I2C encoder (sub-type 0)  version 0.0x0057  state 1 (reset)  power D0\n"))
        << out_.str();
}

TEST_F(SimSessionTest, The550xIsdbtCardListsItsIsdbtTunerAndOpensIt) {
    // The exit code says that every listed filter opened.
    ASSERT_EQ(kSimExitOk, Run(Board("550x-isdbt"))) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("\"5500 BDA ISDBT Tuner\"  KSCATEGORY_BDA_NETWORK_TUNER  "
                        "{0C0BA585-09F6-47F9-B4AD-B21800800000}  path 0\n"))
        << out_.str();
}

TEST_F(SimSessionTest, ARegistrySeedReachesTheDriverAndItsWritesAreShown) {
    SimOptions options = Board("5631");
    options.registryFile = WriteFile(
        "[\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n"
        "\"CurrentBuild\"=\"7601\"\n");
    ASSERT_EQ(kSimExitOk, Run(options)) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("registry seeded from " + options.registryFile)) << out_.str();
    EXPECT_TRUE(Printed("OS build 7601")) << out_.str();
    EXPECT_TRUE(Printed("\"CurrentBuild\"=\"7601\"")) << "cached under the driver key\n" << out_.str();
}

// The 5631 card's infrared port as the IR class components see it, and a
// key of the modelled remote read back through it.
TEST_F(SimSessionTest, The5631ShowsItsInfraredPortAndDecodesARemoteKey) {
    SimOptions options = Board("5631");
    RemoteKey key;
    std::string error;
    ASSERT_TRUE(ParseRemoteKey("rc6-6-long,5,0x2a,0x1234", &key, &error)) << error;
    options.remoteKeys = {key, key};
    ASSERT_EQ(kSimExitOk, Run(options)) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("0x00010800 0x5631      - object+table infrared|bridge (device object)\n")) << out_.str();
    EXPECT_TRUE(Printed("infrared port: status 0 (ready), worker running, transceiver started\n"
                        "  handshake 0x00000000\n"
                        "  capabilities (560-byte record): protocol 0x200, 2 transmit ports, 2 receive ports, "
                        "learning receiver mask 0x2, flags 0x54, wake protocols 0x3\n"
                        "  emitters 0x3\n"))
        << out_.str();
    EXPECT_TRUE(Printed("remote key rc6-6-long customer 0x1234 address 0x05 command 0x2a toggle 0: decoded "
                        "rc6-6-long customer 0x1234 address 0x05 command 0x2a toggle 0\n"
                        "remote key rc6-6-long customer 0x1234 address 0x05 command 0x2a toggle 1: decoded "
                        "rc6-6-long customer 0x1234 address 0x05 command 0x2a toggle 1\n"))
        << out_.str();
    EXPECT_EQ("", err_.str());

    // Cards without an infrared receiver refuse the option.
    options.board = "550x-v3";
    EXPECT_EQ(kSimExitBadInput, Run(options));
    EXPECT_NE(std::string::npos, err_.str().find("--ir-key needs a card with an infrared receiver"));
    EXPECT_FALSE(Printed("infrared port:")) << out_.str();
}

// The 550x's receiver sits in its variant-1 decoder chip: the card lists the
// decoder's infrared component and the source-mode device, and each key
// pressed reaches an application as the main device filter's infrared code
// event, whatever the protocol (RC-5 reports its toggle inverted as its flag).
TEST_F(SimSessionTest, The550xHandsRemoteKeysToAnApplicationThroughTheInfraredCodeEvent) {
    SimOptions options = Board("550x");
    for (const char* text : {"rc5,5,12", "rc5,5,12", "rc6-0,0x12,0x34", "rc6-6-long,5,0x2a,0x1234"}) {
        RemoteKey key;
        std::string error;
        ASSERT_TRUE(ParseRemoteKey(text, &key, &error)) << error;
        options.remoteKeys.push_back(key);
    }
    ASSERT_EQ(kSimExitOk, Run(options)) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("    9      0   0 0x00002000 0x0000      0 object       source-mode -> source-mode\n"))
        << out_.str();
    EXPECT_TRUE(Printed("infrared decoder of the decoder chip: path 0, open, power state 0, receives "
                        "rc5|rc6-0|rc6-6-long, sends rc5|rc6-0|rc6-6-long\n"
                        "source-mode device: path 0, status 0, input 0, "))
        << out_.str();
    EXPECT_TRUE(Printed("remote key rc5 address 0x05 command 0x0c toggle 0: infrared code event: protocol 256, "
                        "rc5 address 0x05 command 0x0c toggle 0\n"
                        "remote key rc5 address 0x05 command 0x0c toggle 1: infrared code event: protocol 256, "
                        "rc5 address 0x05 command 0x0c toggle 1\n"
                        "remote key rc6-0 address 0x12 command 0x34 toggle 0: infrared code event: protocol 257, "
                        "rc6-0 address 0x12 command 0x34 toggle 0\n"
                        "remote key rc6-6-long customer 0x1234 address 0x05 command 0x2a toggle 1: infrared code "
                        "event: protocol 259, rc6-6-long customer 0x1234 address 0x05 command 0x2a toggle 1\n"))
        << out_.str();
    EXPECT_FALSE(Printed("infrared port:")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
    EXPECT_EQ("", err_.str());
}

// The HDMI cards: the receiver entry of path 0, and what the started
// receiver reports of the source plugged into it.
TEST_F(SimSessionTest, TheHdmiCardsReportTheirReceiver) {
    const struct {
        const char* board;
        const char* line;
    } cases[] = {
        {"550x-hdmi-m1", "  path 0  model 1 (RQH7790)  started  format 1 (1280 x 720p60)  audio rate code 3 (48000 Hz)"
                         "  library state 4\n"},
        {"550x-hdmi", "  path 0  model 3 (RQH7611)  started  format 1 (1280 x 720p60)  audio rate code 3 (48000 Hz)\n"},
        {"550x-hdmi-m2", "  path 0  model 2  started  format 2 (1920 x 1080i60)  audio rate code 3 (48000 Hz)\n"},
        {"550x-hdmi-m4", "  path 0  model 4  started  format 1 (1280 x 720p60)  audio rate code 0 (48000 Hz)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        SimOptions options = Board(c.board);
        options.runMs = 100;
        ASSERT_EQ(kSimExitOk, Run(options)) << out_.str() << err_.str();
        EXPECT_TRUE(Printed("0 empty        event-source|hdmi-receiver -> event-source|hdmi-receiver  created: its "
                            "receiver table, event source table held by path 0\n"))
            << out_.str();
        EXPECT_TRUE(Printed("HDMI receivers\n" + std::string(c.line))) << out_.str();
        EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
    }
}

TEST_F(SimSessionTest, ACardThatDoesNotStartFailsTheRunAndLeavesNothing) {
    // Early allocations of the add and start path fail one at a time: the
    // run must say so, exit 1, and still leave no pool block. The first is
    // the device extension (AddDevice fails), the next four come before the
    // card can start; from the sixth on the start gets past its failure.
    struct Step {
        uint64_t failing;
        int result;
        const char* error;
    };
    for (const Step step : {Step{1, kSimExitFailed, "ocqsim: AddDevice failed with 0xc0000001\n"},
                            Step{2, kSimExitFailed, "ocqsim: the card did not start\n"},
                            Step{3, kSimExitFailed, "ocqsim: the card did not start\n"},
                            Step{4, kSimExitFailed, "ocqsim: the card did not start\n"},
                            Step{5, kSimExitFailed, "ocqsim: the card did not start\n"},
                            Step{6, kSimExitOk, ""}}) {
        SCOPED_TRACE(step.failing);
        const size_t before = platform::PoolOutstandingTotal();
        platform::PoolFailNthAllocation(step.failing);
        const int result = Run(Board("550x"));
        platform::PoolResetFailureInjection();
        EXPECT_EQ(before, platform::PoolOutstandingTotal());
        EXPECT_EQ(step.result, result);
        EXPECT_EQ(step.error, err_.str());
        EXPECT_EQ(result == kSimExitOk, Printed("\nOK\n")) << out_.str();
        EXPECT_EQ(std::string(step.error).find("did not start") != std::string::npos, Printed("(not started)"))
            << out_.str();
        if (result != kSimExitOk) {
            EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
        }
    }
}

TEST_F(SimSessionTest, AnUnknownBoardIsRefusedWithTheKnownNames) {
    EXPECT_EQ(kSimExitBadInput, Run(Board("5632")));
    std::string expected = "ocqsim: unknown board '5632'; known boards:";
    for (const sim::BoardProfileEntry& entry : sim::BoardProfiles()) expected += std::string(" ") + entry.name;
    EXPECT_EQ(expected + "\n", err_.str());
    EXPECT_EQ(0u, err_.str().find("ocqsim: unknown board '5632'; known boards: 5631 550x 550x-v3 550x-isdbt demods"))
        << err_.str();
    EXPECT_EQ("", out_.str()) << "nothing was loaded";
}

TEST_F(SimSessionTest, ABadRegistrySeedIsRefusedWithItsLine) {
    SimOptions options = Board("5631");
    options.registryFile = WriteFile("[\\Registry\\Machine\\Software\\Seed]\n\"Value\"=dword:12345678\nnot a value\n");
    EXPECT_EQ(kSimExitBadInput, Run(options));
    EXPECT_NE(std::string::npos, err_.str().find("ocqsim: registry seed: " + options.registryFile + ": line 3"))
        << err_.str();
    EXPECT_EQ("", out_.str());
    EXPECT_EQ("", platform::RegistryDumpText(u"\\Registry\\Machine\\Software\\Seed")) << "all or nothing";

    options.registryFile = ::testing::TempDir() + "ocqsim_no_such_seed.reg";
    EXPECT_EQ(kSimExitBadInput, Run(options));
    EXPECT_NE(std::string::npos, err_.str().find("ocqsim: registry seed: cannot open " + options.registryFile))
        << err_.str();
}

} // namespace
} // namespace ocq::tools
