// Receiver model 2 against its chip model with an HDMI source plugged in:
// the line count and the 500 ms rate decision, re-initialisation, picture
// controls, the output switch and its rate timer.
#include "driver/components/hdmi/Model2Receiver.h"

#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/hdmi/Model2Registers.h"
#include "driver/components/hdmi/tests/HdmiReceiverRig.h"
#include "platform/device/Clock.h"
#include "sim/hdmi/HdmiModel2Chip.h"

namespace ocq::hdmi_test {
namespace {

using sim::HdmiVideoMode;
using sim::RegisterWrite;

// Used both to attach the chip model and as the creation payload, so that receiver and chip meet
// on the same bus address.
constexpr UCHAR kAddress = 0x98;
// The fixed list and the 17 format registers.
constexpr size_t kInitWrites = 36 + MODEL2_FORMAT_REGISTER_COUNT;

class Model2Test : public ReceiverRig {
protected:
    // The chip is attached before the receiver is created, because creation already writes the
    // output register. Each test therefore starts with one entry in the write log.
    void SetUp() override {
        ReceiverRig::SetUp();
        bus.Attach(kAddress, chip);
        source.Plug(chip);
        ASSERT_EQ(Create(HdmiReceiver_CreateModel2, {kAddress}), RES_OK);
    }
    // Valid only between creation and Close, which clears the table's State.
    Model2ReceiverState* State() { return static_cast<Model2ReceiverState*>(table.State); }
    // Turns the output on (which arms the rate timer and waits 600 ms), then
    // counts interrupts so that the timer's next expiry judges them.
    void CountForNextExpiry(int interrupts) {
        for (int i = 0; i < interrupts; ++i) ASSERT_EQ(Model2Receiver_CountInterrupt(&table), RES_OK);
        // One full period of waiting makes an armed timer expire once and judge the count. Without
        // an armed timer the interrupts just stay counted.
        platform::PlatformSleepMs(MODEL2_RATE_PERIOD_MS);
    }
    sim::HdmiModel2Chip chip;
};

TEST_F(Model2Test, CreationSwitchesTheOutputOffAndNothingIsReportedBeforeStart) {
    // The comparison covers the whole log: creation may write this one register and nothing else.
    EXPECT_EQ(chip.Writes().Entries(), (std::vector<RegisterWrite>{{MODEL2_OUTPUT_CONTROL, MODEL2_OUTPUT_OFF}}));
    EXPECT_EQ(Format(RES_NOT_INITIALIZED), 0xFFFFu);
    ULONG rate = 0;
    EXPECT_EQ(table.GetAudioSampleRate(&table, nullptr, &rate), RES_NOT_INITIALIZED);
    EXPECT_EQ(State()->FormatRow, 6u);
    EXPECT_EQ(State()->RateTimer, nullptr);
}

TEST_F(Model2Test, StartProgramsTheChipAndMakesAnIdleRateTimer) {
    const uint64_t before = platform::ClockNowNs();
    ASSERT_EQ(Start(), RES_OK);
    // 36 fixed and 17 format writes plus the output write make 54 transfers of 10 ms, and the
    // settle time adds 400 ms: 940 ms. The exact comparison needs a clock that moves only with the
    // waits.
    EXPECT_EQ((platform::ClockNowNs() - before) / 1'000'000, (kInitWrites + 1) * 10 + 400);
    const std::vector<RegisterWrite> writes = chip.Writes().Entries();
    // One write from creation, 53 from Init and the final output write: 55 entries.
    ASSERT_EQ(writes.size(), 1 + kInitWrites + 1);
    // Row 6 (1080i60) follows the fixed list.
    for (size_t i = 0; i < MODEL2_FORMAT_REGISTER_COUNT; ++i)
        EXPECT_EQ(writes[1 + 36 + i], (RegisterWrite{MODEL2_FORMAT_REGISTERS[i], MODEL2_FORMAT_VALUES[6][i]}));
    EXPECT_EQ(writes.back(), (RegisterWrite{MODEL2_OUTPUT_CONTROL, MODEL2_OUTPUT_OFF}));
    EXPECT_NE(State()->RateTimer, nullptr);
    // Start makes the timer, but only the output switch arms it.
    EXPECT_EQ(State()->TimerRunning, 0);
    ULONG rate = 0;
    EXPECT_EQ(table.GetAudioSampleRate(&table, nullptr, &rate), RES_OK);
    EXPECT_EQ(rate, (ULONG)HDMI_AUDIO_RATE_48000);
}

// 562 lines: 1080 interlaced; the interrupts of the last 500 ms tell 60 from
// 50 fields a second.
TEST_F(Model2Test, TheRateTimerTellsFiftyFromSixtyFields) {
    source.SetFormat(HdmiVideoMode::k1080i50);
    ASSERT_EQ(Start(), RES_OK);
    // Needed for the rate decision: without the output on, the timer is not armed and the flag
    // keeps its start value of 1.
    ASSERT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_ON, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(chip.GetRegister(MODEL2_OUTPUT_CONTROL), MODEL2_OUTPUT_ON);
    EXPECT_EQ(State()->TimerRunning, 1);
    // 27 and 28 sit on either side of the limit, 30 is the true count of a 60 Hz source, and 0
    // shows that missing interrupts read as 50 Hz. The order alternates, so the flag has to change
    // in both directions.
    const struct {
        int interrupts;
        ULONG format;
    } cases[] = {{27, HDMI_FORMAT_1080I50}, {30, HDMI_FORMAT_1080I60}, {28, HDMI_FORMAT_1080I60},
                 {0, HDMI_FORMAT_1080I50}};
    for (const auto& c : cases) {
        CountForNextExpiry(c.interrupts);
        EXPECT_EQ(Format(), c.format) << c.interrupts;
        // The query itself takes longer than a period; start the next one afresh.
        platform::PlatformSleepMs(MODEL2_RATE_PERIOD_MS);
        // Each case begins with a count of 0, so its number of interrupts alone decides the
        // result.
        ASSERT_EQ(Model2Receiver_ClearInterrupts(&table), RES_OK);
    }
}

// The output stays off, so the rate flag remains at 1 from creation. That is why the table has no
// 50 Hz variant of 720p or 1080i: both would be reported as 60 Hz here. The 576-line formats have
// their own line counts and do not depend on the flag.
TEST_F(Model2Test, LineCountsPickTheFormatRow) {
    ASSERT_EQ(Start(), RES_OK);
    const struct {
        HdmiVideoMode mode;
        ULONG format;
        ULONG row;
    } cases[] = {
        {HdmiVideoMode::k480i60, HDMI_FORMAT_480I60, 0},  {HdmiVideoMode::k480p60, HDMI_FORMAT_480P60, 1},
        {HdmiVideoMode::k576i50, HDMI_FORMAT_576I50, 2},  {HdmiVideoMode::k576p50, HDMI_FORMAT_576P50, 3},
        {HdmiVideoMode::k720p60, HDMI_FORMAT_720P60, 4},  {HdmiVideoMode::k1080i60, HDMI_FORMAT_1080I60, 6},
        {HdmiVideoMode::k640x480p60, HDMI_FORMAT_480P60, 1}, {HdmiVideoMode::k1080p30, HDMI_FORMAT_1080I60, 6},
    };
    // 640x480p60 shares the 525 lines of 480p and so gets row 1. The 1125 lines of 1080p30 fit no
    // range and end at the fallback row 6.
    for (const auto& c : cases) {
        source.SetFormat(c.mode);
        EXPECT_EQ(Format(), c.format) << static_cast<int>(c.mode);
        EXPECT_EQ(State()->FormatRow, c.row);
    }
    // No signal: a count of 0 reports 1080i60 on row 6.
    source.SetFormat(HdmiVideoMode::k720p60);
    // Moves the receiver to row 4 first. The last case above ended on row 6, so without this step
    // the check for no signal could pass with nothing having changed.
    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_720P60);
    source.SetNoSignal(true);
    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_1080I60);
    EXPECT_EQ(State()->FormatRow, 6u);
}

// The chip is programmed again when the format changes, after the output was
// switched on, and after 100 interrupts in 500 ms; not otherwise. (576p: a
// line count whose format does not depend on the rate decision.)
TEST_F(Model2Test, ReinitialisationFollowsFormatChangesAndInterruptStorms) {
    source.SetFormat(HdmiVideoMode::k576p50);
    ASSERT_EQ(Start(), RES_OK);
    // Returns how many registers one format query writes: 53 when it programs the chip, 0 when it
    // only reads.
    const auto writesOfQuery = [&] {
        chip.Writes().Clear();
        EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_576P50);
        return chip.Writes().Size();
    };
    // Start has already programmed the chip, but it does not clear the request set at creation, so
    // the first query programs it once more. The format has also changed from the stored 480p60.
    EXPECT_EQ(writesOfQuery(), kInitWrites) << "first query after creation";
    EXPECT_EQ(writesOfQuery(), 0u);
    ASSERT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_ON, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(writesOfQuery(), kInitWrites) << "first query after the output went on";
    ASSERT_EQ(Model2Receiver_ClearInterrupts(&table), RES_OK);
    // 99 is the largest count that does not request a reprogramming. It does set the 60 Hz flag,
    // which has no effect for 576p because both rates use row 3.
    CountForNextExpiry(99);
    EXPECT_EQ(writesOfQuery(), 0u);
    // Lets the current period run out before the count is cleared, so the 100 interrupts are
    // judged on their own.
    platform::PlatformSleepMs(MODEL2_RATE_PERIOD_MS);
    ASSERT_EQ(Model2Receiver_ClearInterrupts(&table), RES_OK);
    CountForNextExpiry(100);
    EXPECT_EQ(writesOfQuery(), kInitWrites) << "after 100 interrupts";
}

TEST_F(Model2Test, PictureControlsWriteAndReadTheChip) {
    ASSERT_EQ(Start(), RES_OK);
    chip.Writes().Clear();
    // The lowest contrast is written as 0x7F because the registers are inverted. The expected log
    // also fixes the order red, green, blue, with a zero high byte after each.
    ASSERT_EQ(table.SetPictureControl(&table, HDMI_PICTURE_CONTRAST, 0), RES_OK);
    EXPECT_EQ(chip.Writes().Entries(), (std::vector<RegisterWrite>{{0x05, 0x7F}, {0x06, 0x00}, {0x07, 0x7F},
                                                                    {0x08, 0x00}, {0x09, 0x7F}, {0x0A, 0x00}}));
    // Starts from a value the read cannot return, so an output left unwritten would be noticed.
    UCHAR value = 0xAA;
    ASSERT_EQ(table.GetPictureControl(&table, HDMI_PICTURE_CONTRAST, &value), RES_OK);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(table.SetPictureControl(&table, HDMI_PICTURE_CONTRAST, 0xC0), RES_OK); // 7 bits: 64
    // The chip holds 127 - 64 = 63, and reading inverts it again: 127 - 63 = 64. The dropped top
    // bit does not come back.
    ASSERT_EQ(table.GetPictureControl(&table, HDMI_PICTURE_CONTRAST, &value), RES_OK);
    EXPECT_EQ(value, 64);
    chip.Writes().Clear();
    ASSERT_EQ(table.SetPictureControl(&table, HDMI_PICTURE_BRIGHTNESS, 200), RES_OK);
    EXPECT_EQ(chip.Writes().Entries(), (std::vector<RegisterWrite>{{0x0D, 200}, {0x0E, 0x00}}));
    ASSERT_EQ(table.GetPictureControl(&table, HDMI_PICTURE_BRIGHTNESS, &value), RES_OK);
    EXPECT_EQ(value, 200);
    chip.Writes().Clear();
    value = 0xAA;
    // Control 2 is neither brightness nor contrast: both calls succeed, the value stays 0xAA and
    // the chip sees no write.
    EXPECT_EQ(table.SetPictureControl(&table, 2, 5), RES_OK);
    EXPECT_EQ(table.GetPictureControl(&table, 2, &value), RES_OK);
    EXPECT_EQ(value, 0xAA);
    EXPECT_TRUE(chip.Writes().Empty());

    // The last row shows that an unsupported control still gets Valid and Step filled in, with
    // maximum and default left at 0.
    const struct {
        UCHAR control;
        RESULT result;
        ULONG maximum, defaultValue;
    } ranges[] = {{HDMI_PICTURE_BRIGHTNESS, RES_OK, 255, 127},
                  {HDMI_PICTURE_CONTRAST, RES_OK, 127, 63},
                  {2, RES_NOT_SUPPORTED, 0, 0}};
    for (const auto& r : ranges) {
        HdmiPictureControlRange range{};
        EXPECT_EQ(table.GetPictureControlRange(&table, r.control, &range), r.result);
        EXPECT_EQ(range.Valid, 1u);
        EXPECT_EQ(range.Step, 1u);
        EXPECT_EQ(range.Minimum, 0u);
        EXPECT_EQ(range.Maximum, r.maximum);
        EXPECT_EQ(range.Default, r.defaultValue);
    }
}

// Follows the timer through its whole life: none before Start, armed by on, cancelled by off,
// destroyed by Stop and made anew by the next Start.
TEST_F(Model2Test, TheOutputSwitchArmsAndCancelsTheRateTimer) {
    // Off before any on: the register only, no timer (there is none yet).
    chip.Writes().Clear();
    EXPECT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_OFF, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(chip.Writes().Entries(), (std::vector<RegisterWrite>{{MODEL2_OUTPUT_CONTROL, MODEL2_OUTPUT_OFF}}));
    // On before Start has no timer to arm.
    EXPECT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_ON, 0xFFFFFFFF), RES_INVALID_ARG);

    ASSERT_EQ(Start(), RES_OK);
    const uint64_t before = platform::ClockNowNs();
    EXPECT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_ON, 0xFFFFFFFF), RES_OK);
    // One register write of 10 ms and the 600 ms settle time.
    EXPECT_EQ((platform::ClockNowNs() - before) / 1'000'000, 10u + 600);
    EXPECT_TRUE(chip.OutputDriven());
    EXPECT_EQ(State()->TimerRunning, 1);
    chip.Writes().Clear();
    // State 1 is neither on nor off here; it is accepted without a write and the output stays on.
    EXPECT_EQ(table.SetOutputState(&table, 1, 0xFFFFFFFF), RES_OK);
    EXPECT_TRUE(chip.Writes().Empty());
    EXPECT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_OFF, 0xFFFFFFFF), RES_OK);
    EXPECT_FALSE(chip.OutputDriven());
    EXPECT_EQ(State()->TimerRunning, 0);
    // Stop destroys the timer; a later Start makes a new one.
    ASSERT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_ON, 0xFFFFFFFF), RES_OK);
    // Stops with the timer still armed, so Stop itself has to end it.
    EXPECT_EQ(table.Stop(&table), RES_OK);
    EXPECT_EQ(State()->RateTimer, nullptr);
    // A flag left at 1 would keep the next switch to on from arming the new timer.
    EXPECT_EQ(State()->TimerRunning, 0);
    EXPECT_EQ(Format(RES_NOT_INITIALIZED), 0xFFFFu);
    ASSERT_EQ(Start(), RES_OK);
    EXPECT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_ON, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(State()->TimerRunning, 1);
}

// Start ignores the register results, so it succeeds although no transfer is acknowledged.
TEST_F(Model2Test, ASilentChipStillStartsButReportsNoFormat) {
    bus.InjectNak(kAddress, sim::I2cNakPhase::Address);
    ASSERT_EQ(Start(), RES_OK);
    // The first register read already fails, so the query sets HDMI_FORMAT_NONE and passes the bus
    // failure on instead of falling back to 1080i60.
    EXPECT_EQ(Format(RES_BUS_FAILURE), (ULONG)HDMI_FORMAT_NONE);
    UCHAR value = 0x11;
    EXPECT_EQ(table.GetPictureControl(&table, HDMI_PICTURE_BRIGHTNESS, &value), RES_BUS_FAILURE);
    // A failed read must not overwrite the caller's value.
    EXPECT_EQ(value, 0x11);
}

} // namespace
} // namespace ocq::hdmi_test
