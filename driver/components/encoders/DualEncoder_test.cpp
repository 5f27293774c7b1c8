// The dual-channel encoder on the two-channel chip model: pairing in the
// driver-wide table, the mailbox, the firmware version, the start set-up and
// the master's reset.
#include "driver/components/encoders/DualEncoder.h"
#include "driver/components/encoders/EncoderPairTable.h"
#include "driver/components/encoders/EncoderVariants.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frame/tests/TestOsServices.h"
#include "platform/device/Clock.h"
#include "sim/bridge/GpioPins.h"
#include "sim/encoders/DualEncoderChip.h"
#include "sim/i2c/I2cBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace ocq {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr UCHAR kAddress = 0x60;
constexpr UCHAR kResetPin = 3;
constexpr uint64_t kVersionReadMs = 3300; // the version thread's 3 s and its two transactions

class DualEncoderTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        EncoderPairTable_Reset();
        bus_.Attach(kAddress, chip_);
        chip_.WireReset(pins_, kResetPin);
        chip_.WireEnable(0, pins_, 6);
        chip_.WireEnable(1, pins_, 7);
    }
    void TearDown() override {
        encoders_.clear();
        EncoderPairTable_Reset();
        PoolCheckedTest::TearDown();
    }
    // An encoder with these parameter bytes, kept until the test ends; null
    // when the factory refused it.
    CDualEncoder* Create(std::vector<UCHAR> parameters, UCHAR address = kAddress) {
        parameters_.push_back(std::move(parameters));
        const EncoderConfig config = {5, address, (UCHAR)parameters_.back().size(), parameters_.back().data()};
        CEncoderBase* encoder = CreateEncoder(config, &master_, &gpio_, nullptr, &os_);
        if (!encoder) return nullptr;
        encoders_.emplace_back(encoder);
        return static_cast<CDualEncoder*>(encoder);
    }
    CDualEncoder* Master() { return Create({0x00, kResetPin, 6}); }
    CDualEncoder* Slave() { return Create({0x81, kResetPin, 7}); }
    // The command frames the chip took, as (id, channel, data0, data1).
    std::vector<sim::DualEncoderCommand> Commands() { return chip_.Commands(); }
    std::set<uint8_t> CommandIds() {
        std::set<uint8_t> ids;
        for (const sim::DualEncoderCommand& c : chip_.Commands()) ids.insert(c.id);
        return ids;
    }

    sim::GpioPins pins_{32}; // outlives the chip that listens to it
    sim::I2cBus bus_;
    sim::DualEncoderChip chip_{0x0200};
    test::SimI2cMaster master_{bus_};
    test::PinsGpio gpio_{pins_};
    frame_test::FakeDeviceObject pdo_;
    frame_test::TestOsServices os_{pdo_.get()};
    std::vector<std::vector<UCHAR>> parameters_;
    std::vector<std::unique_ptr<CEncoderBase>> encoders_;
};

// Two encoders of the chip with reset pin 3 share a record whichever comes
// first; a third master of a chip on pin 3 is another chip.
TEST_F(DualEncoderTest, MasterAndSlaveOfAChipShareARecordInEitherOrder) {
    for (bool masterFirst : {true, false}) {
        SCOPED_TRACE(masterFirst);
        CDualEncoder* master = masterFirst ? Master() : nullptr;
        CDualEncoder* slave = Slave();
        if (!masterFirst) master = Master();
        ASSERT_NE(nullptr, master);
        ASSERT_NE(nullptr, slave);
        EXPECT_EQ(0u, master->PairIndex());
        EXPECT_EQ(0u, slave->PairIndex());
        EXPECT_EQ(0u, master->Channel());
        EXPECT_EQ(1u, slave->Channel());
        EXPECT_EQ(master, ENCODER_PAIR_TABLE[0].Master);
        EXPECT_EQ(slave, ENCODER_PAIR_TABLE[0].Slave);
        EXPECT_EQ((ULONG)kResetPin, ENCODER_PAIR_TABLE[0].Key);
        CDualEncoder* third = Master();
        ASSERT_NE(nullptr, third);
        EXPECT_EQ(1u, third->PairIndex());

        // The last object out frees the record; the version stays.
        platform::PlatformSleepMs(kVersionReadMs);
        encoders_.clear();
        EXPECT_EQ(nullptr, ENCODER_PAIR_TABLE[0].Master);
        EXPECT_EQ(nullptr, ENCODER_PAIR_TABLE[0].Slave);
        EXPECT_EQ(0u, ENCODER_PAIR_TABLE[0].Key);
        EXPECT_EQ(0, ENCODER_PAIR_TABLE[0].MailboxBusy);
        EXPECT_EQ(0x200, ENCODER_PAIR_TABLE[0].FirmwareVersion);
    }
}

TEST_F(DualEncoderTest, AnEleventhMasterFindsNoRecord) {
    // Chips nobody answers for: the version reads fail at once.
    for (UCHAR pin = 40; pin < 50; ++pin) ASSERT_NE(nullptr, Create({0x00, pin}, 0x70)) << (int)pin;
    EXPECT_EQ(nullptr, Create({0x00, 50}, 0x70));
    EXPECT_EQ(10u, encoders_.size());
    for (ULONG i = 0; i < ENCODER_PAIR_COUNT; ++i) EXPECT_EQ(ULONG(40 + i), ENCODER_PAIR_TABLE[i].Key);
    platform::PlatformSleepMs(kVersionReadMs);
    EXPECT_EQ((LONG)ENCODER_FIRMWARE_FAILED, ENCODER_PAIR_TABLE[0].FirmwareVersion);
    EXPECT_EQ(0, ENCODER_PAIR_TABLE[0].MasterInitialising);
}

TEST_F(DualEncoderTest, TheMailboxRefusesBadCommandsBeforeSendingAnything) {
    CDualEncoder* master = Master();
    ASSERT_NE(nullptr, master);
    platform::PlatformSleepMs(kVersionReadMs);
    const size_t writes = chip_.Writes().Size();
    UCHAR data[2] = {0x33, 0x44};
    struct Case {
        UCHAR id;
        ULONG retried, kind;
        UCHAR* data;
        RESULT result;
    };
    const Case cases[] = {
        {0x50, 0, 1, data, RES_POWERED_DOWN}, {0x1D, 0, 1, data, RES_POWERED_DOWN},
        {0x61, 0, 1, data, RES_POWERED_DOWN}, {0x03, 0, 1, data, RES_INVALID_ARG},
        {0x0E, 0, 2, data, RES_INVALID_ARG},  {0x10, 0, 1, data, RES_INVALID_ARG},
        {0x0E, 0, 0, data, RES_INVALID_ARG},  {0x0E, 0, 1, nullptr, RES_INVALID_ARG},
        {0xFD, 0, 1, data, RES_INVALID_ARG},  {0x0E, 2, 1, data, RES_WRITE_ONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.id);
        EXPECT_EQ(c.result, master->SendCommand(c.id, c.retried, c.kind, c.data));
    }
    EXPECT_EQ(writes, chip_.Writes().Size());
    EXPECT_EQ(0x33, data[0]);
}

// A set command's answer code becomes a result; a query's value comes back.
TEST_F(DualEncoderTest, AnswersBecomeResultsAndData) {
    CDualEncoder* master = Master();
    platform::PlatformSleepMs(kVersionReadMs);
    const std::pair<UCHAR, RESULT> codes[] = {{0, RES_OK},           {6, RES_TIMEOUT},        {7, RES_NOT_INITIALIZED},
                                              {8, RES_NOT_INITIALIZED}, {9, RES_NO_MEMORY},   {10, RES_NOT_SUPPORTED},
                                              {11, DUAL_ENCODER_RESULT_REJECTED}, {5, RES_INVALID_ARG}};
    for (const auto& [code, result] : codes) {
        SCOPED_TRACE((int)code);
        chip_.InjectSetResult(0x0E, code);
        UCHAR rate = 48;
        EXPECT_EQ(result, master->SendCommand(0x0E, 0, DUAL_ENCODER_ONE_BYTE, &rate));
    }
    // The query of 0x0E's value, and a two-byte set and query (new firmware
    // sends and reads both bytes).
    UCHAR value = 0;
    ASSERT_EQ(RES_OK, master->SendCommand(0x0D, 0, DUAL_ENCODER_ONE_BYTE, &value));
    EXPECT_EQ(48, value);
    UCHAR size[2] = {0xD0, 0x02};
    ASSERT_EQ(RES_OK, master->SendCommand(0x10, 0, DUAL_ENCODER_TWO_BYTES, size));
    EXPECT_EQ((sim::DualEncoderCommand{0x10, 0, 0xD0, 0x02}), Commands().back());
    UCHAR back[2] = {};
    ASSERT_EQ(RES_OK, master->SendCommand(0x0F, 0, DUAL_ENCODER_TWO_BYTES, back));
    EXPECT_EQ(0xD0, back[0]);
    EXPECT_EQ(0x02, back[1]);
    // The chip answering only after several polls is waited for.
    chip_.SetAnswerAfterPolls(15);
    ASSERT_EQ(RES_OK, master->SendCommand(0x0D, 0, DUAL_ENCODER_ONE_BYTE, &value));
}

// No matching answer in two transactions: 20, and the data stay as they were.
TEST_F(DualEncoderTest, ACommandThatIsNeverAnsweredFailsAfterOneRepeat) {
    CDualEncoder* master = Master();
    platform::PlatformSleepMs(kVersionReadMs);
    chip_.ClearCommands();
    chip_.SetNeverAnswer(true);
    UCHAR value = 0x5A;
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(RES_NO_RESOURCE, master->SendCommand(0x0D, 0, DUAL_ENCODER_ONE_BYTE, &value));
    EXPECT_EQ(0x5A, value);
    EXPECT_EQ(2u, Commands().size());
    EXPECT_EQ(2 * (2 + 20) * 10'000'000ull, platform::ClockNowNs() - start) << "two writes' pauses and 20 polls, twice";
    // The ready query of state 8 fails four times; the state is 8 all the same.
    EXPECT_EQ(RES_NO_RESOURCE, master->SetState(ENCODER_STATE_READY));
    ULONG state = 0;
    master->GetState(&state);
    EXPECT_EQ((ULONG)ENCODER_STATE_READY, state);
}

// Parameter byte 0 bit 7 chooses the byte order of the poll.
TEST_F(DualEncoderTest, ThePollByteOrderFollowsTheParameter) {
    Master(); // bit 7 clear: 00 00 10 FC
    platform::PlatformSleepMs(kVersionReadMs);
    EXPECT_GT(chip_.ReversedPolls(), 0u);
    EXPECT_EQ(0u, chip_.ForwardPolls());
    CDualEncoder* slave = Slave(); // bit 7 set: FC 10 00 00
    UCHAR value = 0;
    ASSERT_EQ(RES_OK, slave->SendCommand(0x00, 0, DUAL_ENCODER_ONE_BYTE, &value));
    EXPECT_GT(chip_.ForwardPolls(), 0u);
    EXPECT_EQ(1u, Commands().back().channel);
}

// Version bytes 0x80, 0x80 mean version 0, older firmware: width and height
// go out in units of 16 pixels, the second byte as 0.
TEST_F(DualEncoderTest, AChipOfVersionZeroGetsThePictureSizeInSixteens) {
    chip_.SetFirmware(0);
    CDualEncoder* master = Master();
    platform::PlatformSleepMs(kVersionReadMs);
    EXPECT_EQ(0u, master->FirmwareVersion());
    ULONG major = 0, minor = 1;
    ASSERT_EQ(RES_OK, master->GetVersion(&major, &minor));
    EXPECT_EQ(5u, major);
    EXPECT_EQ(0u, minor);
    chip_.Writes().Clear();
    ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_READY));
    ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_RUNNING));
    const std::vector<Bytes> writes = chip_.Writes().Entries();
    auto sent = [&](const Bytes& frame) { return std::find(writes.begin(), writes.end(), frame) != writes.end(); };
    EXPECT_TRUE(sent({0x50, 0x30, 0x00, 0x00, 0x10, 0x00, 0x2D, 0x00})) << "720 / 16";
    EXPECT_TRUE(sent({0x50, 0x30, 0x00, 0x00, 0x12, 0x00, 0x24, 0x00})) << "576 / 16";
    EXPECT_TRUE(sent({0x50, 0x30, 0x00, 0x00, 0x18, 0x00, 0x04, 0x00})) << "PAL B is code 4 on older firmware";
    EXPECT_TRUE(chip_.Running(0));
    EXPECT_EQ(RES_OK, master->SetState(ENCODER_STATE_STOPPED_AFTER_RUN));
    EXPECT_FALSE(chip_.Running(0));
}

// Firmware 0x200 forgets its settings when it stops: the next start sends
// them all again. Older firmware keeps them, and only changes are sent.
TEST_F(DualEncoderTest, AStartAfterAStopResendsEverySettingOnNewFirmware) {
    const std::set<uint8_t> settings = {0x18, 0x1C, 0x1A, 0x0E, 0x10, 0x12, 0x24};
    for (uint16_t firmware : {0x0200, 0x0100}) {
        SCOPED_TRACE(firmware);
        EncoderPairTable_Reset();
        chip_.SetFirmware(firmware);
        CDualEncoder* master = Master();
        platform::PlatformSleepMs(kVersionReadMs);
        ASSERT_EQ((ULONG)firmware, master->FirmwareVersion());
        chip_.ClearCommands();
        ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_RUNNING));
        std::set<uint8_t> ids = CommandIds();
        for (uint8_t id : settings) EXPECT_TRUE(ids.count(id)) << "first start: " << (int)id;
        EXPECT_EQ(firmware == 0x200, ids.count(0x36) == 1);
        ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_STOPPED_AFTER_RUN));
        chip_.ClearCommands();
        ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_RUNNING));
        ids = CommandIds();
        for (uint8_t id : settings) EXPECT_EQ(firmware == 0x200, ids.count(id) == 1) << "second start: " << (int)id;
        EXPECT_TRUE(ids.count(0x01));
        ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_STOPPED_AFTER_RUN));
        encoders_.clear();
    }
}

// The chip checks every setting it is sent: what the driver sends for each
// firmware generation, line standard and picture size is taken; a bit rate
// the chip cannot take (the streaming side checks properties, the encoder
// stores them as they come) is refused and the chip keeps its own.
TEST_F(DualEncoderTest, TheChipTakesEverySettingTheStartSends) {
    for (uint16_t firmware : {0x0200, 0x0101, 0x0000}) {
        for (ULONG standard : {0x10u, 0x1u, 0x800u, 0x20u}) {
            for (ULONG size : {1u, 2u, 4u, 8u}) {
                SCOPED_TRACE(testing::Message() << std::hex << firmware << " " << standard << " " << size);
                EncoderPairTable_Reset();
                chip_.SetFirmware(firmware);
                CDualEncoder* master = Master();
                ASSERT_NE(master, nullptr);
                platform::PlatformSleepMs(kVersionReadMs);
                chip_.ClearCommands();
                ASSERT_EQ(RES_OK, master->SetVideoStandard(standard));
                ASSERT_EQ(RES_OK, master->SetProperty(53, sizeof size, &size));
                ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_RUNNING));
                EXPECT_EQ(chip_.Refused(), std::vector<sim::DualEncoderCommand>{});
                EXPECT_EQ(chip_.Setting(0, 0x0E), 56) << "7 Mbit/s";
                EXPECT_TRUE(chip_.Running(0));
                ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_STOPPED_AFTER_RUN));
                encoders_.clear();
            }
        }
    }
    EncoderPairTable_Reset();
    CDualEncoder* master = Master();
    platform::PlatformSleepMs(kVersionReadMs);
    chip_.ClearCommands();
    const ULONG tooLow = 1'000'000;
    ASSERT_EQ(RES_OK, master->SetProperty(51, sizeof tooLow, &tooLow));
    ASSERT_EQ(RES_OK, master->SetState(ENCODER_STATE_RUNNING)) << "set-up results are not checked";
    const std::vector<sim::DualEncoderCommand> refused = chip_.Refused();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].id, 0x0E);
    EXPECT_EQ(refused[0].data0, 8);
    EXPECT_EQ(chip_.Setting(0, 0x0E), std::nullopt);
}

// The master pulses the chip's reset line at construction; a slave does not.
TEST_F(DualEncoderTest, TheMasterResetsTheChipAndReadsItsVersionAfterThreeSeconds) {
    CDualEncoder* slave = Slave();
    EXPECT_EQ(0u, chip_.Resets());
    const uint64_t start = platform::ClockNowNs();
    CDualEncoder* master = Master();
    EXPECT_EQ(1u, chip_.Resets());
    EXPECT_EQ(40'000'000ull, pins_.LastPulseNs(kResetPin, false).value_or(0));
    EXPECT_EQ(1, ENCODER_PAIR_TABLE[0].MasterInitialising);
    // The slave's state changes wait for the version read.
    ASSERT_EQ(RES_OK, slave->SetState(ENCODER_STATE_PAUSED));
    EXPECT_GE(platform::ClockNowNs() - start, 3000'000'000ull);
    EXPECT_EQ(0, ENCODER_PAIR_TABLE[0].MasterInitialising);
    EXPECT_EQ(0x200u, master->FirmwareVersion());
    EXPECT_EQ(0x200u, slave->FirmwareVersion());
}

// A busy flag that never clears: the reset gives up with 13 and pulses
// nothing, and leaves nobody waiting for the master.
TEST_F(DualEncoderTest, AResetGivesUpWhenTheMailboxStaysBusy) {
    CDualEncoder* master = Master();
    platform::PlatformSleepMs(kVersionReadMs);
    pins_.ClearHistory();
    InterlockedExchange(&ENCODER_PAIR_TABLE[0].MailboxBusy, 1);
    EXPECT_EQ(RES_BUSY, master->SetState(ENCODER_STATE_RESET));
    EXPECT_TRUE(pins_.History(kResetPin).empty());
    EXPECT_EQ(0, ENCODER_PAIR_TABLE[0].MasterInitialising);
    InterlockedExchange(&ENCODER_PAIR_TABLE[0].MailboxBusy, 0);
}

// Deleting the master while its thread reads the version waits for the
// thread; the slave keeps the record.
TEST_F(DualEncoderTest, DeletingTheMasterDuringItsVersionReadIsClean) {
    Master();
    CDualEncoder* slave = Slave();
    platform::PlatformSleepMs(3015); // inside the first version transaction
    encoders_.erase(encoders_.begin());
    EXPECT_EQ(nullptr, ENCODER_PAIR_TABLE[0].Master);
    EXPECT_EQ(slave, ENCODER_PAIR_TABLE[0].Slave);
    EXPECT_EQ(0, ENCODER_PAIR_TABLE[0].MailboxBusy);
    EXPECT_EQ(0x200u, slave->FirmwareVersion());
}

} // namespace
} // namespace ocq
