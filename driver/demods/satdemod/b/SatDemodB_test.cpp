/*
 * Runs library B against a modelled chip on a modelled I2C bus and judges it by what reached the
 * chip: the logged register writes, the mailbox commands and the reassembled DiSEqC messages. The
 * fixture owns an RF scene with one DVB-S carrier, the tuner output, the bus, the chip and the
 * callback rig. A test first calls Fit, because there is no chip before it, then Init, and then
 * the entry under test. Library state lives in the rig and carries over from one fitted chip or
 * Init to the next within a test. Expected packets are written out byte by byte, so a changed
 * argument order fails here.
 */
#include "driver/demods/satdemod/b/SatDemodB.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/demods/FirmwareImageData.h"
#include "driver/demods/satdemod/SatDemodLink.h"
#include "driver/demods/satdemod/b/SatDemodBRegisters.h"
#include "driver/demods/satdemod/tests/SatDemodRig.h"
#include "platform/device/Clock.h"
#include "sim/demods/SatDemodChip.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/SettableTunerOutput.h"

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAddress = 0xD4;
constexpr uint32_t kCarrierHz = 1200000000;
// 1200000 kHz, or 0x124F80, which the tune packet carries as three bytes, high byte first.
constexpr ULONG kCarrierKhz = kCarrierHz / 1000;
constexpr ULONG kCarrierKsps = 27500;
// Lies in the 46..50 range of the DVB-S codes, so a tune with it takes the DVB-S choice of rate
// registers.
constexpr ULONG kDvbs34 = 48;
constexpr ULONG kRate34Constant = 166;

class SatDemodBTest : public ::testing::Test {
protected:
    // The carrier uses the same constants as the default tune request, so a plain Tune(0) finds a
    // signal to lock on.
    SatDemodBTest() {
        sim::Transmitter t{kCarrierHz, sim::RfStandard::DvbS, 60};
        t.modulation = sim::kModQpsk;
        t.symbolRateKsps = kCarrierKsps;
        t.codeRate = sim::kRate3_4;
        t.cnDb = 12.0;
        scene.Add(t);
    }

    // A chip of the given dual-path code and variant on the bus.
    void Fit(uint8_t dualPathCode = 1, uint8_t variant = 1) {
        // The chip fitted before is destroyed here, so tests that fit several detach the address
        // at the end of each round.
        chip = std::make_unique<sim::SatDemodBChip>(dualPathCode, variant);
        bus.Attach(kAddress, *chip);
        // Both paths get the same scene and tuner, so path 1 sees the same carrier as path 0.
        chip->SetRfInput(&scene, 0, &tuner);
        chip->SetRfInput(&scene, 1, &tuner);
    }
    // The configuration is taken by value, so a test can change flags or firmware in its own copy
    // and leave the defaults alone.
    ULONG Init(SatDemodBConfig config = FrontEndConfigB()) {
        SatDemodBPathConfig paths[2];
        FrontEndPathsB(paths);
        return SatDemodB_Init(&rig.callbacks, &config, paths);
    }
    ULONG Tune(LONG path, ULONG symbolRate = kCarrierKsps, ULONG code = kDvbs34) {
        const SatDemodBTuneRequest request = FrontEndTuneB(kCarrierKhz, symbolRate, code, kRate34Constant);
        return SatDemodB_Tune(&rig.callbacks, path, &request);
    }
    // Returns a copy in sending order. The log is not emptied between calls, so a later command of
    // the same opcode is found at a higher index.
    std::vector<sim::SatDemodCommandRecord> Commands(uint8_t opcode) {
        std::vector<sim::SatDemodCommandRecord> out;
        for (const auto& c : chip->Commands().Entries())
            if (c.opcode == opcode) out.push_back(c);
        return out;
    }
    // The bytes written to one register, in order; an empty result means it was not written since
    // the log was last cleared.
    Bytes WritesTo(uint8_t reg) {
        Bytes out;
        for (const auto& w : chip->Writes().Entries())
            if (w.reg == reg) out.push_back(w.value);
        return out;
    }

    // The order of these members matters: the rig is built from the bus, and the chip is handed
    // pointers to the scene and the tuner. Destruction runs in reverse, so the rig and the chip go
    // before the objects they point to.
    sim::RfScene scene;
    sim::SettableTunerOutput tuner{kCarrierHz};
    sim::I2cBus bus;
    std::unique_ptr<sim::SatDemodBChip> chip;
    // Its state is zeroed once, when the fixture is built, and not by Fit.
    SbioRigB rig{bus, kAddress};
};

TEST_F(SatDemodBTest, InitSetsUpDownloadsAndConfiguresBothPathsOfADualChip) {
    Fit(1, 1);
    ASSERT_EQ(1u, Init());
    EXPECT_TRUE(chip->FirmwareRunning());
    EXPECT_EQ(1u, rig.state.DualPathCode);
    EXPECT_EQ(1u, rig.state.Variant);
    // The set-up's 24-bit value, least significant byte first.
    EXPECT_EQ(Bytes({0x47}), WritesTo(0xB4));
    EXPECT_EQ(Bytes({0x9C}), WritesTo(0xB5));
    EXPECT_EQ(Bytes({0x7D}), WritesTo(0xB6));
    EXPECT_EQ(Bytes({0x68}), WritesTo(0x8C));
    EXPECT_EQ(Bytes({0x70}), WritesTo(0xF1));
    EXPECT_TRUE(WritesTo(0xD5).empty());   // a dual chip of code 1 leaves it
    std::vector<uint8_t> opcodes;
    for (const auto& c : chip->Commands().Entries()) opcodes.push_back(c.opcode);
    // The whole sequence is compared, so an extra command fails too: clocks, then ports, then one
    // path command for each of the two paths.
    EXPECT_EQ(Bytes({SAT_B_CMD_CLOCKS, SAT_B_CMD_PORTS, SAT_B_CMD_PATH, SAT_B_CMD_PATH}), opcodes);
    // The reference goes out in kHz, high byte first: 40444000 Hz is 40444, or 0x9DFC. The 20 is
    // the clock setting and the 1 after it the first clock option.
    EXPECT_EQ(Bytes({0x9D, 0xFC, 0, 0, 20, 1, 0}), Commands(SAT_B_CMD_CLOCKS)[0].args);
    // Six bytes for each port group in the order of its fields, then two more. The second group is
    // sent even though its selector of 3 marks it not fitted.
    EXPECT_EQ(Bytes({0, 0, 0, 0, 84, 0, 3, 2, 2, 0, 0, 0, 0, 0}), Commands(SAT_B_CMD_PORTS)[0].args);
    // Path 0, then arguments 1 to 4. Arg3Bit2 is 1 and gives 1 << 2 = 4 in argument 3; Arg4 gives
    // the final 1.
    EXPECT_EQ(Bytes({0, 0, 0, 4, 1}), Commands(SAT_B_CMD_PATH)[0].args);
    EXPECT_EQ(0x01, chip->GetRegister(SAT_B_REG_OUTPUT) & 0x03);   // p15 of path 0 only
}

TEST_F(SatDemodBTest, SetUpValuesFollowTheVariantAndTheDualPathCode) {
    const struct {
        uint8_t dual;
        uint8_t variant;
        // The bytes expected at register 0xD5; empty where the set-up must leave it alone, as for
        // dual-path code 5.
        Bytes d5;
    } cases[] = {{0, 1, {3}}, {0, 0, {1}}, {37, 1, {3}}, {5, 1, {}}};
    for (const auto& c : cases) {
        Fit(c.dual, c.variant);
        SatDemodBConfig config = FrontEndConfigB();
        // With both flags Init ends successfully without a download, so only the set-up writes are
        // under test.
        config.Flags = SAT_DEMOD_B_FLAG_SKIP_DOWNLOAD | SAT_DEMOD_B_FLAG_STOP_AFTER_DOWNLOAD;
        ASSERT_EQ(1u, Init(config));
        EXPECT_EQ(c.d5, WritesTo(0xD5)) << (int)c.dual << "/" << (int)c.variant;
        // The top byte of the 24-bit set-up value: 0x7D9C47, or 0x799C47 for variant 0.
        EXPECT_EQ(Bytes({c.variant == 0 ? (uint8_t)0x79 : (uint8_t)0x7D}), WritesTo(0xB6));
        EXPECT_EQ(c.variant == 0 ? 0x0A : 0x00, chip->GetRegister(0xBA) & 0x0F);
        // Frees the address for the chip of the next round. The rig's state stays, so each Init
        // has to take the code and variant from the new chip.
        bus.Detach(kAddress);
    }
}

TEST_F(SatDemodBTest, AVariant0ChipRefusesTheBuiltInImageButTakesOneThatFits) {
    Fit(0, 0);
    EXPECT_EQ(0u, Init());
    EXPECT_FALSE(WritesTo(0xF1).empty());   // the set-up ran
    // The refusal comes after the set-up but before the first download write, so the chip is not
    // left in download mode.
    EXPECT_TRUE(WritesTo(SAT_DEMOD_REG_DOWNLOAD_PORT).empty());
    EXPECT_TRUE(WritesTo(SAT_DEMOD_REG_DOWNLOAD_ENABLE).empty());

    // Exactly 32768 bytes, the largest image that variant 0 may take.
    const Bytes image = sim::firmware::SumImage(SAT_DEMOD_B_VARIANT0_FIRMWARE_MAX, 0x1234);
    SatDemodBConfig config = FrontEndConfigB();
    config.FirmwareImage = image.data();
    config.FirmwareLength = (ULONG)image.size();
    config.Flags = SAT_DEMOD_B_FLAG_STOP_AFTER_DOWNLOAD;
    ASSERT_EQ(1u, Init(config));
    // 32767 bytes go to the port: the last byte of an image is its check value and is not sent.
    EXPECT_EQ(SAT_DEMOD_B_VARIANT0_FIRMWARE_MAX - 1, WritesTo(SAT_DEMOD_REG_DOWNLOAD_PORT).size());
    const Bytes program = chip->Program();
    EXPECT_EQ(Bytes(image.begin(), image.end() - 1), Bytes(program.begin(), program.begin() + image.size() - 1));
    // One byte more is too much for the chip.
    const Bytes longer = sim::firmware::SumImage(SAT_DEMOD_B_VARIANT0_FIRMWARE_MAX + 1, 0x1234);
    config.FirmwareImage = longer.data();
    config.FirmwareLength = (ULONG)longer.size();
    // Drops the port writes of the successful download, which would otherwise hide whether the
    // longer image was sent.
    chip->Writes().Clear();
    EXPECT_EQ(0u, Init(config));
    EXPECT_TRUE(WritesTo(SAT_DEMOD_REG_DOWNLOAD_PORT).empty());
}

TEST_F(SatDemodBTest, AChecksumThatNeverBecomesReadyFailsAfter500Ms) {
    Fit();
    chip->SetChecksumNeverReady(true);
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(0u, Init());
    // Whole milliseconds; the division drops any remainder below one.
    const uint64_t elapsedMs = (platform::ClockNowNs() - start) / 1000000;
    EXPECT_EQ(500u, elapsedMs);
    // A failed download ends Init before the first mailbox command.
    EXPECT_TRUE(Commands(SAT_B_CMD_CLOCKS).empty());
    EXPECT_EQ(0, WritesTo(SAT_B_REG_CHECKSUM_CONTROL).back() & 0x80);   // the run is ended
    // A caller image with a wrong last byte never reaches the chip.
    chip->SetChecksumNeverReady(false);
    Bytes image(SAT_DEMOD_B_FIRMWARE, SAT_DEMOD_B_FIRMWARE + SAT_DEMOD_B_FIRMWARE_SIZE);
    // One flipped bit in the check byte is enough to have the image refused.
    image.back() ^= 0x80;
    SatDemodBConfig config = FrontEndConfigB();
    config.FirmwareImage = image.data();
    config.FirmwareLength = (ULONG)image.size();
    // The failed Init above did enable the download, so its writes must go before the check for
    // none.
    chip->Writes().Clear();
    EXPECT_EQ(0u, Init(config));
    EXPECT_TRUE(WritesTo(SAT_DEMOD_REG_DOWNLOAD_ENABLE).empty());
}

TEST_F(SatDemodBTest, DiseqcMessagesOfThreeBytesOrMoreGoOutWithContinuations) {
    Fit();
    ASSERT_EQ(1u, Init());
    const Bytes two = {0xE0, 0x10};
    // Two bytes are below the minimum of three: the call returns 0 and sends no command.
    EXPECT_EQ(0u, SatDemodB_SendDiseqcMessage(&rig.callbacks, 0, two.data(), 2, 1, 2, 0));
    EXPECT_TRUE(Commands(SAT_B_CMD_DISEQC).empty());

    const Bytes three = {0xE0, 0x10, 0x38};
    ASSERT_EQ(1u, SatDemodB_SendDiseqcMessage(&rig.callbacks, 0, three.data(), 3, 1, 2, 0));
    ASSERT_EQ(1u, Commands(SAT_B_CMD_DISEQC).size());
    // Path, continuation flag, flagA, mode, flagB, total length, then the message bytes.
    EXPECT_EQ(Bytes({0, 0, 1, 2, 0, 3, 0xE0, 0x10, 0x38}), Commands(SAT_B_CMD_DISEQC)[0].args);

    Bytes forty(40);
    for (size_t i = 0; i < forty.size(); ++i) forty[i] = (uint8_t)i;
    platform::PlatformSleepMs(100);
    ASSERT_EQ(1u, SatDemodB_SendDiseqcMessage(&rig.callbacks, 0, forty.data(), 40, 1, 2, 0));
    // The first command carries the full length of 40 but only 16 bytes, and its second argument
    // is 1 because more follow. The remaining 40 - 16 = 24 go in one continuation command.
    Bytes first = {0, 1, 1, 2, 0, 40};
    first.insert(first.end(), forty.begin(), forty.begin() + 16);
    Bytes more = {0, 24};
    more.insert(more.end(), forty.begin() + 16, forty.end());
    // Two, because the three-byte message is still in the log; the long one is at index 1.
    ASSERT_EQ(2u, Commands(SAT_B_CMD_DISEQC).size());
    EXPECT_EQ(first, Commands(SAT_B_CMD_DISEQC)[1].args);
    ASSERT_EQ(1u, Commands(SAT_B_CMD_DISEQC_MORE).size());
    EXPECT_EQ(more, Commands(SAT_B_CMD_DISEQC_MORE)[0].args);
    // The chip has put the long message together again, and the refused two-byte message is
    // absent.
    EXPECT_EQ(std::vector<Bytes>({three, forty}), chip->Diseqc().Messages());

    // A transmitter that never frees its buffer fails the message.
    chip->SetDiseqcStuck(true);
    // Clears the read counts so that the number below covers this call alone.
    rig.context.reads = {};
    EXPECT_EQ(0u, SatDemodB_SendDiseqcMessage(&rig.callbacks, 0, three.data(), 3, 1, 2, 0));
    // The ready bit is polled a limited number of times, after which the call gives up and returns
    // 0.
    EXPECT_EQ(5001u, rig.context.reads[SAT_B_REG_DISEQC_READY]);
}

// A tune writes one value to a pair of registers: 0x81 and 0xE3 for path 0, 0x82 and 0xE4 for path
// 1. The value is 14 at 4000 ksps and 4 at 27500, except that DVB-S2 on path 1 of a dual chip
// writes 4 to path 0's pair even at 4000.
TEST_F(SatDemodBTest, TunesWriteTheRateRegistersOfTheirPath) {
    const struct {
        uint8_t dual;
        LONG path;
        ULONG rate;
        ULONG code;
        uint8_t reg;      // 0: none written
        uint8_t value;
    } cases[] = {
        {1, 1, 4000, kDvbs34, 0x82, 14},   // DVB-S on path 1: its own registers
        {1, 1, 4000, 13, 0x81, 4},         // DVB-S2 on path 1: path 0's, as the chip's library does
        {1, 0, 27500, kDvbs34, 0x81, 4},
        {0, 0, 4000, 13, 0x81, 14},        // one-path chip: by the rate alone
        {0, 1, 4000, kDvbs34, 0, 0},       // one-path chip: no path 1
    };
    for (const auto& c : cases) {
        Fit(c.dual, 1);
        ASSERT_EQ(1u, Init());
        // Init may write these registers too, so its writes are dropped first.
        chip->Writes().Clear();
        // The tune must succeed in every row, including path 1 of a one-path chip, where no rate
        // register is written.
        ASSERT_EQ(1u, Tune(c.path, c.rate, c.code));
        // All four registers are read back so that a write to the wrong path's pair is caught as
        // well.
        Bytes clock = WritesTo(0x81), clockB = WritesTo(0x82), tuneE3 = WritesTo(0xE3), tuneE4 = WritesTo(0xE4);
        if (c.reg == 0x81) {
            EXPECT_EQ(Bytes({c.value}), clock);
            EXPECT_EQ(Bytes({c.value}), tuneE3);
            EXPECT_TRUE(clockB.empty() && tuneE4.empty());
        } else if (c.reg == 0x82) {
            EXPECT_EQ(Bytes({c.value}), clockB);
            EXPECT_EQ(Bytes({c.value}), tuneE4);
            EXPECT_TRUE(clock.empty() && tuneE3.empty());
        } else {
            EXPECT_TRUE(clock.empty() && clockB.empty() && tuneE3.empty() && tuneE4.empty());
        }
        bus.Detach(kAddress);
    }
    // The packet of the last dual-chip DVB-S tune: path, code, IF, rate,
    // search range, pilot, mapped spectrum, auxiliary, rate mask, option.
    Fit(1, 1);
    ASSERT_EQ(1u, Init());
    ASSERT_EQ(1u, Tune(0));
    // Numbers go high byte first: 0x124F80 kHz, 0x6B6C = 27500 ksps, 0x1388 = 5000. The request's
    // spectrum code of 0 is sent as 1, the byte after the pilot code.
    EXPECT_EQ(Bytes({0, kDvbs34, 0x12, 0x4F, 0x80, 0x6B, 0x6C, 0x13, 0x88, 1, 1, 0, kRate34Constant, 0}),
              Commands(SAT_B_CMD_TUNE).back().args);
}

TEST_F(SatDemodBTest, LocksReadsLevelsAndSearchResults) {
    Fit();
    ASSERT_EQ(1u, Init());
    const SatDemodBSearchParams search = FrontEndSearchB();
    ASSERT_EQ(1u, SatDemodB_ConfigureSearch(&rig.callbacks, 0, &search));
    // The path, then the nine parameters in record order, one byte each, including the two that
    // the record holds as ULONG.
    EXPECT_EQ(Bytes({0, 150, 3, 22, 1, 2, 20, 25, 20, 30}), Commands(SAT_B_CMD_SEARCH)[0].args);
    ASSERT_EQ(1u, Tune(0));
    // Gives the modelled chip time to lock before the status is read.
    platform::PlatformSleepMs(200);
    ULONG state = 0;
    SatDemodBLockFlags flags{};
    ASSERT_EQ(1u, SatDemodB_GetLockStatus(&rig.callbacks, 0, &state, &flags));
    EXPECT_EQ(SAT_DEMOD_STATE_LOCKED, state);
    for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(1u << i, flags.Flags[i]);   // the masked bits
    USHORT level = 0;
    ASSERT_EQ(1u, SatDemodB_GetSignalLevel(&rig.callbacks, 0, &level));
    EXPECT_EQ(240, level);
    // The high byte is at the lower register: 0x01 and 0x2D make 0x012D = 301, which the entry
    // returns as 300.
    chip->QueueReads(SAT_B_REG_LEVEL, {0x01});
    chip->QueueReads(SAT_B_REG_LEVEL + 1, {0x2D});
    ASSERT_EQ(1u, SatDemodB_GetSignalLevel(&rig.callbacks, 0, &level));
    EXPECT_EQ(300, level);   // 301
    chip->NakRegister(SAT_B_REG_LEVEL);
    // A marker value: a failed read must leave the caller's level untouched.
    level = 77;
    EXPECT_EQ(0u, SatDemodB_GetSignalLevel(&rig.callbacks, 0, &level));
    EXPECT_EQ(77, level);

    ULONG first = 0, valid = 0;
    USHORT second = 0, third = 0;
    ASSERT_EQ(1u, SatDemodB_GetSearchResult(&rig.callbacks, 0, &first, &second, &third, &valid));
    EXPECT_EQ(1u, valid);
    EXPECT_EQ(kCarrierKhz, first);
    EXPECT_EQ(kCarrierKsps, second);
    // No new result since the last call: the entry still returns 1 but reports valid as 0.
    ASSERT_EQ(1u, SatDemodB_GetSearchResult(&rig.callbacks, 0, &first, &second, &third, &valid));
    EXPECT_EQ(0u, valid);
    // A null output pointer is refused with 0.
    EXPECT_EQ(0u, SatDemodB_GetSearchResult(&rig.callbacks, 0, &first, &second, nullptr, &valid));

    ULONG packets = 0, errors = 0;
    ASSERT_EQ(1u, SatDemodB_ConfigureErrorCounter(&rig.callbacks, 0, 8, 8));
    // Mode 1 is used for the read before the wait and mode 0 for the one after it; only the packet
    // count is checked.
    ASSERT_EQ(1u, SatDemodB_ReadErrorCounters(&rig.callbacks, 0, 1, &packets, &errors));
    platform::PlatformSleepMs(200);
    ASSERT_EQ(1u, SatDemodB_ReadErrorCounters(&rig.callbacks, 0, 0, &packets, &errors));
    EXPECT_EQ(2000u, packets);
}

// A result whose read fails stays new for the next call; a new download
// restarts the chip's counter, and the first result after it is not hidden
// by the counter kept from before.
TEST_F(SatDemodBTest, ASearchResultSurvivesAFailedReadAndAReinitialisation) {
    Fit();
    ASSERT_EQ(1u, Init());
    ASSERT_EQ(1u, Tune(0));
    platform::PlatformSleepMs(200);
    // Starting at 7 shows that the failed call itself writes the 0 expected below.
    ULONG first = 0, valid = 7;
    USHORT second = 0, third = 0;
    constexpr uint8_t kFirstReply = 3;   // behind the command's two arguments
    // Only the reply fails, so the library has already seen that a new result is there.
    chip->NakRegister(kFirstReply);
    EXPECT_EQ(0u, SatDemodB_GetSearchResult(&rig.callbacks, 0, &first, &second, &third, &valid));
    EXPECT_EQ(0u, valid);
    chip->NakRegister(kFirstReply, false);
    // Still reported as new: had the counter been remembered before the reply was read, this call
    // would give valid 0.
    ASSERT_EQ(1u, SatDemodB_GetSearchResult(&rig.callbacks, 0, &first, &second, &third, &valid));
    EXPECT_EQ(1u, valid);
    EXPECT_EQ(kCarrierKhz, first);

    // The same library state is used again, so a counter kept from the first run is still there
    // when Init starts.
    ASSERT_EQ(1u, Init());
    EXPECT_FALSE(chip->Locked(0));   // the download stopped the path
    ASSERT_EQ(1u, Tune(0));
    platform::PlatformSleepMs(200);
    ASSERT_EQ(1u, SatDemodB_GetSearchResult(&rig.callbacks, 0, &first, &second, &third, &valid));
    EXPECT_EQ(1u, valid);
    EXPECT_EQ(kCarrierKhz, first);
}

TEST_F(SatDemodBTest, TheEntryTableHoldsTheNineEntriesInOrder) {
    SatDemodApi api{};
    SatDemodB_FillApi(&api);
    // The first and the last of the nine entries are checked; library A's entries then go into the
    // same table.
    EXPECT_EQ(&SatDemodB_Init, api.Init.B);
    EXPECT_EQ(&SatDemodB_ReadErrorCounters, api.ReadErrorCounters.B);
    SatDemodA_FillApi(&api);
    EXPECT_EQ(&SatDemodA_Tune, api.Tune.A);
    EXPECT_EQ(&SatDemodA_GetSearchResult, api.GetSearchResult.A);
    // The set-up table: 27 steps.
    EXPECT_EQ(27, SAT_DEMOD_B_SETUP[SAT_DEMOD_B_SETUP_ROWS - 1].Step);
}

} // namespace
} // namespace ocq::test
