// CSpiMaster5631 and CSpiDevice against the 5631 bridge model's SPI block
// and the SPI chip on it.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "driver/bridge/5631/SpiMaster5631.h"
#include "driver/bridge/5631/SpiRegisters5631.h"
#include "driver/bridge/SpiDevice.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;

// Packed descriptor: one read command 0x03, one write command 0x02.
const UCHAR kPacked[] = {9, 0, 0, 0, 0, 0, 8, 1, 1, 0x03, 0x02};

// Members are built in declaration order: regs takes its bus from card, and master takes regs and
// the card's services, so card has to stay first. Initialize is left to the tests, because some
// check what happens before it.
class SpiMaster5631Test : public ::testing::Test {
protected:
    bridge_test::Bridge5631Fixture card;
    CSpiRegisters5631 regs{card.Bus()};
    CSpiMaster5631 master{&regs, &card.os};
    sim::SpiSlave& chip = card.model.SpiChip();
};

TEST_F(SpiMaster5631Test, InitialisationLearnsTheFifoSize) {
    ASSERT_EQ(RES_OK, master.Initialize());
    EXPECT_EQ(64u, master.GetFifoSize());
    EXPECT_EQ(RES_NOT_INITIALIZED, master.Initialize()); // only once
}

// The 64-byte FIFO must hold a transaction's command, address and data, so a two-byte address
// leaves 64 - 1 - 2 = 61 data bytes. Sixteen full chunks carry 976 bytes and the seventeenth the
// remaining 24.
TEST_F(SpiMaster5631Test, LongWriteGoesOutInChunksWithAdvancingAddresses) {
    ASSERT_EQ(RES_OK, master.Initialize());
    CSpiDevice device(&master, kPacked, sizeof kPacked);
    ASSERT_EQ(RES_OK, device.Status());
    std::vector<UCHAR> data(1000);
    std::iota(data.begin(), data.end(), 0);
    const UCHAR address[2] = {0x00, 0x10}; // 0x1000, least significant byte first
    ASSERT_EQ(RES_OK, device.Write(address, 2, data.data(), 1000));
    const auto transactions = chip.Transactions();
    ASSERT_EQ(17u, transactions.size()); // 16 x 61 + 24
    size_t sent = 0;
    for (size_t k = 0; k < transactions.size(); ++k) {
        const auto& t = transactions[k];
        // Chunk 5 is the first to carry into the high byte: 0x1000 + 305 = 0x1131. It goes out as
        // 0x11 then 0x31, most significant byte first, the reverse of the caller's order.
        const ULONG expectedAddress = 0x1000 + 61 * k;
        const size_t chunk = std::min<size_t>(61, 1000 - sent);
        ASSERT_EQ(3 + chunk, t.size()) << "chunk " << k;
        EXPECT_EQ(0x02, t[0]);
        EXPECT_EQ((expectedAddress >> 8) & 0xFF, t[1]);
        EXPECT_EQ(expectedAddress & 0xFF, t[2]);
        EXPECT_TRUE(std::equal(t.begin() + 3, t.end(), data.begin() + sent));
        sent += chunk;
    }
    EXPECT_EQ(1000u, sent);
}

TEST_F(SpiMaster5631Test, ReadClocksTheChipsAnswerIntoTheBuffer) {
    ASSERT_EQ(RES_OK, master.Initialize());
    // The answer is 0xA0 plus the number of bytes handed to the responder. The first byte kept is
    // 0xA2 because command and address went out before it, so anything received during those two
    // must not reach the buffer.
    chip.SetResponder([](const std::vector<uint8_t>& sent) { return static_cast<uint8_t>(0xA0 + sent.size()); });
    CSpiDevice device(&master, kPacked, sizeof kPacked);
    UCHAR address = 0x40;
    UCHAR buffer[4] = {};
    ASSERT_EQ(RES_OK, device.Read(&address, 1, buffer, 4));
    EXPECT_EQ((std::vector<UCHAR>{0xA2, 0xA3, 0xA4, 0xA5}), std::vector<UCHAR>(buffer, buffer + 4));
    ASSERT_EQ(1u, chip.Transactions().size());
    EXPECT_EQ(0x03, chip.Transactions()[0][0]);
    EXPECT_EQ(0x40, chip.Transactions()[0][1]); // a one-byte address goes out as it is
}

// A read without data has nothing to return and ends before it touches the chip. A write without
// data is still a command with an address, so it must appear as one transaction.
TEST_F(SpiMaster5631Test, EmptyReadSendsNothingAndHeaderOnlyWriteSendsTheHeader) {
    ASSERT_EQ(RES_OK, master.Initialize());
    CSpiDevice device(&master, kPacked, sizeof kPacked);
    UCHAR address = 0x10;
    EXPECT_EQ(RES_OK, device.Read(&address, 1, nullptr, 0));
    EXPECT_TRUE(chip.Transactions().empty());
    EXPECT_EQ(RES_OK, device.Write(&address, 1, nullptr, 0));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x02, 0x10}}), chip.Transactions());
}

TEST_F(SpiMaster5631Test, BadArgumentsAreRefused) {
    const SpiDeviceDescriptor id = {};
    ULONG address = 0;
    UCHAR data[4] = {};
    EXPECT_EQ(RES_NOT_INITIALIZED, master.SpiWrite(&id, data, 1, &address, 1, data, 1));
    ASSERT_EQ(RES_OK, master.Initialize());
    EXPECT_EQ(RES_INVALID_ARG, master.SpiWrite(&id, nullptr, 1, &address, 1, data, 1));
    EXPECT_EQ(RES_INVALID_ARG, master.SpiWrite(&id, data, 1, nullptr, 1, data, 1));
    EXPECT_EQ(RES_INVALID_ARG, master.SpiWrite(&id, data, 1, &address, 1, nullptr, 1));
    std::vector<UCHAR> longCommand(61);
    // 61 command bytes and 3 address bytes fill all 64 FIFO places, so no chunk could carry data
    // and a long write could not advance.
    EXPECT_EQ(RES_INVALID_ARG, master.SpiWrite(&id, longCommand.data(), 61, &address, 3, data, 1)); // no room left
    CSpiDevice device(&master, kPacked, sizeof kPacked);
    const UCHAR five[5] = {};
    EXPECT_EQ(RES_INVALID_ARG, device.Write(five, 5, data, 1)); // sub-address beyond 4 bytes
    EXPECT_TRUE(chip.Transactions().empty());
}

TEST_F(SpiMaster5631Test, BlockThatNeverComesUpOrNeverFinishesEndsWithItsCode) {
    card.model.Spi().SetNeverSettles(true);
    const uint64_t before = platform::ClockNowNs();
    // The first attempt waits out its limit, at least 50 ms of platform time. The success that
    // follows shows that a failed Initialize does not use up the one permitted call.
    EXPECT_EQ(RES_INVALID_ARG, master.Initialize());
    EXPECT_GE(platform::ClockNowNs() - before, 50'000'000u);
    card.model.Spi().SetNeverSettles(false);
    ASSERT_EQ(RES_OK, master.Initialize());
    card.model.Spi().SetNeverSettles(true);
    CSpiDevice device(&master, kPacked, sizeof kPacked);
    UCHAR address = 0, byte = 0x55;
    // Initialize has already succeeded, so this is the transfer's own wait running out; a write
    // reports it with RES_READ_FAILED too.
    EXPECT_EQ(RES_READ_FAILED, device.Write(&address, 1, &byte, 1));
}

TEST(SpiDevice, DescriptorsArePackedOr24BytesAndValidated) {
    // Answers RES_OK to every transfer, so an error code seen below comes from CSpiDevice itself.
    class NullMaster : public CSpiMaster {
    public:
        RESULT SpiWrite(const SpiDeviceDescriptor*, const UCHAR*, ULONG, const ULONG*, ULONG, const UCHAR*,
                        ULONG) override { return RES_OK; }
        RESULT SpiRead(const SpiDeviceDescriptor*, const UCHAR*, ULONG, const ULONG*, ULONG, UCHAR*,
                       ULONG) override { return RES_OK; }
        ULONG GetFifoSize() override { return 1; }
    } master;
    // Nine header bytes, the last two giving the read and write command lengths (1 and 2), then
    // the commands themselves. The size must cover all 9 + 1 + 2 = 12 bytes, so one byte less is
    // refused.
    const UCHAR packed[] = {9, 0, 0, 0, 0, 5, 8, 1, 2, 0x0B, 0x02, 0x12};
    CSpiDevice a(&master, packed, sizeof packed);
    ASSERT_EQ(RES_OK, a.Status());
    EXPECT_EQ(0x0B, a.Identity().ReadCommand[0]);
    EXPECT_EQ(0x02, a.Identity().WriteCommand[0]);
    EXPECT_EQ(0x12, a.Identity().WriteCommand[1]);
    EXPECT_EQ(RES_NOT_INITIALIZED, CSpiDevice(&master, packed, sizeof packed - 1).Status());
    EXPECT_EQ(RES_NOT_INITIALIZED, CSpiDevice(nullptr, packed, sizeof packed).Status());
    EXPECT_EQ(RES_NOT_INITIALIZED, CSpiDevice(&master, packed, 8).Status());

    const UCHAR command = 0x9F;
    // The unpacked form is eight configuration bytes and two command pointers, 24 bytes with
    // 64-bit pointers. Chip select 32 is refused here, while 31 is accepted below.
    SpiDeviceDescriptor descriptor = {{0, 0, 0, 0, 32, 8, 1, 0}, &command, nullptr};
    EXPECT_EQ(RES_NOT_INITIALIZED,
              CSpiDevice(&master, reinterpret_cast<const UCHAR*>(&descriptor), sizeof descriptor).Status());
    descriptor.Config[SPI_CONFIG_CS_PIN] = 31;
    CSpiDevice b(&master, reinterpret_cast<const UCHAR*>(&descriptor), sizeof descriptor);
    ASSERT_EQ(RES_OK, b.Status());
    EXPECT_NE(&command, b.Identity().ReadCommand); // an owned copy
    UCHAR data = 0;
    EXPECT_EQ(RES_NOT_SUPPORTED, b.Write(nullptr, 0, &data, 1)); // no write command
    EXPECT_EQ(RES_OK, b.Read(nullptr, 0, &data, 1));
    EXPECT_EQ(RES_NULL_ARG, b.SetBusLock(nullptr));
    // The same read succeeded just before, so the refusal that follows comes from the power state
    // alone.
    EXPECT_EQ(RES_OK, b.SetPowerState(BUS_POWER_EVENT_DOWN));
    EXPECT_EQ(RES_POWERED_DOWN, b.Read(nullptr, 0, &data, 1));
}

} // namespace
