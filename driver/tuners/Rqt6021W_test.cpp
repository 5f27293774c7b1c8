// The RQT6021 driver of the multi-standard front end on the chip model:
// construction, the standard codes and IFs of its tunes, the IF selection
// by demodulator code, capability answers, power, settings, and the busy
// waits that replace its sleeps.
#include "driver/tuners/Rqt6021W.h"
#include "driver/tuners/TunerDelay.h"
#include "driver/tuners/tests/Rqt6021Bench.h"

#include "driver/frame/tests/FrameTestSupport.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

constexpr ULONG kMhz = 1000000;

// A delay object that counts what it is asked to do (and does it).
class CountingDelay : public COsDelay {
public:
    RESULT SleepMs(LONG ms) override {
        sleeps.push_back(ms);
        return COsDelay::SleepMs(ms);
    }
    // Each stall should last 50 us, so 20 of them make 1 ms and the count can be read as time.
    // otherStalls shows whether a different length slipped in, which would spoil that sum.
    void StallUs(USHORT us) override {
        ++stalls;
        if (us != 50) ++otherStalls;
        COsDelay::StallUs(us);
    }
    std::vector<LONG> sleeps;
    int stalls = 0;
    int otherStalls = 0;
};

class CountingDelayServices : public FakeOsServices {
public:
    COsDelay* CreateDelay() override {
        last = new CountingDelay();
        return last;
    }
    // A plain pointer to the object handed out last. It is good only as long as the receiver keeps
    // that object, so tests read it while the tuner lives.
    CountingDelay* last = nullptr;
};

class Rqt6021WTest : public frame_test::PoolCheckedTest {
protected:
    Rqt6021WTest() {
        // The multi-standard front end's record: no demodulators, no gate.
        b.tunerConfig = {};
        b.tunerConfig.GateMode = TUNER_GATE_NONE;
        b.tunerConfig.ScanSupported = 1;
    }
    // Initialize runs only on a constructed driver and its result is dropped, so tests that depend
    // on a working tuner assert Constructed() themselves. The bench b must outlive the tuner,
    // which holds its config, bus and registry.
    std::unique_ptr<CRqt6021W> Make(COsServicesBase* os = nullptr) {
        auto tuner = std::make_unique<CRqt6021W>(&b.config, &b.tunerConfig, &b.master,
                                                 os ? os : &b.os, &b.registry);
        if (tuner->Constructed()) tuner->Initialize(0);
        return tuner;
    }
    // The other fields stay zero; a bandwidth of 0 stands for an unknown width and lets the
    // frequency decide.
    static TuneRequest Ofdm(ULONG frequency, ULONG bandwidth) {
        TuneRequest request{};
        request.Ofdm.Frequency = frequency;
        request.Ofdm.Bandwidth = bandwidth;
        return request;
    }

    Rqt6021Bench b;
};

// One case has everything in place, and each of the others takes away a single condition: the chip
// id, the registry or the delay object. 0x83 is the nearest id below the limit once bit 7 is
// masked off.
TEST_F(Rqt6021WTest, ConstructionNeedsARevisionAChipAndItsServices) {
    struct Case {
        uint8_t id;
        bool registry;
        bool delay;
        bool constructed;
    } cases[] = {
        {0x84, true, true, true}, {0x83, true, true, false},
        {0x84, false, true, false}, {0x84, true, false, false},
    };
    for (const Case& c : cases) {
        sim::Rqt6021TunerChip::Config chip = sim::Rqt6021TunerChip::RevisionA();
        chip.id = c.id;
        // A bench of its own for each case, so the chip id and a failing delay cannot carry over
        // to the next one.
        Rqt6021Bench bench(chip);
        bench.os.failDelay = !c.delay;
        CRqt6021W tuner(&bench.config, &b.tunerConfig, &bench.master, &bench.os,
                        c.registry ? &bench.registry : nullptr);
        EXPECT_EQ(c.constructed, tuner.Constructed()) << std::hex << (int)c.id;
        EXPECT_EQ(0u, bench.chip.Transfers().Size());
    }
}

// One tuner runs through the whole table, so a code, IF or register bit left over from the
// previous row would show up as a mismatch. FM has to stay the last row: the checks after the loop
// read the state it leaves in register 0x06.
TEST_F(Rqt6021WTest, EachTuneChoosesItsStandardCodeAndIf) {
    struct Case {
        const char* what;
        ULONG standard;
        // The first word is the frequency in each layout used here, which the oscillator check
        // relies on when it adds Words[0] to the IF.
        TuneRequest request;
        ULONG code;
        ULONG ifHz;
    };
    TuneRequest cableNarrow{}, cableAuto{}, cableLow{}, pal{}, fm{}, ntsc{};
    cableNarrow.Cable.Frequency = 474 * kMhz;
    cableNarrow.Cable.Bandwidth = 7;
    // cableAuto and cableLow leave the bandwidth at 0. They lie on either side of 300 MHz, so 474
    // MHz must give the wide code and 200 MHz the 7 MHz one.
    cableAuto.Cable.Frequency = 474 * kMhz;
    cableLow.Cable.Frequency = 200 * kMhz;
    pal.Analog = {480 * kMhz, 0, 0x10, 0};
    ntsc.Analog = {175250000, 0, 0x1, 0};
    fm.Analog = {98 * kMhz, 0, 0, 0};
    const Case cases[] = {
        {"DVB-C 7 MHz", TUNER_STANDARD_DVBC, cableNarrow, RQT6021_CODE_DVBT_7MHZ, 3500000},
        {"DVB-C auto, UHF", TUNER_STANDARD_DVBC, cableAuto, RQT6021_CODE_ISDBT_8MHZ, 5000000},
        {"DVB-C auto, VHF", TUNER_STANDARD_DVBC, cableLow, RQT6021_CODE_DVBT_7MHZ, 3500000},
        {"DMB-TH 8 MHz", TUNER_STANDARD_DMBTH, Ofdm(474 * kMhz, 8), RQT6021_CODE_DMBTH_8MHZ, 4570000},
        {"DVB-T 8 MHz", TUNER_STANDARD_DVBT, Ofdm(474 * kMhz, 8), RQT6021_CODE_DVBT_8MHZ, 4000000},
        {"DVB-T 6 MHz", TUNER_STANDARD_DVBT, Ofdm(474 * kMhz, 6), RQT6021_CODE_DVBT_6MHZ, 3300000},
        {"DVB-T auto, VHF", TUNER_STANDARD_DVBT, Ofdm(177500000, 0), RQT6021_CODE_DVBT_7MHZ, 3500000},
        {"ISDB-T 6 MHz", TUNER_STANDARD_ISDBT, Ofdm(473 * kMhz, 6), RQT6021_CODE_ISDBT_IF4, 3300000},
        {"ISDB-T 8 MHz", TUNER_STANDARD_ISDBT, Ofdm(473 * kMhz, 8), RQT6021_CODE_ISDBT_8MHZ, 5000000},
        {"ISDB-T 7 MHz", TUNER_STANDARD_ISDBT, Ofdm(473 * kMhz, 7), RQT6021_CODE_ISDBT_6MHZ, 4000000},
        // No PAL-B/G correction here: the front end makes it.
        {"PAL-B at 480 MHz", TUNER_STANDARD_ANALOG_TV, pal, RQT6021_CODE_PAL_B, 6400000},
        {"NTSC", TUNER_STANDARD_ANALOG_TV, ntsc, RQT6021_CODE_ANALOG_6MHZ, 5400000},
        {"FM", TUNER_STANDARD_FM, fm, RQT6021_CODE_FM, 1250000},
    };
    auto tuner = Make();
    ASSERT_TRUE(tuner->Constructed());
    for (const Case& c : cases) {
        // Tune takes a pointer to a request it may change, so it gets a copy and the table row
        // stays fit for the later comparisons.
        TuneRequest request = c.request;
        ASSERT_EQ(RES_OK, tuner->Tune(&request, TuneRequestSize(c.standard), c.standard)) << c.what;
        EXPECT_EQ(c.code, tuner->StandardCode()) << c.what;
        EXPECT_EQ(c.ifHz, tuner->IfFrequency()) << c.what;
        // The oscillator stands at RF + IF (within the divider's step).
        EXPECT_NEAR(double(c.request.Words[0] + c.ifHz), double(b.chip.LocalOscillatorHz().value_or(0)), 50000)
            << c.what;
        EXPECT_EQ(c.standard, tuner->RememberedStandard()) << c.what;
        EXPECT_FALSE(tuner->Busy());
        // Register 0x25 and register 0x0C bit 7 follow the code's kind.
        const bool analog = c.standard == TUNER_STANDARD_ANALOG_TV || c.standard == TUNER_STANDARD_FM;
        EXPECT_EQ(analog ? 0x2C : 0x37, b.Chip(0x25)) << c.what;
        EXPECT_EQ(!analog, (b.Chip(0x0C) & 0x80) != 0) << c.what;
    }
    // The standard's own IF level: DVB-C's setting is missing and reads 0,
    // FM's is 0 with the divider.
    EXPECT_EQ(0, (b.Chip(0x06) >> 2) & 7);
    EXPECT_EQ(0x80, b.Chip(0x06) & 0x80) << "the FM bit";
}

TEST_F(Rqt6021WTest, An8VsbRequestIsTunedAtItsChannelCentreWithTheFrontEndsCode) {
    auto tuner = Make();
    ULONG ifCode = 0;
    // The 8VSB tune chooses no standard code itself, so one is set beforehand. IF code 0 is
    // neither 7 nor 8 and selects the plain QAM code, which must still be there after the tune.
    ASSERT_EQ(RES_OK, tuner->SetParameter(FE_PARAM_IF, &ifCode, 4));
    TuneRequest request{};
    // 60 MHz is not a channel centre; the chip is expected at 63 MHz, which shows that the
    // looked-up frequency is programmed and not the requested one.
    request.Atsc = {60 * kMhz, 23};
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(63000000u, b.chip.TunedFrequencyHz());
    EXPECT_EQ(RQT6021_CODE_QAM, tuner->StandardCode());
    // The level sits in bits 2 to 4 of register 0x06. The bench sets no ATSC level, so 6 is the
    // default.
    EXPECT_EQ(6, (b.Chip(0x06) >> 2) & 7) << "the ATSC IF level";
    // This frequency is refused, and the chip must still stand at 63 MHz because the channel is
    // looked up before anything is programmed.
    request.Atsc = {57000001, 23};
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(63000000u, b.chip.TunedFrequencyHz());
}

// 7 and 8 have codes of their own; 0 and 3 stand for the remaining values, which share the 4 MHz
// code.
TEST_F(Rqt6021WTest, TheIfParameterSelectsTheCodeOfTheDemodulatorsIf) {
    auto tuner = Make();
    struct Case {
        ULONG value;
        ULONG code;
        ULONG ifHz;
    } cases[] = {{7, RQT6021_CODE_VSB_IF7, 5380000},
                 {8, RQT6021_CODE_QAM_IF8, 3250000},
                 {0, RQT6021_CODE_QAM, 4000000},
                 {3, RQT6021_CODE_QAM, 4000000}};
    for (const Case& c : cases) {
        ULONG value = c.value;
        ASSERT_EQ(RES_OK, tuner->SetParameter(FE_PARAM_IF, &value, 4)) << c.value;
        EXPECT_EQ(c.code, tuner->StandardCode());
        EXPECT_EQ(c.ifHz, tuner->IfFrequency());
        EXPECT_EQ(0x37, b.Chip(0x25));
        EXPECT_EQ(0x80, b.Chip(0x0C) & 0x80);
    }
    // Two words, so that the 8-byte call is backed by real memory. Both 8 bytes and null data
    // answer RES_NULL_ARG, and the frequency parameter is refused by its id although its size is
    // right.
    ULONG value[2] = {7, 0};
    b.ForgetTraffic();
    EXPECT_EQ(RES_NULL_ARG, tuner->SetParameter(FE_PARAM_IF, value, 8));
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->SetParameter(FE_PARAM_FREQUENCY, value, 4));
    EXPECT_EQ(RES_NULL_ARG, tuner->SetParameter(FE_PARAM_IF, nullptr, 4));
    EXPECT_EQ(0u, b.chip.Transfers().Size());
}

TEST_F(Rqt6021WTest, RequestsAreCheckedBeforeAnyTraffic) {
    auto tuner = Make();
    b.ForgetTraffic();
    TuneRequest request = Ofdm(474 * kMhz, 8);
    // A DVB-T request is 44 bytes long and the size must match exactly, so one byte less and one
    // byte more are both refused.
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&request, 43, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&request, 45, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->Tune(&request, 88, TUNER_STANDARD_DVBS));
    EXPECT_EQ(RES_NULL_ARG, tuner->Tune(nullptr, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(0u, b.chip.Transfers().Size());
    // No refused request may be remembered, and the start-up has not set a standard either.
    EXPECT_EQ(RQT6021_STANDARD_NONE, tuner->RememberedStandard());
}

TEST_F(Rqt6021WTest, CapabilityAnswers) {
    auto tuner = Make();
    // Eight words hold the 32-byte record, the largest one queried here.
    ULONG record[8] = {};
    struct Case {
        ULONG standard;
        ULONG size;
        RESULT result;
        ULONG word0;
    } cases[] = {
        {TUNER_STANDARD_ATSC, 4, RES_OK, 15},    {TUNER_STANDARD_ATSC, 8, RES_INVALID_ARG, 0},
        {TUNER_STANDARD_DMBTH, 4, RES_OK, 15},   {TUNER_STANDARD_DVBC, 4, RES_OK, 15},
        {TUNER_STANDARD_ISDBT, 4, RES_INVALID_ARG, 0},
        {TUNER_STANDARD_FM, 28, RES_OK, 87500000}, {TUNER_STANDARD_FM, 24, RES_INVALID_ARG, 0},
        {TUNER_STANDARD_ANALOG_TV, 16, RES_OK, 1}, {TUNER_STANDARD_ANALOG_TV, 32, RES_OK, 43000000},
        {TUNER_STANDARD_ANALOG_TV, 20, RES_INVALID_ARG, 0},
    };
    for (const Case& c : cases) {
        // Cleared before each query, so the expected 0 in the refused cases shows that the first
        // word was not written.
        std::fill(std::begin(record), std::end(record), 0);
        EXPECT_EQ(c.result, tuner->GetCapabilities(c.standard, c.size, record)) << c.standard;
        EXPECT_EQ(c.word0, record[0]) << c.standard << "/" << c.size;
    }
    tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 32, record);
    // The fourth word carries the 50 ms settling time that the driver passes in as
    // VSB_SCAN_SETTLING_MS.
    EXPECT_EQ(50u, record[3]);
    EXPECT_EQ(RES_NULL_ARG, tuner->GetCapabilities(TUNER_STANDARD_FM, 28, nullptr));
}

// Tunes, goes to standby and wakes with a given part mask. Only FM and analog TV are tuned again,
// and only when the mask takes in the analog part. DVB-T and DVB-C are forgotten on waking, while
// DMB-TH and ISDB-T stay remembered without being tuned again.
TEST_F(Rqt6021WTest, AWakeRetunesOnlyAnalogRequestsForTheAnalogPart) {
    struct Case {
        ULONG standard;
        ULONG mask;
        ULONG rememberedAfter;
        bool retuned;
    } cases[] = {
        {TUNER_STANDARD_DMBTH, FE_PART_ALL, TUNER_STANDARD_DMBTH, false},
        {TUNER_STANDARD_ISDBT, FE_PART_ALL, TUNER_STANDARD_ISDBT, false},
        {TUNER_STANDARD_DVBT, FE_PART_ALL, RQT6021_STANDARD_NONE, false},
        {TUNER_STANDARD_DVBC, FE_PART_DIGITAL, RQT6021_STANDARD_NONE, false},
        {TUNER_STANDARD_FM, FE_PART_DIGITAL, TUNER_STANDARD_FM, false},
        {TUNER_STANDARD_FM, FE_PART_ANALOG, TUNER_STANDARD_FM, true},
        {TUNER_STANDARD_ANALOG_TV, FE_PART_ALL, TUNER_STANDARD_ANALOG_TV, true},
    };
    for (const Case& c : cases) {
        // A new bench and driver for each case, so the remembered standard can only come from the
        // tune below.
        Rqt6021Bench bench;
        CRqt6021W tuner(&bench.config, &b.tunerConfig, &bench.master, &bench.os, &bench.registry);
        ASSERT_EQ(RES_OK, tuner.Initialize(0));
        TuneRequest request = Ofdm(474 * kMhz, 8);
        // Set through the Cable member as well, so the width does not depend on where the Ofdm
        // layout keeps its own.
        if (c.standard == TUNER_STANDARD_DVBC) request.Cable.Bandwidth = 8;
        if (c.standard == TUNER_STANDARD_FM || c.standard == TUNER_STANDARD_ANALOG_TV)
            request.Analog = {98 * kMhz, 0, 0x1, 0};
        ASSERT_EQ(RES_OK, tuner.Tune(&request, TuneRequestSize(c.standard), c.standard));
        EXPECT_EQ(RES_OK, tuner.SetPowerState(FE_POWER_STANDBY, FE_PART_ALL));
        // Drops the traffic of the tune and the standby. Whatever is counted afterwards comes from
        // waking, so an empty log means no retune.
        bench.ForgetTraffic();
        EXPECT_EQ(RES_OK, tuner.SetPowerState(FE_POWER_ON, c.mask)) << c.standard;
        EXPECT_EQ(c.rememberedAfter, tuner.RememberedStandard()) << c.standard;
        EXPECT_EQ(c.retuned, bench.chip.Transfers().Size() != 0) << c.standard;
    }
    auto tuner = Make();
    // 4 is not a power state the driver knows, and it has to be refused rather than taken as on or
    // standby.
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->SetPowerState(4, FE_PART_ALL));
    // Standby: mode 2 with option bits and no option flag, else mode 1.
    b.ForgetTraffic();
    EXPECT_EQ(RES_OK, tuner->SetPowerState(1, FE_PART_ALL));
    // The fixture's tuner record has no option bits, so this is standby mode 1, seen as the top
    // three bits of register 0x05 all set.
    EXPECT_EQ(0xE0, b.Chip(0x05) & 0xE0);
}

TEST_F(Rqt6021WTest, SettingsTakeTheirDefaultsAndDvbcIsCreatedUnset) {
    // The values must be in place before Make, since the driver reads its settings once, in the
    // constructor. ATSC gets a valid level, TV one above 7, and the divider is switched off.
    b.registry.values[{"Parameters", "RQT6021_IFLevel_ATSC"}] = 3;
    b.registry.values[{"Parameters", "RQT6021_IFLevel_TV"}] = 9;
    b.registry.values[{"Parameters", "RQT6021_IFVoltageDevider"}] = 0;
    auto tuner = Make();
    const CRqt6021W::IfLevels& levels = tuner->Levels();
    EXPECT_EQ(3u, tuner->AtscIfLevel());
    // 9 fails the 0 to 7 check, and a divider of 0 makes the fallback 2. FM has no value at all
    // and arrives at the same 2.
    EXPECT_EQ(2u, levels.Tv) << "out of range: the default without divider";
    EXPECT_EQ(2u, levels.Fm);
    EXPECT_EQ(1u, levels.Dvbt);
    EXPECT_EQ(0u, levels.Dvbc);
    EXPECT_EQ(1u, levels.Cable);
    EXPECT_EQ(6u, levels.Isdb);
    EXPECT_EQ(0xFFFFFFFFu, b.registry.Get("Parameters", "RQT6021_IFLevel_DVBC"));
    EXPECT_EQ(0u, b.registry.Get("Parameters", "ATSCColumnSelection"));
    EXPECT_EQ(1u, b.registry.Get("Parameters", "DCABLEColumnSelection"));
    // Most levels are read without write-back, so a missing one is used with its default and not
    // created. DVB-C and the two column settings above are the ones expected to appear.
    EXPECT_FALSE(b.registry.Has("Parameters", "RQT6021_IFLevel_DVBT"));
}

TEST_F(Rqt6021WTest, WaitsOfFiveMillisecondsOrMoreHoldTheProcessor) {
    CountingDelay delay;
    // 4 ms is the longest whole-millisecond wait that sleeps: one sleep of the full length and no
    // stall.
    Tuner_DelayMs(&delay, 4);
    EXPECT_EQ(std::vector<LONG>{4}, delay.sleeps);
    EXPECT_EQ(0, delay.stalls);
    delay.sleeps.clear();
    Tuner_DelayMs(&delay, 5);
    EXPECT_TRUE(delay.sleeps.empty());
    // 5 ms divided into stalls of 50 us makes 100 of them.
    EXPECT_EQ(100, delay.stalls);
    EXPECT_EQ(0, delay.otherStalls);
    // Passes when the helper simply returns; a null delay object must not be used.
    Tuner_DelayMs(nullptr, 5);

    // The driver's start-up only stalls; a tune sleeps for its 1 ms pulse alone.
    CountingDelayServices os;
    auto tuner = Make(&os);
    ASSERT_TRUE(tuner->Constructed());
    EXPECT_TRUE(os.last->sleeps.empty());
    EXPECT_GT(os.last->stalls, 0);
    TuneRequest request = Ofdm(474 * kMhz, 8);
    // Start-up has already stalled many times, so the tune's share is measured as the difference
    // from this count.
    const int stalls = os.last->stalls;
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
    // Start-up left the list empty, so the single entry of 1 ms belongs to the tune.
    EXPECT_EQ(std::vector<LONG>{1}, os.last->sleeps);
    // 20 ms at 20 stalls per millisecond is at least 400 stalls. The remainder check after it
    // demands that the stalls add up to whole milliseconds.
    EXPECT_GE(os.last->stalls - stalls, 20 * 20) << "the 20 ms RF settling";
    EXPECT_EQ(0, (os.last->stalls - stalls) % 20);
}

} // namespace
} // namespace ocq::test
