// The demodulator bench: the whole run on the bench board, and the callers'
// order that the digital rows will run, against a recording demodulator.
#include "tools/ocqsim/DemodBench.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/device/Clock.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/rf/SettableTunerOutput.h"
#include "tools/ocqsim/SimOptions.h"
#include "tools/ocqsim/SimSession.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ocq::tools {
namespace {

class DemodBenchRunTest : public ::testing::Test {
protected:
    void SetUp() override { platform::RegistryReset(); }
    void TearDown() override { platform::RegistryReset(); }
    int Run(const std::string& board) {
        SimOptions options;
        options.board = board;
        options.runMs = 10;
        options.demods = true;
        return RunSimulation(options, out_, err_);
    }
    bool Printed(const std::string& text) const { return out_.str().find(text) != std::string::npos; }
    std::ostringstream out_, err_;
};

TEST_F(DemodBenchRunTest, TheDemodulatorsLockOnTheBenchAndLeaveNothing) {
    const size_t before = platform::PoolOutstandingTotal();
    ASSERT_EQ(kSimExitOk, Run("demods")) << out_.str() << err_.str();
    for (const char* line : {
             "demod COnChipIfDemod 5:0x203600 NTSC-M 175250000: setup 0 tune 0 lock 1 strength 1 quality - afc 0\n",
             "demod CI2cIfDemod 2:0x88 NTSC-M 175250000: setup 0 tune 0 lock 1 strength 1 quality - afc 0\n",
             "demod CI2cIfDemodB 3:0x86 NTSC-M 175250000: setup 0 tune 0 lock 1 strength 1 quality - afc 0\n",
             "demod CI2cIfDemod 2:0x88 NTSC-M 211250000: setup 0 tune 0 lock 1 strength 1 quality - afc 1\n",
             "demod CI2cIfDemodB 3:0x86 NTSC-M 211250000: setup 0 tune 0 lock 1 strength 1 quality - afc 1\n",
             "demod COnChipIfDemod 5:0x203600 FM 98100000: setup 0 tune 0 lock - strength - quality - afc -\n",
             "demod CVsbDemodA 3:0x1c ATSC-8VSB 473000000: setup 0 tune 0 lock 1 strength -20 quality 100 afc -\n",
             "demod CVsbDemodB 3:0x32 ATSC-8VSB 473000000: setup 0 tune 0 lock 1 strength -20 quality 100 afc -\n",
             "demod CVsbDemodC 2:0x30 ATSC-8VSB 473000000: setup 0 tune 0 lock 1 strength 0 quality 100 afc -\n",
             "demod CVsbDemodA 3:0x1c QAM-256 579000000: setup 0 tune 0 lock 1 strength 50 quality 100 afc -\n",
             "demod CVsbDemodC 2:0x30 QAM-256 579000000: setup 0 tune 0 lock 1 strength 10 quality 90 afc -\n",
             "demod CVsbDemodD 2:0x1a ATSC-8VSB 473000000: setup 0 tune 0 lock 1 strength - quality 100 afc -\n",
             "demod CRqd4080 2:0x38 DVB-T 474000000: setup 0 tune 0 lock 1 strength 56 quality 90 afc 0\n",
             "demod CRqd4060 3:0x3a DVB-T 474000000: setup 0 tune 0 lock 1 strength -10 quality 90 afc 0\n",
             "demod CQpskDemodA 3:0xd0 DVB-S 1200000000: setup 0 tune 0 lock 1 strength 100 quality 100 afc -\n",
             "demod CQpskDemodB 3:0xd2 DVB-S 1200000000: setup 0 tune 0 lock 1 strength 100 quality 100 afc -\n",
             "demod CQpskDemodC 2:0xd0 DVB-S 1200000000: setup 0 tune 0 lock 1 strength - quality 100 afc -\n",
             "demod CQamDemod 2:0x18 DVB-C 450000000: setup 0 tune 0 lock 1 strength 60 quality 100 afc -\n",
             "demod CMicrocodeDemod 3:0x40 DMB-TH 522000000: setup 0 tune 0 lock 1 strength 60 quality 100 afc -\n",
             "demod CTrvx 5:0x300000 DVB-T 474000000: setup 0 tune 0 lock 1 strength 56 quality 90 afc 0\n",
             "demod CTrvx 5:0x300000 DVB-S 1200000000: setup 0 tune 0 lock 1 strength 40 quality 100 afc -\n",
             "demod CRqd8620s 2:0x20 ISDB-T 473142857: setup 0 tune 0 lock 1 strength 21 quality 100 afc -\n",
             "satdemod library A 2:0xd4 path 0 DVB-S 1200000000: setup 1 tune 1 lock 1 (state 3) strength 240\n",
             "satdemod library B 3:0xd4 path 0 DVB-S 1200000000: setup 1 tune 1 lock 1 (state 3) strength 240\n",
             "pool blocks left: 0\n"})
        EXPECT_TRUE(Printed(line)) << line << out_.str();
    EXPECT_NE(out_.str().find("\"FmLockLevel\"=dword:000493e0   ; written by the driver"), std::string::npos)
        << "the bench runs before the registry dump\n"
        << out_.str();
    // The RQD4080's EEPROM (version 79) was rewritten and booted; the
    // RQD4060's (version 40) rewritten to version 41.
    for (const char* value : {"\"RQD4080_EEPROM_PRESENT\"=dword:00000001", "\"RQD4060_DSP_SW_VERSION\"=dword:00000029",
                              "\"RQD4060_EEPROM_PRESENT\"=dword:00000001"})
        EXPECT_TRUE(Printed(value)) << value << "\n" << out_.str();
    EXPECT_EQ("", err_.str());
    EXPECT_EQ(before, platform::PoolOutstandingTotal());
}

TEST_F(DemodBenchRunTest, OtherBoardsAreRefused) {
    EXPECT_EQ(kSimExitBadInput, Run("5631"));
    EXPECT_NE(err_.str().find("--demods runs on the bench board: --board demods"), std::string::npos)
        << err_.str();
    SimOptions options;
    std::string error;
    const char* argv[] = {"ocqsim", "--demods"};
    ASSERT_TRUE(ParseSimOptions(2, argv, &options, &error)) << error;
    EXPECT_TRUE(options.demods);
}

// Records the calls of the digital interface; reports lock from the third
// lock read on; answers the other status kinds with the kind itself, and
// refuses the AFC kind.
class RecordingDigitalDemod : public CDigitalDemod {
public:
    explicit RecordingDigitalDemod(sim::SettableTunerOutput& tuner) : tuner_(tuner) {}
    RESULT Reset() override { return Note("Reset"); }
    RESULT StartAcquisition() override { return Note("Start"); }
    RESULT GetStatus(ULONG, ULONG kind, ULONG* out) override {
        if (kind == FE_STATUS_LOCKED) {
            Note("Locked?");
            *out = ++polls >= 3 ? 1 : 0;
            return RES_OK;
        }
        if (kind == FE_STATUS_AFC) return RES_WRONG_STATE;
        *out = kind;
        return RES_OK;
    }
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override {
        // A value shorter than a word (the DVB-S burst) is one byte.
        const ULONG word = size >= sizeof(ULONG) ? *(const ULONG*)value : *(const UCHAR*)value;
        return Note("Set" + std::to_string(id) + "=" + std::to_string(word));
    }
    RESULT GetParameter(ULONG id, PVOID, ULONG) override { return Note("Get" + std::to_string(id)); }
    RESULT SetI2cGate(bool, ULONG) override { return Note("Gate"); }
    RESULT SetTsOutput(bool) override { return Note("Ts"); }
    RESULT EnableOutput(bool on) override { return Note(on ? "Enable" : "Disable"); }
    RESULT SetAntennaPower(ULONG, ULONG) override { return Note("Antenna"); }
    RESULT SetPowerState(bool on) override { return Note(on ? "PowerOn" : "PowerOff"); }

    std::vector<std::string> calls;
    int polls = 0;

private:
    RESULT Note(const std::string& call) {
        // Where the bench's tuner stands at each call: "@" once it is set.
        calls.push_back(tuner_.TunedFrequencyHz() ? "@" + call : call);
        return RES_OK;
    }
    sim::SettableTunerOutput& tuner_;
};

TEST(DemodBenchDigitalOrderTest, EachStandardRunsItsCallersOrder) {
    // The lock polls of ATSC and DMB-TH end at the third read; the last read
    // of every list is the bench's own status read.
    const struct {
        ULONG standard;
        std::vector<std::string> calls;
        ULONG lock;
    } cases[] = {
        {TUNER_STANDARD_ATSC,
         {"Reset", "PowerOn", "Enable", "Set8=23", "Get6", "@Locked?", "@Locked?", "@Locked?", "@Locked?"},
         1},
        {TUNER_STANDARD_DVBC,
         {"Reset", "Enable", "Set5=450000000", "Set7=8", "Set10=4294967295", "Set11=4294967295", "Set8=23",
          "Set9=2", "Set13=6900", "Get7", "@Set6=36000000", "@Start", "@Locked?", "@Locked?"},
         0},
        {TUNER_STANDARD_DVBT,
         {"Reset", "Enable", "Set5=450000000", "Set7=8", "Set8=23", "Set10=4294967295", "Set11=4294967295",
          "Set9=2", "Set14=4", "Set15=2", "Get7", "@Set6=36000000", "@Set4=1", "@Start", "@Locked?",
          "@Locked?"},
         0},
        {TUNER_STANDARD_DVBS,
         {"Reset", "Enable", "Ts", "Set22=0", "Set23=1", "Set19=1", "Set8=23", "Set9=2", "Set11=4294967295",
          "Set13=6900", "@Start", "@Locked?", "@Locked?", "@Locked?"},
         1},
        {TUNER_STANDARD_ISDBT, {"Reset", "Enable", "Get7", "@Start", "@Locked?", "@Locked?"}, 0},
        {TUNER_STANDARD_DMBTH,
         {"Reset", "Enable", "Set5=450000000", "Set7=8", "Set8=23", "Set10=4294967295", "Set11=4294967295",
          "Set9=2", "Set14=4", "Set15=2", "Get7", "@Set4=1", "@Start", "@Locked?", "@Locked?", "@Locked?",
          "@Locked?"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        sim::SettableTunerOutput tuner;
        RecordingDigitalDemod demod(tuner);
        DemodBenchRow row{};
        row.className = "CRecording";
        row.standardName = "X";
        row.standard = c.standard;
        row.frequencyHz = 450000000;
        row.modulation = 23;
        row.bandwidthMhz = 8;
        row.symbolRateKsps = 6900;
        row.innerRate = FE_VALUE_NOT_SET;
        row.outerRate = FE_VALUE_NOT_SET;
        row.inversion = 2;
        row.guardInterval = 4;
        row.transmissionMode = 2;
        row.ifHz = 36000000;
        const DemodBenchResult result = RunDigitalRow(demod, row, tuner);
        EXPECT_EQ(demod.calls, c.calls);
        EXPECT_EQ(result.setup, RES_OK);
        EXPECT_EQ(result.tune, RES_OK);
        EXPECT_EQ(FormatBenchLine(row, result), "demod CRecording 0:0x00 X 450000000: setup 0 tune 0 lock " +
                                                    std::to_string(c.lock) + " strength 2 quality 8 afc -");
    }
}

} // namespace
} // namespace ocq::tools
