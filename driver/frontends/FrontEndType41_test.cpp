/*
 * Runs the type 41 front end against models of its demodulator, tuner and GPIO lines, and checks
 * option decoding, switch-pin levels, lock reporting, scans and power changes. The fixture wires
 * the chip models together, and Make builds a front end from raw option bytes through the same
 * Create function the factory uses. Power-up happens on a worker, so Make waits for it before a
 * test looks at anything. Settings that steer construction therefore have to be written before
 * Make. Tests that count pin drives clear the recorded GPIO calls after Make when the start-up
 * drive should not count.
 */
#include "driver/frontends/FrontEndType41.h"

#include "driver/demods/tests/DspDemodRigs.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/tests/Rqt6021FrontEndBench.h"
#include "driver/tuners/Rqt3340A.h"
#include "sim/rf/Rqt3340ATunerChip.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ocq::test {
namespace {

constexpr UCHAR kTunerAddress = 0xC0;

// A type-41 front end on the RQD4060 model with the RQT3340A model behind
// its repeater, on the DVB-T scene of the demodulator rig.
class FrontEndType41Test : public DspDemodTest {
protected:
    void SetUp() override {
        DspDemodTest::SetUp();
        Fit4060Eeprom(41);
        // The tuner answers on the bus through the demodulator's repeater, so a DVB-T tune that
        // reaches the chip also shows that the repeater was opened.
        bus.Attach(kTunerAddress, chip, &rqd4060.Repeater());
        rqd4060.SetRfInput(&scene, &chip);
    }
    void TearDown() override {
        // The front end goes first: its destructor joins the worker and publishes lock 0, which
        // needs the bus and registry that the base fixture still holds here.
        frontEnd.reset();
        DspDemodTest::TearDown();
    }
    CFrontEndType41& Make(std::vector<UCHAR> optionBytes) {
        // The bytes move into a member because the configuration keeps a bare pointer to them; a
        // local vector would leave that pointer dangling once Make returns.
        options = std::move(optionBytes);
        config = {41, kTunerAddress, 0, kRqd4060Address, (UCHAR)options.size(), options.data()};
        const FrontEndServices fes = {&config, &serial, &gpio, &services, &audio, &video,
                                      registry.get(), nullptr};
        frontEnd.reset(static_cast<CFrontEndType41*>(CFrontEndType41::Create(fes)));
        // The wait's result is dropped on purpose of the stuck power-up test, where the worker
        // never finishes and Make still has to hand back the object.
        frontEnd->Worker().WaitWhileBusy();
        return *frontEnd;
    }
    // The SetPin calls of a pin since the last ClearPins.
    std::vector<std::string> PinCalls(int pin) const {
        std::vector<std::string> out;
        // The equals sign closes the pin number, so a search for pin 2 does not also collect the
        // calls of pin 28.
        const std::string prefix = "pin " + std::to_string(pin) + "=";
        for (const std::string& call : gpio.calls)
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }
    static TuneRequest Dvbt(uint32_t hz) {
        TuneRequest r{};
        // Eleven ULONG fields make the 44 bytes that the DVB-T tunes pass as size; the analog
        // request below has four, hence 16.
        r.Ofdm = {hz, 1000, 8, FE_VALUE_NOT_SET, 0, FE_VALUE_NOT_SET, 0, FE_VALUE_NOT_SET,
                  FE_VALUE_NOT_SET, FE_VALUE_NOT_SET, FE_VALUE_NOT_SET};
        return r;
    }
    static TuneRequest Analog(uint32_t hz) {
        TuneRequest r{};
        r.Analog = {hz, 49, 0x10, 0};
        return r;
    }

    sim::Rqt3340ATunerChip chip{&scene};
    FmAudioAdapter audio;
    RecordingVideoAdapter video;
    std::vector<UCHAR> options;
    FrontEndConfig config{};
    std::unique_ptr<CFrontEndType41> frontEnd;
};

TEST_F(FrontEndType41Test, TheFactoryBuildsTypeFortyOne) {
    const FrontEndFactoryEntry* row = FrontEndFactory_Find(41);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->CreateFromConfig, &CFrontEndType41::Create);
}

TEST_F(FrontEndType41Test, AMasterTunesDvbtThroughTheRepeaterAndPublishesItsLock) {
    // 0x02 enables DVB-T alone, 0x20 is pin 32 and so no switch pin, and 0x04 puts 1, the master
    // role, in bits 2-3.
    CFrontEndType41& fe = Make({0x02, 0x20, 0x04});
    ASSERT_EQ(fe.Status(), 1u);
    EXPECT_EQ(fe.GetSupportedStandards(), (ULONG)TUNER_STANDARD_DVBT);
    EXPECT_EQ(fe.Role(), RQT3340A_ROLE_MASTER);
    EXPECT_EQ(fe.Tuner()->Role(), RQT3340A_ROLE_MASTER);
    EXPECT_EQ(fe.TunerRecord().GateMode, (ULONG)TUNER_GATE_DIGITAL_DEMOD);
    EXPECT_EQ(fe.AnalogDemod(), nullptr);
    TuneRequest request = Dvbt(kDvbtHz);
    EXPECT_EQ(fe.Tune(&request, 44, TUNER_STANDARD_DVBT), RES_OK);
    ULONG locked = 0;
    EXPECT_EQ(fe.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBT, &locked), RES_OK);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(Setting("RQT3340A_MasterLocked"), 1u);
    ULONG modulation = 0;
    // Two bytes cannot hold the ULONG answer, so the size is refused.
    EXPECT_EQ(fe.GetParameter(FE_PARAM_MODULATION, &modulation, 2), RES_INVALID_ARG);
    EXPECT_EQ(fe.GetParameter(FE_PARAM_SPECTRAL_INVERSION, &modulation, 4), RES_NOT_SUPPORTED);
    // This destroys the object that fe refers to; from here on just the registry setting may be
    // read.
    frontEnd.reset();
    EXPECT_EQ(Setting("RQT3340A_MasterLocked"), 0u);
}

TEST_F(FrontEndType41Test, TuneSwitchingDrivesThePinOnFmAndDvbtChanges) {
    // 0x32 enables analog TV, FM and DVB-T. 0x45 is pin 5 with bit 6 set for tune switching; bit 7
    // is clear, so the default levels hold: FM 0, analog TV 1, DVB-T 1.
    CFrontEndType41& fe = Make({0x32, 0x45});
    EXPECT_EQ(PinCalls(5), std::vector<std::string>{"pin 5=1"});   // start level
    gpio.calls.clear();
    TuneRequest fm = Analog(98000000), dvbt = Dvbt(kDvbtHz), tv = Analog(200000000);
    fe.Tune(&fm, 16, TUNER_STANDARD_FM);
    fe.Tune(&fm, 16, TUNER_STANDARD_FM);          // no change: no drive
    fe.Tune(&dvbt, 44, TUNER_STANDARD_DVBT);
    fe.Tune(&tv, 16, TUNER_STANDARD_ANALOG_TV);   // the pin byte is not 0: driven too
    EXPECT_EQ(PinCalls(5), (std::vector<std::string>{"pin 5=0", "pin 5=1", "pin 5=1"}));
}

TEST_F(FrontEndType41Test, IgnoreGpioSwitchLeavesThePinAloneEvenAtStart) {
    SetParameter("IgnoreGPIOSwitch", 1);
    CFrontEndType41& fe = Make({0x32, 0x45});
    TuneRequest fm = Analog(98000000), dvbt = Dvbt(kDvbtHz);
    fe.Tune(&fm, 16, TUNER_STANDARD_FM);
    fe.Tune(&dvbt, 44, TUNER_STANDARD_DVBT);
    // The calls were not cleared after Make, so an empty list also covers the start level.
    EXPECT_TRUE(PinCalls(5).empty());
}

TEST_F(FrontEndType41Test, WithoutTuneSwitchingOnlyAnalogTvDrivesThePin) {
    // 0x05 is pin 5 with bit 6 clear, so FM and DVB-T tunes leave the line as it is.
    CFrontEndType41& fe = Make({0x32, 0x05});
    gpio.calls.clear();
    TuneRequest fm = Analog(98000000), dvbt = Dvbt(kDvbtHz), tv = Analog(200000000);
    fe.Tune(&fm, 16, TUNER_STANDARD_FM);
    fe.Tune(&dvbt, 44, TUNER_STANDARD_DVBT);
    EXPECT_TRUE(PinCalls(5).empty());
    fe.Tune(&tv, 16, TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(PinCalls(5), std::vector<std::string>{"pin 5=1"});
}

TEST_F(FrontEndType41Test, TheSecondPinRuleDrivesEveryChangeWhateverIgnoreSays) {
    SetParameter("IgnoreGPIOSwitch", 1);
    // 0x14 sets bit 4, which makes pin 5 the second pin as well, and role 1 in bits 2-3.
    CFrontEndType41& fe = Make({0x32, 0x05, 0x14});
    EXPECT_EQ(fe.Role(), RQT3340A_ROLE_MASTER);
    EXPECT_EQ(fe.SecondPin(), 5);
    EXPECT_EQ(fe.PinLevel(FE41_LEVEL_FM), 0);
    EXPECT_EQ(fe.PinLevel(FE41_LEVEL_ANALOG_TV), 0);
    EXPECT_EQ(fe.PinLevel(FE41_LEVEL_DVBT), 1);
    gpio.calls.clear();
    TuneRequest fm = Analog(98000000), dvbt = Dvbt(kDvbtHz), tv = Analog(200000000);
    fe.Tune(&fm, 16, TUNER_STANDARD_FM);
    fe.Tune(&dvbt, 44, TUNER_STANDARD_DVBT);
    fe.Tune(&tv, 16, TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(PinCalls(5), (std::vector<std::string>{"pin 5=0", "pin 5=1", "pin 5=0"}));
}

TEST_F(FrontEndType41Test, TunerLinesOutOfRangeAreNone) {
    CFrontEndType41& fe = Make({0x02, 0x20, 0x00, 28, 0x08, 0x81, 0x85});
    EXPECT_EQ(fe.TunerRecord().ExtraByte1, 255);
    EXPECT_EQ(fe.TunerRecord().ExtraByte2, 5);
    EXPECT_EQ(fe.TunerRecord().ScanSupported, 1u);   // polarity B
    EXPECT_EQ(std::count(gpio.calls.begin(), gpio.calls.end(), "dir 0x2"), 0);
    EXPECT_EQ(std::count(gpio.calls.begin(), gpio.calls.end(), "dir 0x20"), 1);
    // The kept block is the one before the options; the reset line came from byte 3.
    EXPECT_EQ(fe.KeptBoard().ResetPinValid, 0u);
    EXPECT_EQ(fe.KeptBoard().ResetPin, 28);
}

TEST_F(FrontEndType41Test, FmLocksOnlyOnSmallPositiveOffsets) {
    CFrontEndType41& fe = Make({0x32});
    audio.level = 1000;
    const std::pair<LONG, ULONG> cases[] = {{-5, 0}, {0, 1}, {26, 1}, {27, 0}};
    for (const auto& [steps, expected] : cases) {
        // The offset word is a 24-bit two's complement number: -5 steps give -218450, which the
        // mask turns into 16558766.
        audio.offsetWord = (ULONG)(steps * 43690) & 0xFFFFFF;
        // 9 is neither answer, so a GetStatus that left the output alone would fail the
        // comparison.
        ULONG locked = 9;
        EXPECT_EQ(fe.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_FM, &locked), RES_OK);
        EXPECT_EQ(locked, expected) << steps;
    }
}

TEST_F(FrontEndType41Test, AScanWithAShortRecordAnswers9AndStillSelectsAnalogTv) {
    CFrontEndType41& fe = Make({0x32});
    AnalogScanRequest scan{100000000, 200000000, 49, 0x10, 0};
    ULONG stop = 0;
    // The scan record has five ULONGs, 20 bytes, so 16 is one field short. The standard is
    // selected before the size is checked.
    EXPECT_EQ(fe.ScanAnalog(&scan, 16, TUNER_STANDARD_ANALOG_TV, &stop), RES_INVALID_ARG);
    EXPECT_EQ(fe.CurrentStandard(), (ULONG)TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(fe.ScanAnalog(&scan, 20, TUNER_STANDARD_DVBT, &stop), RES_OK);
}

TEST_F(FrontEndType41Test, AnOperationThatOutwaitsAStuckPowerUpAnswers21AndTouchesNoChip) {
    services.gateThreads = true;   // the power-up worker never runs: busy stays set
    CFrontEndType41& fe = Make({0x02, 0x20, 0x04});
    // Clearing after Make leaves just the writes that Tune and GetStatus might cause.
    chip.Writes().Clear();
    TuneRequest request = Dvbt(kDvbtHz);
    EXPECT_EQ(fe.Tune(&request, 44, TUNER_STANDARD_DVBT), RES_TIMEOUT);
    ULONG locked = 0;
    EXPECT_EQ(fe.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBT, &locked), RES_TIMEOUT);
    EXPECT_TRUE(chip.Writes().Entries().empty());
}

TEST_F(FrontEndType41Test, StandbyForgetsTheStandardAndPowerUpRunsOnTheWorker) {
    // 0x08 puts 2, the slave role, in bits 2-3, so the lock is published under the slave's
    // setting.
    CFrontEndType41& fe = Make({0x02, 0x20, 0x08});
    EXPECT_EQ(fe.Tuner()->Role(), RQT3340A_ROLE_SLAVE);
    TuneRequest dvbt = Dvbt(kDvbtHz);
    fe.Tune(&dvbt, 44, TUNER_STANDARD_DVBT);
    EXPECT_EQ(Setting("RQT3340A_SlaveLocked"), 1u);
    EXPECT_EQ(fe.SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_OK);
    EXPECT_EQ(fe.CurrentStandard(), FE41_STANDARD_NONE);
    EXPECT_TRUE(chip.Standby());
    EXPECT_EQ(Setting("RQT3340A_SlaveLocked"), 0u);
    EXPECT_EQ(fe.SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    // SetPowerState returned with the work handed to the worker; its outcome and the chip state
    // can be read after this wait.
    EXPECT_EQ(fe.Worker().WaitWhileBusy(), RES_OK);
    EXPECT_EQ(fe.Worker().Result(), RES_OK);
    // The tuner re-tuned its last DVB-T request on the worker.
    EXPECT_FALSE(chip.Standby());
    EXPECT_EQ(Setting("RQT3340A_SlaveLocked"), 1u);
}

} // namespace
} // namespace ocq::test
