// The 550x board profile: a 0x5500 bridge by default, its EEPROM answers on
// bus 1 with the built image, which carries the bridge's settings record and
// the records of two tuner paths; the analog path's chips answer on bus 0.
#include "sim/board/Board550x.h"
#include "sim/board/DecoderRecords.h"

#include <gtest/gtest.h>

#include "platform/device/Clock.h"

namespace ocq::sim {
namespace {

std::vector<uint8_t> ReadEeprom(I2cBus& bus, uint8_t address, size_t bytes) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(bus.Start(address));
    EXPECT_TRUE(bus.WriteByte(0));
    EXPECT_TRUE(bus.WriteByte(0));
    EXPECT_TRUE(bus.Start(address | 1));
    for (size_t i = 0; i < bytes; ++i) out.push_back(bus.ReadByte(i + 1 < bytes));
    bus.Stop();
    return out;
}

TEST(Board550xTest, TheEepromOnBusOneHoldsTheBoardImage) {
    Board550x board;
    const std::vector<uint8_t> data = board.Layout().Data();
    const std::vector<uint8_t> read =
        ReadEeprom(board.Bridge().I2c(Board550x::kEepromBus), Board550x::kEepromAddress, 13 + data.size());
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 5), (std::vector<uint8_t>{'S', 'T', 'A', 'R', 'T'}));
    EXPECT_EQ(board.Layout().Header(), std::vector<uint8_t>(read.begin() + 5, read.begin() + 13));
    EXPECT_EQ(data, std::vector<uint8_t>(read.begin() + 13, read.end()));
}

TEST(Board550xTest, TheBridgeRecordCarriesTheTwelveByteSettings) {
    Board550x board;
    const auto& components = board.Layout().Components();
    ASSERT_FALSE(components.empty());
    EXPECT_EQ(Board550x::kTypeBridgeSettings, components[0].typeMask);
    ASSERT_EQ(1u, components[0].blocks.size());
    EXPECT_EQ(Board550x::BridgeSettings(), components[0].blocks[0].payload);
    EXPECT_EQ(Board550x::kBridgeSettingsSize, components[0].blocks[0].payload.size());
}

TEST(Board550xTest, TunerRecordsNameAnAnalogAndADigitalPath) {
    Board550x board;
    const auto& components = board.Layout().Components();
    ASSERT_EQ(9u, components.size());
    struct Expected {
        uint8_t id;
        uint32_t typeMask;
        uint16_t subType;
        uint8_t path;
        uint8_t address;
    };
    const Expected expected[] = {
        {Board550x::kAnalogTunerId, 0x40, 51, 0, Board550x::kAnalogTunerAddress},
        {Board550x::kAnalogDemodId, 0x80, 0, 0, Board550x::kAnalogDemodAddress},
        {Board550x::kDigitalTunerId, 0x40, 44, 1, Board550x::kDigitalTunerAddress},
        {Board550x::kDigitalDemodId, 0x100, 0, 1, Board550x::kDigitalDemodAddress},
        {Board550x::kDigitalIfDemodId, 0x80, 0, 1, Board550x::kDigitalIfDemodAddress},
        {Board550x::kEncoderId, 0x400, 0, 0, Board550x::kEncoderAddress},
        {Board550x::kSourceModeId, 0x2000, 0, 0, Board550x::kSourceModeAddress},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const BoardComponent& c = components[i + 2];
        SCOPED_TRACE(static_cast<int>(c.id));
        EXPECT_EQ(expected[i].id, c.id);
        EXPECT_EQ(Board550x::kBridgeId, c.parentId);
        EXPECT_EQ(Board550x::kTunerBus, c.busIndex);
        EXPECT_EQ(expected[i].typeMask, c.typeMask);
        EXPECT_EQ(expected[i].subType, c.subType);
        EXPECT_EQ(expected[i].path, c.path);
        EXPECT_EQ(std::vector<uint8_t>{expected[i].address}, c.body);
    }
    ASSERT_EQ(1u, components[2].blocks.size());
    EXPECT_EQ(std::vector<uint8_t>{Board550x::kNtscMBoard}, components[2].blocks[0].payload)
        << "option byte 0 names an NTSC-M board";
    // The encoder's parameters (1, 1) and the port its output reaches.
    const BoardComponent& encoder = components[7];
    ASSERT_EQ(1u, encoder.blocks.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 1}), encoder.blocks[0].payload);
    EXPECT_EQ(Board550x::kEncoderPort, encoder.blocks[0].header.at(1));
    // The source-mode device's payload: byte 0 its reset pin (active low).
    const BoardComponent& sourceMode = components[8];
    ASSERT_EQ(1u, sourceMode.blocks.size());
    EXPECT_EQ(0x2000u, sourceMode.blocks[0].kind);
    EXPECT_EQ(std::vector<uint8_t>{Board550x::kSourceModeResetPin}, sourceMode.blocks[0].payload);
}

TEST(Board550xTest, ThePllTunerAndTheIfDemodulatorAnswerOnBusZeroAndLockToChannelFour) {
    Board550x board;
    I2cBus& bus = board.Bridge().I2c(Board550x::kTunerBus);
    // 67.25 MHz + 45.75 MHz IF in 62.5 kHz steps, low VHF band; then the IF
    // demodulator's register B.
    const uint16_t divider = (67250000 + 45750000) / 62500;
    const uint8_t pll[] = {static_cast<uint8_t>(divider >> 8), static_cast<uint8_t>(divider), 0xCE, 0x01};
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kAnalogTunerAddress, pll));
    const uint8_t ifRecord[] = {0x00, 0xD6, 0x2C, 0x84};
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kAnalogDemodAddress, ifRecord));
    EXPECT_EQ(67250000u, board.Tuner().TunedFrequencyHz().value_or(0));
    EXPECT_TRUE(board.IfDemod().PeekStatus() & AnalogIfDemodChip::kStatusVifLevel);
    const std::vector<BoardChip> chips = board.Chips();
    ASSERT_EQ(8u, chips.size());
    EXPECT_EQ(0u, chips[0].transfers) << "the decoder chip";
    EXPECT_EQ(1u, chips[1].transfers);
    EXPECT_EQ(1u, chips[2].transfers);
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(0u, chips[i].transfers) << "path 1's chips";
    EXPECT_EQ(0u, chips[6].transfers) << "the encoder";
    EXPECT_EQ(Board550x::kSourceModeAddress, chips[7].address);
}

// Path 1: demodulator D behind its PLL (44 MHz above the channel) locks to
// the 8-VSB channel, and the analog IF demodulator finds channel 4's vision
// carrier 45.75 MHz below the same oscillator, with its carrier bit.
TEST(Board550xTest, PathOnesPllFeedsDemodulatorDAndItsIfDemodulator) {
    Board550x board;
    I2cBus& bus = board.Bridge().I2c(Board550x::kTunerBus);
    const uint16_t digital = (Board550x::kAtscHz + 44000000) / 62500;
    const uint8_t pll[] = {static_cast<uint8_t>(digital >> 8), static_cast<uint8_t>(digital), 0x8E, 0x08};
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kDigitalTunerAddress, pll));
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kDigitalDemodAddress, std::vector<uint8_t>{0x00, 0x03}));
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kDigitalDemodAddress, std::vector<uint8_t>{0x02, 0x01}));
    platform::PlatformSleepMs(150);
    EXPECT_TRUE(board.VsbDemod().Locked());

    const uint16_t analog = (67250000 + 45750000) / 62500;
    const uint8_t pllAnalog[] = {static_cast<uint8_t>(analog >> 8), static_cast<uint8_t>(analog), 0x86, 0x11};
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kDigitalTunerAddress, pllAnalog));
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kDigitalIfDemodAddress, std::vector<uint8_t>{0x00, 0x17, 0x30, 0x44}));
    const uint8_t status = board.DigitalIfDemod().PeekStatus();
    EXPECT_TRUE(status & AnalogIfDemodChip::kStatusVifLevel);
    EXPECT_TRUE(status & AnalogIfDemodChip::kStatusCarrier);
    EXPECT_FALSE(board.VsbDemod().Locked());
}

TEST(Board550xTest, TheDecoderRecordLeadsPathZeroAndItsLineRaisesThePinVector) {
    for (uint16_t variant : {1, 3}) {
        SCOPED_TRACE(variant);
        Board550x board(Bridge550x::DefaultIds(), variant);
        const BoardComponent& decoder = board.Layout().Components()[1];
        EXPECT_EQ(Board550x::kDecoderId, decoder.id);
        // Only the variant-1 chip's infrared block is wired (type 0x800, with
        // its settings block); the record's sub-type 1 is its enable word.
        const uint32_t infrared = variant == 1 ? 0x800 : 0;
        EXPECT_EQ(0x1u | 0x4 | 0x8 | 0x10 | 0x20 | infrared, decoder.typeMask);
        EXPECT_EQ(variant, decoder.subType);
        EXPECT_EQ(0, decoder.path);
        EXPECT_EQ(std::vector<uint8_t>{Board550x::kDecoderAddress}, decoder.body);
        ASSERT_EQ(variant == 1 ? 6u : 5u, decoder.blocks.size());
        EXPECT_EQ(variant == 1, board.InfraredReceiver() != nullptr);
        EXPECT_EQ(variant == 1, board.SourceMode() != nullptr) << "the source-mode device comes with variant 1";
        // The crossbar block: tuner, composite and S-Video, the tuner current;
        // the video and audio blocks name the bridge ports the pins use.
        const BoardSettingsBlock& crossbar = decoder.blocks[4];
        EXPECT_EQ(0x20u, crossbar.kind);
        EXPECT_EQ(kTvConnectors, crossbar.entries);
        EXPECT_EQ(0u, crossbar.header[2]);
        EXPECT_EQ(2u, decoder.blocks[1].header[4]) << "VBI port";
        EXPECT_EQ(10u, decoder.blocks[2].header[1]) << "audio port";
        EXPECT_EQ(board.Chips()[0].address, Board550x::kDecoderAddress);

        // The chip answers on bus 0 (identification, most significant first).
        uint8_t id[2] = {};
        const uint8_t sub[] = {0x00, 0x02};
        ASSERT_EQ(I2cResult::Ok, board.Bridge().I2c(Board550x::kTunerBus).WriteRead(Board550x::kDecoderAddress, sub, id));
        EXPECT_EQ(0x4C, id[0]);
        EXPECT_EQ(0x28, id[1]);

        // Arm the pin as the driver's dispatcher does (armed level 1, input)
        // and enable its vector: the chip's line latches the vector.
        GpioBlock550x& gpio = board.Bridge().Gpio();
        InterruptBlock550x& irq = board.Bridge().Interrupts();
        const uint32_t pinMask = 1u << Board550x::kDecoderInterruptPin;
        const unsigned vector = Board550x::kDecoderInterruptVector;
        irq.Write(irq.Layout().enableSet + 4 * (vector / 32), AccessWidth::Dword, 1u << (vector % 32));
        gpio.Write(GpioBlock550x::kOutput, AccessWidth::Dword, pinMask);
        gpio.Write(GpioBlock550x::kDirection, AccessWidth::Dword, 0xFFFFFFFFu & ~pinMask);
        gpio.Write(GpioBlock550x::kDirection, AccessWidth::Dword, 0xFFFFFFFFu);
        EXPECT_EQ(0u, irq.Status(vector / 32) & (1u << (vector % 32)));
        board.Decoder().SetInterruptLine(true);
        EXPECT_NE(0u, irq.Status(vector / 32) & (1u << (vector % 32)));
        EXPECT_FALSE(gpio.Pins().Level(Board550x::kDecoderInterruptPin));
    }
}

TEST(Board550xTest, TheBridgeIsA5500UnlessAnotherIdentityIsGiven) {
    Board550x plain;
    EXPECT_EQ(0x5500, plain.Bridge().Function().ConfigValue(2, 2));
    Board550x other(Bridge550x::DefaultIds(0x5502));
    EXPECT_EQ(0x5502, other.Bridge().Function().ConfigValue(2, 2));
}

} // namespace
} // namespace ocq::sim
