/*
 * Runs the demodulator driver against a simulated chip on a simulated serial bus and checks what
 * it writes, how long it waits and what it answers. The first two tests feed plain numbers to the
 * free conversion functions; the others use a fixture that attaches the chip, wires its reset and
 * power-down lines and gives it an input scene. The chip logs its register writes, and the tests
 * empty that log between steps, so the order of steps inside a test matters. Registers are seeded
 * before some calls to show which bits the driver changes and which it keeps.
 */
#include "driver/demods/VsbDemodC.h"

#include "driver/demods/tests/VsbDemodRigs.h"
#include "sim/demods/VsbDemodCChip.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq::test {
namespace {

using sim::RegisterWrite;

constexpr UCHAR kAddress = 0x32;

// The rows pin the function's own results near its rounding steps, not the exact logarithm: 178
// gives 22 although 10 * log10(178) is about 22.504, and 179 gives 23. An exact logarithm rounded
// to nearest would fail here.
TEST(VsbDemodCReadings, TheQ15SeriesRoundsTenLog10) {
    const struct {
        ULONG n;
        ULONG d;
    } cases[] = {{0, 0},     {1, 0},     {2, 3},     {10, 10},   {177, 22}, {178, 22},
                 {179, 23},  {224, 23},  {225, 24},  {253, 24},  {255, 24}, {256, 24},
                 {282, 24},  {283, 25},  {1024, 30}, {1598, 32}, {65536, 47}};
    for (const auto& c : cases) EXPECT_EQ(VsbDemodC_TenLog10(c.n), c.d) << "n " << c.n;
}

// An error word becomes a ratio by integer division, then d, then a percentage: 25,600 / 101 is
// 253, d is 24 and the quality 90. A word above 25,600 truncates the ratio to 0, and word 0, which
// cannot be a divisor, must give quality 0 as well.
TEST(VsbDemodCReadings, ErrorWordsClimbTheirLadders) {
    // 8VSB: n = 25,600 / w.
    EXPECT_EQ(VsbDemodC_VsbQuality(101), 90u) << "n 253, d 24";
    EXPECT_EQ(VsbDemodC_VsbQuality(25), 100u) << "n 1024, d 30";
    EXPECT_EQ(VsbDemodC_VsbQuality(25600), 0u) << "n 1, d 0";
    EXPECT_EQ(VsbDemodC_VsbQuality(25601), 0u) << "n 0";
    EXPECT_EQ(VsbDemodC_VsbQuality(0xFFFFF), 0u);
    EXPECT_EQ(VsbDemodC_VsbQuality(0), 0u);
    EXPECT_EQ(VsbDemodC_VsbQuality(3200), 20u) << "n 8, d 9";
    // 256QAM: d = D(65,536 / w); the gaps take the step below them.
    const struct {
        ULONG w;
        ULONG d;
        ULONG q;
    } qam[] = {{729, 19, 80}, {580, 20, 80}, {462, 21, 80}, {46, 31, 80}, {36, 32, 90},
               {28, 33, 90},  {22, 34, 100}, {1, 47, 100}};
    // Checking d beside the quality tells a wrong logarithm from a wrong ladder step: 65,536 / 46
    // is 1,424 with d 31 and stays at 80, while 65,536 / 36 is 1,820 with d 32 and reaches 90.
    for (const auto& c : qam) {
        EXPECT_EQ(VsbDemodC_TenLog10(65536 / c.w), c.d) << "w " << c.w;
        EXPECT_EQ(VsbDemodC_QamQuality(c.w), c.q) << "w " << c.w;
    }
    EXPECT_EQ(VsbDemodC_QamQuality(0), 0u);
    EXPECT_EQ(VsbDemodC_QamQuality(0xFFFF), 0u);
}

class VsbDemodCTest : public VsbDemodTest {
protected:
    VsbDemodCTest() {
        bus.Attach(kAddress, chip);
        chip.SetRfInput(&scene, &tuner);
        chip.Lines().WireReset(pins, kResetPin);
        chip.Lines().WirePowerDown(pins, kPowerDownPin);
    }
    // The driver receives the addresses of two fixture members, so they outlive it; a second call
    // refills the same two structures.
    std::unique_ptr<CVsbDemodC> Make(ULONG optionFlag = 0) {
        config = Config(kAddress);
        board = Board(kResetPin, kPowerDownPin);
        board.OptionFlag = optionFlag;
        return std::make_unique<CVsbDemodC>(&config, &board, &serial, &gpio, &services, nullptr);
    }
    // The log is copied before it is cleared, so each call returns just the writes made since the
    // previous one.
    std::vector<RegisterWrite> TakeWrites() {
        std::vector<RegisterWrite> writes = chip.Writes().Entries();
        chip.Writes().Clear();
        return writes;
    }

    sim::VsbDemodCChip chip;
    FrontEndConfig config{};
    DemodBoardConfig board{};
};

// The final 0 assumes that register 0x0116 held 0 beforehand, because the driver changes a bit
// there and keeps the rest.
const std::vector<RegisterWrite> kVsbSetup = {
    {0x0000, 0x03}, {0x0012, 0x32}, {0x0013, 0xC4}, {0x0314, 0xE1}, {0x0308, 0x80},
    {0x0309, 0x00}, {0x030C, 0x30}, {0x043F, 0xAA}, {0x0116, 0x00}};
const std::vector<RegisterWrite> kVsbCommon = {{0x0007, 0x00}, {0x000D, 0x00}, {0x0126, 0x80},
                                               {0x0106, 0x40}, {0x0107, 0x85}, {0x0108, 0x1E},
                                               {0x0109, 0xB8}};

std::vector<RegisterWrite> Join(std::vector<RegisterWrite> a, const std::vector<RegisterWrite>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(VsbDemodCTest, ResetDrivesTheLinesOnlyAndAPowerUpAfterALineDownRepeatsThe8VsbSetUp) {
    auto demod = Make();
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(demod->Reset(), RES_OK);
    // The elapsed time is compared for equality, so an added or dropped wait fails the test as
    // surely as a wrong one.
    EXPECT_EQ(platform::ClockNowNs() - start, (500 + 100) * kMsNs);
    EXPECT_EQ(pins.LastPulseNs(kResetPin, false), 100 * kMsNs);
    EXPECT_TRUE(serial.calls.empty());
    EXPECT_EQ(demod->EnableOutput(true), RES_OK);
    EXPECT_TRUE(serial.calls.empty()) << "not powered down through the line: nothing to do";

    EXPECT_EQ(demod->SetPowerState(false), RES_OK);
    EXPECT_TRUE(pins.Level(kPowerDownPin));
    EXPECT_TRUE(serial.calls.empty());
    const uint64_t wake = platform::ClockNowNs();
    EXPECT_EQ(demod->SetPowerState(true), RES_OK);
    EXPECT_EQ(platform::ClockNowNs() - wake, (500 + 100) * kMsNs);
    // Power-up has to restore the register set-up by itself, since no modulation was selected
    // after the line went down.
    EXPECT_EQ(TakeWrites(), kVsbSetup);
    EXPECT_TRUE(demod->PoweredOn());
}

TEST_F(VsbDemodCTest, ModulationSetUpsWriteTheirListsAndTheCommonSetUp) {
    auto demod = Make();
    ASSERT_EQ(demod->Reset(), RES_OK);
    chip.SetRegister(0x0504, 0xFF);
    chip.SetRegister(0x0116, 0xFF);
    EXPECT_EQ(SetParameter(*demod, FE_PARAM_MODULATION, 23), RES_OK);
    std::vector<RegisterWrite> vsb = Join(kVsbSetup, kVsbCommon);
    // Index 8 is the last entry of kVsbSetup, and Join appends behind it, so the index holds for
    // the joined list. Bit 7 is cleared and the other bits survive: 0xFF becomes 0x7F.
    vsb[8].value = 0x7F;   // 0x0116 had every bit set
    EXPECT_EQ(TakeWrites(), vsb);
    EXPECT_EQ(SetParameter(*demod, FE_PARAM_MODULATION, 11), RES_OK);
    // Register 0x0504 appears twice because its bits move in two steps: from the seeded 0xFF, bits
    // 1 and 3 are cleared (0xF5), then bit 3 alone is set again (0xFD).
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{
                                {0x0000, 0x01}, {0x0012, 0x2A}, {0x0013, 0x80}, {0x0314, 0xE3},
                                {0x0308, 0x88}, {0x0309, 0x88}, {0x030C, 0x34}, {0x043F, 0xAE},
                                {0x0007, 0x00}, {0x000D, 0x00}, {0x0504, 0xF5}, {0x0504, 0xFD},
                                {0x0106, 0x4A}, {0x0107, 0x3D}, {0x0108, 0x70}, {0x0109, 0xA3}}));
    EXPECT_EQ(SetParameter(*demod, FE_PARAM_MODULATION, 3), RES_OK);
    EXPECT_EQ(TakeWrites()[0], (RegisterWrite{0x0000, 0x00}));

    EXPECT_EQ(SetParameter(*demod, FE_PARAM_MODULATION, 5), RES_NOT_SUPPORTED);
    const ULONG vsbValue = 23;
    // A size too small for the value is accepted with RES_OK but must cause no write, unlike an
    // unknown modulation or a read-only IF, which are refused.
    EXPECT_EQ(demod->SetParameter(FE_PARAM_MODULATION, &vsbValue, 3), RES_OK);
    const UCHAR on = 1;
    EXPECT_EQ(demod->SetParameter(FE_PARAM_TS_OUTPUT, &on, 0), RES_OK);
    EXPECT_EQ(SetParameter(*demod, FE_PARAM_IF, 8), RES_NOT_SUPPORTED);
    EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(VsbDemodCTest, TheTransportStreamOutputFollowsTheBoardNotTheArgument) {
    for (ULONG flag : {0u, 1u}) {
        auto demod = Make(flag);
        ASSERT_EQ(demod->Reset(), RES_OK);
        // The seed is the opposite of what the board flag asks for, so the change of bit 5 shows:
        // 0xFF turns into 0xDF without the flag, 0x00 into 0x20 with it. Both arguments must give
        // the same three writes.
        chip.SetRegister(0x050E, flag ? 0x00 : 0xFF);
        for (UCHAR on : {0, 1}) {
            EXPECT_EQ(demod->SetParameter(FE_PARAM_TS_OUTPUT, &on, 1), RES_OK);
            const std::vector<RegisterWrite> writes = TakeWrites();
            ASSERT_EQ(writes.size(), 3u);
            EXPECT_EQ(writes[0], (RegisterWrite{0x050E, (uint8_t)(flag ? 0x20 : 0xDF)}));
            EXPECT_EQ(writes[1], (RegisterWrite{0x0002, 0x00}));
            EXPECT_EQ(writes[2], (RegisterWrite{0x0002, 0x01}));
        }
    }
    // Neither the output nor StartAcquisition reports a failure.
    auto demod = Make(1);
    serial.Inject(RES_BUS_FAILURE);
    EXPECT_EQ(demod->SetTsOutput(true), RES_OK);
    EXPECT_EQ(demod->StartAcquisition(), RES_OK);
}

TEST_F(VsbDemodCTest, LocksOnTheSceneAndReadsItsErrorWords) {
    auto demod = Make();
    ASSERT_EQ(demod->Reset(), RES_OK);
    ULONG ifCode = 0xFF;
    EXPECT_EQ(Tune(*demod, kVsbHz, 23, &ifCode), 1u);
    EXPECT_EQ(ifCode, 8u);
    EXPECT_EQ(Parameter(*demod, FE_PARAM_MODULATION), 23u);
    EXPECT_EQ(Status(*demod, FE_STATUS_QUALITY), 100u) << "30 dB: w 25, n 1024";
    EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_STRENGTH), 0u);

    EXPECT_EQ(Tune(*demod, kQam256Hz, 11, &ifCode), 1u);
    EXPECT_EQ(ifCode, 0u);
    EXPECT_EQ(Parameter(*demod, FE_PARAM_MODULATION), 11u);
    // Traced through the conversions: 65,536 / 41 is 1,598, whose d is 32, and that step of the
    // 256QAM ladder is 90.
    EXPECT_EQ(Status(*demod, FE_STATUS_QUALITY, nullptr, TUNER_STANDARD_ATSC_DC), 90u)
        << "32 dB: w 41, d 32";
    EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_STRENGTH), 10u);

    EXPECT_EQ(Tune(*demod, kQam64Hz, 3), 1u);
    EXPECT_EQ(Status(*demod, FE_STATUS_QUALITY), 0u);
    EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_STRENGTH), 100u);

    // The wrong order finds nothing: no lock, strength and quality 0.
    EXPECT_EQ(Tune(*demod, kQam256Hz, 3), 0u);
    EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_STRENGTH), 0u);
    EXPECT_EQ(Status(*demod, FE_STATUS_QUALITY), 0u);
}

TEST_F(VsbDemodCTest, ModeBitsTwoFailTheModeReadAndReportNoLock) {
    auto demod = Make();
    ASSERT_EQ(demod->Reset(), RES_OK);
    chip.SetRegister(0x0000, 0x02);
    RESULT result = RES_OK;
    // A mode read that fails leaves the caller's output alone, whereas the unsupported bandwidth
    // query further down answers 0 in it.
    const ULONG untouched = Parameter(*demod, FE_PARAM_MODULATION, &result);
    EXPECT_EQ(result, 16u);
    EXPECT_EQ(untouched, 0xDEADu);
    EXPECT_EQ(Status(*demod, FE_STATUS_LOCKED, &result), 0u);
    EXPECT_EQ(result, RES_OK);
    EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_STRENGTH), 0u);
    Status(*demod, FE_STATUS_AFC, &result);
    EXPECT_EQ(result, RES_WRONG_STATE);
    Status(*demod, FE_STATUS_LOCKED, &result, TUNER_STANDARD_DVBC);
    EXPECT_EQ(result, RES_INVALID_ARG);
    EXPECT_EQ(Parameter(*demod, FE_PARAM_BANDWIDTH, &result), 0u);
    EXPECT_EQ(result, RES_NOT_SUPPORTED);
    // A failed read carries the mark too.
    serial.Inject(RES_INVALID_ARG);
    Parameter(*demod, FE_PARAM_IF, &result);
    // The mark is combined by OR, so the bus error stays visible beneath the 16.
    EXPECT_EQ(result, RES_INVALID_ARG | 16u);
}

TEST_F(VsbDemodCTest, MissingServicesAnswer40And56) {
    config = Config(kAddress);
    CVsbDemodC noGpio(&config, &board, &serial, nullptr, &services, nullptr);
    ULONG out = 0;
    EXPECT_EQ(noGpio.Reset(), RES_NULL_ARG);
    EXPECT_EQ(noGpio.GetStatus(TUNER_STANDARD_ATSC, FE_STATUS_LOCKED, &out), RES_NULL_ARG);
    EXPECT_EQ(noGpio.SetI2cGate(true, 400), RES_NULL_ARG);
    CVsbDemodC noBus(&config, &board, nullptr, &gpio, &services, nullptr);
    RESULT result = RES_OK;
    Parameter(noBus, FE_PARAM_MODULATION, &result);
    // 56 is the 40 of the missing bus with the mark 16 added; the set path below returns the plain
    // code.
    EXPECT_EQ(result, 56u);
    EXPECT_EQ(SetParameter(noBus, FE_PARAM_MODULATION, 23), RES_NULL_ARG);
}

} // namespace
} // namespace ocq::test
