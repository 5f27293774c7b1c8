/*
 * Drives both demodulator classes against simulated chips and checks the bytes, pin changes,
 * delays and readings that result. The fixture puts the two chips and a tuner on one simulated
 * bus, with the reset and power-down pins wired to them. Most tests begin with ResetA or ResetB,
 * which bring a demodulator to standby and clear the logs, so that later counts cover only the
 * calls under test. Failures and odd register values are injected through the serial bus and the
 * chips' read queues. Expected write counts follow the length of the initialisation lists and
 * change with them.
 */
#include "driver/demods/VsbDemodA.h"
#include "driver/demods/VsbDemodB.h"

#include "driver/demods/VsbSnrTables.h"
#include "driver/demods/tests/VsbDemodRigs.h"
#include "sim/demods/VsbDemodAChip.h"
#include "sim/demods/VsbDemodBChip.h"
#include "sim/i2c/I2cRegisterChip.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq::test {
namespace {

using sim::WordRegisterWrite;
using Bytes = std::vector<uint8_t>;

constexpr UCHAR kAddressA = 0x1C;   // and 0x1E
constexpr UCHAR kAddressB = 0x32;
constexpr UCHAR kTunerAddress = 0xC2;

// Holds both chips at once, so a test can show that a call to one model leaves the other chip
// alone.
class VsbDemodABTest : public VsbDemodTest {
protected:
    VsbDemodABTest() {
        bus.Attach(kAddressA, chipA.Port(sim::VsbDemodAChip::kBasePort));
        bus.Attach(kAddressA + 2, chipA.Port(sim::VsbDemodAChip::kSecondPort));
        bus.Attach(kAddressB, chipB.Port(0));
        // The tuner sits behind B's repeater and answers only while that gate is open.
        bus.Attach(kTunerAddress, tunerChip, &chipB.Repeater());
        chipA.SetRfInput(&scene, &tuner);
        chipB.SetRfInput(&scene, &tuner);
        chipA.Lines().WireReset(pins, kResetPin);
        chipA.Lines().WirePowerDown(pins, kPowerDownPin);
        // B's reset is on the next pin, so that its pulses are measured apart from those of A.
        chipB.Lines().WireReset(pins, kResetPin + 1);
    }
    // Passing 0 for the power-down pin builds a demodulator without that line. Each call rewrites
    // the shared configA and boardA members.
    std::unique_ptr<CVsbDemodA> MakeA(UCHAR resetPin = kResetPin, UCHAR powerDownPin = kPowerDownPin) {
        configA = Config(kAddressA);
        boardA = Board(resetPin, powerDownPin);
        return std::make_unique<CVsbDemodA>(&configA, &boardA, &serial, &gpio, &services, nullptr);
    }
    std::unique_ptr<CVsbDemodB> MakeB() {
        configB = Config(kAddressB);
        boardB = Board(kResetPin + 1, 0);
        return std::make_unique<CVsbDemodB>(&configB, &boardB, &serial, &gpio, &services, nullptr);
    }
    // Both demodulators out of Reset, their logs cleared.
    std::unique_ptr<CVsbDemodA> ResetA() {
        auto demod = MakeA();
        EXPECT_EQ(demod->Reset(), RES_OK);
        Clear();
        return demod;
    }
    std::unique_ptr<CVsbDemodB> ResetB() {
        auto demod = MakeB();
        EXPECT_EQ(demod->Reset(), RES_OK);
        Clear();
        return demod;
    }
    // Queued reads, the tuner and the serial bus's own call list are not cleared here.
    void Clear() {
        chipA.Writes().Clear();
        chipA.Transfers(0).Clear();
        chipA.Transfers(1).Clear();
        chipB.Writes().Clear();
        chipB.Transfers(0).Clear();
        pins.ClearHistory();
        gpio.calls.clear();
    }

    sim::VsbDemodAChip chipA;
    sim::VsbDemodBChip chipB;
    sim::I2cRegisterChip tunerChip;
    FrontEndConfig configA{}, configB{};
    DemodBoardConfig boardA{}, boardB{};
};

// The three writes of a plain restart as the chip sees them: power-down register 0, then soft
// reset 0 and 1. The register addresses are arguments because the two models place them
// differently.
std::vector<WordRegisterWrite> RunWrites(uint8_t softReset, uint8_t powerDown) {
    return {{0, powerDown, 0}, {0, softReset, 0}, {0, softReset, 1}};
}

TEST_F(VsbDemodABTest, AResetRunsTheLinesThePowerUpTheInitialisationAndLeavesStandby) {
    auto demod = MakeA();
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(demod->Reset(), RES_OK);
    // 500 ms for the power-down line, 100 ms of reset low and 100 ms of settling after the run. A
    // repeated wake inside Reset would add 600 ms and fail here.
    EXPECT_EQ(platform::ClockNowNs() - start, (500 + 100 + 100) * kMsNs);
    // Each drive sets the pin's direction bit before its level: 0x80 is bit 7 for the power-down
    // pin, 0x20 is bit 5 for the reset pin. The last pair is the return to standby.
    EXPECT_EQ(gpio.calls, (std::vector<std::string>{"dir 0x80", "pin 7=0", "dir 0x20", "pin 5=0",
                                                    "dir 0x20", "pin 5=1", "dir 0x80", "pin 7=1"}));
    EXPECT_EQ(pins.LastPulseNs(kResetPin, false), 100 * kMsNs);

    const std::vector<Bytes> base = chipA.Transfers(0).Entries();
    // Three run writes, 62 initialisation writes, two for the soft reset and one for standby make
    // 68. The list therefore occupies entries 3 to 64, and the soft reset after it 65 and 66.
    ASSERT_EQ(base.size(), 3u + 62 + 2 + 1);
    EXPECT_EQ(base[0], (Bytes{0xF4, 0x00, 0x00}));
    EXPECT_EQ(base[1], (Bytes{0xF7, 0x00, 0x00}));
    EXPECT_EQ(base[2], (Bytes{0xF7, 0x00, 0x01}));
    EXPECT_EQ(base[3], (Bytes{0x00, 0x00, 0x71}));
    EXPECT_EQ(base[64], (Bytes{0xE3, 0x03, 0x01}));
    EXPECT_EQ(base[65], (Bytes{0xF7, 0x00, 0x00}));
    EXPECT_EQ(base[66], (Bytes{0xF7, 0x00, 0x01}));
    EXPECT_EQ(base[67], (Bytes{0xF4, 0x00, 0x01}));
    const std::vector<Bytes> second = chipA.Transfers(1).Entries();
    ASSERT_EQ(second.size(), 19u);
    EXPECT_EQ(second.front(), (Bytes{0xF3, 0x00, 0x00}));
    EXPECT_EQ(second.back(), (Bytes{0x5B, 0x01, 0x00}));
    // The power-down line holds the chip off at the end: it answers nothing.
    EXPECT_TRUE(pins.Level(kPowerDownPin));
    EXPECT_FALSE(demod->PoweredOn());
    EXPECT_TRUE(demod->LineDown());
    ULONG locked = 0;
    EXPECT_EQ(demod->GetStatus(TUNER_STANDARD_ATSC, FE_STATUS_LOCKED, &locked), RES_BUS_FAILURE);
}

TEST_F(VsbDemodABTest, APowersUpOnceAndAfterALineDownRepeatsTheWholeInitialisation) {
    auto demod = ResetA();
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(demod->SetPowerState(true), RES_OK);
    EXPECT_EQ(platform::ClockNowNs() - start, (500 + 100 + 100) * kMsNs);
    // This log covers both register files, so the total is 3 + 62 + 19 + 2 = 86.
    EXPECT_EQ(chipA.Writes().Size(), 3u + 62 + 19 + 2) << "wake, run, initialisation";
    EXPECT_FALSE(pins.Level(kPowerDownPin));
    EXPECT_EQ(demod->EnableOutput(true), RES_OK);
    EXPECT_EQ(chipA.Writes().Size(), 3u + 62 + 19 + 2) << "the second call touches nothing";

    // Without a power-down line the chip keeps its registers: a power-up
    // only restarts it.
    auto noLine = MakeA(kResetPin, 0);
    // The earlier object left the power-down pin low, so the chip can answer this one although it
    // never drives that pin.
    ASSERT_EQ(noLine->Reset(), RES_OK);
    Clear();
    ASSERT_EQ(noLine->SetPowerState(true), RES_OK);
    EXPECT_EQ(chipA.Writes().Entries(), RunWrites(0xF7, 0xF4));
    EXPECT_TRUE(gpio.calls.empty());
}

// A wake that fails part-way is repeated whole: the chip that the line
// powered off gets its initialisation on the next power-up.
TEST_F(VsbDemodABTest, AFailedWakeRepeatsTheWholeInitialisationOnTheNextPowerUp) {
    const ULONG wakeWrites = 3u + 62 + 19 + 2;
    // The number is how many bus writes succeed before the failure. 0 breaks the run itself; 13
    // lets the three run writes and ten initialisation writes through, so the chip is running but
    // only partly set up.
    for (uint32_t failing : {0u, 3u + 10}) {   // the run's first write; an initialisation write
        SCOPED_TRACE(failing);
        auto demod = ResetA();
        serial.Inject(RES_BUS_FAILURE, failing, 1);
        EXPECT_EQ(demod->SetPowerState(true), RES_BUS_FAILURE);
        serial.ClearInjection();
        // The flag must survive the failure, because it is what makes the next power-up take the
        // wake path again.
        EXPECT_TRUE(demod->LineDown());
        Clear();
        ASSERT_EQ(demod->SetPowerState(true), RES_OK);
        EXPECT_EQ(chipA.Writes().Size(), wakeWrites) << "wake, run, initialisation";
        EXPECT_EQ(pins.LastPulseNs(kResetPin, false), 100 * kMsNs);
        EXPECT_FALSE(demod->LineDown());
    }
}

TEST_F(VsbDemodABTest, BResetPulsesItsLineAndEveryPowerCallActs) {
    auto demod = MakeB();
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(demod->Reset(), RES_OK);
    EXPECT_EQ(platform::ClockNowNs() - start, (80 + 100) * kMsNs);
    EXPECT_EQ(pins.LastPulseNs(kResetPin + 1, false), 80 * kMsNs);
    const std::vector<WordRegisterWrite> writes = chipB.Writes().Entries();
    // Three run writes, 44 list writes, two soft reset writes and one for standby make 50, which
    // puts the list at entries 3 to 46.
    ASSERT_EQ(writes.size(), 3u + 44 + 2 + 1);
    EXPECT_EQ(writes[3], (WordRegisterWrite{0, 0xFA, 0x0000}));
    EXPECT_EQ(writes[46], (WordRegisterWrite{0, 0x28, 0x1212}));
    EXPECT_EQ(writes.back(), (WordRegisterWrite{0, 0xF2, 0x0001}));
    Clear();
    ASSERT_EQ(demod->SetPowerState(true), RES_OK);
    ASSERT_EQ(demod->EnableOutput(true), RES_OK);
    std::vector<WordRegisterWrite> twice = RunWrites(0xF5, 0xF2);
    const std::vector<WordRegisterWrite> once = twice;
    // B keeps no stored power state, so the second request repeats the same three writes where A
    // would do nothing.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(chipB.Writes().Entries(), twice);
}

// Both models on the scene's carriers through the callers' order: lock,
// strength 80 - q and the error-counter quality.
TEST_F(VsbDemodABTest, BothModelsLockOnTheCarrierOfTheProgrammedKind) {
    auto a = ResetA();
    auto b = ResetB();
    ULONG ifCode = 0xFF;
    for (CVsbDemodAB* demod : {(CVsbDemodAB*)a.get(), (CVsbDemodAB*)b.get()}) {
        SCOPED_TRACE(demod == a.get() ? "A" : "B");
        // The tuner is shared, so what the previous model left in it must go before this one
        // tunes.
        tuner.Clear();
        // Programming modulation 23 must also have selected IF code 7, which the next line reads
        // back.
        EXPECT_EQ(Tune(*demod, kVsbHz, 23, &ifCode), 1u);
        EXPECT_EQ(ifCode, 7u);
        EXPECT_EQ(Parameter(*demod, FE_PARAM_MODULATION), 23u);
        // SNR 3000 is at or above the 2900 step of the 8VSB ladder, so q is 100 and the strength
        // 80 - 100 = -20.
        EXPECT_EQ((LONG)Status(*demod, FE_STATUS_SIGNAL_STRENGTH), -20) << "30 dB: SNR 3000";
        EXPECT_EQ(Status(*demod, FE_STATUS_QUALITY), 100u);
        EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_PRESENT), 1u);

        // Cable: the chip finds 256QAM; 32 dB is SNR 3200, q 30.
        EXPECT_EQ(Tune(*demod, kQam256Hz, 3, &ifCode), 1u);
        EXPECT_EQ(ifCode, 0u);
        EXPECT_EQ(Parameter(*demod, FE_PARAM_MODULATION), 11u);
        // 80 - 30 = 50. The query also uses the second accepted standard.
        EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_STRENGTH, nullptr, TUNER_STANDARD_ATSC_DC), 50u);

        // 64QAM at 19 dB: error 104 with the valid flag, SNR 0, q 10.
        EXPECT_EQ(Tune(*demod, kQam64Hz, 11), 1u);
        EXPECT_EQ(Parameter(*demod, FE_PARAM_MODULATION), 3u);
        EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_STRENGTH), 70u);

        // An 8VSB set-up on a QAM carrier finds nothing: no lock, the valid
        // flag clear gives strength 80, the counter quality 0.
        EXPECT_EQ(Tune(*demod, kQam256Hz, 23), 0u);
        EXPECT_EQ(Status(*demod, FE_STATUS_SIGNAL_STRENGTH), 80u);
        EXPECT_EQ(Status(*demod, FE_STATUS_QUALITY), 0u);
        EXPECT_EQ(demod->SetPowerState(false), RES_OK);
    }
}

// A tuner with a real oscillator: the RF it places on an IF is the
// oscillator minus that IF.
struct Oscillator : sim::RfTunerOutput {
    uint32_t hz = 0;
    // Without a tuned frequency, the chip model has only the oscillator to tell where the carrier
    // lands.
    std::optional<uint32_t> TunedFrequencyHz() const override { return std::nullopt; }
    std::optional<uint32_t> LocalOscillatorHz() const override { return hz; }
};

// A's model listens on the IF its IF word names: behind a tuner with a real
// oscillator it locks only when that oscillator places the carrier there.
TEST_F(VsbDemodABTest, ALocksOnlyWhereTheTunersOscillatorPlacesTheCarrierOnItsIf) {
    Oscillator oscillator;
    chipA.SetRfInput(&scene, &oscillator);
    struct Case {
        ULONG ifCode;         // SetParameter(FE_PARAM_IF) after the modulation
        uint32_t tunerIfHz;   // where the tuner's oscillator stands above the carrier
        ULONG locked;
    } cases[] = {
        {8, 3250000, 1}, {0, 4000000, 1}, {7, 5380000, 1},
        {8, 4000000, 0},   // a tuner left on the 4 MHz IF for a 3.25 MHz demodulator
        {0, 3250000, 0}, {7, 4000000, 0},
    };
    auto a = ResetA();
    for (const Case& c : cases) {
        // Only the first pass wakes the chip; later ones find the stored state already on and send
        // nothing.
        ASSERT_EQ(a->SetPowerState(true), RES_OK);
        ASSERT_EQ(SetParameter(*a, FE_PARAM_MODULATION, 3), RES_OK);
        // This must follow the modulation, which writes the words of code 0 itself and would undo
        // an earlier choice.
        ASSERT_EQ(SetParameter(*a, FE_PARAM_IF, c.ifCode), RES_OK);
        // The oscillator stands above the carrier by the tuner's IF. The chip hears the carrier
        // only if its own IF is the same: with code 8 it listens at 3.25 MHz, so an oscillator 4
        // MHz above leaves it unlocked.
        oscillator.hz = kQam256Hz + c.tunerIfHz;
        ULONG locked = 0;
        // Polls for at most 15 * 50 = 750 ms. A case expected not to lock uses the full time, so a
        // late lock within it would be caught.
        for (int poll = 0; poll < 15 && !locked; ++poll) {
            platform::PlatformSleepMs(50);
            locked = Status(*a, FE_STATUS_LOCKED);
        }
        EXPECT_EQ(locked, c.locked) << c.ifCode << " at " << c.tunerIfHz;
    }
}

// B's model decodes its 24-bit IF word (0x87:0x88) as A does its own: the
// words of the modulation set-up (5.38 MHz for 8VSB, 4.0 MHz for QAM)
// decide where it listens.
TEST_F(VsbDemodABTest, BLocksOnlyWhereTheTunersOscillatorPlacesTheCarrierOnItsIf) {
    Oscillator oscillator;
    chipB.SetRfInput(&scene, &oscillator);
    struct Case {
        ULONG modulation;
        uint32_t carrierHz;
        uint32_t tunerIfHz;
        ULONG locked;
    } cases[] = {
        {23, kStrongVsbHz, 5380000, 1}, {23, kStrongVsbHz, 4000000, 0},
        {3, kQam256Hz, 4000000, 1},     {3, kQam256Hz, 5380000, 0},
    };
    auto b = ResetB();
    for (const Case& c : cases) {
        ASSERT_EQ(b->SetPowerState(true), RES_OK);
        // B refuses FE_PARAM_IF, so the modulation alone decides the IF here.
        ASSERT_EQ(SetParameter(*b, FE_PARAM_MODULATION, c.modulation), RES_OK);
        oscillator.hz = c.carrierHz + c.tunerIfHz;
        ULONG locked = 0;
        for (int poll = 0; poll < 15 && !locked; ++poll) {
            platform::PlatformSleepMs(50);
            locked = Status(*b, FE_STATUS_LOCKED);
        }
        EXPECT_EQ(locked, c.locked) << c.modulation << " at " << c.tunerIfHz;
    }
    // The last case programmed QAM and did not lock because the oscillator was placed for 5.38
    // MHz. The chip must still be listening at 4.0 MHz.
    ASSERT_TRUE(chipB.ListeningIfHz());
    EXPECT_NEAR(*chipB.ListeningIfHz(), 4000000.0, 10.0);
}

TEST_F(VsbDemodABTest, ChipReadingsGoThroughTheTablesAndLadders) {
    auto a = ResetA();
    ASSERT_EQ(Tune(*a, kStrongVsbHz, 23), 1u);
    EXPECT_EQ((LONG)Status(*a, FE_STATUS_SIGNAL_STRENGTH), -20) << "code 1023: 7700";
    // Two values are queued because SnrQuality reads this register twice, once for the flag and
    // once for the code. 915 converts to 2850, q is 90 and the strength is 80 - 90 = -10.
    chipA.QueueReads(0, 0xF2, {0x8000 | 915, 0x8000 | 915});
    EXPECT_EQ((LONG)Status(*a, FE_STATUS_SIGNAL_STRENGTH), -10) << "2850: q 90";
    chipA.QueueReads(0, 0xCB, {5});
    EXPECT_EQ(Status(*a, FE_STATUS_QUALITY), 80u);
    const std::vector<WordRegisterWrite> writes = chipA.Writes().Entries();
    // The counter set-up is the last write, which shows that reading the count writes nothing
    // afterwards.
    EXPECT_EQ(writes.back(), (WordRegisterWrite{0, 0xBE, 0x1003}));
    chipA.QueueReads(0, 0xCB, {0});
    EXPECT_EQ(Status(*a, FE_STATUS_QUALITY), 100u);
    // A mode word A does not list.
    chipA.QueueReads(0, 0xF6, {2, 2});
    RESULT result = RES_OK;
    Status(*a, FE_STATUS_LOCKED, &result);
    EXPECT_EQ(result, RES_WRONG_STATE);
    Parameter(*a, FE_PARAM_IF, &result);
    EXPECT_EQ(result, RES_WRONG_STATE);
}

TEST(VsbSnrTables, EdgesOfTheScalesAndLadders) {
    EXPECT_EQ(VsbSnr_From8VsbCode(1023), 7700u);
    // The top code is a step of its own: 1022 gives 3000, while 1023 jumps to 7700.
    EXPECT_EQ(VsbSnr_From8VsbCode(1022), 3000u);
    // Neighbouring codes share one SNR value, so both ends of the run are checked.
    for (ULONG code = 912; code <= 918; ++code) EXPECT_EQ(VsbSnr_From8VsbCode(code), 2850u);
    EXPECT_EQ(VsbSnr_From8VsbCode(301), 1110u);
    EXPECT_EQ(VsbSnr_From8VsbCode(300), 0u);
    EXPECT_EQ(VsbSnr_From64QamError(0), 3000u);
    EXPECT_EQ(VsbSnr_From64QamError(103), 2000u);
    // One count past the last listed error, the SNR drops from 2000 straight to 0.
    EXPECT_EQ(VsbSnr_From64QamError(104), 0u);
    EXPECT_EQ(VsbSnr_From256QamError(109), 2600u);
    EXPECT_EQ(VsbSnr_From256QamError(110), 0u);
    EXPECT_EQ(VsbSnr_Quality(VSB_MODE_8VSB, 1699), 10u);
    EXPECT_EQ(VsbSnr_Quality(VSB_MODE_8VSB, 2899), 90u);
    EXPECT_EQ(VsbSnr_Quality(VSB_MODE_8VSB, 2900), 100u);
    EXPECT_EQ(VsbSnr_Quality(VSB_MODE_64QAM, 0), 10u);
    EXPECT_EQ(VsbSnr_Quality(VSB_MODE_64QAM, 2850), 90u);
    // The ladders differ by mode: 8VSB reaches 100 at 2900, while 256QAM still gives 90 at 3850
    // and needs 3900.
    EXPECT_EQ(VsbSnr_Quality(VSB_MODE_256QAM, 3850), 90u);
    EXPECT_EQ(VsbSnr_Quality(VSB_MODE_256QAM, 3900), 100u);
}

TEST_F(VsbDemodABTest, ParametersOutsideTheirValuesChangeNothing) {
    auto a = ResetA();
    auto b = ResetB();
    ASSERT_EQ(a->SetPowerState(true), RES_OK);
    Clear();
    for (CDigitalDemod* demod : {(CDigitalDemod*)a.get(), (CDigitalDemod*)b.get()}) {
        EXPECT_EQ(SetParameter(*demod, FE_PARAM_MODULATION, 5), RES_NOT_SUPPORTED);
        const ULONG value = 23;
        // A size of 2 is too short for a ULONG, so the call succeeds without using the value.
        EXPECT_EQ(demod->SetParameter(FE_PARAM_MODULATION, &value, 2), RES_OK);
        const UCHAR off = 0;
        // With size 0 the byte must not be read; otherwise this would switch A off and show up in
        // the write log.
        EXPECT_EQ(demod->SetParameter(FE_PARAM_TS_OUTPUT, &off, 0), RES_OK);
        EXPECT_EQ(demod->SetParameter(FE_PARAM_MODULATION, nullptr, 4), RES_NULL_ARG);
        EXPECT_EQ(SetParameter(*demod, FE_PARAM_FREQUENCY, 1), RES_NOT_SUPPORTED);
        // GetParameter leaves its output alone for an id it does not serve, so the marker value
        // comes back.
        EXPECT_EQ(Parameter(*demod, FE_PARAM_BANDWIDTH), 0xDEADu);
        RESULT result = RES_OK;
        Status(*demod, FE_STATUS_AFC, &result);
        EXPECT_EQ(result, RES_WRONG_STATE);
        Status(*demod, FE_STATUS_LOCKED, &result, TUNER_STANDARD_DVBT);
        EXPECT_EQ(result, RES_INVALID_ARG);
    }
    // The models differ here: A accepts a code without IF words and writes nothing, while B
    // refuses the parameter even for code 7.
    EXPECT_EQ(SetParameter(*a, FE_PARAM_IF, 5), RES_OK);
    EXPECT_EQ(SetParameter(*b, FE_PARAM_IF, 7), RES_NOT_SUPPORTED);
    // Covers all the calls since Clear: neither chip may have received a write.
    EXPECT_TRUE(chipA.Writes().Empty());
    EXPECT_TRUE(chipB.Writes().Empty());

    EXPECT_EQ(SetParameter(*a, FE_PARAM_IF, 8), RES_OK);
    EXPECT_EQ(chipA.Writes().Entries(),
              (std::vector<WordRegisterWrite>{{0, 0x38, 0x10D9}, {0, 0x39, 0x5342}, {1, 0x2C, 0x10D9}}));
    // The transport-stream output switches the power: A's stored state.
    const UCHAR off = 0;
    EXPECT_EQ(a->SetParameter(FE_PARAM_TS_OUTPUT, &off, 1), RES_OK);
    EXPECT_FALSE(a->PoweredOn());
}

TEST_F(VsbDemodABTest, TheFirstFailingBusStatusEndsTheInitialisation) {
    auto demod = MakeA();
    // Wake: 3 writes; then the 11th initialisation write fails.
    serial.Inject(RES_BUS_FAILURE, 3 + 10, 1);
    EXPECT_EQ(demod->Reset(), RES_BUS_FAILURE);
    EXPECT_EQ(chipA.Writes().Size(), 3u + 10);
    // Reset stopped before its final SetPowerState(false), so the stored state is still on.
    EXPECT_TRUE(demod->PoweredOn()) << "the power-up before the failure stands";
}

TEST_F(VsbDemodABTest, BsRepeaterOpensTheWayToItsTuner) {
    auto b = ResetB();
    const uint8_t pll[] = {0x20, 0x50};
    // After Reset the gate is closed, so a direct write to the tuner gets no acknowledgement.
    EXPECT_NE(bus.Write(kTunerAddress, pll), sim::I2cResult::Ok);
    EXPECT_EQ(b->SetI2cGate(true, 400), RES_OK);
    EXPECT_EQ(bus.Write(kTunerAddress, pll), sim::I2cResult::Ok);
    EXPECT_EQ(b->SetI2cGate(false, 400), RES_OK);
    EXPECT_NE(bus.Write(kTunerAddress, pll), sim::I2cResult::Ok);
    auto a = ResetA();
    EXPECT_EQ(a->SetI2cGate(true, 400), RES_OK) << "no repeater";
}

TEST_F(VsbDemodABTest, WithoutItsGpioObjectTheDemodulatorHasNoDelayAndAnswers40) {
    configA = Config(kAddressA);
    // Without the GPIO object there is no delay object, and that is what the operations test
    // before anything else.
    CVsbDemodA a(&configA, &boardA, &serial, nullptr, &services, nullptr);
    CVsbDemodB b(&configA, &boardA, &serial, nullptr, &services, nullptr);
    for (CDigitalDemod* demod : {(CDigitalDemod*)&a, (CDigitalDemod*)&b}) {
        ULONG out = 0;
        EXPECT_EQ(demod->Reset(), RES_NULL_ARG);
        EXPECT_EQ(demod->GetStatus(TUNER_STANDARD_ATSC, FE_STATUS_LOCKED, &out), RES_NULL_ARG);
        EXPECT_EQ(demod->SetI2cGate(true, 400), RES_NULL_ARG);
        EXPECT_EQ(demod->GetStatus(TUNER_STANDARD_ATSC, FE_STATUS_LOCKED, nullptr), RES_NULL_ARG);
    }
    // The refusals must come before any bus traffic, which is also why both objects can share one
    // address here.
    EXPECT_TRUE(serial.calls.empty());
}

} // namespace
} // namespace ocq::test
