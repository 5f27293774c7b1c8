// The single-channel I2C encoder on the chip model: presence, derived
// settings, the chip set-up of a start byte for byte, the supervision tick's
// restart and noise filter, and the property table.
#include "driver/components/encoders/I2cEncoder.h"
#include "driver/components/encoders/I2cEncoderRegisters.h"
#include "driver/components/encoders/I2cEncoderSettings.h"
#include "driver/components/encoders/I2cEncoderTables.h"
#include "driver/components/encoders/EncoderVariants.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frame/tests/TestOsServices.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"
#include "sim/bridge/GpioPins.h"
#include "sim/encoders/I2cEncoderChip.h"
#include "sim/i2c/I2cBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocq {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr UCHAR kAddress = 0x42;

// The CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, no reflection): a
// section with its CRC gives 0.
uint32_t SectionCrc(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= (uint32_t)data[i] << 24;
        for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

Bytes TableBytes(ULONG index) {
    const I2cEncoderBlock& table = I2C_ENCODER_TABLES[index];
    return Bytes(table.Bytes, table.Bytes + table.Length);
}

// The master of the tests: it logs every transfer (a write's bytes, or a
// read's sub-address and length) and runs a hook after each write, on the
// writer's thread.
class LoggingMaster : public test::SimI2cMaster {
public:
    using SimI2cMaster::SimI2cMaster;
    struct Transfer {
        Bytes written;
        ULONG readLength; // 0: a write
    };
    RESULT Write(UCHAR address, const UCHAR* data, ULONG length) override {
        const RESULT result = SimI2cMaster::Write(address, data, length);
        const Bytes bytes(data, data + length);
        Log({bytes, 0});
        if (afterWrite) afterWrite(bytes);
        return result;
    }
    RESULT WriteRead(UCHAR address, const UCHAR* writeData, ULONG writeLength, UCHAR* readBuffer,
                     ULONG readLength) override {
        const RESULT result = SimI2cMaster::WriteRead(address, writeData, writeLength, readBuffer, readLength);
        Log({writeData ? Bytes(writeData, writeData + writeLength) : Bytes{}, readLength});
        return result;
    }
    std::vector<Transfer> Transfers() {
        std::lock_guard<std::mutex> hold(mutex_);
        return transfers_;
    }
    std::function<void(const Bytes&)> afterWrite;

private:
    void Log(Transfer transfer) {
        std::lock_guard<std::mutex> hold(mutex_);
        transfers_.push_back(std::move(transfer));
    }
    std::mutex mutex_;
    std::vector<Transfer> transfers_;
};

class I2cEncoderTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        bus_.Attach(kAddress, chip_);
    }
    std::unique_ptr<CI2cEncoder> Create(std::vector<UCHAR> parameters = {1, 1}) {
        parameters_ = std::move(parameters);
        const EncoderConfig config = {0, kAddress, (UCHAR)parameters_.size(), parameters_.data()};
        return std::unique_ptr<CI2cEncoder>(
            static_cast<CI2cEncoder*>(CreateEncoder(config, &master_, &gpio_, nullptr, &os_)));
    }
    std::vector<Bytes> Writes() { return chip_.Writes().Entries(); }
    // Where `expected` follows each other in the chip's writes from `from` on
    // (each the whole of one write), or -1.
    static long Find(const std::vector<Bytes>& writes, const Bytes& expected, size_t from = 0) {
        for (size_t i = from; i < writes.size(); ++i)
            if (writes[i] == expected) return (long)i;
        return -1;
    }
    ::testing::AssertionResult InOrder(const std::vector<Bytes>& sequence) {
        const std::vector<Bytes> writes = Writes();
        size_t from = 0;
        for (const Bytes& expected : sequence) {
            const long at = Find(writes, expected, from);
            if (at < 0) {
                auto failure = ::testing::AssertionFailure() << "missing after write " << from << ":";
                for (uint8_t b : expected) failure << " " << std::hex << (int)b;
                return failure;
            }
            from = (size_t)at + 1;
        }
        return ::testing::AssertionSuccess();
    }
    void Set(CEncoderBase& encoder, ULONG id, ULONG value) { ASSERT_EQ(RES_OK, encoder.SetProperty(id, 4, &value)); }

    sim::I2cBus bus_;
    sim::I2cEncoderChip chip_{0x57};
    LoggingMaster master_{bus_};
    sim::GpioPins pins_{32};
    test::PinsGpio gpio_{pins_};
    frame_test::FakeDeviceObject pdo_;
    frame_test::TestOsServices os_{pdo_.get()};
    std::vector<UCHAR> parameters_;
};

// Five probes of 0x00, 50 ms apart; a chip that answers none is no encoder.
TEST_F(I2cEncoderTest, AChipThatAnswersNoProbeIsNoEncoder) {
    bus_.InjectNak(kAddress, sim::I2cNakPhase::Address, 5);
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(nullptr, Create());
    EXPECT_EQ(250'000'000ull, platform::ClockNowNs() - start);
    EXPECT_TRUE(Writes().empty());

    bus_.InjectNak(kAddress, sim::I2cNakPhase::Address, 4);
    auto encoder = Create();
    ASSERT_NE(nullptr, encoder) << "the fifth probe is answered";
    EXPECT_EQ((std::vector<uint8_t>{0x00}), chip_.Commands());
    ULONG state = 0;
    EXPECT_EQ(RES_OK, encoder->GetState(&state));
    EXPECT_EQ((ULONG)ENCODER_STATE_RESET, state);
}

TEST(I2cEncoderSettingsTest, RatesAndStructureFollowModeFormatAndVersion) {
    struct Case {
        const char* name;
        ULONG mode, bitRate, audio, format, version, standard;
        I2cEncoderDerived expected; // RateMode, Total, Video, Average, N, M, Q77, Q82, Q83, class, size, filter
    };
    const Case cases[] = {
        // 7000 x 19 / 20 - 384 = 6266; 6266 x 9 / 10 = 5639.
        {"variable program stream", 2, 7000000, 384000, 1, 0x57, 0x10, {2, 7000, 6266, 5639, 13, 2, 4, 4, 12, 1, 8, 1}},
        // 7000 x 9 / 10 - 384 = 5916, constant: the average is the video rate.
        {"constant transport stream", 1, 7000000, 384000, 2, 0x57, 0x1, {1, 7000, 5916, 5916, 13, 2, 4, 0, 0, 0, 8, 1}},
        // An early chip forces constant rate for transport streams.
        {"early chip, transport stream", 2, 7000000, 384000, 2, 0x38, 0x1, {1, 7000, 5916, 5916, 13, 2, 4, 0, 0, 0, 8, 1}},
        {"early chip, program stream", 2, 7000000, 384000, 1, 0x38, 0x1, {2, 7000, 6266, 5639, 13, 2, 4, 4, 12, 0, 8, 1}},
        // Below 1600 kbit/s: 1500 x 6 / 7 - 256 = 1029; x 9 / 10 = 926.
        {"low rate", 2, 1500000, 256000, 1, 0x57, 0x10, {2, 1500, 1029, 926, 19, 3, 8, 3, 30, 1, 1, 2}},
        // High rate: 15000 x 19 / 20 - 384 = 13866 -> 12479 average: no filter.
        {"high rate", 2, 15000000, 384000, 1, 0x57, 0x10, {2, 15000, 13866, 12479, 11, 1, 3, 3, 11, 1, 8, 1}},
        // An audio rate above the total leaves no video rate rather than wrapping.
        {"audio above the total", 1, 200000, 384000, 1, 0x57, 0x10, {1, 200, 0, 0, 19, 3, 8, 0, 0, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I2cEncoderRequest request;
        I2cEncoder_DefaultRequest(&request);
        request.RateMode = c.mode;
        request.BitRate = c.bitRate;
        request.AudioBitRate = c.audio;
        I2cEncoderDerived d{};
        I2cEncoder_Derive(request, c.format, c.version, c.standard, &d);
        const I2cEncoderDerived& e = c.expected;
        EXPECT_EQ(e.RateMode, d.RateMode);
        EXPECT_EQ(e.TotalKbps, d.TotalKbps);
        EXPECT_EQ(e.VideoKbps, d.VideoKbps);
        EXPECT_EQ(e.AverageKbps, d.AverageKbps);
        EXPECT_EQ(e.StructureN, d.StructureN);
        EXPECT_EQ(e.StructureM, d.StructureM);
        EXPECT_EQ(e.Value77, d.Value77);
        EXPECT_EQ(e.Value82, d.Value82);
        EXPECT_EQ(e.Value83, d.Value83);
        EXPECT_EQ(e.StandardClass, d.StandardClass);
        EXPECT_EQ(e.PictureSize, d.PictureSize);
        EXPECT_EQ(e.FilterLevel, d.FilterLevel);
    }
    // Requests replace the automatic choices.
    I2cEncoderRequest request;
    I2cEncoder_DefaultRequest(&request);
    request.StructureN = 5;
    request.StructureM = 3;
    request.PictureSize = 2;
    request.Filter = 0;
    I2cEncoderDerived d{};
    I2cEncoder_Derive(request, 1, 0x57, 0x10, &d);
    EXPECT_EQ(5u, d.StructureN);
    EXPECT_EQ(3u, d.StructureM);
    EXPECT_EQ(2u, d.PictureSize);
    EXPECT_EQ(0u, d.FilterLevel);
}

// The table commands are transport packets whose sections carry valid CRCs.
TEST(I2cEncoderTablesTest, TheTableSectionsCheckTheirCrc) {
    for (ULONG i = 0; i < I2C_ENCODER_TABLE_COUNT; ++i) {
        SCOPED_TRACE(i);
        const Bytes table = TableBytes(i);
        ASSERT_EQ(0xC2, table[0]);
        ASSERT_EQ(0x47, table[2]) << "a packet starts after the table number";
        const size_t section = 2 + 4 + 1 + table[6]; // header, pointer field, pointer
        const size_t length = 3 + (((table[section + 1] & 0x0F) << 8) | table[section + 2]);
        ASSERT_EQ(table.size(), section + length) << "the command ends with the section";
        EXPECT_EQ(0u, SectionCrc(&table[section], length));
    }
    EXPECT_EQ(129u, I2C_ENCODER_QUANTISER_BLOCK_SIZE);
    // The second matrix column by column: its first column and first row.
    const UCHAR* second = I2C_ENCODER_QUANTISER_BLOCK + 65;
    EXPECT_EQ((Bytes{8, 16, 19, 22, 22, 26, 26, 27}), Bytes(second, second + 8));
    const Bytes firstRow = {8, 16, 19, 22, 26, 27, 29, 34};
    for (size_t c = 0; c < 8; ++c) EXPECT_EQ(firstRow[c], second[8 * c]) << c;
}

// 7,000,000 bit/s variable, program stream: the set-up writes its derived
// values, the table commands as written, then starts the chip.
TEST_F(I2cEncoderTest, AStartWritesTheDerivedSettingsAndTheTablesThenCommandTwo) {
    auto encoder = Create();
    ASSERT_NE(nullptr, encoder);
    chip_.Writes().Clear();
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_READY));
    gpio_.calls.clear();
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    const I2cEncoderDerived& d = encoder->Derived();
    EXPECT_EQ(7000u, d.TotalKbps);
    EXPECT_EQ(6266u, d.VideoKbps);
    EXPECT_EQ(5639u, d.AverageKbps);
    EXPECT_EQ(13u, d.StructureN);
    EXPECT_EQ(2u, d.StructureM);
    EXPECT_TRUE(InOrder({{0x72, 2, 13},
                         {0x77, 4, 15},
                         {0x80, 0x16, 0x07},
                         {0x81, 0x18, 0x7A},
                         {0x82, 4},
                         {0x83, 12},
                         {0xB0, 4},
                         {0xB1, 0x1B, 0x58},
                         {0xB3, 0xE0},
                         TableBytes(0),
                         TableBytes(1),
                         TableBytes(2),
                         {0xD0, 0x81},
                         {0xF6, 0, 0x20},
                         {0x02}}));
    // The chip's last write is the start command; the quantiser block and
    // the chip patches went out once each (version 0x57 is patched).
    const std::vector<Bytes> writes = Writes();
    EXPECT_EQ((Bytes{0x02}), writes.back());
    const Bytes quantiser(I2C_ENCODER_QUANTISER_BLOCK, I2C_ENCODER_QUANTISER_BLOCK + 129);
    EXPECT_EQ(1, std::count(writes.begin(), writes.end(), quantiser));
    for (const I2cEncoderBlock& patch : I2C_ENCODER_PATCHES)
        EXPECT_EQ(1, std::count(writes.begin(), writes.end(), Bytes(patch.Bytes, patch.Bytes + patch.Length)));
    EXPECT_EQ(-1, Find(writes, {0xC0, 1, 0}) ) << "transport-stream writes only for format 2";
    EXPECT_TRUE(chip_.Encoding());
    ULONG state = 0;
    encoder->GetState(&state);
    EXPECT_EQ((ULONG)ENCODER_STATE_RUNNING, state);
    // The output-select lines: parameter 0 = 1 and a program stream.
    EXPECT_EQ((std::vector<std::string>{"pin 17=0", "pin 23=1"}), gpio_.calls);
    gpio_.calls.clear();
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
    EXPECT_FALSE(chip_.Encoding());
    EXPECT_EQ((std::vector<std::string>{"pin 17=1", "pin 23=1", "pin 17=1", "pin 23=1"}), gpio_.calls);
}

// A chip of version 0x38 encodes transport streams at constant rate only.
TEST_F(I2cEncoderTest, AnEarlyChipForcesConstantRateForTransportStreams) {
    chip_.SetVersion(0x38);
    auto encoder = Create();
    ASSERT_NE(nullptr, encoder);
    Set(*encoder, ENCODER_PROPERTY_STREAM_KIND, ENCODER_STREAM_TS);
    EncoderPropertyInfo info{};
    ASSERT_EQ(RES_OK, encoder->GetPropertyInfo(0, ENCODER_PROPERTY_BITRATE_MODE, sizeof(info), &info));
    EXPECT_EQ((ULONG)ENCODER_PROPERTY_MASK, info.Kind);
    EXPECT_EQ(1u, info.Minimum);
    EXPECT_EQ(1u, info.Default);
    EXPECT_EQ(1u, info.Current);
    chip_.Writes().Clear();
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    EXPECT_TRUE(InOrder({{0x71, 1}, {0xB0, 5}, {0xC0, 1, 0}, {0xC1, 1, 3}, TableBytes(2), {0xC3, 0}, {0xC4, 1, 4}}));
    EXPECT_EQ(-1, Find(Writes(), {0x80, 0x17, 0x1C})) << "no average rate at constant rate";
    EXPECT_EQ(-1, Find(Writes(), Bytes(I2C_ENCODER_PATCHES[0].Bytes, I2C_ENCODER_PATCHES[0].Bytes + 9)));

    // A later chip keeps the variable mode for the same stream.
    chip_.SetVersion(0x57);
    auto later = Create();
    Set(*later, ENCODER_PROPERTY_STREAM_KIND, ENCODER_STREAM_TS);
    ASSERT_EQ(RES_OK, later->GetPropertyInfo(0, ENCODER_PROPERTY_BITRATE_MODE, sizeof(info), &info));
    EXPECT_EQ(3u, info.Minimum);
    EXPECT_EQ(2u, info.Current);
}

// A start before anything asked for the version reads it first: the chip's
// patches and rate mode depend on it.
TEST_F(I2cEncoderTest, AStartReadsAnUnknownVersionFirst) {
    chip_.SetVersion(0x56);
    auto encoder = Create();
    EXPECT_EQ(0u, encoder->ChipVersion());
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    EXPECT_EQ(0x56u, encoder->ChipVersion());
    EXPECT_NE(-1, Find(Writes(), Bytes(I2C_ENCODER_PATCHES[1].Bytes, I2C_ENCODER_PATCHES[1].Bytes + 45)));
    EXPECT_EQ(-1, Find(Writes(), {0xF6, 0, 0x20})) << "0xF6 from version 0x57 on";
}

// The chip's error bit stops the set-up with 20 and leaves the state at 128.
TEST_F(I2cEncoderTest, AnErrorBitEndsTheSetUpWithTheStateInTransition) {
    auto encoder = Create();
    chip_.SetStatusBits(sim::I2cEncoderChip::kWordError);
    EXPECT_EQ(RES_NO_RESOURCE, encoder->SetState(ENCODER_STATE_RUNNING));
    ULONG state = 0;
    encoder->GetState(&state);
    EXPECT_EQ((ULONG)ENCODER_STATE_TRANSITION, state);
    EXPECT_FALSE(chip_.Encoding());
    EXPECT_EQ(RES_INVALID_ARG, encoder->SetState(3));
}

// Status bit 0x800 while running: the next tick aborts the chip (command 7),
// the tick after restarts it with the quantiser block and command 2.
TEST_F(I2cEncoderTest, AFaultWhileRunningAbortsAndRestartsOnTheNextTick) {
    auto encoder = Create();
    Set(*encoder, ENCODER_PROPERTY_FILTER, 1); // keeps the noise filter out of the writes
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    chip_.Writes().Clear();
    chip_.SetStatusBits(0x800);
    platform::PlatformSleepMs(300);
    EXPECT_EQ((Bytes{0x07}), Writes().back());
    EXPECT_FALSE(chip_.Encoding());
    platform::PlatformSleepMs(250);
    const Bytes quantiser(I2C_ENCODER_QUANTISER_BLOCK, I2C_ENCODER_QUANTISER_BLOCK + 129);
    EXPECT_TRUE(InOrder({{0x07}, quantiser, {0x40, 0}, {0x42, 0}, {0x46, 2}, {0x02}}));
    EXPECT_TRUE(chip_.Encoding());
    // The restarted chip runs on untouched while nothing is wrong.
    chip_.Writes().Clear();
    platform::PlatformSleepMs(1000);
    for (const Bytes& write : Writes()) EXPECT_NE((Bytes{0x07}), write);
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_PAUSED));
}

// The same tuning standard reported again while running restarts the chip,
// but only once the stream has run for more than 2 s.
TEST_F(I2cEncoderTest, ARepeatedAnalogTvStandardRestartsASettledStream) {
    auto encoder = Create();
    Set(*encoder, ENCODER_PROPERTY_FILTER, 1);
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    chip_.Writes().Clear();
    encoder->SetStreamState(ENCODER_TUNING_ANALOG_TV);
    platform::PlatformSleepMs(300);
    EXPECT_EQ(-1, Find(Writes(), {0x07})) << "dropped during the first 2 s";
    platform::PlatformSleepMs(2000);
    encoder->SetStreamState(ENCODER_TUNING_RADIO);
    encoder->SetStreamState(ENCODER_TUNING_ANALOG_TV);
    platform::PlatformSleepMs(250);
    EXPECT_EQ(-1, Find(Writes(), {0x07})) << "a changed standard asks nothing";
    encoder->SetStreamState(ENCODER_TUNING_ANALOG_TV);
    platform::PlatformSleepMs(500);
    EXPECT_TRUE(InOrder({{0x07}, {0x02}}));
    EXPECT_TRUE(chip_.Encoding());
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED_AFTER_RUN));
}

// The adaptive noise filter: three noise samples a tick, the level rising by
// at most 25 a tick; strength and (full-size picture) kernel follow it.
TEST_F(I2cEncoderTest, TheNoiseFilterFollowsThePictureNoise) {
    auto encoder = Create();
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    chip_.SetNoiseLevel(40);
    chip_.Writes().Clear();
    platform::PlatformSleepMs(260);
    // (0 + 120) / 4 = 30, limited to 25: strength 1 -> 2, 2, 1; kernel taps
    // all 0 but the centre 256; 0x77 = 25 / 5.
    EXPECT_TRUE(InOrder({{0xE1, 0xA7, 0xFE, 0x81, 0xE4, 0x04},
                         {0x53, 0},
                         {0x55, 8},
                         {0x54, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                         {0x53, 1},
                         {0x51, 2, 2, 1, 1},
                         {0x50, 2},
                         {0x77, 5, 0x0F}}));
    chip_.Writes().Clear();
    platform::PlatformSleepMs(250);
    // (25 + 120) / 4 = 36: strength 18 -> 48, 36, 24; taps 12, 5, 0, -1:
    // centre 256 - 2 x 16 = 224, -1 as 0x3FF.
    EXPECT_TRUE(InOrder({{0x54, 0x00, 0xE0, 0x00, 0x0C, 0x00, 0x05, 0x00, 0x00, 0x03, 0xFF, 0, 0, 0, 0, 0, 0},
                         {0x51, 48, 36, 24, 1},
                         {0x50, 2},
                         {0x77, 7, 0x0F}}));
    // A quiet picture: the level falls by at most 5 a tick, the filter goes
    // to its mild setting below 23.
    chip_.SetNoiseLevel(0);
    chip_.Writes().Clear();
    platform::PlatformSleepMs(750); // 36 -> 31 -> 26 -> 21
    EXPECT_TRUE(InOrder({{0x51, 0x30, 0x20, 0x16, 0x0D}, {0x50, 1}}));
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
}

// The tick reads the picture noise as a request and then its answer; a
// transfer of another thread (a status read, as the streaming side makes)
// that arrives meanwhile waits until the answer is in, so that the chip
// answers the request it was asked.
TEST_F(I2cEncoderTest, NoTransferOfAnotherThreadComesBetweenAMemoryRequestAndItsAnswer) {
    auto encoder = Create();
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    chip_.SetNoiseLevel(40);
    const Bytes request(I2C_ENCODER_NOISE_READ, I2C_ENCODER_NOISE_READ + sizeof(I2C_ENCODER_NOISE_READ));
    std::unique_ptr<platform::TestThread> other;
    master_.afterWrite = [&](const Bytes& bytes) {
        if (other || bytes != request) return;
        other = std::make_unique<platform::TestThread>("status", [&] {
            USHORT word = 0;
            encoder->GetStatusWord(&word);
        });
        // The other thread runs while the tick waits here.
        KeStallExecutionProcessor(1000);
    };
    platform::PlatformSleepMs(260);
    ASSERT_TRUE(other);
    other->Join();
    master_.afterWrite = nullptr;
    const auto transfers = master_.Transfers();
    size_t requests = 0;
    for (size_t i = 0; i + 1 < transfers.size(); ++i) {
        if (transfers[i].written != request) continue;
        ++requests;
        EXPECT_TRUE(transfers[i + 1].written.empty() && transfers[i + 1].readLength == 4) << "after request " << i;
    }
    EXPECT_EQ(requests, 3u);
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
}

// A stop deletes the supervision timer before it talks to the chip: once it
// has begun (output select off), no tick talks to the chip any more.
TEST_F(I2cEncoderTest, AStopEndsTheTickBeforeItTalksToTheChip) {
    auto encoder = Create();
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    chip_.SetNoiseLevel(40);
    const Bytes request(I2C_ENCODER_NOISE_READ, I2C_ENCODER_NOISE_READ + sizeof(I2C_ENCODER_NOISE_READ));
    const Bytes outputOff = {I2C_ENCODER_REG_OUTPUT_SELECT, I2C_ENCODER_OUTPUT_OFF};
    size_t mark = 0;
    master_.afterWrite = [&](const Bytes& bytes) {
        if (mark || bytes != outputOff) return;
        mark = master_.Transfers().size();
        platform::PlatformSleepMs(600); // two ticks' time
    };
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
    master_.afterWrite = nullptr;
    ASSERT_NE(mark, 0u);
    const auto transfers = master_.Transfers();
    for (size_t i = mark; i < transfers.size(); ++i) EXPECT_NE(transfers[i].written, request) << i;
}

TEST_F(I2cEncoderTest, PropertiesAreStoredAndTakeEffectAtTheNextStart) {
    auto encoder = Create();
    ULONG value = 0;
    // A wrong size keeps the value.
    value = 3000000;
    EXPECT_EQ(RES_INVALID_ARG, encoder->SetProperty(ENCODER_PROPERTY_BITRATE, 3, &value));
    ASSERT_EQ(RES_OK, encoder->GetProperty(ENCODER_PROPERTY_BITRATE, 4, &value));
    EXPECT_EQ(7000000u, value);
    Set(*encoder, ENCODER_PROPERTY_BITRATE, 3000000);
    Set(*encoder, ENCODER_PROPERTY_BITRATE_MODE, 1);
    Set(*encoder, ENCODER_PROPERTY_AUDIO_BITRATE, 256000);
    EXPECT_EQ(RES_INVALID_ARG, encoder->SetProperty(57, 4, &value));
    ASSERT_EQ(RES_OK, encoder->GetProperty(ENCODER_PROPERTY_STRUCTURE_N, 4, &value));
    EXPECT_EQ(11u, value) << "3000 x 19 / 20 - 256 = 2594 at constant rate";
    EXPECT_EQ(1u, chip_.Writes().Size()) << "nothing but the probe reaches the chip before the start";

    EncoderPropertyInfo info{};
    ASSERT_EQ(RES_OK, encoder->GetPropertyInfo(0, ENCODER_PROPERTY_AUDIO_BITRATE, sizeof(info), &info));
    EXPECT_EQ((ULONG)ENCODER_PROPERTY_LIST, info.Kind);
    EXPECT_EQ(2u, info.Step);
    EXPECT_EQ(256000u, info.Current);
    EXPECT_EQ(384000u, info.Default);
    ASSERT_EQ(RES_OK, encoder->GetPropertyInfo(0, ENCODER_PROPERTY_STREAM_KIND, sizeof(info), &info));
    EXPECT_EQ(0xFu, info.Minimum) << "all four stream kinds";

    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    EXPECT_TRUE(InOrder({{0x71, 1}, {0x81, 0x0A, 0x22}, {0x94, 0}, {0x95, 0}, {0xB1, 0x0B, 0xB8}}));
}


// The noise filter adapts afresh in every run: the set-up of a start writes
// the filter level, strength and register 0x77 anew, and the tick takes the
// chip from there to the picture's level again (the same noisy picture gives
// the same filter as in the first run).
TEST_F(I2cEncoderTest, EveryRunAdaptsTheNoiseFilterFromTheSetUpAgain) {
    auto encoder = Create();
    chip_.SetNoiseLevel(40);
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    platform::PlatformSleepMs(1600); // the level settles at 39
    const auto level = chip_.Register(0x50), strength = chip_.Register(0x51), quant = chip_.Register(0x77);
    ASSERT_EQ((Bytes{2}), level);
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_READY));
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    EXPECT_EQ((Bytes{1}), chip_.Register(0x50)) << "the set-up's own level";
    platform::PlatformSleepMs(1600);
    EXPECT_EQ(level, chip_.Register(0x50));
    EXPECT_EQ(strength, chip_.Register(0x51));
    EXPECT_EQ(quant, chip_.Register(0x77));
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
}

// The patch check belongs to a program-stream run: one stopped before its
// check leaves nothing pending for a transport-stream run, whose chip memory
// the check would overwrite.
TEST_F(I2cEncoderTest, APatchCheckLeftByAStoppedRunReachesNoRunOfAnotherFormat) {
    auto encoder = Create();
    Set(*encoder, ENCODER_PROPERTY_FILTER, 1);
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    platform::PlatformSleepMs(1000);
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
    Set(*encoder, ENCODER_PROPERTY_STREAM_KIND, ENCODER_STREAM_TS);
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    chip_.Writes().Clear();
    platform::PlatformSleepMs(16000);
    const Bytes check(I2C_ENCODER_PATCH_CHECK_57, I2C_ENCODER_PATCH_CHECK_57 + sizeof(I2C_ENCODER_PATCH_CHECK_57));
    EXPECT_EQ(-1, Find(Writes(), check));
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
    // A program-stream run checks it once after 15 s.
    Set(*encoder, ENCODER_PROPERTY_STREAM_KIND, ENCODER_STREAM_PS);
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    chip_.Writes().Clear();
    platform::PlatformSleepMs(16000);
    EXPECT_NE(-1, Find(Writes(), check));
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
}

// The elementary-stream formats: 4 the audio stream, 8 the video stream (as
// the MPEG filters ask for them); the chip model refuses a start whose
// output format contradicts its audio-only and video-only registers.
TEST_F(I2cEncoderTest, TheElementaryStreamFormatsSelectAudioOrVideoOnly) {
    struct Case {
        ULONG format;
        Bytes audioOnly, videoOnly, output, field;
    };
    const Case cases[] = {
        {4, {1}, {0}, {1}, {0}},
        {8, {0}, {1}, {0}, {2}},
        {ENCODER_STREAM_PS, {0}, {0}, {4}, {2}},
    };
    auto encoder = Create();
    Set(*encoder, ENCODER_PROPERTY_FILTER, 1);
    for (const Case& c : cases) {
        Set(*encoder, ENCODER_PROPERTY_STREAM_KIND, c.format);
        ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING)) << c.format;
        EXPECT_EQ(c.audioOnly, chip_.Register(0x70)) << c.format;
        EXPECT_EQ(c.videoOnly, chip_.Register(0x90)) << c.format;
        EXPECT_TRUE(chip_.Encoding()) << c.format;
        EXPECT_EQ(c.output, chip_.Register(0xB0)) << c.format;
        EXPECT_EQ(c.field, chip_.Register(0x46)) << c.format;
        ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));
    }
}

} // namespace
} // namespace ocq
