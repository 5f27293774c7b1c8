// ocqsim's --fe-tune: the option's grammar, and tunes of the 550x-isdbt
// card's front ends through the same run the program makes.
#include "tools/ocqsim/FrontEndTunes.h"

#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "tools/ocqsim/SimOptions.h"
#include "tools/ocqsim/SimSession.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ocq::tools {
namespace {

// One FrontEndTune is reused for the six parses, so the later checks of unnamed words also rest on
// each parse filling in its own standard's defaults, whatever the parse before it left behind. The
// sizes checked here tell the records apart: 44 bytes for OFDM, 16 for analog, 88 for DVB-S and 8
// for ATSC.
TEST(FrontEndTuneOptionTest, TheRecordFollowsTheStandardAndNamedWordsOverrideItsDefaults) {
    FrontEndTune tune;
    std::string error;
    ASSERT_TRUE(ParseFrontEndTune("0,isdbt,473142857", &tune, &error)) << error;
    EXPECT_EQ(tune.path, 0u);
    EXPECT_EQ(tune.standard, (uint32_t)TUNER_STANDARD_ISDBT);
    EXPECT_EQ(tune.size, 44u);
    EXPECT_EQ(tune.request.Ofdm.Frequency, 473142857u);
    EXPECT_EQ(tune.request.Ofdm.Bandwidth, FE_VALUE_NOT_SET);

    // The two named words mix the number forms: bandwidth is decimal and modulation hex, and both
    // must arrive as plain values (8 and 3). GuardInterval, which the option leaves out, shows
    // that naming some words does not disturb the rest.
    ASSERT_TRUE(ParseFrontEndTune("1,dvbt,474000000,bandwidth=8,modulation=0x3", &tune, &error)) << error;
    EXPECT_EQ(tune.request.Ofdm.Bandwidth, 8u);
    EXPECT_EQ(tune.request.Ofdm.Modulation, 3u);
    EXPECT_EQ(tune.request.Ofdm.GuardInterval, FE_VALUE_NOT_SET);

    ASSERT_TRUE(ParseFrontEndTune("1,analog,168250000,videostandard=0x20", &tune, &error)) << error;
    EXPECT_EQ(tune.size, 16u);
    EXPECT_EQ(tune.request.Analog.VideoStandard, 0x20u);
    EXPECT_EQ(tune.request.Analog.Country, 0u);

    // The DVB-S defaults are not one fill value: DiseqcSource and DiseqcRepeats must come out as 1
    // while Range stays 0. All frequencies here are in kHz, so 11538000 is 11.538 GHz and lofhigh
    // is 10.6 GHz.
    ASSERT_TRUE(ParseFrontEndTune("0,dvbs,11538000,polarisation=2,lofhigh=10600000", &tune, &error)) << error;
    EXPECT_EQ(tune.size, 88u);
    EXPECT_EQ(tune.request.Satellite.Polarisation, 2u);
    EXPECT_EQ(tune.request.Satellite.LofHigh, 10600000u);
    EXPECT_EQ(tune.request.Satellite.DiseqcSource, 1u);
    EXPECT_EQ(tune.request.Satellite.DiseqcRepeats, 1u);
    EXPECT_EQ(tune.request.Satellite.Range, 0u);

    ASSERT_TRUE(ParseFrontEndTune("0,atsc,521000000,modulation=23", &tune, &error)) << error;
    EXPECT_EQ(tune.size, 8u);
    EXPECT_EQ(tune.request.Atsc.Modulation, 23u);
    ASSERT_TRUE(ParseFrontEndTune("0,dvbc,450000000,symbolrate=6900", &tune, &error)) << error;
    EXPECT_EQ(tune.request.Cable.SymbolRate, 6900u);
    EXPECT_EQ(tune.request.Cable.Bandwidth, FE_VALUE_NOT_SET);
}

// Each row is parsed into a fresh tune and must fail with an error that contains the row's text.
// The search is for a substring, so the wording around it may change without breaking the test.
// The second half checks the same option through the program's own command line parser.
TEST(FrontEndTuneOptionTest, MalformedValuesAreRefusedWithTheirReason) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The rows sit on the edges of the grammar. "0,isdbt," has its three fields, so it passes the
    // field count and fails on the empty frequency; 4294967296 is 2^32, one more than a 32-bit
    // word holds; "0x" is a prefix without digits. symbolrate and modulation are valid names in
    // other records, which shows that names are looked up per standard and not in one common list.
    const Case cases[] = {
        {"0,isdbt", "needs PATH,STANDARD,FREQUENCY"},
        {"", "needs PATH,STANDARD,FREQUENCY"},
        {"x,isdbt,1", "the path 'x' is not a number"},
        {"0,isdb,1", "unknown standard 'isdb'"},
        {"0,isdbt,", "the frequency '' is not a 32-bit number"},
        {"0,isdbt,4294967296", "the frequency '4294967296' is not a 32-bit number"},
        {"0,isdbt,-5", "is not a 32-bit number"},
        {"0,isdbt,1,symbolrate=5", "'symbolrate=5' is no NAME=VALUE of the isdbt request"},
        {"0,isdbt,1,bandwidth", "'bandwidth' is no NAME=VALUE"},
        {"0,isdbt,1,bandwidth=0x", "the value of bandwidth, '0x', is not a 32-bit number"},
        {"0,analog,1,modulation=3", "no NAME=VALUE of the analog request"},
    };
    for (const Case& c : cases) {
        FrontEndTune tune;
        std::string error;
        EXPECT_FALSE(ParseFrontEndTune(c.text, &tune, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
    }
    SimOptions options;
    std::string error;
    // The option is the last argument here, so there is no value to take and the parser must
    // refuse it instead of reading past the end of the array.
    const char* missing[] = {"ocqsim", "--fe-tune"};
    EXPECT_FALSE(ParseSimOptions(2, missing, &options, &error));
    // A repeated option adds to the list in the order given, so the dmbth tune is at index 1. The
    // same options object went through the refused parse above, so the count of 2 also rules out
    // an entry left over from that.
    const char* two[] = {"ocqsim", "--fe-tune", "0,isdbt,1", "--fe-tune", "1,dmbth,2"};
    ASSERT_TRUE(ParseSimOptions(5, two, &options, &error)) << error;
    ASSERT_EQ(options.tunes.size(), 2u);
    EXPECT_EQ(options.tunes[1].standard, (uint32_t)TUNER_STANDARD_DMBTH);
}

// Runs whole simulations in the test's process: a list of option values goes in, and the exit code
// and the two captured streams come out. A card's run writes values to the driver key, so the
// registry is reset before and after each test to keep one card's values from the next.
class FrontEndTuneRunTest : public ::testing::Test {
protected:
    void SetUp() override { platform::RegistryReset(); }
    void TearDown() override { platform::RegistryReset(); }

    // Fills SimOptions directly instead of going through the command line, so a board and a run
    // time can be chosen per call. A value that does not parse is reported by EXPECT_TRUE but does
    // not stop the run, so the first failure message is the one to read. The run time passes once
    // for each tune, not once for the whole list.
    int Run(std::initializer_list<const char*> tunes, const char* board = "550x-isdbt", uint64_t runMs = 20) {
        SimOptions options;
        options.board = board;
        options.runMs = runMs;
        for (const char* text : tunes) {
            FrontEndTune tune;
            std::string error;
            EXPECT_TRUE(ParseFrontEndTune(text, &tune, &error)) << error;
            options.tunes.push_back(tune);
        }
        // Both streams are emptied first, so that after a second Run in one test Printed and err_
        // speak of that run alone.
        out_.str("");
        err_.str("");
        return RunSimulation(options, out_, err_);
    }
    // Looks for the text anywhere in the output and says nothing about order or count. A text that
    // ends in "\n" fixes the whole end of its line, while one that ends in a comma leaves the
    // values after it open, such as strength and quality.
    bool Printed(const std::string& text) const { return out_.str().find(text) != std::string::npos; }

    std::ostringstream out_, err_;
};

// The tuner module of path 1 (type 68) is set up with path 1's decoder
// adapters: it offers DMB-TH and analog TV and locks on the DMB-TH carrier.
TEST_F(FrontEndTuneRunTest, TheDmbThModuleOfTheIsdbTCardLocksOnItsCarrier) {
    // 0x0420 has two bits set, 0x0400 and 0x0020, one for each of the two standards the module
    // offers.
    EXPECT_EQ(kSimExitOk, Run({"1,dmbth,474000000"})) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 68)  tuner standards 0x0420")) << out_.str();
    EXPECT_TRUE(Printed("path 1 dmbth 474000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("\"5500 BDA DMB-TH Tuner\"")) << out_.str();
}

TEST_F(FrontEndTuneRunTest, TheIsdbTPathLocksOnItsChannelAndNotOneChannelUp) {
    // Both tunes run on the same started card, and the second is 6 MHz above the first (479142857
    // - 473142857 = 6000000). The first power-on answers 62 and the exit code is still Ok, because
    // only the tune's own result decides the outcome. A tune that answers 0 without a lock counts
    // as a success too, so the locked value has to be checked on its own.
    EXPECT_EQ(kSimExitOk, Run({"0,isdbt,473142857", "0,isdbt,479142857"})) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 isdbt 473142857: power-on 62, result 0, locked 1, strength 40, quality 60\n"))
        << out_.str();
    EXPECT_TRUE(Printed("path 0 isdbt 479142857: power-on 0, result 0, locked 0, strength 0, quality 0\n"))
        << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 68)")) << out_.str();
    // A count of 0 means that the run gave back all its pool memory; a block that a front end
    // keeps after the card is gone shows up here.
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

TEST_F(FrontEndTuneRunTest, AFailedTuneExitsWith1AndAPathWithoutAFrontEndWith2) {
    // The type-70 front end answers a tune without a carrier with 9.
    EXPECT_EQ(kSimExitFailed, Run({"0,atsc,600000000"}, "5631"));
    EXPECT_TRUE(Printed("path 0 atsc 600000000: power-on 0, result 9, locked 0")) << out_.str();
    EXPECT_NE(err_.str().find("the tune answered 9"), std::string::npos) << err_.str();

    // The second half compares with this count and not with 0, so it holds whatever was
    // outstanding before the run.
    const size_t before = platform::PoolOutstandingTotal();
    // The bad path stands second, so the run has to find it before it starts on the valid first
    // tune. Checking paths one by one while tuning would have tuned path 0 already.
    EXPECT_EQ(kSimExitBadInput, Run({"0,isdbt,473142857", "2,isdbt,473142857"}));
    EXPECT_NE(err_.str().find("path 2 does not exist"), std::string::npos) << err_.str();
    EXPECT_EQ("", out_.str()) << "nothing is tuned, and nothing of the card printed";
    EXPECT_EQ(before, platform::PoolOutstandingTotal()) << "the card is removed";
}

TEST_F(FrontEndTuneRunTest, TheRqt6021AtscPathLocksOnChannelThreeAndNotOnFour) {
    // Both tunes name the same modulation, so the frequency is the one thing that differs between
    // the line that locks and the line that does not.
    EXPECT_EQ(kSimExitOk, Run({"0,atsc,60000000,modulation=23", "0,atsc,69000000,modulation=23"},
                              "550x-rqt6021"))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 atsc 60000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 0 atsc 69000000: power-on 0, result 0, locked 0,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 69)")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

TEST_F(FrontEndTuneRunTest, The5631Type70PathLocksOnTheEarlierTunerRevision) {
    // On board 5631 an ATSC tune of the same front-end type answers 9 and fails the run. Here the
    // tune 6 MHz above the carrier answers 0, so the exit code is Ok and the lock alone tells the
    // two lines apart.
    EXPECT_EQ(kSimExitOk, Run({"0,atsc,521000000,modulation=23", "0,atsc,527000000,modulation=23"},
                              "5631-atsc"))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 atsc 521000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 0 atsc 527000000: power-on 0, result 0, locked 0,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 70)")) << out_.str();
    // The id in the card's report ties the result to the earlier revision, so the test cannot pass
    // with another tuner model on the board.
    EXPECT_TRUE(Printed("RQT6021 tuner, path 0 (earlier revision, id 0x83)")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

TEST_F(FrontEndTuneRunTest, The5631MultiStandardPathLocksOnAtscDvbtAndNtsc) {
    // The four tunes share one path and one started card, so the front end has to change from ATSC
    // to DVB-T and then to analog without a restart. The miss at 527 MHz follows a lock at 521
    // MHz, so a lock state left over from the tune before would fail the test.
    EXPECT_EQ(kSimExitOk, Run({"0,atsc,521000000,modulation=23", "0,atsc,527000000,modulation=23",
                               "0,dvbt,474000000,bandwidth=8", "0,analog,67250000,videostandard=1"},
                              "5631-multi"))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 atsc 521000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 0 atsc 527000000: power-on 0, result 0, locked 0,")) << out_.str();
    // DVB-T goes ahead with the transport-stream clock the tool holds.
    EXPECT_TRUE(Printed("path 0 dvbt 474000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 0 analog 67250000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 72)")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

TEST_F(FrontEndTuneRunTest, TheRqt6021DvbtPathBootsItsRqd4080AndLocksOnItsChannel) {
    // The second tune is one 8 MHz channel up (482 - 474 = 8) and names neither modulation nor
    // bandwidth, so it also takes a DVB-T request with the option's defaults through to a result
    // of 0.
    EXPECT_EQ(kSimExitOk, Run({"1,dvbt,474000000,modulation=3,bandwidth=8", "1,dvbt,482000000"},
                              "550x-rqt6021"))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 1 dvbt 474000000: power-on 0, result 0, locked 1, strength 56, quality 100\n"))
        << out_.str();
    EXPECT_TRUE(Printed("path 1 dvbt 482000000: power-on 0, result 0, locked 0,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 48)")) << out_.str();
    EXPECT_TRUE(Printed("\"RQD4080_EEPROM_PRESENT\"=dword:00000001")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

// The hybrid card's master (type 41): DVB-T through the RQT3340A behind the
// RQD4060's repeater; both tuners publish lock 0 at removal.
TEST_F(FrontEndTuneRunTest, TheHybridMasterLocksOnDvbtAndBothTunersUnpublishAtRemoval) {
    EXPECT_EQ(kSimExitOk, Run({"0,dvbt,474000000,bandwidth=8"}, "550x-hybrid")) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 dvbt 474000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 41)")) << out_.str();
    // Cutting the output at the heading keeps a value printed earlier in the report from
    // satisfying the checks below. If the heading is missing, find returns npos and substr throws,
    // which fails the test.
    const std::string removal = out_.str().substr(out_.str().find("written to the driver key at stop and removal"));
    // Only path 0 was tuned, yet both values must be there: the slave writes its lock value at
    // removal without having been tuned in this run.
    EXPECT_NE(removal.find("\"RQT3340A_MasterLocked\"=dword:00000000"), std::string::npos) << removal;
    EXPECT_NE(removal.find("\"RQT3340A_SlaveLocked\"=dword:00000000"), std::string::npos) << removal;
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

// The 550x card's path 1 (type 44): ATSC through demodulator D behind its
// PLL, analog TV locked as its IF demodulator reports it.
TEST_F(FrontEndTuneRunTest, The550xType44PathLocksOnAtscAndOnAnalogChannelFour) {
    // 67.25 MHz is the picture carrier of NTSC channel 4, and 83.25 MHz that of channel 6, where
    // no lock is expected. For analog TV on this path the strength goes with the lock: 1 when
    // locked and 0 when not.
    EXPECT_EQ(kSimExitOk, Run({"1,atsc,521000000,modulation=23", "1,analog,67250000,videostandard=1",
                               "1,analog,83250000,videostandard=1"},
                              "550x"))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 1 atsc 521000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 1 analog 67250000: power-on 0, result 0, locked 1, strength 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 1 analog 83250000: power-on 0, result 0, locked 0, strength 0,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 44)")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

// The 550x-rqt2131 card: ATSC on path 0 through the RQT2131 (type 52) and on
// path 1 through the four-byte PLL (type 50), and nothing one channel up.
// Demodulator D locks 100 ms after the soft reset that ends type 50's tune.
TEST_F(FrontEndTuneRunTest, TheRqt2131AndThePllPathsLockOnTheirAtscChannel) {
    // The run time is 200 ms instead of the default 20 ms. With 20 ms the status of path 1 would
    // be read before demodulator D's 100 ms have passed, and a good tune would show locked 0.
    EXPECT_EQ(kSimExitOk, Run({"0,atsc,521000000,modulation=23", "1,atsc,521000000,modulation=23",
                               "1,atsc,527000000,modulation=23"},
                              "550x-rqt2131", 200))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 atsc 521000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 1 atsc 521000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 1 atsc 527000000: power-on 0, result 0, locked 0,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 52)  tuner standards 0x0001")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 50)  tuner standards 0x0041")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

TEST_F(FrontEndTuneRunTest, TheDvbsPathsLockOnTheVerticalCarrierAndNotOnTheHorizontalFeed) {
    // 11778000 kHz is above the switch frequency of 11700000, so the high oscillator applies and
    // the tuner sees 11778000 - 10600000 = 1178000 kHz, or 1178 MHz. The horizontal request
    // differs in the polarisation word alone, and the direct one in the path alone.
    const char* vertical =
        "0,dvbs,11778000,polarisation=2,symbolrate=27500,lofhigh=10600000,loflow=9750000,lofswitch=11700000";
    const char* horizontal =
        "0,dvbs,11778000,polarisation=1,symbolrate=27500,lofhigh=10600000,loflow=9750000,lofswitch=11700000";
    const char* direct =
        "1,dvbs,11778000,polarisation=2,symbolrate=27500,lofhigh=10600000,loflow=9750000,lofswitch=11700000";
    EXPECT_EQ(kSimExitOk, Run({vertical, horizontal, direct}, "550x-dvbs", 400)) << out_.str() << err_.str();
    // This line and the next begin alike, because the report does not print the polarisation; the
    // locked value is what tells the two requests apart.
    EXPECT_TRUE(Printed("path 0 dvbs 11778000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 0 dvbs 11778000: power-on 0, result 0, locked 0,")) << out_.str();
    EXPECT_TRUE(Printed("path 1 dvbs 11778000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

// The 5631-dvbs2 card: library A's path (type 76) locks on the vertical
// DVB-S carrier and not on the horizontal feed; library B's path (type 75)
// locks on the horizontal 8PSK carrier, whose blind search ends at 8PSK.
TEST_F(FrontEndTuneRunTest, TheSatelliteLibraryPathsLockOnTheirCarriers) {
    // The words common to the three requests are kept in one place, so the first two differ in
    // polarisation only. The finished texts are named strings because Run takes plain pointers,
    // which must stay valid until it returns.
    const std::string lnb = ",symbolrate=27500,lofhigh=10600000,loflow=9750000,lofswitch=11700000";
    const std::string vertical = "0,dvbs,11778000,polarisation=2" + lnb;
    const std::string horizontal = "0,dvbs,11778000,polarisation=1" + lnb;
    // 12188 MHz is above the switch frequency as well, so the intermediate frequency is 12188 -
    // 10600 = 1588 MHz.
    const std::string s2 = "1,dvbs,12188000,polarisation=1,modulation=27" + lnb;
    EXPECT_EQ(kSimExitOk, Run({vertical.c_str(), horizontal.c_str(), s2.c_str()}, "5631-dvbs2"))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 dvbs 11778000: power-on 0, result 0, locked 1, strength 100,")) << out_.str();
    EXPECT_TRUE(Printed("path 0 dvbs 11778000: power-on 0, result 0, locked 0,")) << out_.str();
    EXPECT_TRUE(Printed("path 1 dvbs 12188000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 76)")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 75)")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

// The 5631-sat card: the RQT6022 path (type 78) locks on DVB-T and the
// RQT3190 path (type 65) on the vertical DVB-S carrier, each while the tool
// runs the bridge's transport-stream inputs.
TEST_F(FrontEndTuneRunTest, The5631SatPathsLockWithTheirTransportStreamInputsRunning) {
    const std::string lnb = ",symbolrate=27500,lofhigh=10600000,loflow=9750000,lofswitch=11700000";
    const std::string vertical = "1,dvbs,11778000,polarisation=2" + lnb;
    const std::string horizontal = "1,dvbs,11778000,polarisation=1" + lnb;
    // Each of the four tunes is DVB-T or DVB-S, so the input clocks are acquired and released once
    // per tune. The lock on path 1 therefore also needs them to work again after the two releases
    // on path 0.
    EXPECT_EQ(kSimExitOk, Run({"0,dvbt,474000000,bandwidth=8", "0,dvbt,482000000,bandwidth=8",
                               vertical.c_str(), horizontal.c_str()},
                              "5631-sat"))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 dvbt 474000000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 0 dvbt 482000000: power-on 0, result 0, locked 0,")) << out_.str();
    EXPECT_TRUE(Printed("path 1 dvbs 11778000: power-on 0, result 0, locked 1,")) << out_.str();
    EXPECT_TRUE(Printed("path 1 dvbs 11778000: power-on 0, result 0, locked 0,")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 78)")) << out_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 65)")) << out_.str();
    EXPECT_TRUE(Printed("pool blocks left: 0\n")) << out_.str();
}

// Words a tune does not name take the values of a tune through the network
// tuner filters: ATSC 8-VSB, DVB-S vertical at 27,500 ksymbol/s through a
// universal LNB. The strength prints signed (the 8VSB demodulator A reports
// 80 minus its SNR figure, below 0 for a strong carrier).
TEST_F(FrontEndTuneRunTest, UnnamedWordsTakeTheTuneDefaultsAndTheStrengthPrintsSigned) {
    EXPECT_EQ(kSimExitOk, Run({"0,atsc,521000000"}, "5631-atsc")) << out_.str() << err_.str();
    // The strength is 80 - 100 = -20 for an SNR figure of 100. Printed as an unsigned word the
    // same value would read 4294967276.
    EXPECT_TRUE(Printed("path 0 atsc 521000000: power-on 0, result 0, locked 1, strength -20, quality 100\n"))
        << out_.str();
    // This is the carrier that the library test reaches with all its words named. A lock here
    // means that the defaults supplied the polarisation, symbol rate and oscillator words it
    // needs.
    EXPECT_EQ(kSimExitOk, Run({"0,dvbs,11778000"}, "5631-dvbs2")) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("path 0 dvbs 11778000: power-on 0, result 0, locked 1,")) << out_.str();
}

} // namespace
} // namespace ocq::tools
