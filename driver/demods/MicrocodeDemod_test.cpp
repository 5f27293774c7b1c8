#include "driver/demods/MicrocodeDemod.h"

#include "driver/demods/tests/MultiStandardDemodRigs.h"
#include "sim/demods/MicrocodeDemodChip.h"
#include "sim/firmware/FirmwareBuilder.h"

#include <gtest/gtest.h>

#include <utility>

namespace ocq::test {
namespace {

using Bytes = std::vector<UCHAR>;
namespace fw = sim::firmware;

constexpr UCHAR kAddress = 0x40;
constexpr UCHAR kResetLine = 5;   // what a reset pin of 255 stands for

class MicrocodeDemodTest : public MultiStandardDemodTest {
protected:
    MicrocodeDemodTest() {
        bus.Attach(kAddress, chip);
        chip.SetRfInput(&scene, &tuner);
        chip.Lines().WireReset(pins, kResetLine);
    }
    // The driver is handed the addresses of config and board, so both live in the fixture and not
    // on this function's stack. A second Make in the same test overwrites them.
    std::unique_ptr<CMicrocodeDemod> Make(UCHAR resetPin = DEMOD_NO_PIN, ULONG optionFlag = 0) {
        config = Config(kAddress);
        board = Board(DEMOD_KIND_DMBTH, 6, 0, resetPin);
        board.OptionFlag = optionFlag;
        return std::make_unique<CMicrocodeDemod>(&config, &board, &serial, &gpio, &services, registry.get());
    }
    ULONG Status(CMicrocodeDemod& demod, ULONG kind) {
        // The odd start value makes a GetStatus that reports success without filling in a result
        // show up as 57005, not as a plausible reading.
        ULONG value = 0xDEAD;
        EXPECT_EQ(RES_OK, demod.GetStatus(TUNER_STANDARD_DMBTH, kind, &value));
        return value;
    }
    // The search settings written, as (0x0C bits 1-0, 0x18 bit 0) pairs.
    std::vector<std::pair<UCHAR, UCHAR>> SearchSettings() const {
        std::vector<std::pair<UCHAR, UCHAR>> out;
        UCHAR search = 0;
        for (const auto& w : WritesTo(kAddress)) {
            // One-byte writes are the register numbers sent ahead of a read, so they are skipped.
            // A pair is closed by the write to 0x18, which relies on the driver writing 0x0C first
            // in an attempt; a 0x0C write by itself just updates the remembered bits.
            if (w.size() != 2) continue;
            if (w[0] == 0x0C) search = w[1] & 3;
            if (w[0] == 0x18) out.push_back({search, (UCHAR)(w[1] & 1)});
        }
        return out;
    }

    sim::MicrocodeDemodChip chip;
    FrontEndConfig config{};
    DemodBoardConfig board{};
};

TEST_F(MicrocodeDemodTest, ResetPulsesItsLineAndDownloadsTheMicrocode) {
    auto demod = Make(DEMOD_NO_PIN, 1);
    const uint64_t start = NowMs();
    ASSERT_EQ(RES_OK, demod->Reset());
    EXPECT_EQ((std::vector<std::string>{"dir 0x20", "pin 5=0", "pin 5=1"}), gpio.calls);
    EXPECT_EQ(kResetLine, demod->ResetLine());
    EXPECT_EQ(210u, NowMs() - start);   // 100 + 100 ms of the pulse, two soft resets of 5 ms
    EXPECT_EQ(0u, demod->PowerState());

    // Each byte is four writes: control, address low and high, data (the
    // loader's set-up writes 0x38 twice and 0x3A, 0x3B once, 0x38 follows).
    EXPECT_EQ(3678u, WritesTo(kAddress, 0x3C).size());
    EXPECT_EQ(2u + 3678 + 1, WritesTo(kAddress, 0x38).size());
    EXPECT_EQ(1u + 3678, WritesTo(kAddress, 0x3A).size());
    EXPECT_EQ(1u + 3678, WritesTo(kAddress, 0x3B).size());
    EXPECT_EQ((Bytes{0x3C, 0x44}), WritesTo(kAddress, 0x3C)[0]);   // 'D', the magic's first byte
    // The image goes down whole, header included: the first data byte is already the magic's, and
    // the chip's memory must match the image byte for byte.
    EXPECT_EQ(fw::DspProgram(fw::kMicrocodeDemodFirmware), chip.ProgramMemory());
    EXPECT_TRUE(chip.Running());
    EXPECT_EQ(0x07, chip.GetRegister(0x30) & 0x07);   // the option flag and bits 1-2
    EXPECT_EQ(0x13, chip.GetRegister(0x07));
    EXPECT_EQ(0x80, chip.GetRegister(0x26) & 0x80);
    EXPECT_EQ(0x26, chip.GetRegister(0x0B));
    // The mask 0x84 tests two bits at once: bit 7 must be set and bit 2 clear.
    EXPECT_EQ(0x80, chip.GetRegister(0x0C) & 0x84);

    // A pin of 0 is a line of its own.
    auto zero = Make(0);
    gpio.calls.clear();
    ASSERT_EQ(RES_OK, zero->Reset());
    EXPECT_EQ((std::vector<std::string>{"dir 0x1", "pin 0=0", "pin 0=1"}), gpio.calls);
}

// The check comes before the reset pulse, so a rejected image leaves even the GPIO line alone and
// a chip that is already running keeps its program.
TEST_F(MicrocodeDemodTest, ABadImageSendsNothing) {
    auto demod = Make();
    // The flipped byte leaves the size right, so the checksum has to catch it. The cut leaves 3677
    // bytes. The last case trims another chip's image to exactly 3678 bytes, so its size alone
    // cannot give it away.
    const struct {
        const char* what;
        Bytes image;
    } cases[] = {
        {"a flipped byte", fw::FlipByte(fw::DspProgram(fw::kMicrocodeDemodFirmware), 1000)},
        {"cut short", fw::CutShort(fw::DspProgram(fw::kMicrocodeDemodFirmware), 1)},
        {"another chip's", fw::CutShort(fw::DspProgram(fw::kRqd4060Firmware), 24602 - 3678)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RES_OK, Firmware_SetImage(FIRMWARE_MICROCODE_DEMOD, c.image.data(), (ULONG)c.image.size()));
        serial.calls.clear();
        gpio.calls.clear();
        EXPECT_EQ(RES_NO_IMAGE, demod->Reset()) << c.what;
        EXPECT_TRUE(serial.calls.empty()) << c.what;
        EXPECT_TRUE(gpio.calls.empty()) << c.what;
    }
    // The chip's own log is not cleared between the cases, so this covers all three of them and
    // the constructor as well.
    EXPECT_EQ(0u, chip.Writes().Size());
    EXPECT_FALSE(chip.Running());
}

TEST_F(MicrocodeDemodTest, DownloadFailuresAreReportedAndTheSetUpStillRuns) {
    auto demod = Make();
    chip.NakRegister(0x3C);
    EXPECT_EQ(RES_BUS_FAILURE, demod->Reset());
    EXPECT_EQ(1u, WritesTo(kAddress, 0x3C).size());   // the loop ends at the first byte
    // The set-up runs although the download broke off, so 0x0B gets its value; the chip still does
    // not run, because its program is incomplete.
    EXPECT_EQ(0x26, chip.GetRegister(0x0B));
    EXPECT_FALSE(chip.Running());
    chip.NakRegister(0x3C, false);

    // A set-up write that fails is reported too.
    chip.NakRegister(0x09);
    EXPECT_EQ(RES_BUS_FAILURE, demod->Reset());
    EXPECT_EQ(0x00, chip.GetRegister(0x0A));   // the writes after it are skipped
    EXPECT_TRUE(chip.Running());

    // A failed read of a read-modify-write writes nothing.
    chip.NakRegister(0x09, false);
    chip.NakRegister(0x26);
    serial.calls.clear();
    EXPECT_EQ(RES_BUS_FAILURE, demod->Reset());
    // Had the failed read been taken as 0, setting bit 7 would have written 0x80 and cleared the
    // other seven bits.
    EXPECT_TRUE(WritesTo(kAddress, 0x26).empty());
}

TEST_F(MicrocodeDemodTest, SearchStepsToTheCarriersFrameMode) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    tuner.Set(kDmbthHz);
    serial.calls.clear();
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    // Attempts 0 to 3 in order: the scene's carrier answers to the fourth setting, and the search
    // stops there.
    EXPECT_EQ((std::vector<std::pair<UCHAR, UCHAR>>{{2, 0}, {2, 1}, {0, 0}, {0, 1}}), SearchSettings());
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_TRUE(chip.FrameSynced());
    // The frame figure from bits 0-5 of 0x1F lands one place higher, in bits 1-6 of 0x19, because
    // bit 0 there holds the orientation, here still 0.
    EXPECT_EQ(sim::MicrocodeDemodChip::kFrameFigure << 1, chip.GetRegister(0x19));
    EXPECT_EQ(100u, Status(*demod, FE_STATUS_QUALITY));
    EXPECT_EQ(60u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
}

TEST_F(MicrocodeDemodTest, AnInvertedCarrierFlipsTheOrientation) {
    scene.Clear();
    sim::Transmitter inverted{kDmbthHz, sim::RfStandard::DmbTh, 60};
    inverted.cnDb = 20.0;
    inverted.spectralInversion = sim::kInversionInverted;
    // This mode is matched by the setting of attempt 4, the pair {1, 1}, so the four attempts
    // before it find no lock.
    inverted.dmbthFrameMode = {1, true};
    scene.Add(inverted);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    tuner.Set(kDmbthHz);
    serial.calls.clear();
    // Search is called directly because StartAcquisition would drop the result checked here.
    EXPECT_EQ(RES_OK, demod->Search());
    // Attempt 4 finds lock without frame sync, flips the orientation (with
    // 0x6E = 0x05 on that attempt) and runs again.
    EXPECT_EQ((std::vector<std::pair<UCHAR, UCHAR>>{{2, 0}, {2, 1}, {0, 0}, {0, 1}, {1, 1}, {1, 1}}),
              SearchSettings());
    EXPECT_EQ((std::vector<Bytes>{{0x67, 0xAA}}), WritesTo(kAddress, 0x67));
    EXPECT_EQ((std::vector<Bytes>{{0x6E, 0x3F}, {0x6E, 0x05}}), WritesTo(kAddress, 0x6E));
    EXPECT_EQ(0x01 | sim::MicrocodeDemodChip::kFrameFigure << 1, chip.GetRegister(0x19));
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
}

TEST_F(MicrocodeDemodTest, NoCarrierRunsEveryAttempt) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    // With the tuner 10 MHz away from the carrier there is nothing to lock to, so no attempt can
    // end the search early.
    tuner.Set(kDmbthHz + 10000000);
    serial.calls.clear();
    EXPECT_EQ(MICROCODE_SEARCH_FAILED, demod->Search());
    const auto settings = SearchSettings();
    ASSERT_EQ(11u, settings.size());   // k = 0 to 10
    // Settings repeat by k mod 5: k = 4 takes the last of the five, {1, 1}, and k = 10 is back at
    // the first, {2, 0}.
    EXPECT_EQ((std::pair<UCHAR, UCHAR>{1, 1}), settings[4]);
    EXPECT_EQ((std::pair<UCHAR, UCHAR>{2, 0}), settings[10]);
    EXPECT_EQ(RES_OK, demod->StartAcquisition());   // the search's result is dropped
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
    // A bus failure at the start ends it.
    chip.NakRegister(0x6E);
    // A bus failure and a missing lock share one code, so the result does not tell a caller which
    // of them happened.
    EXPECT_EQ(MICROCODE_SEARCH_FAILED, demod->Search());
}

TEST_F(MicrocodeDemodTest, StatusFromLevelAndCounters) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    const struct {
        uint8_t level;
        ULONG strength;
    } levels[] = {{255, 0}, {0, 100}, {128, 50}};
    // The level runs against the strength: 0 is the strongest signal and 255 the weakest. For 128
    // the share is 127/255, or 49.8 percent, which has to come out as 50.
    for (const auto& c : levels) {
        chip.QueueReads(0x34, {c.level});
        EXPECT_EQ(c.strength, Status(*demod, FE_STATUS_SIGNAL_STRENGTH)) << (int)c.level;
    }
    // Quality is the percentage of good bits: 1000 bits with 10 errors give 990/1000 = 99. No bits
    // at all must give 0 and not a division by zero, and 11 errors in 10 bits must give 0 and not
    // a wrapped difference. In the two large cases the good bits times 100 (10,000,000,000 and
    // 5,000,000,000) exceed 32 bits.
    const struct {
        uint32_t bits;
        uint32_t errors;
        ULONG quality;
    } counts[] = {{1000, 10, 99}, {0, 0, 0}, {10, 11, 0}, {100000000, 0, 100}, {100000000, 50000000, 50}};
    auto queue = [&](uint8_t first, uint32_t value) {
        // Least significant byte first: 1000 is 0x3E8, so the first register reads 0xE8, the
        // second 0x03 and the other two 0.
        for (uint8_t i = 0; i < 4; ++i) chip.QueueReads(first + i, {(uint8_t)(value >> (8 * i))});
    };
    for (const auto& c : counts) {
        queue(0x28, c.bits);
        queue(0x2C, c.errors);
        EXPECT_EQ(c.quality, Status(*demod, FE_STATUS_QUALITY)) << c.bits << "/" << c.errors;
    }
    // The counter control: clear and run, 50 ms, latch.
    serial.calls.clear();
    const uint64_t start = NowMs();
    Status(*demod, FE_STATUS_QUALITY);
    EXPECT_EQ(50u, NowMs() - start);
    // Bits 4-3 step through 10, 11, 10 and 00 while the low bits stay at 0x06, so the counter
    // control must not disturb what the set-up put there.
    EXPECT_EQ((std::vector<Bytes>{{0x30, 0x16}, {0x30, 0x1E}, {0x30, 0x16}, {0x30, 0x06}}), WritesTo(kAddress, 0x30));

    // Any standard bit is served; an unknown kind is not.
    ULONG out = 0;
    EXPECT_EQ(RES_OK, demod->GetStatus(TUNER_STANDARD_ATSC, FE_STATUS_LOCKED, &out));
    EXPECT_EQ(RES_WRONG_STATE, demod->GetStatus(TUNER_STANDARD_DMBTH, FE_STATUS_AFC, &out));
    EXPECT_EQ(RES_NULL_ARG, demod->GetStatus(TUNER_STANDARD_DMBTH, FE_STATUS_LOCKED, nullptr));
    // A lock read that fails reads as unlocked.
    chip.NakRegister(0x13);
    // Status also expects success, so the failed read shows in the value alone and not in the
    // result.
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
}

TEST_F(MicrocodeDemodTest, ParametersAndPowerRequests) {
    auto demod = Make();
    ULONG out = 0x1234;
    EXPECT_EQ(RES_OK, demod->GetParameter(FE_PARAM_BANDWIDTH, &out, 0));
    EXPECT_EQ(0x1234u, out);   // a short buffer is left alone
    EXPECT_EQ(RES_OK, demod->GetParameter(FE_PARAM_BANDWIDTH, &out, 4));
    EXPECT_EQ(8u, out);
    EXPECT_EQ(RES_OK, demod->GetParameter(FE_PARAM_IF, &out, 4));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(RES_NOT_SUPPORTED, demod->GetParameter(FE_PARAM_FREQUENCY, &out, 4));
    EXPECT_EQ(RES_NULL_ARG, demod->GetParameter(FE_PARAM_IF, nullptr, 4));

    const ULONG one = 1;
    EXPECT_EQ(RES_OK, demod->SetParameter(FE_PARAM_MODULATION, &one, 4));
    EXPECT_EQ(RES_NOT_SUPPORTED, demod->SetParameter(FE_PARAM_FREQUENCY, &one, 4));
    EXPECT_EQ(RES_NOT_SUPPORTED, demod->SetParameter(24, &one, 4));
    EXPECT_EQ(RES_NULL_ARG, demod->SetParameter(FE_PARAM_IF, nullptr, 4));
    // One byte is enough for this parameter, unlike the four-byte values above, and it ends in the
    // same recorded state as EnableOutput and SetTsOutput.
    EXPECT_EQ(RES_OK, demod->SetParameter(FE_PARAM_TS_OUTPUT, &one, 1));
    EXPECT_EQ(1u, demod->PowerState());
    EXPECT_EQ(RES_OK, demod->EnableOutput(false));
    EXPECT_EQ(0u, demod->PowerState());
    EXPECT_EQ(RES_OK, demod->SetTsOutput(true));
    EXPECT_EQ(1u, demod->PowerState());
    EXPECT_TRUE(serial.calls.empty());   // power requests never reach the chip

    // Without GPIO there is no delay object.
    CMicrocodeDemod noGpio(&config, &board, &serial, nullptr, &services, nullptr);
    EXPECT_EQ(RES_NULL_ARG, noGpio.Reset());
    // Even the lock query is refused without the delay object, although reading the lock involves
    // no wait of its own.
    EXPECT_EQ(RES_NULL_ARG, noGpio.GetStatus(TUNER_STANDARD_DMBTH, FE_STATUS_LOCKED, &out));
}

TEST_F(MicrocodeDemodTest, ChipHeldInResetAnswersNothingAndForgetsItsMicrocode) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    gpio.WriteDirection(1u << kResetLine, 0, 0);
    gpio.SetPin(kResetLine, 0);
    EXPECT_FALSE(chip.Running());
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    // Reset wipes the program memory, which is why Reset has to download the microcode again after
    // each pulse.
    EXPECT_EQ(Bytes(3678, 0), chip.ProgramMemory());
    ASSERT_EQ(RES_OK, demod->Reset());   // the pulse releases it again
    EXPECT_TRUE(chip.Running());
}

} // namespace
} // namespace ocq::test
