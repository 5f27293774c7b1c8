// The RQH7611 receiver (model 3) against the chip model with an HDMI source
// plugged in: start-up and EDID, the format table, the measurement that never
// settles, the channel-status rates, the output switch and a chip that does
// not answer.
#include "driver/components/hdmi/Rqh7611Receiver.h"

#include <string>

#include "driver/components/hdmi/HdmiEdidImage.h"
#include "driver/components/hdmi/tests/HdmiReceiverRig.h"
#include "platform/device/Clock.h"
#include "sim/hdmi/Rqh7611Chip.h"

namespace ocq::hdmi_test {
namespace {

using sim::HdmiVideoMode;
using Map = sim::Rqh7611Chip::Map;

const std::vector<UCHAR> kMaps = {0x98, 0x80, 0x60, 0x4C, 0x64, 0x6C, 0x68, 0x44};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Rqh7611Test : public ReceiverRig {
protected:
    void SetUp() override {
        ReceiverRig::SetUp();
        source.Plug(chip);
        ASSERT_EQ(Create(HdmiReceiver_CreateRQH7611, kMaps), RES_OK);
    }
    sim::Rqh7611Chip chip{bus};
};

TEST_F(Rqh7611Test, ItStartsWithTheOutputOffAndReportsNothingBeforeStart) {
    EXPECT_EQ(chip.Register(Map::Io, RQH7611_IO_OUTPUT_CONTROL), RQH7611_OUTPUT_OFF);
    EXPECT_EQ(Format(RES_NOT_INITIALIZED), (ULONG)HDMI_FORMAT_NONE);
    ULONG rate = 0;
    EXPECT_EQ(table.GetAudioSampleRate(&table, nullptr, &rate), RES_NOT_INITIALIZED);
    EXPECT_EQ(table.IsStarted(&table, &rate), RES_NOT_INITIALIZED);
    HalBusFunctionTable* first = nullptr;
    EXPECT_EQ(table.GetBusDevice(&table, &first), RES_OK);
    EXPECT_EQ(first, static_cast<Rqh7611State*>(table.State)->Maps[RQH7611_BUS_IO]);
}

// Start resets the chip, programs its maps, loads the EDID (10 ms a byte) and
// pulses the hot-plug line; the source reads the image and sends its
// preferred timing, 1280 x 720p60.
TEST_F(Rqh7611Test, StartLoadsTheEdidAndTheSourceSendsThePreferredTiming) {
    const uint64_t before = platform::ClockNowNs();
    ASSERT_EQ(Start(), RES_OK);
    const uint64_t tookMs = (platform::ClockNowNs() - before) / 1'000'000;
    EXPECT_GE(tookMs, 2900u);
    EXPECT_LE(tookMs, 3300u);
    EXPECT_EQ(chip.Resets(), 1u);

    const std::vector<uint8_t> image(HDMI_EDID_IMAGE, HDMI_EDID_IMAGE + HDMI_EDID_SIZE);
    EXPECT_EQ(chip.EdidMemory(), image);
    EXPECT_EQ(source.LastEdid(), image);
    EXPECT_EQ(source.EdidChoice().mode, HdmiVideoMode::k720p60);
    EXPECT_TRUE(chip.HotPlugHigh());
    // The CP map's free-run setting reaches the chip.
    EXPECT_EQ(chip.Register(Map::Cp, RQH7611_CP_FREE_RUN), 0x01);

    // The hot-plug pulse closes the start-up: control 0xA3, line low, line
    // high, control 0xA2.
    const std::string log = bus.LogText();
    const size_t pulse = log.rfind("S 68+ 6C+ A3+ P");
    ASSERT_NE(pulse, std::string::npos);
    EXPECT_EQ(log.substr(pulse), "S 68+ 6C+ A3+ P S 98+ 20+ 70+ P S 98+ 20+ F0+ P S 68+ 6C+ A2+ P");

    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_720P60);
    ULONG started = 0;
    EXPECT_EQ(table.IsStarted(&table, &started), RES_OK);
}

TEST_F(Rqh7611Test, OneCorruptedEdidByteMakesTheSourceFallBackTo640x480) {
    chip.CorruptEdidByte(60);
    ASSERT_EQ(Start(), RES_OK);
    EXPECT_EQ(source.EdidChoice().mode, HdmiVideoMode::k640x480p60);
    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_640P60);
}

// Every format of the table as the source sends it, and the 480-line
// progressive timing whose sync width decides between 640 and 720 pixels.
TEST_F(Rqh7611Test, TheTimingTableNamesEveryFormatTheSourceSends) {
    ASSERT_EQ(Start(), RES_OK);
    for (const sim::HdmiTiming& timing : sim::HdmiTimings()) {
        SCOPED_TRACE(static_cast<int>(timing.mode));
        source.SetTiming(timing);
        EXPECT_EQ(Format(), static_cast<ULONG>(timing.mode));
    }
    const struct {
        uint32_t sync;
        ULONG format;
    } syncCases[] = {{96, HDMI_FORMAT_640P60}, {62, HDMI_FORMAT_480P60}, {80, HDMI_FORMAT_SYNC_MISMATCH}};
    for (const auto& c : syncCases) {
        sim::HdmiTiming timing = *sim::HdmiTimingOf(HdmiVideoMode::k480p60);
        timing.hsyncWidth = c.sync;
        source.SetTiming(timing);
        EXPECT_EQ(Format(), c.format) << c.sync;
    }
    source.SetNoSignal(true);
    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_NONE);
}

TEST_F(Rqh7611Test, AMeasurementThatNeverSettlesIsPolledFiftyTimesAndDetectsNothing) {
    ASSERT_EQ(Start(), RES_OK);
    source.SetMeasurementNeverValid(true);
    bus.Log().Clear();
    const uint64_t before = platform::ClockNowNs();
    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_NONE);
    EXPECT_EQ(Count(bus.LogText(), "S 44+ B1+ Sr"), RQH7611_MEASUREMENT_POLLS);
    // Each poll costs its read's 10 ms and 10 ms more; then five reads.
    EXPECT_EQ((platform::ClockNowNs() - before) / 1'000'000, 50u * 20 + 5 * 10);
}

TEST_F(Rqh7611Test, TheAudioRateComesFromTheWholeChannelStatusByte) {
    ASSERT_EQ(Start(), RES_OK);
    const struct {
        uint8_t statusByte;
        ULONG rate;
    } cases[] = {{0x00, HDMI_AUDIO_RATE_44100}, {0x02, HDMI_AUDIO_RATE_48000},
                 {0x03, HDMI_AUDIO_RATE_32000}, {0x04, HDMI_AUDIO_RATE_48000},
                 {0x06, HDMI_AUDIO_RATE_48000}, {0x08, HDMI_AUDIO_RATE_88200},
                 {0x0A, HDMI_AUDIO_RATE_96000}, {0x0C, HDMI_AUDIO_RATE_176400},
                 {0x0E, HDMI_AUDIO_RATE_192000}, {0x12, HDMI_AUDIO_RATE_48000},
                 {0x82, HDMI_AUDIO_RATE_48000}};
    for (const auto& c : cases) {
        source.SetChannelStatusByte3(c.statusByte);
        ULONG rate = 0;
        EXPECT_EQ(table.GetAudioSampleRate(&table, nullptr, &rate), RES_OK);
        EXPECT_EQ(rate, c.rate) << int(c.statusByte);
    }
}

TEST_F(Rqh7611Test, OnlyStatesZeroAndThreeSwitchTheOutput) {
    const struct {
        ULONG state;
        std::vector<sim::RegisterWrite> writes;
    } cases[] = {{HDMI_OUTPUT_ON, {{RQH7611_IO_OUTPUT_CONTROL, RQH7611_OUTPUT_ON}}},
                 {HDMI_OUTPUT_OFF, {{RQH7611_IO_OUTPUT_CONTROL, RQH7611_OUTPUT_OFF}}},
                 {1, {}},
                 {2, {}}};
    for (const auto& c : cases) {
        chip.Writes(Map::Io).Clear();
        EXPECT_EQ(table.SetOutputState(&table, c.state, 0xFFFFFFFF), RES_OK);
        EXPECT_EQ(chip.Writes(Map::Io).Entries(), c.writes) << c.state;
    }
    EXPECT_FALSE(chip.PictureDriven());
}

// A chip that stops answering: the format query reports nothing with the bus
// failure, the rate query the failure without a rate; Start still succeeds.
TEST_F(Rqh7611Test, BusFailuresArePassedOnButDoNotFailStart) {
    ASSERT_EQ(Start(), RES_OK);
    bus.InjectNak(0x44, sim::I2cNakPhase::Address);
    bus.InjectNak(0x68, sim::I2cNakPhase::Address);
    EXPECT_EQ(Format(RES_BUS_FAILURE), (ULONG)HDMI_FORMAT_NONE);
    ULONG rate = 0x55;
    EXPECT_EQ(table.GetAudioSampleRate(&table, nullptr, &rate), RES_BUS_FAILURE);
    EXPECT_EQ(rate, 0x55u);
    // Stopped, it reports the last format without touching the chip.
    EXPECT_EQ(table.Stop(&table), RES_OK);
    EXPECT_EQ(Format(RES_NOT_INITIALIZED), (ULONG)HDMI_FORMAT_NONE);
    // A chip that answers nothing at all still starts.
    bus.InjectNak(0x98, sim::I2cNakPhase::Address);
    EXPECT_EQ(Start(), RES_OK);
    EXPECT_EQ(Format(RES_BUS_FAILURE), (ULONG)HDMI_FORMAT_NONE);
}

TEST_F(Rqh7611Test, AMissingMapMakesEveryRegisterAccessFail) {
    auto* state = static_cast<Rqh7611State*>(table.State);
    HalBusFunctionTable* cec = state->Maps[RQH7611_BUS_CEC];
    state->Maps[RQH7611_BUS_CEC] = nullptr;
    UCHAR value = 0;
    EXPECT_EQ(Rqh7611_WriteRegister(state, RQH7611_MAP_IO, 0x01, 0x06), RES_NULL_ARG);
    EXPECT_EQ(Rqh7611_ReadRegister(state, RQH7611_MAP_CP, RQH7611_CP_BLOCK_HIGH, &value), RES_NULL_ARG);
    state->Maps[RQH7611_BUS_CEC] = cec;
    EXPECT_TRUE(chip.Writes(Map::Io).Entries().size() == 1u); // the creation's output write only
}

// The chip's set-up after its reset, register by register and in order: the
// maps' addresses, the IO settings, the CP map's free-run setting, the HDMI
// map settings, then the EDID and the repeater's EDID enable.
TEST_F(Rqh7611Test, StartProgramsTheSetUpListInItsOrder) {
    ASSERT_EQ(Start(), RES_OK);
    const std::vector<std::string> expected = {
        "S 98+ FF+ 80+ P",
        "S 98+ F4+ 80+ P", "S 98+ F5+ 60+ P", "S 98+ F8+ 4C+ P", "S 98+ F9+ 64+ P",
        "S 98+ FA+ 6C+ P", "S 98+ FB+ 68+ P", "S 98+ FD+ 44+ P",
        "S 98+ 01+ 06+ P", "S 98+ 02+ F5+ P", "S 98+ 03+ 80+ P", "S 98+ 05+ 2C+ P",
        "S 98+ 06+ A7+ P", "S 98+ 0B+ 44+ P", "S 98+ 0C+ 42+ P", "S 98+ 14+ 3F+ P",
        "S 98+ 15+ 9E+ P", "S 98+ 19+ 83+ P", "S 98+ 33+ 40+ P",
        "S 44+ BA+ 01+ P",
        "S 68+ 9B+ 03+ P", "S 68+ 00+ 00+ P", "S 68+ 83+ FE+ P", "S 68+ 6F+ 0C+ P",
        "S 68+ 85+ 1F+ P", "S 68+ 87+ 70+ P", "S 68+ 8D+ 04+ P", "S 68+ 8E+ 1E+ P",
        "S 68+ 1A+ 8A+ P", "S 68+ 57+ DA+ P", "S 68+ 58+ 01+ P", "S 68+ 75+ 10+ P",
        "S 68+ 90+ 04+ P", "S 68+ 91+ 1E+ P", "S 68+ 9D+ 02+ P",
        "S 6C+ 00+ ", "S 64+ 74+ 01+ P", "S 68+ 6C+ A3+ P",
    };
    const std::string log = bus.LogText();
    size_t at = log.find(expected.front());
    ASSERT_NE(at, std::string::npos);
    for (size_t i = 1; i < expected.size(); ++i) {
        const size_t next = log.find(expected[i], at + 1);
        ASSERT_NE(next, std::string::npos) << "missing after step " << i - 1 << ": " << expected[i];
        // Nothing but the chip's answers to reads lies between two steps of the list.
        if (i < expected.size() - 3) {
            EXPECT_EQ(log.substr(at + expected[i - 1].size(), next - at - expected[i - 1].size()), " ")
                << expected[i];
        }
        at = next;
    }
    EXPECT_EQ(chip.Register(Map::Hdmi, 0x9D), 0x02);
    EXPECT_EQ(chip.Register(Map::Io, 0x33), 0x40);
}

} // namespace
} // namespace ocq::hdmi_test
