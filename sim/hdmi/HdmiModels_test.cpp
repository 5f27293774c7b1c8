// The HDMI models on their own: the timings and what a receiver measures of
// them, the source's choice of format from the EDID, its fault switches and
// InfoFrames, and the two receiver chips as the bus and the source see them.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

#include "platform/device/Clock.h"
#include "sim/hdmi/Edid.h"
#include "sim/hdmi/HdmiModel2Chip.h"
#include "sim/hdmi/HdmiSource.h"
#include "sim/hdmi/Rqh7611Chip.h"
#include "sim/hdmi/Rqh7790Chip.h"

namespace ocq::sim {
namespace {

using Map = Rqh7611Chip::Map;

// Dereferences the lookup unchecked, so the mode must be one with a row in the timing table;
// kCustom has none.
HdmiTiming Timing(HdmiVideoMode mode) { return *HdmiTimingOf(mode); }

// Writes the register number and reads one byte back in a single transaction. The value starts as
// 0xEE, which no whole-byte comparison below expects, so a read that delivers nothing cannot pass
// for a register holding zero. Callers that care about the acknowledge pass a result pointer.
uint8_t ReadRegister(I2cBus& bus, uint8_t address, uint8_t reg, I2cResult* result = nullptr) {
    uint8_t value = 0xEE;
    const I2cResult r = bus.WriteRead(address, std::vector<uint8_t>{reg}, std::span<uint8_t>(&value, 1));
    if (result) *result = r;
    return value;
}

I2cResult WriteRegister(I2cBus& bus, uint8_t address, uint8_t reg, uint8_t value) {
    return bus.Write(address, std::vector<uint8_t>{reg, value});
}

TEST(HdmiTimingTest, FieldRatesAndWhatTheRqh7611Measures) {
    const HdmiTiming p720 = Timing(HdmiVideoMode::k720p60);
    // 1650 x 750 clocks at 74.25 MHz last 1/60 s, or about 477273 crystal periods; divided by 256
    // that is 1864.35, rounded to 1864.
    EXPECT_EQ(MeasuredFieldLength(p720), 1864u);
    // Eight lines are 13200 link clocks, about 177.8 us, or 5090.9 crystal periods, rounded to
    // 5091.
    EXPECT_EQ(MeasuredBlockLength(p720), 5091u);
    EXPECT_EQ(p720.hsyncWidth, 40u);
    EXPECT_DOUBLE_EQ(p720.FieldRateHz(), 60.0);
    // 858 x 525 is 450450 clocks per frame, and 27 MHz divided by that is 59.94, so this format
    // needs a tolerance where the 74.25 MHz ones come out exact.
    EXPECT_NEAR(Timing(HdmiVideoMode::k480p60).FieldRateHz(), 59.94, 0.01);
    const HdmiTiming i1080 = Timing(HdmiVideoMode::k1080i50);
    EXPECT_DOUBLE_EQ(i1080.FieldRateHz(), 50.0);
    // Half of 1125 lines is 562.5, and the integer division keeps the shorter field. The field
    // period is not cut in this way: it comes from half the frame's clocks, 1485000, which is
    // exactly 20 ms.
    EXPECT_EQ(i1080.LinesPerField(), 562u);
    EXPECT_EQ(i1080.Field().linesPerField, 540u);
    EXPECT_EQ(i1080.Field().fieldPeriodNs, 20'000'000u);
    // 2750 x 1125 clocks at 74.25 MHz are 41666666.67 ns, so this value checks rounding to nearest
    // rather than truncation.
    EXPECT_EQ(Timing(HdmiVideoMode::k1080p24).FieldPeriodNs(), 41'666'667u);
}

TEST(EdidTest, APreferredTimingSurvivesTheRoundTripAndABadChecksumIsSeen) {
    // Runs over the whole table, so a format added there is covered without a change here. The
    // mode has to come back too, which means two formats must stay distinguishable by what the
    // EDID carries.
    for (const HdmiTiming& t : HdmiTimings()) {
        SCOPED_TRACE(static_cast<int>(t.mode));
        const std::vector<uint8_t> edid = MakeEdid(t);
        ASSERT_TRUE(EdidChecksumsValid(edid));
        const std::optional<HdmiTiming> back = EdidPreferredTiming(edid);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->mode, t.mode);
        EXPECT_EQ(back->hsyncWidth, t.hsyncWidth);
    }
    std::vector<uint8_t> edid = MakeEdid(Timing(HdmiVideoMode::k720p50));
    // One flipped bit moves the block's byte sum by 0x40, so the sum can no longer be 0 modulo
    // 256.
    edid[20] ^= 0x40;
    EXPECT_FALSE(EdidChecksumsValid(edid));
    edid = MakeEdid(Timing(HdmiVideoMode::k720p50));
    edid[126] = 1; // an extension that is not there
    // Byte 126 counts the extension blocks and byte 127 is the checksum. Lowering the checksum by
    // the one added to the count keeps the sum right, so the rejection has to come from the absent
    // extension.
    edid[127] -= 1;
    EXPECT_FALSE(EdidChecksumsValid(edid));
    // Zero bytes sum to zero, so it is the length, half a block, that must be refused here.
    EXPECT_FALSE(EdidChecksumsValid(std::vector<uint8_t>(64, 0)));
}

// A sink that answers the source's DDC read with fixed bytes (or nothing).
struct FakeSink : HdmiSink {
    // Empty means that nothing answers on DDC, which is different from an answer with unusable
    // bytes.
    std::optional<std::vector<uint8_t>> edid;
    HdmiSource* plugged = nullptr;
    int changes = 0;
    bool ReadEdid(std::vector<uint8_t>& out) override {
        if (!edid) return false;
        out = *edid;
        return true;
    }
    // Only records the pointer and never raises the hot-plug line, so the tests step the line by
    // hand. Null here shows that the source reported the unplugging.
    void OnPlug(HdmiSource* source) override { plugged = source; }
    void OnSourceChanged() override { ++changes; }
};

TEST(HdmiSourceTest, TheFormatComesFromASoundEdidAtHotPlugOrFallsBackTo640x480) {
    HdmiSource source;
    FakeSink sink;
    source.Plug(sink);
    EXPECT_EQ(sink.plugged, &source);
    EXPECT_FALSE(source.Timing()) << "nothing is sent before hot-plug";

    const struct {
        std::optional<std::vector<uint8_t>> edid;
        HdmiVideoMode expected;
    } cases[] = {
        {MakeEdid(Timing(HdmiVideoMode::k1080p24)), HdmiVideoMode::k1080p24},
        {std::nullopt, HdmiVideoMode::k640x480p60},
        {std::vector<uint8_t>(128, 0), HdmiVideoMode::k640x480p60},
    };
    // The three cases are a sound EDID, no answer, and 128 zero bytes. The last sum to zero as a
    // real block would, so a correct sum alone must not be enough to leave the fallback.
    for (const auto& c : cases) {
        sink.edid = c.edid;
        // The line has to go low first, because only a rising edge makes the source read the EDID;
        // from the second case on it is already high.
        source.SetHotPlug(false);
        source.SetHotPlug(true);
        ASSERT_TRUE(source.Timing());
        EXPECT_EQ(source.Timing()->mode, c.expected);
    }
    // One read per rising edge, and the attempt that got no answer counts as well.
    EXPECT_EQ(source.EdidReads(), 3u);
    EXPECT_GT(sink.changes, 0);

    // A pinned format holds across hot-plug until the source follows the EDID again.
    sink.edid = MakeEdid(Timing(HdmiVideoMode::k720p50));
    // The rising edge below still reads the 720p50 EDID and stores its choice behind the pin. That
    // is why FollowEdid can switch to it at once, without another hot-plug.
    source.SetFormat(HdmiVideoMode::k576i50);
    source.SetHotPlug(false);
    source.SetHotPlug(true);
    EXPECT_EQ(source.Timing()->mode, HdmiVideoMode::k576i50);
    source.FollowEdid();
    EXPECT_EQ(source.Timing()->mode, HdmiVideoMode::k720p50);

    // Loss of signal silences timing, picture and sound together while the hot-plug line stays
    // high, so clearing the switch brings the format back without an EDID read.
    source.SetNoSignal(true);
    EXPECT_FALSE(source.Timing());
    EXPECT_FALSE(source.FieldTiming());
    EXPECT_FALSE(source.SampleRate());
    source.SetNoSignal(false);
    source.SetMeasurementNeverValid(true);
    // Unlike loss of signal, this switch leaves the timing in place and only makes the measurement
    // invalid.
    EXPECT_TRUE(source.Timing());
    EXPECT_FALSE(source.MeasurementValid());
    source.Unplug();
    EXPECT_EQ(sink.plugged, nullptr);
    EXPECT_FALSE(source.Timing());
}

TEST(HdmiSourceTest, AudioAndInfoFrames) {
    // This source is never plugged in: the audio settings and InfoFrames must work without a
    // receiver.
    HdmiSource source;
    EXPECT_EQ(source.ChannelStatusByte3(), 0x02) << "48 kHz";
    const struct {
        uint32_t hz;
        uint8_t code;
    } rates[] = {{32'000, 0x03}, {44'100, 0x00}, {96'000, 0x0A}, {192'000, 0x0E}, {22'050, 0x04}, {11'025, 0x01}};
    // The last rate, 11025 Hz, has no row in the code table and so yields 0x01, not indicated.
    for (const auto& r : rates) {
        source.SetAudioRate(r.hz);
        EXPECT_EQ(source.ChannelStatusByte3(), r.code) << r.hz;
    }
    source.SetChannelStatusByte3(0x35);
    EXPECT_EQ(source.ChannelStatusByte3(), 0x35);
    // Dropping the override derives the byte again from the rate last set, 11025 Hz, and not from
    // the default of 48 kHz.
    source.SetChannelStatusByte3(std::nullopt);
    EXPECT_EQ(source.ChannelStatusByte3(), 0x01);

    source.SetFormat(HdmiVideoMode::k1080i50);
    // Without the hot-plug line there is no timing, and the frame's VIC byte would be 0. No sink
    // is there to answer, but the pinned format makes the failed EDID read irrelevant.
    source.SetHotPlug(true);
    source.SetColourSpace(2);
    const HdmiSource::AviFrame avi = source.AviInfoFrame();
    ASSERT_EQ(avi.size(), 17u);
    // The sum runs over header, checksum and payload together, as a receiver would check it.
    EXPECT_EQ(std::accumulate(avi.begin(), avi.end(), 0u) & 0xFF, 0u);
    EXPECT_EQ(avi[0], 0x82);
    // The colour space sits above the active-format bit: 2 << 5 | 0x10 is 0x50, and shifting right
    // by five gives 2 again.
    EXPECT_EQ(avi[4] >> 5, 2);
    EXPECT_EQ(avi[7], 20) << "VIC of 1080i50";
    const HdmiSource::AudioFrame audio = source.AudioInfoFrame();
    EXPECT_EQ(audio[0], 0x84);
    EXPECT_EQ(std::accumulate(audio.begin(), audio.end(), 0u) & 0xFF, 0u);
}

struct Rqh7611ChipTest : ::testing::Test {
    void SetUp() override { source.Plug(chip); }
    // Starts at 1 because the IO map at 0x98 always answers and is the one that holds the other
    // maps' address registers.
    void ProgramMaps() {
        for (unsigned i = 1; i < Rqh7611Chip::kMaps; ++i)
            ASSERT_EQ(WriteRegister(bus, 0x98, Rqh7611Chip::kAddressRegisters[i], Rqh7611Chip::kAddresses[i]),
                      I2cResult::Ok);
    }
    I2cBus bus;
    HdmiSource source;
    // Declared last so that it is destroyed first: its destructor unplugs the source, which must
    // still exist then.
    Rqh7611Chip chip{bus};
};

TEST_F(Rqh7611ChipTest, MapsAnswerOnceTheirAddressIsProgrammed) {
    // Starts as Ok, so the AddressNak expected below can only have come from the bus.
    I2cResult result = I2cResult::Ok;
    ReadRegister(bus, 0x44, 0xB1, &result);
    EXPECT_EQ(result, I2cResult::AddressNak);
    ProgramMaps();
    ReadRegister(bus, 0x44, 0xB1, &result);
    EXPECT_EQ(result, I2cResult::Ok);
    // A reset forgets the addresses and drops the hot-plug line.
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x20, 0xF0), I2cResult::Ok);
    EXPECT_TRUE(chip.HotPlugHigh());
    ASSERT_EQ(WriteRegister(bus, 0x98, 0xFF, 0x80), I2cResult::Ok);
    EXPECT_FALSE(chip.HotPlugHigh());
    EXPECT_FALSE(source.HotPlug());
    EXPECT_EQ(chip.Resets(), 1u);
    // The reset zeroed the address registers, so the CP map is silent again until ProgramMaps is
    // repeated.
    ReadRegister(bus, 0x44, 0xB1, &result);
    EXPECT_EQ(result, I2cResult::AddressNak);
}

TEST_F(Rqh7611ChipTest, TheSourceReadsTheEdidMemoryOnlyWhileItIsEnabled) {
    ProgramMaps();
    const std::vector<uint8_t> edid = MakeEdid(Timing(HdmiVideoMode::k1080i60));
    for (size_t i = 0; i < edid.size(); ++i)
        ASSERT_EQ(WriteRegister(bus, 0x6C, (uint8_t)i, edid[i]), I2cResult::Ok);
    // Raises hot-plug too early on purpose: the source's read is refused, LastEdid stays empty and
    // the format falls back.
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x20, 0xF0), I2cResult::Ok);
    EXPECT_EQ(source.Timing()->mode, HdmiVideoMode::k640x480p60) << "EDID memory not enabled";
    EXPECT_TRUE(source.LastEdid().empty());
    ASSERT_EQ(WriteRegister(bus, 0x64, 0x74, 0x01), I2cResult::Ok);
    // 0x70 clears bit 7 and drops the line. Writing 0xF0 again on its own would change nothing,
    // since the chip passes on only changes of level.
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x20, 0x70), I2cResult::Ok);
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x20, 0xF0), I2cResult::Ok);
    EXPECT_EQ(source.Timing()->mode, HdmiVideoMode::k1080i60);
    // The source gets the chip's whole EDID memory, whatever length was written into it.
    EXPECT_EQ(source.LastEdid().size(), 256u);
}

TEST_F(Rqh7611ChipTest, MeasurementRegistersFollowTheSource) {
    ProgramMaps();
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x20, 0xF0), I2cResult::Ok);
    source.SetFormat(HdmiVideoMode::k720p60);
    // Block 5091 = 0x13E3 with the valid bit, field 1864 = 0x748, sync 40.
    EXPECT_EQ(ReadRegister(bus, 0x44, 0xB1), 0x80 | 0x13);
    EXPECT_EQ(ReadRegister(bus, 0x44, 0xB2), 0xE3);
    EXPECT_EQ(ReadRegister(bus, 0x44, 0xB8), 0x07);
    EXPECT_EQ(ReadRegister(bus, 0x44, 0xB9), 0x48);
    EXPECT_EQ(ReadRegister(bus, 0x68, 0x22), 0x00);
    EXPECT_EQ(ReadRegister(bus, 0x68, 0x23), 40);
    EXPECT_EQ(ReadRegister(bus, 0x68, 0x39), 0x02);
    source.SetFormat(HdmiVideoMode::k1080i50);
    // Eight lines of 1080i50 measure 8145, or 0x1FD1, so the register reads 0xDF; the mask keeps
    // just the two flags.
    EXPECT_EQ(ReadRegister(bus, 0x44, 0xB1) & 0xC0, 0xC0) << "valid, interlaced";
    source.SetMeasurementNeverValid(true);
    // An invalid measurement reads as zero in the value bits too, not only in the valid flag.
    EXPECT_EQ(ReadRegister(bus, 0x44, 0xB1), 0x00);
    EXPECT_EQ(ReadRegister(bus, 0x44, 0xB9), 0x00);
}

TEST_F(Rqh7611ChipTest, TheInputsSeeThePictureAndSoundOnlyWhileTheOutputIsDriven) {
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x20, 0xF0), I2cResult::Ok);
    EXPECT_FALSE(chip.FieldTiming()) << "tri-stated after power-up";
    EXPECT_FALSE(chip.SampleRate());
    // 0x80 has both tri-state bits, 0x02 for the picture and 0x10 for the sound, clear. The
    // picture is 640 wide because the EDID memory was never enabled.
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x15, 0x80), I2cResult::Ok);
    ASSERT_TRUE(chip.FieldTiming());
    EXPECT_EQ(chip.FieldTiming()->width, 640u);
    EXPECT_EQ(chip.SampleRate().value_or(0), 48'000u);
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x15, 0x9E), I2cResult::Ok);
    EXPECT_FALSE(chip.FieldTiming());
}

TEST(HdmiModel2ChipTest, LinesPerFieldOutputAndOnePulsePerField) {
    I2cBus bus;
    HdmiSource source;
    HdmiModel2Chip chip;
    bus.Attach(0x98, chip);
    std::atomic<int> pulses{0};
    chip.SetInterruptPin([&] { ++pulses; });
    source.Plug(chip);
    // The chip raises hot-plug as part of being plugged in, so a timing is there before any
    // register write.
    EXPECT_EQ(source.Timing()->mode, HdmiVideoMode::k1080i60) << "the ROM EDID's preferred timing";
    source.SetFormat(HdmiVideoMode::k1080i50);
    // 562 lines: 0x23 and 0x2 << 4.
    EXPECT_EQ(ReadRegister(bus, 0x98, 0x26), 0x23);
    EXPECT_EQ(ReadRegister(bus, 0x98, 0x27), 0x20);
    platform::PlatformSleepMs(1000);
    // One second at 50 fields per second; the tolerance of one allows for where in a field the
    // wait begins and ends.
    EXPECT_NEAR(pulses.load(), 50, 1);
    source.SetNoSignal(true);
    EXPECT_EQ(ReadRegister(bus, 0x98, 0x26), 0x00);
    // Taken after the signal has gone, so that only pulses without a signal would count; 200 ms
    // would hold ten fields of 1080i50.
    const int before = pulses.load();
    platform::PlatformSleepMs(200);
    EXPECT_EQ(pulses.load(), before);
    source.SetNoSignal(false);

    EXPECT_FALSE(chip.FieldTiming());
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x1E, 0x14), I2cResult::Ok);
    ASSERT_TRUE(chip.FieldTiming());
    EXPECT_EQ(chip.FieldTiming()->fieldPeriodNs, 20'000'000u);
    ASSERT_EQ(WriteRegister(bus, 0x98, 0x1E, 0x12), I2cResult::Ok);
    EXPECT_FALSE(chip.FieldTiming());
    // The callback refers to the pulse counter, which is declared after the chip and so is
    // destroyed before it. Clearing the pin keeps the chip from calling into a dead counter.
    chip.SetInterruptPin(nullptr);
}

// The RQH7790 delivers a picture only while its output timing's totals are
// the input's: 720p60's 1650 x 750, not 720p50's 1980 x 750 or nothing.
TEST(Rqh7790ChipTest, ThePictureLeavesOnlyInTheOutputTimingOfTheInput) {
    I2cBus bus;
    HdmiSource source;
    Rqh7790Chip chip{bus};
    source.SetFormat(HdmiVideoMode::k720p60);
    source.Plug(chip.Port(0));
    chip.SetHotPlug(0, true);
    platform::PlatformSleepMs(30);
    ASSERT_TRUE(chip.InputActive());
    EXPECT_FALSE(chip.FieldTiming()) << "no output timing";
    // Writes the bytes to consecutive registers from 0xA1. Bytes 1 and 2 carry the line total,
    // 0x07BC or 0x0672, and bytes 4 and 5 the frame lines, 0x02EE.
    const auto setTotals = [&](const std::vector<uint8_t>& totals) {
        for (size_t i = 0; i < totals.size(); ++i) chip.SetRegister((uint16_t)(0xA1 + i), totals[i]);
    };
    setTotals({0x01, 0x07, 0xBC, 0x01, 0x02, 0xEE}); // 1980 x 750
    EXPECT_FALSE(chip.FieldTiming()) << "set for 720p50";
    setTotals({0x01, 0x06, 0x72, 0x01, 0x02, 0xEE}); // 1650 x 750
    ASSERT_TRUE(chip.FieldTiming());
    EXPECT_EQ(chip.FieldTiming()->width, 1280u);
    chip.SetRegister(0x110A, 0x91); // pixels taken as sent twice: 825 a line
    // Half of 1650 no longer equals the line total still programmed, so the picture stops again.
    EXPECT_FALSE(chip.FieldTiming());
}

} // namespace
} // namespace ocq::sim
