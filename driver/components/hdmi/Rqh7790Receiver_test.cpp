// Receiver model 1 (RQH7790) through its receiver table and its event
// source, against the chip and hot-plug expander models with an HDMI source
// on port A: the start-up, plugging and format changes, InfoFrames, the
// audio clock, the poll's countdown, and the single instance.
#include "driver/components/hdmi/Rqh7790Receiver.h"

#include "driver/components/hdmi/HdmiEdidImage.h"
#include "driver/components/hdmi/HdmiEventSource.h"
#include "driver/components/hdmi/HdmiSourceOps.h"
#include "driver/components/hdmi/Rqh7790Lib.h"
#include "driver/components/hdmi/tests/HdmiReceiverRig.h"
#include "platform/device/Clock.h"
#include "sim/hdmi/Rqh7790Chip.h"

namespace ocq::hdmi_test {
namespace {

using sim::HdmiVideoMode;
using sim::HotPlugExpander;
using sim::RegisterWrite;

RESULT LinkAccepts(HdmiSourceOps*, ULONG, ULONG, ULONG) { return RES_OK; }

class Rqh7790ReceiverTest : public ReceiverRig {
protected:
    void SetUp() override {
        ReceiverRig::SetUp();
        bus.Attach(0x82, expander);
        expander.SetListener([this](unsigned port, bool high) {
            if (port < sim::Rqh7790Chip::kPorts) chip.SetHotPlug(port, high);
        });
        ASSERT_EQ(Create(HdmiReceiver_CreateRQH7790, {0x98, 0x82}), RES_OK);
        link.SetMode = LinkAccepts;
        binding.eventSource = &events;
        binding.sourceOps = &link;
        const UCHAR eventPayload[1] = {0};
        ASSERT_EQ(HdmiEventSource_Create1(&events, eventPayload, 1), RES_OK);
    }
    void TearDown() override {
        if (events.State) {
            EXPECT_EQ(events.Close(&events), RES_OK);
        }
        ReceiverRig::TearDown();
        expander.SetListener({});
    }

    // Start and the event source's Open, as the card's start runs them.
    void StartAndOpen() {
        ASSERT_EQ(Start(), RES_OK);
        ASSERT_EQ(events.Open(&events, &binding), RES_OK);
    }
    // The dispatcher's part: Fire(0) while the chip's line is asserted.
    void Service() {
        for (int i = 0; i < 20 && chip.InterruptLine(); ++i) events.Fire(&events, HDMI_EVENT_INTERRUPT);
        EXPECT_FALSE(chip.InterruptLine());
    }
    void Plug(HdmiVideoMode mode) {
        source.SetFormat(mode);
        source.Plug(chip.Port(0));
        platform::PlatformSleepMs(30); // the chip locks to the signal
    }
    static ULONG State() { return Rqh7790Lib_GetState(0); }
    std::vector<uint8_t> Regs(uint16_t first, size_t count) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; ++i) bytes.push_back(chip.Register((uint16_t)(first + i)));
        return bytes;
    }
    size_t WritesOf(uint16_t reg, uint8_t value) {
        size_t count = 0;
        for (const RegisterWrite& w : chip.Writes().Entries()) count += w.reg == reg && w.value == value;
        return count;
    }

    sim::Rqh7790Chip chip{bus};
    HotPlugExpander expander;
    HdmiEventSourceOps events{};
    HdmiSourceOps link{};
};

TEST_F(Rqh7790ReceiverTest, NothingIsReportedBeforeStartAndASecondReceiverIsRefused) {
    EXPECT_EQ(Format(RES_NOT_INITIALIZED), 0xFFFFu);
    ULONG status = 0, rate = 0;
    EXPECT_EQ(table.GetAudioSampleRate(&table, &status, &rate), RES_NOT_INITIALIZED);
    ULONG scratch = 0;
    EXPECT_EQ(table.IsStarted(&table, &scratch), RES_NOT_INITIALIZED);
    EXPECT_EQ(table.InstanceIndex, 0u);
    EXPECT_EQ(Rqh7790Glue_State(), table.State);

    HdmiReceiverOps second{};
    HalBusFunctionTable* buses[2] = {};
    EXPECT_EQ(HdmiReceiver_CreateRQH7790(&second, payload, 1, buses), RES_BUSY);
    EXPECT_EQ(second.State, nullptr);
    EXPECT_EQ(Start(), RES_OK);
    EXPECT_EQ(table.Start(&table, nullptr), RES_NULL_ARG);
}

// Start: the EDID with each port's physical address and extension checksum,
// the hot-plug lines 15, then 0 for 120 ms, then 15 again.
TEST_F(Rqh7790ReceiverTest, StartLoadsTheEdidAndPulsesTheHotPlugLines) {
    source.Plug(chip.Port(0));
    const uint64_t before = platform::ClockNowNs();
    ASSERT_EQ(Start(), RES_OK);
    EXPECT_GE((platform::ClockNowNs() - before) / 1'000'000, 1120u);
    EXPECT_EQ(chip.Register(0x207F), 0xE0);
    EXPECT_EQ(chip.Register(0x2180), 8);
    EXPECT_EQ(Regs(0x2181, 8), (std::vector<uint8_t>{0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00}));
    EXPECT_EQ(Regs(0x2189, 4), (std::vector<uint8_t>{0x66, 0x56, 0x46, 0x36}));
    const std::vector<HotPlugExpander::Change> lines = expander.History();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].lines, 0x0F);
    EXPECT_EQ(lines[1].lines, 0x00);
    EXPECT_EQ(lines[2].lines, 0x0F);
    EXPECT_EQ((lines[2].timeNs - lines[1].timeNs) / 1'000'000, 120u);
    // The source read the EDID with port A's address at the rising edge.
    EXPECT_EQ(source.LastEdid(), std::vector<uint8_t>(HDMI_EDID_IMAGE, HDMI_EDID_IMAGE + 256));
    EXPECT_EQ(source.Timing()->mode, HdmiVideoMode::k720p60) << "the EDID's preferred timing";
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_OPENED);
    EXPECT_EQ(chip.Register(0x0080), 0x00) << "RGB to YCbCr";
    EXPECT_EQ(chip.Register(0x1100), 0x01) << "port A";

    // An external EDID cannot be loaded: no transfer.
    const ULONG external[4] = {1, 0, 0, 0};
    Rqh7790Lib_SetConfig(0, external);
    const uint64_t transfers = chip.Transfers();
    EXPECT_EQ(Rqh7790Lib_LoadEdid(0, HDMI_EDID_IMAGE, RQH7790_PORT_ADDRESSES, 8), RQH7790_LIB_EDID_EXTERNAL);
    EXPECT_EQ(chip.Transfers(), transfers);
}

// Plugging a 720p60 source: the interrupt reports the active input (state
// 3, code 9); 300 ms later the output is set for format 1 (state 4).
TEST_F(Rqh7790ReceiverTest, APluggedSourceGetsItsOutputTimingsAndAFormatChangeNewOnes) {
    StartAndOpen();
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_INPUT_INACTIVE);
    Plug(HdmiVideoMode::k720p60);
    EXPECT_FALSE(chip.FieldTiming()) << "no picture before the output is set for the input";
    const uint64_t before = platform::ClockNowNs();
    Service();
    EXPECT_GE((platform::ClockNowNs() - before) / 1'000'000, 300u);
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_FORMAT_SET);
    EXPECT_EQ(Rqh7790Lib_State(0)->StoredFormat, (ULONG)HDMI_FORMAT_720P60);
    EXPECT_EQ(Regs(0xA1, 6), (std::vector<uint8_t>{0x01, 0x06, 0x72, 0x01, 0x02, 0xEE})); // 1, 1650, 1, 750
    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_720P60);
    ASSERT_TRUE(chip.FieldTiming()) << "the output timing is the input's";
    EXPECT_EQ(chip.FieldTiming()->width, 1280u);

    // A format change gets the new format's output timing, and the picture
    // comes back with it; 480i's pixels are sent twice, which the AVI
    // InfoFrame's repetition (0x110A) undoes for the 858-pixel total.
    const struct {
        HdmiVideoMode mode;
        ULONG format;
        uint64_t fieldNs;
    } changes[] = {{HdmiVideoMode::k1080i50, HDMI_FORMAT_1080I50, 20'000'000},
                   {HdmiVideoMode::k480i60, HDMI_FORMAT_480I60, 16'683'350}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.format);
        source.SetFormat(c.mode);
        platform::PlatformSleepMs(30);
        Service();
        EXPECT_EQ(Format(), c.format);
        EXPECT_EQ(State(), (ULONG)RQH7790_STATE_FORMAT_SET);
        ASSERT_TRUE(chip.FieldTiming());
        EXPECT_NEAR((double)chip.FieldTiming()->fieldPeriodNs, (double)c.fieldNs, 1000.0);
    }
    EXPECT_EQ(Regs(0xA1, 3), (std::vector<uint8_t>{0x01, 0x03, 0x5A})); // 858
    EXPECT_EQ(chip.Register(0x110A), 0x91) << "pixels sent twice";
}

// 720p60 periods with a sync width of 11 clocks match neither 720 x 480
// nor 1280 x 720: format 14, which has no output timing.
TEST_F(Rqh7790ReceiverTest, ASyncWidthThatFitsNoRowIsFormat14WithoutOutputTiming) {
    StartAndOpen();
    sim::HdmiTiming timing = *sim::HdmiTimingOf(HdmiVideoMode::k720p60);
    timing.mode = HdmiVideoMode::kCustom;
    timing.hsyncWidth = 30; // 10.9 periods of 27 MHz
    source.SetTiming(timing);
    source.Plug(chip.Port(0));
    platform::PlatformSleepMs(30);
    Service();
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_INPUT_ACTIVE);
    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_SYNC_MISMATCH);
    EXPECT_EQ(Rqh7790Lib_SetVideoFormat(0, HDMI_FORMAT_SYNC_MISMATCH), RQH7790_LIB_NO_OUTPUT_TIMING);
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_INPUT_ACTIVE);
    EXPECT_FALSE(chip.FieldTiming()) << "no output timing, no picture";
}

// The AVI InfoFrame's colour space chooses the matrix; a frame whose bytes
// do not sum to 0 changes nothing.
TEST_F(Rqh7790ReceiverTest, TheAviColourSpaceSwitchesTheColourMatrix) {
    StartAndOpen();
    Plug(HdmiVideoMode::k720p60);
    Service();
    source.SetColourSpace(2);
    Service();
    EXPECT_EQ(chip.Register(0x80), 0x01) << "YCbCr 4:4:4 needs no matrix";
    source.SetColourSpace(0);
    Service();
    EXPECT_EQ(chip.Register(0x80), 0x00);
    EXPECT_EQ(Regs(0x81, 8), (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x09, 0x64})); // row 0
    chip.CorruptPackets(true);
    source.SetColourSpace(2);
    Service();
    EXPECT_EQ(chip.Register(0x80), 0x00);
}

// 48 kHz audio whose channel status says 44.1 kHz: N 6144 with a TMDS clock
// of 74,250 kHz fits rate code 3, which the correction forces.
TEST_F(Rqh7790ReceiverTest, TheAudioClockCorrectionGivesTheRateTheClockFits) {
    StartAndOpen();
    Plug(HdmiVideoMode::k720p60);
    Service();
    source.SetChannelStatusByte3(0x00);
    chip.RaiseFlags(0x0F, 0x80);
    Service();
    EXPECT_EQ(chip.Register(0x1376), 0x16);
    EXPECT_EQ(chip.Register(0x1387), 0x03);
    ULONG status = 0, rate = 0;
    ASSERT_EQ(table.GetAudioSampleRate(&table, &status, &rate), RES_OK);
    EXPECT_EQ(rate, (ULONG)HDMI_AUDIO_RATE_48000);
    EXPECT_EQ(status, 1u);
}

// An AV mute (code 26) sets the countdown to 100 within the poll that sees
// it, which counts it down by one already: the hundredth poll (5 s) pulses
// 0x11F7.
TEST_F(Rqh7790ReceiverTest, AnAvMutePulsesTheControlRegisterAHundredTicksLater) {
    StartAndOpen();
    Plug(HdmiVideoMode::k720p60);
    Service();
    chip.SetAvMute(true);
    events.Fire(&events, HDMI_EVENT_TICK); // the periodic check reports it
    EXPECT_EQ(Rqh7790Lib_State(0)->Countdown, RQH7790_COUNTDOWN_AV_MUTE - 1);
    chip.Writes().Clear();
    for (int tick = 2; tick < 100; ++tick) {
        platform::PlatformSleepMs(50);
        events.Fire(&events, HDMI_EVENT_TICK);
    }
    EXPECT_EQ(WritesOf(0x11F7, 0x80), 0u);
    platform::PlatformSleepMs(50);
    events.Fire(&events, HDMI_EVENT_TICK);
    EXPECT_EQ(WritesOf(0x11F7, 0x80), 1u);
    EXPECT_EQ(Rqh7790Lib_State(0)->Countdown, 0);
    events.Fire(&events, HDMI_EVENT_TICK);
    EXPECT_EQ(Rqh7790Lib_State(0)->Countdown, RQH7790_COUNTDOWN_IDLE);
    // The poll handled the interrupt the line raised on its second sighting.
    EXPECT_FALSE(chip.InterruptLine());
}

// Stop closes the library instance; an interrupt then does nothing, and a
// new Start opens it again.
TEST_F(Rqh7790ReceiverTest, StopClosesTheInstanceAndStartOpensItAgain) {
    StartAndOpen();
    ASSERT_EQ(table.Stop(&table), RES_OK);
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_CLOSED);
    EXPECT_EQ(Rqh7790Lib_State(0)->HasSemaphore, 0u);
    Plug(HdmiVideoMode::k720p60);
    events.Fire(&events, HDMI_EVENT_INTERRUPT);
    EXPECT_TRUE(chip.InterruptLine()) << "not started: the interrupt is left alone";
    ASSERT_EQ(Start(), RES_OK);
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_OPENED);
    ULONG reserved = 7;
    EXPECT_EQ(table.ReservedQuery(&table, &reserved), RES_OK);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(table.HotPlugPulse(&table), RES_OK);
}

// A chip that is not identified fails the library's Open: nothing is left
// open (library instance, register layer, semaphore), so the rest of the
// start-up programs nothing; the next Start meets the chip afresh.
TEST_F(Rqh7790ReceiverTest, AFailedOpenLeavesNothingOpenAndProgramsNothing) {
    chip.SetIdentification(0x33);
    ASSERT_EQ(Start(), RES_OK) << "the glue starts whatever the library says";
    EXPECT_EQ(Rqh7790Lib_Instance(0)->Open, 0u);
    EXPECT_EQ(Rqh7790Reg_Instance(0)->Open, 0u);
    EXPECT_EQ(Rqh7790Lib_State(0)->HasSemaphore, 0u);
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_CLOSED);
    EXPECT_TRUE(chip.Writes().Empty()) << "no configuration, EDID or output set-up";
    EXPECT_EQ(chip.Register(0x207F), 0x00);
    ULONG format = 0;
    EXPECT_EQ(table.GetVideoFormat(&table, &format), RQH7790_LIB_SEMAPHORE) << "no instance to ask";
    ASSERT_EQ(table.Stop(&table), RES_OK);

    chip.SetIdentification(sim::Rqh7790Chip::kIdentificationDefault);
    ASSERT_EQ(Start(), RES_OK);
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_OPENED);
    EXPECT_EQ(chip.Register(0x207F), 0xE0) << "the EDID's base checksum";
}

} // namespace
} // namespace ocq::hdmi_test
