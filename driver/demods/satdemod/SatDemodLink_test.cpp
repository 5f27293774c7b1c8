// The mailbox, field access and download that both libraries share, through
// each library's own entry points.
#include "driver/demods/satdemod/SatDemodLink.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/demods/satdemod/tests/SatDemodRig.h"
#include "sim/demods/SatDemodChip.h"

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kAddress = 0xD0;

class SatDemodLinkTest : public ::testing::Test {
protected:
    SatDemodLinkTest() {
        bus.Attach(kAddress, chipA);
        bus.Attach(kAddress + 2, chipB);
    }
    // Runs firmware that passed its checksum on chip A.
    void LoadA() {
        const Bytes image = {0x11, 0x22, 0x33};
        chipA.SetExpectedChecksum(0x33);
        const SatDemodImage record = {(ULONG)image.size(), image.data()};
        ASSERT_EQ(1u, SatDemodA_DownloadFirmware(&a.callbacks, &record));
        ASSERT_TRUE(chipA.FirmwareRunning());
        chipA.Writes().Clear();
    }
    std::vector<sim::RegisterWrite> Writes(sim::SatDemodChip& chip) { return chip.Writes().Entries(); }

    sim::I2cBus bus;
    sim::SatDemodAChip chipA;
    sim::SatDemodBChip chipB;
    SbioRigA a{bus, kAddress};
    SbioRigB b{bus, kAddress + 2};
};

TEST_F(SatDemodLinkTest, ACommandSendsAtMostThirtyArgumentsAndReadsWhatFitsBehindThem) {
    LoadA();
    SatDemodCommand command{};
    command.Opcode = 0x55;
    for (UCHAR i = 0; i < 30; ++i) command.Data[i] = (UCHAR)(0xA0 + i);
    command.ArgumentCount = 31;
    ASSERT_EQ(1u, SatDemodA_Command(&a.callbacks, &command));
    EXPECT_EQ(30, command.ArgumentCount);
    const auto writes = Writes(chipA);
    ASSERT_EQ(32u, writes.size());   // opcode, 30 arguments, go
    EXPECT_EQ((sim::RegisterWrite{0, 0x55}), writes.front());
    for (uint16_t i = 1; i <= 30; ++i) EXPECT_EQ((sim::RegisterWrite{i, (uint8_t)(0x9F + i)}), writes[i]);
    EXPECT_EQ((sim::RegisterWrite{0x1F, 1}), writes.back());
    EXPECT_EQ(30u, chipA.Commands().Entries().back().args.size());

    // 25 arguments leave room for 5 reply bytes of the 8 asked for.
    for (uint16_t r = 26; r <= 30; ++r) chipA.SetRegister(r, (uint8_t)(r + 100));
    command = {};
    command.Opcode = 0x56;
    command.ArgumentCount = 25;
    command.ReplyCount = 8;
    a.context.reads = {};
    ASSERT_EQ(1u, SatDemodA_Command(&a.callbacks, &command));
    EXPECT_EQ(5, command.ReplyCount);
    EXPECT_EQ(Bytes({126, 127, 128, 129, 130}), Bytes(command.Data, command.Data + 5));
    EXPECT_EQ(0u, a.context.reads[25]);
    EXPECT_EQ(1u, a.context.reads[31]);   // the go poll only: no reply beyond the mailbox
}

TEST_F(SatDemodLinkTest, AGoRegisterThatNeverClearsFailsAfterTenThousandReads) {
    LoadA();
    chipA.SetGoNeverClears(true);
    SatDemodCommand command{};
    command.Opcode = 0x3C;
    a.context.reads = {};
    EXPECT_EQ(0u, SatDemodA_Command(&a.callbacks, &command));
    EXPECT_EQ(10000u, a.context.reads[0x1F]);
    // Without firmware the chip runs nothing either.
    SatDemodCommand other{};
    b.context.reads = {};
    EXPECT_EQ(0u, SatDemodB_Command(&b.callbacks, &other));
    EXPECT_EQ(10000u, b.context.reads[0x1F]);
}

TEST_F(SatDemodLinkTest, FieldsReadBigEndianAndWriteByLibrary) {
    chipA.SetRegister(0x20, 0x12);
    chipA.SetRegister(0x21, 0x34);
    ULONG value = 0;
    ASSERT_EQ(1u, SatDemodA_ReadRegister(&a.callbacks, 0x20, 0, 0, 16, 2, &value));
    EXPECT_EQ(0x1234u, value);
    // Base wraps modulo 256; a width of 32 reads all bits.
    chipA.SetRegister(0x02, 0xAB);
    ASSERT_EQ(1u, SatDemodA_ReadRegister(&a.callbacks, 0xF2, 0x10, 0, 32, 1, &value));
    EXPECT_EQ(0xABu, value);
    ASSERT_EQ(1u, SatDemodA_ReadRegister(&a.callbacks, 0x02, 0, 4, 3, 0, &value));
    EXPECT_EQ(0x2u, value);

    // B writes each byte of a field, least significant first.
    ASSERT_EQ(1u, SatDemodB_WriteField(&b.callbacks, 0xB4, 0, 0, 24, 3, 0, SAT_DEMOD_READ_WRITE, 0x7D9C47));
    EXPECT_EQ((std::vector<sim::RegisterWrite>{{0xB4, 0x47}, {0xB5, 0x9C}, {0xB6, 0x7D}}), Writes(chipB));
    // A writes one register whatever the count, merging when asked.
    chipA.SetRegister(0x90, 0xF0);
    ASSERT_EQ(1u, SatDemodA_WriteField(&a.callbacks, 0x90, 0, 0, 24, 3, 1, SAT_DEMOD_READ_WRITE, 0x7D9C47));
    ASSERT_EQ(1u, SatDemodA_WriteField(&a.callbacks, 0x91, 0, 2, 2, 1, 1, SAT_DEMOD_READ_WRITE, 3));
    EXPECT_EQ((std::vector<sim::RegisterWrite>{{0x90, 0x47}, {0x91, 0x0C}}), Writes(chipA));

    // A read-only field: success without any traffic.
    const size_t events = bus.Log().Size();
    EXPECT_EQ(1u, SatDemodB_WriteField(&b.callbacks, 0x10, 0, 0, 8, 1, 0, SAT_DEMOD_READ_ONLY, 5));
    EXPECT_EQ(1u, SatDemodA_WriteField(&a.callbacks, 0x10, 0, 0, 8, 1, 1, SAT_DEMOD_READ_ONLY, 5));
    EXPECT_EQ(events, bus.Log().Size());
    // A failed read fails at once.
    chipA.NakRegister(0x21);
    EXPECT_EQ(0u, SatDemodA_ReadRegister(&a.callbacks, 0x20, 0, 0, 16, 2, &value));
}

TEST_F(SatDemodLinkTest, ATwoByteImageSendsOneByteAndChecksTheOther) {
    chipA.SetExpectedChecksum(0x5A);
    const Bytes image = {0x5A, 0x5A};
    const SatDemodImage record = {2, image.data()};
    ASSERT_EQ(1u, SatDemodA_DownloadFirmware(&a.callbacks, &record));
    std::vector<uint8_t> sent;
    for (const auto& w : Writes(chipA))
        if (w.reg == SAT_DEMOD_REG_DOWNLOAD_PORT) sent.push_back(w.value);
    EXPECT_EQ(Bytes({0x5A}), sent);
    EXPECT_TRUE(chipA.FirmwareRunning());

    // Images the libraries refuse before any traffic: too short, no data,
    // a last byte that is not the sum.
    const Bytes wrong = {0x5A, 0x5B};
    const SatDemodImage refused[] = {{1, image.data()}, {0, image.data()}, {2, nullptr}, {2, wrong.data()}};
    for (const SatDemodImage& r : refused) {
        chipA.Writes().Clear();
        chipB.Writes().Clear();
        EXPECT_EQ(0u, SatDemodA_DownloadFirmware(&a.callbacks, &r));
        EXPECT_EQ(0u, SatDemodB_DownloadFirmware(&b.callbacks, &r));
        EXPECT_TRUE(Writes(chipA).empty());
        EXPECT_TRUE(Writes(chipB).empty());
    }
}

TEST_F(SatDemodLinkTest, WithoutABlockCallbackTheImageGoesByteByByte) {
    a.callbacks.WriteBlock = nullptr;
    const Bytes image = {1, 2, 3, 4, 10};
    chipA.SetExpectedChecksum(10);
    const SatDemodImage record = {(ULONG)image.size(), image.data()};
    ASSERT_EQ(1u, SatDemodA_DownloadFirmware(&a.callbacks, &record));
    const Bytes program = chipA.Program();
    EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(program.begin(), program.begin() + 4));
    // A boot flag set: the boot-select bit is flipped before the download.
    chipA.SetRegister(0xFD, 0x04);
    chipA.SetRegister(0xDF, 0x01);
    ASSERT_EQ(1u, SatDemodA_DownloadFirmware(&a.callbacks, &record));
    EXPECT_EQ(0, chipA.GetRegister(0xDF) & 1);
}

} // namespace
} // namespace ocq::test
