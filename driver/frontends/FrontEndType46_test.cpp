/*
 * Runs the type 46 front end against simulated chips: a demodulator, a tuner chip attached behind
 * the demodulator's repeater, and a dish with one vertical carrier at 11778 MHz. The fixture wires
 * these together and gets the front end from the factory, so what a test tunes ends up in chip
 * registers, GPIO calls and the DiSEqC messages the dish has received. The tests compare those
 * with hand-worked values and with the status the front end reports. Messages add up over a whole
 * test, so later counts include earlier tunes.
 */
#include "driver/frontends/FrontEndType46.h"

#include "driver/demods/QpskDemodC.h"
#include "driver/demods/tests/QpskDemodRigs.h"
#include "driver/frontends/FrontEndFactory.h"
#include "sim/demods/QpskDemodCChip.h"
#include "sim/demods/Type46AuxChip.h"
#include "sim/rf/SatelliteDish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;

class FrontEndType46Test : public QpskDemodTest {
protected:
    // These addresses go both to the simulated bus and into the config below; the front end finds
    // the chips only while the two agree.
    static constexpr UCHAR kDemod = 0xD0;
    static constexpr UCHAR kTuner = 0xC0;
    static constexpr ULONG kCarrierKhz = 11778000;

    // The tuner is attached with the demodulator's repeater as its gate, so a tuner access needs
    // the repeater open first. The dish listens to the demodulator's DiSEqC output, which lets a
    // test see both the messages and the switch input they select.
    FrontEndType46Test() {
        bus.Attach(kDemod, chip);
        bus.Attach(kTuner, aux, &chip.Repeater());
        dish.AddTransmitter({kCarrierKhz, 2, 0, 27500, 60});
        dish.SetSupply(true);  // the board feeds the LNB itself
        chip.SetRfInput(&dish.Scene(), &aux);
        chip.Diseqc().SetListener(&dish);
        chip.SetDish(&dish);
    }
    // Members go in reverse order, so the dish is destroyed before the chip. Without these two
    // calls the chip would still point to a dish that is gone.
    ~FrontEndType46Test() override {
        chip.Diseqc().SetListener(nullptr);
        chip.SetDish(nullptr);
    }
    void TearDown() override {
        frontEnd.reset();  // before the pool check
        QpskDemodTest::TearDown();
    }
    // The config's type 46 makes the factory build this class, which is what the unchecked cast
    // relies on. Creation also initialises the chips: the tests tune without calling Initialize
    // themselves.
    void SetUp() override {
        QpskDemodTest::SetUp();
        frontEnd.reset(static_cast<CFrontEndType46*>(CFrontEndFactory().CreateFromTunerConfig(
            &config, &serial, &gpio, &services, nullptr, nullptr, nullptr, nullptr)));
    }
    // Polarisation 2 is vertical and 1 horizontal. The oscillator values are those of a universal
    // LNB, in kHz: 9750000 for the low band, 10600000 for the high band, switching at 11700000. A
    // Range of all ones has bit 17 set too, but counts as no range given and not as an input
    // selection.
    static TuneRequest Request(ULONG frequency, ULONG polarisation) {
        TuneRequest r{};
        r.Satellite.Frequency = frequency;
        r.Satellite.Polarisation = polarisation;
        r.Satellite.Range = 0xFFFFFFFF;
        r.Satellite.SymbolRate = 27500;
        r.Satellite.LofHigh = 10600000;
        r.Satellite.LofLow = 9750000;
        r.Satellite.LofSwitch = 11700000;
        return r;
    }
    RESULT TuneTo(TuneRequest& r) { return frontEnd->Tune(&r, TUNE_REQUEST_SIZE_DVBS, TUNER_STANDARD_DVBS); }
    // The start value 0xEE makes an answer that was never written stand out from a real 0 or 1.
    ULONG Status(ULONG kind) {
        ULONG out = 0xEE;
        EXPECT_EQ(frontEnd->GetStatus(kind, TUNER_STANDARD_DVBS, &out), RES_OK);
        return out;
    }
    // Register 0 holds the high byte and register 1 the low byte: 0x04 and 0x8D make 1165.
    ULONG FrequencyWord() { return (ULONG)aux.GetRegister(0) << 8 | aux.GetRegister(1); }

    sim::QpskDemodCChip chip;
    sim::Type46AuxChip aux;
    sim::SatelliteDish dish;
    FrontEndConfig config{46, kTuner, 0, kDemod, 0, nullptr};
    std::unique_ptr<CFrontEndType46> frontEnd;
};

TEST_F(FrontEndType46Test, TuneProgramsTunerBandPolarisationRateAndSwitchAndLocks) {
    ASSERT_NE(frontEnd, nullptr);
    ASSERT_EQ(frontEnd->Status(), RES_OK);
    auto request = Request(kCarrierKhz, 2);
    ASSERT_EQ(TuneTo(request), RES_OK);
    // 11778000 lies above the switch frequency, so the high oscillator applies: 11778000 -
    // 10600000 = 1178000 kHz, and 1178000 / 1011 gives 1165 with the remainder dropped.
    EXPECT_EQ(FrequencyWord(), 1178000u / 1011);
    EXPECT_FALSE(chip.Repeater().IsOpen());
    EXPECT_EQ(chip.GetRegister(0x17), 0x1B);
    EXPECT_EQ(chip.GetRegister(0x18), 0x80);
    EXPECT_EQ(chip.Band(), 1);
    EXPECT_FALSE(chip.LnbVoltageHigh());
    // The command goes out once and is repeated once, the repeat marked by 0xE1 in place of 0xE0.
    // In 0xF1 bit 0 stands for the high band; the clear bits 1 to 3 mean vertical, first position
    // and first option.
    EXPECT_EQ(dish.Messages(), (std::vector<Bytes>{{0xE0, 0x10, 0x38, 0xF1}, {0xE1, 0x10, 0x38, 0xF1}}));
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_PRESENT), 1u);
    // 60 dBuV: an AGC reading of 300 (registers 19 and 107) of 400.
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH), 75u);

    // Horizontal: the vertical carrier is gone.
    request = Request(kCarrierKhz, 1);
    ASSERT_EQ(TuneTo(request), RES_OK);
    EXPECT_TRUE(dish.VoltageHigh());
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 0u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_PRESENT), 0u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH), 0u);

    // The switch frequency is low band; a multiplier scales into kHz in 64 bits.
    request = Request(11700000, 2);
    ASSERT_EQ(TuneTo(request), RES_OK);
    EXPECT_EQ(chip.Band(), 0);
    // Low band: 11700000 - 9750000 = 1950000 kHz, which gives the word 1928.
    EXPECT_EQ(FrequencyWord(), 1950000u / 1011);
    request = Request(11778, 2);
    // 11778 * 1000000 is 11778000000 Hz, more than 32 bits hold; divided by 1000 it is the same
    // 11778000 kHz as in the first tune.
    request.Satellite.FrequencyMultiplier = 1000000;
    ASSERT_EQ(TuneTo(request), RES_OK);
    EXPECT_EQ(FrequencyWord(), 1178000u / 1011);

    // Circular: 9 after the tuner was programmed, no command.
    const size_t sent = dish.Messages().size();
    request = Request(kCarrierKhz, 3);
    EXPECT_EQ(TuneTo(request), RES_INVALID_ARG);
    EXPECT_EQ(dish.Messages().size(), sent);
}

TEST_F(FrontEndType46Test, DiseqcSourceRepeatsAndTheParameterRecord) {
    auto request = Request(kCarrierKhz, 2);
    request.Satellite.DiseqcEnable = 1;
    request.Satellite.DiseqcSource = 3;
    request.Satellite.DiseqcRepeats = 5;
    ASSERT_EQ(TuneTo(request), RES_OK);
    // The limit of 3 is written back into the caller's request. One command and three repeats make
    // the four messages expected below.
    EXPECT_EQ(request.Satellite.DiseqcRepeats, 3u);
    const auto messages = dish.Messages();
    ASSERT_EQ(messages.size(), 4u);
    for (const Bytes& m : messages) EXPECT_EQ(m[3], 0xF9);
    // Bits 2 and 3 of 0xF9 hold 2, so source 3 selects the third input, counted from 0.
    EXPECT_EQ(dish.SwitchInput(), 2);

    DiseqcMessageRecord record{7, {0xE0, 0x10, 0x38, 0xF0}, 9, {}};
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, 16), RES_INVALID_ARG);
    // The repeat count is limited from 9 to 3 even though the call is refused for its length of 7,
    // so the limit comes before the length check.
    EXPECT_EQ(record.RepeatCount, 3u);
    record.Length = 4;
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, 15), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TONE, &record, 16), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_DISEQC_MESSAGE, nullptr, 16), RES_NULL_ARG);
    ASSERT_EQ(frontEnd->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, 16), RES_OK);
    // Here the count of 3 is the number of messages in all: the 4 from the tune and 3 more make 7.
    // The last byte 0xF0 moves the switch back to input 0.
    EXPECT_EQ(dish.Messages().size(), 7u);
    EXPECT_EQ(dish.SwitchInput(), 0);
}

TEST_F(FrontEndType46Test, InputSelectionSetsTheSelectorOnlyAndPowerOnReplaysBoth) {
    auto request = Request(kCarrierKhz, 2);
    request.Satellite.Range = 0;  // position 0, option 0
    ASSERT_EQ(TuneTo(request), RES_OK);
    const ULONG word = FrequencyWord();
    aux.Writes().Clear();
    gpio.calls.clear();

    auto select = Request(0, 0);
    // 0x30000 is the selection bit 0x20000 plus the input bit 0x10000. The zero frequency does not
    // matter, as such a request tunes no channel.
    select.Satellite.Range = 0x30000;
    ASSERT_EQ(TuneTo(select), RES_OK);
    EXPECT_TRUE(aux.GetRegister(4) & 0x02);
    EXPECT_EQ(gpio.calls, std::vector<std::string>{"pin 18=0"});
    // A write to any register but 4 would mean that the selection had disturbed the tuned channel.
    for (const auto& w : aux.Writes().Entries()) EXPECT_EQ(w.reg, 4u);
    EXPECT_EQ(frontEnd->KeptRequest().Frequency, kCarrierKhz);
    EXPECT_EQ(frontEnd->KeptRequest().Range, 0u) << "the channel's own range word";
    EXPECT_EQ(frontEnd->KeptSelection(), 0x30000u);

    // Power-on: initialise, the selection, then the channel.
    aux.SetRegister(0, 0);
    aux.SetRegister(1, 0);
    gpio.calls.clear();
    ASSERT_EQ(frontEnd->SetPowerState(0, FE_PART_ALL), RES_OK);
    EXPECT_EQ(gpio.calls, std::vector<std::string>{"pin 18=0"});
    EXPECT_EQ(FrequencyWord(), word);
    EXPECT_TRUE(aux.GetRegister(4) & 0x02);
    EXPECT_EQ(frontEnd->KeptSelection(), 0x30000u);
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
    EXPECT_EQ(frontEnd->SetPowerState(1, FE_PART_ALL), RES_OK);
}

// The power-on's set-up clears the tuner's selector. The last selection is
// made again even when a channel was tuned after it, and the channel goes
// out with its own DiSEqC command (the selection's bits merged into its
// range word gave it a position and an option it never had).
TEST_F(FrontEndType46Test, PowerOnMakesTheLastSelectionAgainAndTunesTheChannelAsItWasTuned) {
    struct Case {
        ULONG selection;
        bool channelAfterSelection;
        UCHAR selector;
        // Selector bit and pin are opposites: input bit set gives register bit 1 set and pin 18
        // low, input bit clear gives the reverse.
        const char* pin;
    } cases[] = {{0x30000, true, 0x02, "pin 18=0"}, {0x20000, false, 0x00, "pin 18=1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        auto channel = Request(kCarrierKhz, 2);   // no range: no position or option
        ASSERT_EQ(TuneTo(channel), RES_OK);
        auto select = Request(0, 0);
        select.Satellite.Range = c.selection;
        ASSERT_EQ(TuneTo(select), RES_OK);
        if (c.channelAfterSelection) {
            ASSERT_EQ(TuneTo(channel), RES_OK);
        }
        // The fourth byte of the last command carries band, polarisation, position and option, so
        // comparing it after the power-on shows whether the channel's switch setting survived.
        const UCHAR command = dish.Messages().back()[3];
        gpio.calls.clear();
        ASSERT_EQ(frontEnd->SetPowerState(0, FE_PART_ALL), RES_OK);
        EXPECT_EQ(aux.GetRegister(4) & 0x02, c.selector);
        EXPECT_EQ(gpio.calls, std::vector<std::string>{c.pin});
        EXPECT_EQ(dish.Messages().back()[3], command);
        EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
    }
}

TEST_F(FrontEndType46Test, ArgumentChecksAndTheEmptyFrontEnd) {
    ULONG out = 0;
    ULONG caps[1] = {0};
    auto request = Request(kCarrierKhz, 2);
    EXPECT_EQ(frontEnd->Tune(nullptr, 88, TUNER_STANDARD_DVBS), RES_NULL_ARG);
    EXPECT_EQ(frontEnd->Tune(&request, 80, TUNER_STANDARD_DVBS), RES_INVALID_ARG);
    // A standard other than DVB-S is answered RES_OK; it is not treated as an error.
    EXPECT_EQ(frontEnd->Tune(&request, 88, TUNER_STANDARD_DVBT), RES_OK);
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, nullptr), RES_NULL_ARG);
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_AFC, TUNER_STANDARD_DVBS, &out), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DVBS, 3, caps), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DVBS, 4, caps), RES_OK);
    EXPECT_EQ(caps[0], 15u);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_TONE, &out, 4), RES_NOT_SUPPORTED);

    // The chips do not answer: status 17 everywhere.
    bus.Detach(kDemod);
    CFrontEndType46 dead(&config, &serial, &gpio, &services);
    EXPECT_EQ(dead.Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(dead.Tune(&request, 88, TUNER_STANDARD_DVBS), RES_NOT_INITIALIZED);
    EXPECT_EQ(dead.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, &out), RES_NOT_INITIALIZED);
    EXPECT_EQ(dead.Initialize(), RES_NOT_INITIALIZED);
    // With a null bus there is nothing to talk to, and Initialize has to refuse before using it.
    CFrontEndType46 none(&config, nullptr, &gpio, &services);
    EXPECT_EQ(none.Initialize(), RES_NOT_INITIALIZED);
}

} // namespace
} // namespace ocq::test
