/*
 * Runs the DVB-C demodulator against a simulated chip and checks register traffic, stored
 * parameters, status values and elapsed time. The fixture puts the chip on the bus and ties it to
 * the tuner, the RF scene and a reset pin, so that a lock comes out of the programmed registers
 * and the tuned frequency together. Make builds a demodulator, Reset has to come before a symbol
 * rate is set, and Tune then goes through the parameters and starts acquisition. Tests read
 * results back through the demodulator or straight from the chip's registers, and make a register
 * refuse access to see which failures are passed up.
 */
#include "driver/demods/QamDemod.h"

#include "driver/demods/tests/MultiStandardDemodRigs.h"
#include "sim/demods/QamDemodChip.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR kAddress = 0x18;
// Pin 7 gives the direction mask 1 << 7 = 0x80 that the power test looks for.
constexpr UCHAR kResetPin = 7;

// The expected words equal rate x 2^D x 2^24 / clock. For 6900000 that is 0.1176136 x 16777216 =
// 1973229, and 16 x 58666666 / 6900000 = 136.04 gives the ratio 136. At 1000000 with D = 2 the
// ratio is 234.67, rounded to 235. 2000000 with D = 1 comes to the same word and ratio, since
// doubling the rate and taking one decimation step less cancel out.
TEST(QamDemodRates, SymbolRateSetUpFollowsTheSampleClock) {
    const struct {
        ULONGLONG rate;
        UCHAR d, f, r;
        ULONG w;
    } cases[] = {
        {6900000, 0, 0, 136, 1973229},
        {1000000, 2, 1, 235, 1143901},
        {2000000, 1, 1, 235, 1143901},   // just above C/32: the next decimation
        {400000, 0, 0, 255, 114390},     // below C/128: no decimation, ratio capped
    };
    for (const auto& c : cases) {
        QamRateSetup setup{};
        ASSERT_TRUE(QamDemod_RateSetup(c.rate, QAM_SAMPLE_CLOCK_HZ, &setup)) << c.rate;
        EXPECT_EQ(c.d, setup.Decimation) << c.rate;
        EXPECT_EQ(c.f, setup.Filter) << c.rate;
        EXPECT_EQ(c.r, setup.Ratio) << c.rate;
        EXPECT_EQ(c.w, setup.Word) << c.rate;
    }
    QamRateSetup setup{};
    EXPECT_FALSE(QamDemod_RateSetup(0, QAM_SAMPLE_CLOCK_HZ, &setup));
    EXPECT_FALSE(QamDemod_RateSetup(QAM_SAMPLE_CLOCK_HZ + 1ull, QAM_SAMPLE_CLOCK_HZ, &setup));
    // The largest 32-bit ksps value times 1000 needs the 64-bit rate argument, and it has to be
    // refused just like a rate one above the clock.
    EXPECT_FALSE(QamDemod_RateSetup(4294967295ull * 1000, QAM_SAMPLE_CLOCK_HZ, &setup));
}

// Fixture with one chip and one configuration. The buses, GPIO, services, tuner and scene it uses
// come from the base class.
class QamDemodTest : public MultiStandardDemodTest {
protected:
    // The reset line is wired to the chip's own state, so driving pin 7 low in a test really
    // silences the chip and clears its registers.
    QamDemodTest() {
        bus.Attach(kAddress, chip);
        chip.SetRfInput(&scene, &tuner);
        chip.Lines().WireReset(pins, kResetPin);
    }
    // Every call overwrites the config and board members. The demodulator works from its own copy
    // of the board block, so one built earlier keeps its settings. The 2 and the 8 are the IF
    // setting and the bandwidth that the getters return before a tune.
    std::unique_ptr<CQamDemod> Make(UCHAR resetPin = kResetPin, CGpio* withGpio = nullptr) {
        config = Config(kAddress);
        board = Board(DEMOD_KIND_DVBC, 2, 8, resetPin);
        return std::make_unique<CQamDemod>(&config, &board, &serial, withGpio ? withGpio : &gpio, &services,
                                           registry.get());
    }
    RESULT Set(CQamDemod& demod, ULONG id, ULONG value) { return demod.SetParameter(id, &value, sizeof(value)); }
    ULONG Get(CQamDemod& demod, ULONG id) {
        // Preset to a value no test expects, so a getter that returns success without writing its
        // output shows up as a mismatch.
        ULONG value = 0xDEAD;
        EXPECT_EQ(RES_OK, demod.GetParameter(id, &value, sizeof(value)));
        return value;
    }
    ULONG Status(CQamDemod& demod, ULONG kind) {
        ULONG value = 0xDEAD;
        EXPECT_EQ(RES_OK, demod.GetStatus(TUNER_STANDARD_DVBC, kind, &value));
        return value;
    }
    // The multi-standard front end's DVB-C tune.
    RESULT Tune(CQamDemod& demod, ULONG ksps, ULONG modulation = sim::kMod64Qam) {
        // EXPECT is used here because the fatal ASSERT macros need a function returning void.
        // Reset must have run before this helper, or the symbol rate below is refused for want of
        // a sample clock.
        EXPECT_EQ(RES_OK, Set(demod, FE_PARAM_FREQUENCY, kDvbcHz));
        EXPECT_EQ(RES_OK, Set(demod, FE_PARAM_BANDWIDTH, 8));
        EXPECT_EQ(RES_OK, Set(demod, FE_PARAM_INNER_FEC_RATE, 0xFFFFFFFFu));
        EXPECT_EQ(RES_OK, Set(demod, FE_PARAM_OUTER_FEC_RATE, 0xFFFFFFFFu));
        EXPECT_EQ(RES_OK, Set(demod, FE_PARAM_MODULATION, modulation));
        EXPECT_EQ(RES_OK, Set(demod, FE_PARAM_SPECTRAL_INVERSION, sim::kInversionNormal));
        EXPECT_EQ(RES_OK, Set(demod, FE_PARAM_SYMBOL_RATE, ksps));
        Get(demod, FE_PARAM_BANDWIDTH);
        // The tuner moves before the IF word and the acquisition start, so the carrier is already
        // present when the chip begins to search.
        tuner.Set(kDvbcHz);
        EXPECT_EQ(RES_OK, Set(demod, FE_PARAM_IF, 4000000));
        return demod.StartAcquisition();
    }

    sim::QamDemodChip chip;
    FrontEndConfig config{};
    DemodBoardConfig board{};
};

// Of the 41 script entries 36 are register changes, which leaves 5 pauses that add up to the 500
// ms checked here. The two registers preset below show how mask and value combine: 0x0F loses bit
// 0 and gains 0xA0, giving 0xAE, while 0xFF loses bit 3, giving 0xF7.
TEST_F(QamDemodTest, ResetRunsTheScriptWithItsPauses) {
    auto demod = Make();
    EXPECT_EQ(0u, demod->SampleClock());
    EXPECT_EQ(2u, demod->IfFrequency());   // the board's IF setting until a tune
    EXPECT_EQ(8u, demod->Bandwidth());
    chip.SetRegister(0x2B, 0x0F);
    chip.SetRegister(0xE6, 0xFF);
    const uint64_t start = NowMs();
    ASSERT_EQ(RES_OK, demod->Reset());
    EXPECT_EQ(500u, NowMs() - start);
    // 36 read-modify-write entries, each a read and a two-byte write.
    EXPECT_EQ(72u, serial.calls.size());
    EXPECT_EQ(36u, chip.Writes().Size());
    EXPECT_EQ(0xAE, chip.GetRegister(0x2B));   // bits 1-7 kept, 0xA0 ORed in whole
    EXPECT_EQ(0xF7, chip.GetRegister(0xE6));
    EXPECT_EQ(0x03, chip.GetRegister(0x00));
    EXPECT_EQ(0x43, chip.GetRegister(0x2C));
    EXPECT_EQ(QAM_SAMPLE_CLOCK_HZ, demod->SampleClock());

    // The first failure ends it.
    chip.NakRegister(0x1F);
    // The script stops at the refused register and its bus result comes back unchanged.
    EXPECT_EQ(RES_BUS_FAILURE, demod->Reset());
    EXPECT_EQ(0xAE, chip.GetRegister(0x2B));
}

// A missing bus stops Reset, whereas a missing delay object costs it nothing but the pauses.
// GetStatus is stricter and needs the delay object even with a working bus.
TEST_F(QamDemodTest, WithoutServicesResetNeedsOnlyTheBus) {
    CQamDemod noBus(nullptr, nullptr, nullptr, &gpio, &services, nullptr);
    EXPECT_EQ(RES_NOT_INITIALIZED, noBus.Reset());
    // Without GPIO there is no delay object: the script runs without pauses.
    const FrontEndConfig c = Config(kAddress);
    const DemodBoardConfig b = Board(DEMOD_KIND_DVBC, 2, 6, kResetPin);
    CQamDemod noGpio(&c, &b, &serial, nullptr, &services, nullptr);
    EXPECT_EQ(6u, noGpio.Bandwidth());   // the block is copied all the same
    const uint64_t start = NowMs();
    EXPECT_EQ(RES_OK, noGpio.Reset());
    EXPECT_EQ(0u, NowMs() - start);
    ULONG out = 0;
    EXPECT_EQ(RES_NULL_ARG, noGpio.GetStatus(TUNER_STANDARD_DVBC, FE_STATUS_LOCKED, &out));
}

TEST_F(QamDemodTest, ParametersProgramTheChip) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    serial.calls.clear();

    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_SYMBOL_RATE, 6900));
    // One transfer carries the word and the ratio: 1973229 is 0x1E1BED, sent low byte first as ED
    // 1B 1E, followed by 136 = 0x88.
    EXPECT_EQ((std::vector<Bytes>{{0x0A, 0xED, 0x1B, 0x1E, 0x88}}), WritesTo(kAddress, 0x0A));
    EXPECT_EQ(6900u, Get(*demod, FE_PARAM_SYMBOL_RATE));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_SYMBOL_RATE, 1000));
    EXPECT_EQ(0x80, chip.GetRegister(0x03) & 0xC0);   // D 2
    EXPECT_EQ(0x80, chip.GetRegister(0x3D) & 0x80);   // F 1
    EXPECT_EQ(235, chip.GetRegister(0x0D));
    // A rate of 0 would divide by zero: refused, nothing written.
    serial.calls.clear();
    EXPECT_EQ(RES_INVALID_ARG, Set(*demod, FE_PARAM_SYMBOL_RATE, 0));
    EXPECT_TRUE(WritesTo(kAddress).empty());

    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_IF, 4000000));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_IF, 5000000));
    // The words are 0xF176 and 0xF5D3, low byte first. They differ by 1117, which is 1 MHz x 2^16
    // / 58666666.
    EXPECT_EQ((std::vector<Bytes>{{0x37, 0x76, 0xF1}, {0x37, 0xD3, 0xF5}}), WritesTo(kAddress, 0x37));
    EXPECT_EQ(5000000u, Get(*demod, FE_PARAM_IF));

    const struct {
        ULONG value;
        ULONG stored;
    } bandwidths[] = {{7000000, 7}, {6000, 6}, {8, 8}, {9, 8}, {7, 7}};
    // Hz, kHz and MHz are all accepted and stored as MHz. A value that fits none of the known
    // bandwidths, such as 9, falls back to 8.
    for (const auto& c : bandwidths) {
        ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, c.value));
        EXPECT_EQ(c.stored, Get(*demod, FE_PARAM_BANDWIDTH)) << c.value;
    }

    // Modulation rows: QPSK has none and takes 64QAM's.
    const struct {
        ULONG modulation;
        UCHAR bits;
        UCHAR reg05;
        UCHAR regB6;
    } rows[] = {{sim::kMod16Qam, 0x00, 0x87, 0x57}, {sim::kMod256Qam, 0x10, 0x26, 0x3C},
                {sim::kModQpsk, 0x08, 0x46, 0x44}, {sim::kMod128Qam, 0x0C, 0x36, 0x4C}};
    for (const auto& c : rows) {
        ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_MODULATION, c.modulation));
        // Reset leaves 0x03 in register 0x00, and a modulation change touches just bits 2-4, so
        // the two low bits must survive each row. For 256QAM the result is 0x10 | 0x03 = 0x13.
        EXPECT_EQ(c.bits | 0x03, chip.GetRegister(0x00)) << c.modulation;
        EXPECT_EQ(c.reg05, chip.GetRegister(0x05)) << c.modulation;
        EXPECT_EQ(c.regB6, chip.GetRegister(0xB6)) << c.modulation;
        // The getter returns the value that was asked for, even for QPSK, which runs on the 64QAM
        // row.
        EXPECT_EQ(c.modulation, Get(*demod, FE_PARAM_MODULATION));
    }

    const struct {
        ULONG inversion;
        UCHAR code;
    } inversions[] = {{1, 2}, {2, 0}, {3, 1}, {0, 2}};
    for (const auto& c : inversions) {
        ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_SPECTRAL_INVERSION, c.inversion));
        // The code sits in bits 5-6, so code 2 reads back as 0x40 and code 1 as 0x20. Inversion 0
        // is programmed like 1.
        EXPECT_EQ(c.code << 5, chip.GetRegister(0x04) & 0x60) << c.inversion;
    }
    EXPECT_EQ(0u, Get(*demod, FE_PARAM_SPECTRAL_INVERSION));   // not reported

    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_TS_OUTPUT, 0));
    EXPECT_FALSE(chip.TsOutputOn());
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_TS_OUTPUT, 1));
    EXPECT_TRUE(chip.TsOutputOn());
    ASSERT_EQ(RES_OK, demod->EnableOutput(false));
    EXPECT_FALSE(chip.OutputEnabled());
    ASSERT_EQ(RES_OK, demod->EnableOutput(true));
    EXPECT_TRUE(chip.OutputEnabled());
}

// Covers calls that must leave both the chip and the caller's buffer alone: null pointers, unknown
// ids, short sizes and a symbol rate set before Reset.
TEST_F(QamDemodTest, ParameterEdges) {
    auto demod = Make();
    ULONG value = 5;
    EXPECT_EQ(RES_NULL_ARG, demod->SetParameter(FE_PARAM_FREQUENCY, nullptr, 4));
    EXPECT_EQ(RES_NULL_ARG, demod->GetParameter(FE_PARAM_FREQUENCY, nullptr, 4));
    EXPECT_EQ(RES_NOT_SUPPORTED, Set(*demod, 24, 1));
    EXPECT_EQ(RES_NOT_SUPPORTED, Set(*demod, FE_PARAM_GUARD_INTERVAL, 1));
    EXPECT_EQ(RES_OK, demod->SetParameter(FE_PARAM_INNER_FEC_RATE, &value, 0));
    // A short value is accepted and ignored.
    EXPECT_EQ(RES_OK, demod->SetParameter(FE_PARAM_FREQUENCY, &value, 2));
    EXPECT_EQ(0u, Get(*demod, FE_PARAM_FREQUENCY));
    EXPECT_EQ(RES_OK, demod->GetParameter(FE_PARAM_BANDWIDTH, &value, 3));
    // The board's bandwidth is 8, so the 5 still in place proves that a read with a 3-byte buffer
    // wrote nothing.
    EXPECT_EQ(5u, value);
    // The symbol-rate set-up needs Reset's sample clock.
    EXPECT_EQ(RES_NOT_INITIALIZED, Set(*demod, FE_PARAM_SYMBOL_RATE, 6900));
    EXPECT_TRUE(WritesTo(kAddress, 0x0A).empty());
}

// Lock depends on symbol rate, modulation and tuner frequency together, so the later steps spoil
// one of them at a time and tune correctly again in between.
TEST_F(QamDemodTest, LocksOnTheCableCarrierInTheCallersOrder) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    ASSERT_EQ(RES_OK, demod->EnableOutput(true));
    ASSERT_EQ(RES_OK, Tune(*demod, 6900));
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_SIGNAL_PRESENT));
    EXPECT_EQ(100u, Status(*demod, FE_STATUS_QUALITY));   // count 0
    EXPECT_EQ(60u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
    ULONG out = 0;
    EXPECT_EQ(RES_INVALID_ARG, demod->GetStatus(TUNER_STANDARD_ATSC, FE_STATUS_LOCKED, &out));
    EXPECT_EQ(RES_WRONG_STATE, demod->GetStatus(TUNER_STANDARD_DVBC, FE_STATUS_AFC, &out));
    EXPECT_EQ(RES_NULL_ARG, demod->GetStatus(TUNER_STANDARD_DVBC, FE_STATUS_LOCKED, nullptr));

    // A rate 2 % off, or the wrong modulation, does not lock.
    ASSERT_EQ(RES_OK, Tune(*demod, 6762));
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    ASSERT_EQ(RES_OK, Tune(*demod, 6900, sim::kMod256Qam));
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    // Nothing at the tuner: no lock, strength 0.
    ASSERT_EQ(RES_OK, Tune(*demod, 6900));
    // The tuner moves away after a good tune, so lock and strength are seen to follow the live
    // signal and not the stored parameters.
    tuner.Set(kDvbcHz + 5000000);
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
}

// Quality falls as the error count grows, and lock is withdrawn once quality reaches 0: a count of
// 100000 still gives 5 and a lock, 200000 gives 0 and none.
TEST_F(QamDemodTest, ErrorCountsBecomeQualityAndALowQualityIsNoLock) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    ASSERT_EQ(RES_OK, Tune(*demod, 6900));
    const struct {
        uint32_t count;
        ULONG quality;
        ULONG locked;
    } cases[] = {{0, 100, 1}, {800, 80, 1}, {100000, 5, 1}, {200000, 0, 0}, {60000, 9, 1}};
    for (const auto& c : cases) {
        // The count is split over three registers, low byte first: 800 = 0x000320 is queued as 20,
        // 03, 00. Each byte is queued twice because the quality query and the lock query below
        // both read the count.
        chip.QueueReads(0x14, {(uint8_t)c.count, (uint8_t)c.count});
        chip.QueueReads(0x15, {(uint8_t)(c.count >> 8), (uint8_t)(c.count >> 8)});
        chip.QueueReads(0x16, {(uint8_t)(c.count >> 16), (uint8_t)(c.count >> 16)});
        EXPECT_EQ(c.quality, Status(*demod, FE_STATUS_QUALITY)) << c.count;
        EXPECT_EQ(c.locked, Status(*demod, FE_STATUS_LOCKED)) << c.count;
    }
    // A count that cannot be read counts as 0; a level read that fails is returned.
    chip.NakRegister(0x15);
    EXPECT_EQ(100u, Status(*demod, FE_STATUS_QUALITY));
    chip.NakRegister(0x15, false);
    chip.NakRegister(0x17);
    ULONG out = 0;
    EXPECT_EQ(RES_BUS_FAILURE, demod->GetStatus(TUNER_STANDARD_DVBC, FE_STATUS_QUALITY, &out));
}

// Both power directions end in a full Reset, so either one leaves the chip freshly set up, and the
// script's result is what the caller sees. Just the way on touches the reset line.
TEST_F(QamDemodTest, PowerPulsesTheResetLineAndReRunsReset) {
    auto demod = Make();
    gpio.calls.clear();
    const uint64_t start = NowMs();
    ASSERT_EQ(RES_OK, demod->SetPowerState(true));
    EXPECT_EQ((std::vector<std::string>{"dir 0x80", "pin 7=0", "pin 7=1"}), gpio.calls);
    EXPECT_EQ(560u, NowMs() - start);   // 10 + 50 ms, then the script's 500
    EXPECT_EQ(0x43, chip.GetRegister(0x2C));
    // Off re-runs the script too, without the line.
    gpio.calls.clear();
    chip.Writes().Clear();
    ASSERT_EQ(RES_OK, demod->SetPowerState(false));
    EXPECT_TRUE(gpio.calls.empty());
    EXPECT_EQ(36u, chip.Writes().Size());
    // A failing script write is what power-on reports.
    chip.NakRegister(0x29);
    EXPECT_EQ(RES_BUS_FAILURE, demod->SetPowerState(true));
    // A board without the line (0 or 255) gets no pulse.
    chip.NakRegister(0x29, false);
    for (UCHAR none : {(UCHAR)0, DEMOD_NO_PIN}) {
        auto other = Make(none);
        gpio.calls.clear();
        EXPECT_EQ(RES_OK, other->SetPowerState(true));
        EXPECT_TRUE(gpio.calls.empty());
    }
}

// With the line held low the very first script access fails, so no write gets through. Releasing
// the line is not enough to restore the chip: its registers were cleared, and Reset has to run
// again.
TEST_F(QamDemodTest, ChipHeldInResetAnswersNothing) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    gpio.WriteDirection(1u << kResetPin, 0, 0);
    gpio.SetPin(kResetPin, 0);
    chip.Writes().Clear();
    EXPECT_EQ(RES_BUS_FAILURE, demod->Reset());
    EXPECT_EQ(0u, chip.Writes().Size());
    gpio.SetPin(kResetPin, 1);
    EXPECT_EQ(0x00, chip.GetRegister(0x2C));   // cleared while held
    EXPECT_EQ(RES_OK, demod->Reset());
}

} // namespace
} // namespace ocq::test
