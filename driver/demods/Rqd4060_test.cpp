/*
 * Runs the RQD4060 demodulator object against a simulated chip, bus, tuner and registry, and
 * checks the bytes it sends, the registers it leaves and the settings it stores. A typical test
 * fits an EEPROM of a chosen version, builds an object through Make, initialises it and then
 * exercises one behaviour. The simulated chip and the stored settings outlive a demodulator
 * object, so a test can destroy one object and see how the next reacts to what was left behind.
 * Traffic is counted from logs, so the place of ClearLogs in a test decides what is counted.
 */
#include "driver/demods/Rqd4060.h"

#include "driver/demods/tests/DspDemodRigs.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds the RQD4060 board block, tune request and log helpers to the shared rig. The config and
// board blocks are members because Make passes their addresses to an object that outlives the
// call.
class Rqd4060Test : public DspDemodTest {
protected:
    // The block as the type-41 front end fills it.
    static Rqd4060BoardConfig Board() {
        Rqd4060BoardConfig view{};
        view.IfMode = 1;
        view.TunerKind = 8;
        view.IfFollowsBandwidth = 1;
        view.LineEnableWord = 1;
        view.DefaultBandwidth = 8;
        view.OutputLine = {3, 0, 0, 1, 3, 1};
        view.ResetPinValid = 1;
        view.ResetPin = kRqd4060ResetPin;
        return view;
    }
    // Refills the shared config and board blocks on each call but leaves the chip and the registry
    // alone, so a second object meets the state the first one left.
    std::unique_ptr<CRqd4060> Make(const Rqd4060BoardConfig& view = Board()) {
        config = {41, 0xC0, 0x86, kRqd4060Address, 0, nullptr};
        board = Rqd4060_PackBoard(view);
        return std::make_unique<CRqd4060>(&config, &board, &serial, &gpio, &services, registry.get());
    }
    // Empties the logs only; chip registers, stored settings and the EEPROM keep their contents.
    void ClearLogs() {
        rqd4060.Writes().Clear();
        rqd4060.Transfers().Clear();
        serial.calls.clear();
        serial.speeds.clear();
    }
    // A bandwidth of 0 leaves the choice to the driver, which goes by the frequency: 8 MHz at
    // kDvbtHz and 7 MHz at kDvbt7Hz.
    static TuneRequest Request(uint32_t hz, ULONG bandwidth = 0) {
        TuneRequest request{};
        OfdmTuneRequest& r = request.Ofdm;
        r.Frequency = hz;
        r.FrequencyMultiplier = 1000;
        r.Bandwidth = bandwidth;
        r.Modulation = sim::kMod64Qam;
        r.InnerFecRate = sim::kRate2_3;
        r.OuterFecRate = sim::kRate2_3;
        r.SpectralInversion = FE_VALUE_NOT_SET;
        r.GuardInterval = sim::kGuard1_4;
        r.TransmissionMode = sim::kMode8K;
        return request;
    }
    ULONG Status(CRqd4060& demod, ULONG kind, RESULT* result = nullptr) {
        // Preset to an unlikely value, so a call that leaves its output unwritten is not mistaken
        // for a plausible status.
        ULONG value = 0xDEAD;
        const RESULT r = demod.GetSignalStatus(kind, &value);
        if (result) *result = r;
        return value;
    }
    // Register 0x58 chunks sent.
    size_t DownloadChunks() const {
        size_t chunks = 0;
        for (const auto& call : serial.calls)
            if (!call.read && !call.written.empty() && call.written[0] == RQD4060_REG_DOWNLOAD_PORT) ++chunks;
        return chunks;
    }
    // The chip's write transfers that start at a register.
    std::vector<Bytes> TransfersAt(uint8_t reg) {
        // Matches the first byte only: a register reached in the middle of a longer burst is not
        // found. The transfer 01 00 1E 09 counts for register 1, not for register 2.
        std::vector<Bytes> out;
        for (const auto& t : rqd4060.Transfers().Entries())
            if (!t.empty() && t[0] == reg) out.push_back(t);
        return out;
    }

    FrontEndConfig config{};
    DemodBoardConfig board{};
};

TEST_F(Rqd4060Test, AnEepromBelowVersion41IsRewrittenOnce) {
    Fit4060Eeprom(40);
    auto demod = Make();
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->Initialize());
    const auto pages = CallsTo(sim::DspDemodChip::kEepromAddress, false);
    // 24605 image bytes make 384 pages of 64 and one of 29. Each write carries two bytes more than
    // its data, which is why the last one is 31 long.
    ASSERT_EQ(385u, pages.size());
    EXPECT_EQ(31u, pages.back().written.size());     // the last page holds 29 bytes
    for (const auto& page : pages) EXPECT_EQ(RES_OK, page.result);
    const Bytes eeprom = rqd4060.Eeprom().Contents();
    // Only the image's length is compared, since the EEPROM may be larger than the image.
    EXPECT_EQ(ImageBytes(FIRMWARE_RQD4060_EEPROM), Bytes(eeprom.begin(), eeprom.begin() + 24605));
    EXPECT_EQ(41, demod->DspVersion());
    EXPECT_EQ(std::optional<ULONG>(41), Setting("RQD4060_DSP_SW_VERSION"));
    EXPECT_EQ(std::optional<ULONG>(1), Setting("RQD4060_EEPROM_PRESENT"));
    // Passes for a missing setting as well as for 0; only a mark of 1 would be wrong here.
    EXPECT_NE(std::optional<ULONG>(1), Setting("RQD4060_EEPROM_PROTECTED"));
    // A count of zero and a closed repeater show that each opening during the rewrite was matched
    // by a closing.
    EXPECT_EQ(0, demod->GateCount());
    EXPECT_FALSE(rqd4060.Repeater().IsOpen());
    EXPECT_EQ(0xFF, rqd4060.GetRegister(RQD4060_REG_OUTPUT_BITS));
    EXPECT_EQ(0xFF, rqd4060.GetRegister(RQD4060_REG_LINE3_LEVEL));   // line 3 idle after the boot
}

TEST_F(Rqd4060Test, AWriteProtectedEepromIsMarkedAndBootedAsItIsAfterwards) {
    Fit4060Eeprom(40);
    rqd4060.Eeprom().SetWriteProtected(true);
    {
        auto demod = Make();
        ASSERT_EQ(RES_OK, demod->Initialize());
        // All pages are still sent to a protected part; the version read afterwards, still 40,
        // gives the failure away.
        EXPECT_EQ(385u, CallsTo(sim::DspDemodChip::kEepromAddress, false).size());
        EXPECT_EQ(40, demod->DspVersion());
    }
    EXPECT_EQ(std::optional<ULONG>(1), Setting("RQD4060_EEPROM_PROTECTED"));
    EXPECT_EQ(std::optional<ULONG>(40), Setting("RQD4060_DSP_SW_VERSION"));
    ClearLogs();
    auto next = Make();
    ASSERT_EQ(RES_OK, next->Initialize());
    // Version 40 alone would call for another rewrite. The stored protection mark is what keeps
    // the second object from trying.
    EXPECT_TRUE(CallsTo(sim::DspDemodChip::kEepromAddress, false).empty());
    EXPECT_EQ(40, next->DspVersion());
    EXPECT_EQ(1u, next->DspRunning());
}

TEST_F(Rqd4060Test, WithoutAnEepromTheHostDownloadsAndTheNextObjectDoesSoAtOnce) {
    auto demod = Make();
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->Initialize());
    // 24602 bytes go out in chunks of 16: 1537 full ones and a last one of 10.
    EXPECT_EQ(1538u, DownloadChunks());
    EXPECT_EQ(24602u, rqd4060.DownloadedBytes());
    // The bus speed changes twice, to mode 1 for the download and back to mode 0 after it.
    ASSERT_EQ(2u, serial.speeds.size());
    EXPECT_EQ(1u, serial.speeds[0].mode);
    EXPECT_EQ(0u, serial.speeds[1].mode);
    EXPECT_EQ(std::optional<ULONG>(0), Setting("RQD4060_EEPROM_PRESENT"));
    EXPECT_EQ(41, demod->DspVersion());
    demod.reset();

    auto next = Make();
    ClearLogs();
    // Taken after construction, so the comparison below covers Initialize alone. The stored
    // EEPROM_PRESENT of 0 lets the second object go to the download without trying an EEPROM boot.
    const uint32_t boots = rqd4060.EepromBoots();
    ASSERT_EQ(RES_OK, next->Initialize());
    EXPECT_EQ(boots, rqd4060.EepromBoots());
    EXPECT_EQ(1538u, DownloadChunks());
    EXPECT_EQ(1u, next->DspRunning());
}

TEST_F(Rqd4060Test, TheBandwidthWordsAndTheIfWordFollowTheRequest) {
    Fit4060Eeprom(41);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Initialize());
    ClearLogs();
    TuneRequest request = Request(kDvbtHz, 0);
    ASSERT_EQ(RES_OK, demod->SetTransmissionParameters(&request));
    // The order is checked too: bandwidth words first, then the IF word, then the transmission
    // parameters.
    const auto transfers = rqd4060.Transfers().Entries();
    ASSERT_GE(transfers.size(), 3u);
    // The 8 MHz row of the bandwidth table: 0x0540 is sent as 0x54, without its low four bits,
    // followed by 0x030C30C3 with the high byte first.
    EXPECT_EQ(Bytes({0x31, 0x54, 0x03, 0x0C, 0x30, 0xC3}), transfers[0]);
    EXPECT_EQ(Bytes({0x4D, 0x0C, 0xAB}), transfers[1]);
    EXPECT_EQ(8u, demod->Bandwidth());
    EXPECT_EQ(Bytes({0x01, 0x00, 0x1E, 0x09}), transfers[2]);   // all parameters set

    // Covers the choice by frequency, an explicit value in MHz, one in kHz (7000) and an unknown
    // one (9). The last case has to end on 8, because the check after the loop asks for 8 again
    // and expects no write.
    struct {
        uint32_t hz;
        ULONG multiplier;
        ULONG bandwidth;
        ULONG expected;
    } cases[] = {
        {kDvbt7Hz, 1000, 0, 7}, {kDvbtHz, 1000, 7, 7}, {kDvbtHz, 1000000, 6, 6},
        {kDvbtHz, 1000, 7000, 7}, {kDvbt7Hz, 1000, 9, 8},   // the board's default
    };
    for (const auto& c : cases) {
        TuneRequest r = Request(c.hz, c.bandwidth);
        r.Ofdm.FrequencyMultiplier = c.multiplier;
        ASSERT_EQ(RES_OK, demod->SetTransmissionParameters(&r));
        EXPECT_EQ(c.expected, demod->Bandwidth()) << c.hz << " " << c.bandwidth;
    }
    // The same bandwidth writes nothing; Initialize writes it again.
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->SetBandwidth(8));
    EXPECT_TRUE(TransfersAt(RQD4060_REG_BANDWIDTH).empty());
    ASSERT_EQ(RES_OK, demod->Initialize());
    EXPECT_EQ(1u, TransfersAt(RQD4060_REG_BANDWIDTH).size());
}

// With the IF word following the bandwidth, a refused bandwidth write is
// reported and not remembered: asking for the same bandwidth again writes
// the words again.
TEST_F(Rqd4060Test, ABandwidthTheChipRefusedIsWrittenAgainOnTheNextRequest) {
    Fit4060Eeprom(41);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Initialize());
    // Settles on a known bandwidth first, so that the refused change to 7 has an old value to fall
    // back to.
    ASSERT_EQ(RES_OK, demod->SetBandwidth(8));
    rqd4060.NakRegister(RQD4060_REG_BANDWIDTH);
    EXPECT_NE(RES_OK, demod->SetBandwidth(7));
    EXPECT_EQ(8u, demod->Bandwidth());
    rqd4060.NakRegister(RQD4060_REG_BANDWIDTH, false);
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->SetBandwidth(7));
    EXPECT_EQ(7u, demod->Bandwidth());
    const auto words = TransfersAt(RQD4060_REG_BANDWIDTH);
    ASSERT_EQ(1u, words.size());
    // The 7 MHz row: 0x0600 sent as 0x60, then 0x02AAAAAB.
    EXPECT_EQ(Bytes({0x31, 0x60, 0x02, 0xAA, 0xAA, 0xAB}), words[0]);
}

TEST_F(Rqd4060Test, LocksOnTheCarrierAndReportsItsParameters) {
    Fit4060Eeprom(41);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Initialize());
    TuneRequest request = Request(kDvbtHz);
    ASSERT_EQ(RES_OK, demod->SetTransmissionParameters(&request));
    // The simulated tuner must sit on the carrier before the acquisition starts, otherwise there
    // is nothing to lock to.
    tuner.Set(kDvbtHz);
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_EQ(90u, Status(*demod, FE_STATUS_QUALITY));
    EXPECT_EQ(-10, (LONG)Status(*demod, FE_STATUS_SIGNAL_STRENGTH));   // 0x52 = 180: code 90
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_AFC));
    struct {
        ULONG id;
        ULONG value;
    } expected[] = {{FE_PARAM_BANDWIDTH, 8000000}, {FE_PARAM_MODULATION, sim::kMod64Qam},
                    {FE_PARAM_INNER_FEC_RATE, sim::kRate2_3}, {FE_PARAM_OUTER_FEC_RATE, sim::kRate2_3},
                    {FE_PARAM_GUARD_INTERVAL, sim::kGuard1_4}, {FE_PARAM_TRANSMISSION_MODE, sim::kMode8K}};
    for (const auto& e : expected) {
        ULONG out = 0;
        ASSERT_EQ(RES_OK, demod->GetParameter(e.id, &out));
        EXPECT_EQ(e.value, out) << e.id;
    }
    // Preset to a nonzero value, so the 0 checked below proves that the refused call still clears
    // the output.
    ULONG out = 7;
    EXPECT_EQ(RES_NOT_SUPPORTED, demod->GetParameter(FE_PARAM_SPECTRAL_INVERSION, &out));
    EXPECT_EQ(0u, out);

    // 166 kHz above the carrier with the offset mode on: no lock, code 2
    // (-166 kHz), a whole word.
    ASSERT_EQ(RES_OK, demod->SetModeBit(true));
    tuner.Set(kDvbtHz + 166000);
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    // All bits are set beforehand: a call that stored one byte only would leave 0xFFFFFF02 instead
    // of 2.
    ULONG code = 0xFFFFFFFF;
    ASSERT_EQ(RES_OK, demod->GetSignalStatus(FE_STATUS_AFC, &code));
    EXPECT_EQ(2u, code);
}

TEST_F(Rqd4060Test, ZapModeStartsASecondPassOnWhatTheFirstFound) {
    // Set before Make, so the value is in place whether the constructor or Initialize reads it.
    SetParameter("RQD4060_ENABLE_ZAP_MODE", 1);
    Fit4060Eeprom(41);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Initialize());
    TuneRequest request = Request(kDvbtHz);
    ASSERT_EQ(RES_OK, demod->SetTransmissionParameters(&request));
    tuner.Set(kDvbtHz);
    // Drops the parameter write of the request above, leaving only what the two passes send.
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    std::vector<Bytes> control = TransfersAt(RQD4060_REG_CONTROL);
    ASSERT_EQ(2u, control.size());
    // The mask keeps bits 0-2, 5 and 6. Pass 1 has 0-2 and 6 set; pass 2 drops 0-2 and adds bit 5.
    EXPECT_EQ(0x47, control[0][1] & 0x67);                    // pass 1: all found by the chip
    EXPECT_EQ(0x60, control[1][1] & 0x67);                    // pass 2: bit 5, nothing left to find
    // The found parameters are written once, with the same bytes 1E 09 that the full request
    // produces in the bandwidth test.
    EXPECT_EQ(std::vector<Bytes>({{0x02, 0x1E, 0x09}}), TransfersAt(RQD4060_REG_TPS_A));
    EXPECT_EQ(std::vector<Bytes>({{RQD4060_REG_RESTART, 0x00}}), TransfersAt(RQD4060_REG_RESTART));
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
}

TEST_F(Rqd4060Test, QualityAndStrengthFromTheirRegisters) {
    Fit4060Eeprom(41);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Initialize());
    struct {
        uint32_t count;
        UCHAR percent;
    } qualities[] = {{0, 100}, {600, 90}, {800, 80}, {130000, 4}, {1000000, 0}, {0xFFFFFF, 0}};
    for (const auto& q : qualities) {
        // The count is split over three registers, lowest byte in 0x26. 130000 is 0x01FBD0, so the
        // replies are D0, FB and 01.
        rqd4060.QueueReads(0x26, {(uint8_t)q.count});
        rqd4060.QueueReads(0x25, {(uint8_t)(q.count >> 8)});
        rqd4060.QueueReads(0x24, {(uint8_t)(q.count >> 16)});
        UCHAR percent = 0xEE;
        ASSERT_EQ(RES_OK, demod->ReadQuality(&percent));
        EXPECT_EQ(q.percent, percent) << q.count;
    }
    // Supplies the replies for one status call: the error count and the two level readings. It is
    // called afresh before each call because queued replies are used up.
    auto queue = [&](uint32_t count, uint8_t a, uint8_t b) {
        rqd4060.QueueReads(0x26, {(uint8_t)count});
        rqd4060.QueueReads(0x25, {(uint8_t)(count >> 8)});
        rqd4060.QueueReads(0x24, {(uint8_t)(count >> 16)});
        rqd4060.QueueReads(0x52, {a});
        rqd4060.QueueReads(0x55, {b});
    };
    // 0x52 = 0 and 0x55 = 60: no row of table B, strength 80.
    queue(0, 0, 60);
    EXPECT_EQ(80u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
    queue(0, 0, 10);
    // A reading of 10 in 0x55 is table B's first row, worth 30: 80 - 30 = 50.
    EXPECT_EQ(50u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
    queue(0, 200, 0);
    // A reading of 200 lies above table A's top row and counts as 100: 80 - 100 = -20, carried in
    // an unsigned word.
    EXPECT_EQ((ULONG)-20, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
    // Lock level 5: a quality of 4 % is no lock, and the strength drops.
    queue(130000, 200, 0);
    // The same reading of 200 gave -20 above; only the quality differs.
    EXPECT_EQ(80u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
    queue(130000, 200, 0);
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    RESULT result = RES_OK;
    queue(0, 0, 0);
    Status(*demod, 32, &result);
    EXPECT_EQ(RES_WRONG_STATE, result);
}

TEST_F(Rqd4060Test, TheGateIsCountedAndTheOutputBitsFollowTheirCallers) {
    Fit4060Eeprom(41);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Initialize());
    ASSERT_EQ(RES_OK, demod->SetI2cGate(true, 400));
    // A second opening only raises the count, so the first closing below must leave the repeater
    // open and the second must shut it.
    ASSERT_EQ(RES_OK, demod->SetI2cGate(true, 400));
    EXPECT_EQ(0x02, rqd4060.GetRegister(RQD4060_REG_HOST) & 0xC2);   // speed 400: bits 6-7 00
    ASSERT_EQ(RES_OK, demod->SetI2cGate(false, 400));
    EXPECT_TRUE(rqd4060.Repeater().IsOpen());
    ASSERT_EQ(RES_OK, demod->SetI2cGate(false, 400));
    EXPECT_FALSE(rqd4060.Repeater().IsOpen());
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->SetI2cGate(false, 400));
    EXPECT_TRUE(TransfersAt(RQD4060_REG_HOST).empty());
    ASSERT_EQ(RES_OK, demod->SetI2cGate(true, 100));
    // Mask 0xC2 covers the gate, bit 1, and the speed, bits 6-7: 100 gives 10 in the speed bits
    // and 400 gives 00.
    EXPECT_EQ(0x82, rqd4060.GetRegister(RQD4060_REG_HOST) & 0xC2);
    ASSERT_EQ(RES_OK, demod->SetI2cGate(false, 400));

    demod->SetOutputBitsA(true);
    ASSERT_EQ(RES_OK, demod->SetOutputBitsB(true));
    ASSERT_EQ(RES_OK, demod->SetGpioLine(1, 0));
    // 0xA1 is the idle 0xFF with bits 1-4 and 6 cleared, the combined effect of the three calls
    // above.
    EXPECT_EQ(0xA1, rqd4060.GetRegister(RQD4060_REG_OUTPUT_BITS));
    EXPECT_EQ(RES_INVALID_ARG, demod->SetGpioLine(1, 2));
    // Standby: lines and bits idle, the power-down bit; the wake clears it.
    ASSERT_EQ(RES_OK, demod->SetPowerState(false));
    EXPECT_EQ(0xFF, rqd4060.GetRegister(RQD4060_REG_OUTPUT_BITS));
    EXPECT_EQ(0x01, rqd4060.GetRegister(RQD4060_REG_HOST) & 0x01);
    ASSERT_EQ(RES_OK, demod->SetPowerState(true));
    EXPECT_EQ(0x00, rqd4060.GetRegister(RQD4060_REG_HOST) & 0x01);
    EXPECT_EQ(0x03, rqd4060.GetRegister(0x30));
    OutputLineConfig line = {4, 0, 0, 0, 0, 0};
    EXPECT_EQ(RES_NOT_SUPPORTED, demod->ConfigureOutputLine(&line));
}

TEST_F(Rqd4060Test, ABadImageSendsNothingAndMarksNothing) {
    Fit4060Eeprom(40);
    const Bytes eeprom = sim::firmware::CutShort(ImageBytes(FIRMWARE_RQD4060_EEPROM), 1);
    ASSERT_EQ(RES_OK, Firmware_SetImage(FIRMWARE_RQD4060_EEPROM, eeprom.data(), (ULONG)eeprom.size()));
    auto demod = Make();
    // Initialize still succeeds with an unusable image: the chip goes on with the version 40 it
    // booted.
    ASSERT_EQ(RES_OK, demod->Initialize());
    EXPECT_TRUE(CallsTo(sim::DspDemodChip::kEepromAddress, false).empty());
    EXPECT_EQ(40, demod->DspVersion());
    // A protection mark here would keep later objects from rewriting the EEPROM, although nothing
    // was tried.
    EXPECT_EQ(std::nullopt, Setting("RQD4060_EEPROM_PROTECTED"));
    EXPECT_EQ(std::optional<ULONG>(1), Setting("RQD4060_EEPROM_PRESENT"));

    const Bytes program = sim::firmware::FlipByte(ImageBytes(FIRMWARE_RQD4060_DSP), 7);
    ASSERT_EQ(RES_OK, Firmware_SetImage(FIRMWARE_RQD4060_DSP, program.data(), (ULONG)program.size()));
    ClearLogs();
    ULONG running = 1;
    EXPECT_EQ(RES_NO_IMAGE, demod->DownloadDsp(&running));
    EXPECT_EQ(0u, running);
    // The image is checked before the bus is touched, so neither a chunk nor a speed change goes
    // out.
    EXPECT_TRUE(serial.calls.empty());
    EXPECT_TRUE(serial.speeds.empty());
}

TEST_F(Rqd4060Test, TheUnloadRewriteRunsOnlyWithARunningDsp) {
    SetParameter("RQD4060_FLASH_EEPROM", 1);
    {
        auto demod = Make();   // never initialised: no DSP
    }
    // The request survives an object that could not carry it out, and the next object in this test
    // picks it up.
    EXPECT_EQ(std::optional<ULONG>(1), Setting("RQD4060_FLASH_EEPROM"));
    Fit4060Eeprom(41);
    {
        auto demod = Make();
        ASSERT_EQ(RES_OK, demod->Initialize());
        // Cleared inside the block, so the pages counted below come from the destructor.
        // Initialize has no reason to rewrite, as the EEPROM already holds version 41.
        ClearLogs();
    }
    EXPECT_EQ(385u, CallsTo(sim::DspDemodChip::kEepromAddress, false).size());
    // The request is taken back once done, so the rewrite does not repeat at the next unload.
    EXPECT_EQ(std::optional<ULONG>(0), Setting("RQD4060_FLASH_EEPROM"));
    EXPECT_EQ(std::optional<ULONG>(1), Setting("RQD4060_EEPROM_PRESENT"));
}

TEST_F(Rqd4060Test, AVersionOfZeroIsRefusedAndObjectsWithoutServicesAnswerForty) {
    // A board without a reset pin: the next object finds the DSP running.
    Rqd4060BoardConfig view = Board();
    view.ResetPinValid = 0;
    Fit4060Eeprom(41);
    {
        auto demod = Make(view);
        ASSERT_EQ(RES_OK, demod->Initialize());
    }
    // Its version reads 0: the EEPROM counts as absent and the host
    // downloads, which gives version 0 again.
    rqd4060.SetVersionEchoMissing(true);
    auto demod = Make(view);
    ClearLogs();
    EXPECT_EQ(RES_DSP_VERSION_ZERO, demod->Initialize());
    EXPECT_EQ(24602u, rqd4060.DownloadedBytes());
    EXPECT_EQ(std::optional<ULONG>(0), Setting("RQD4060_DSP_SW_VERSION"));
    // Version 0 is below 41 as well, yet it must not trigger an EEPROM rewrite.
    EXPECT_TRUE(CallsTo(sim::DspDemodChip::kEepromAddress, false).empty());

    config = {41, 0xC0, 0x86, kRqd4060Address, 0, nullptr};
    board = Rqd4060_PackBoard(Board());
    // The GPIO object is null here, which is enough to make the demodulator unusable; its calls
    // must answer with an error instead of reaching the bus.
    CRqd4060 bare(&config, &board, &serial, nullptr, &services, registry.get());
    EXPECT_FALSE(bare.Usable());
    ULONG out = 0;
    EXPECT_EQ(RES_NULL_ARG, bare.Initialize());
    EXPECT_EQ(RES_NULL_ARG, bare.GetSignalStatus(FE_STATUS_LOCKED, &out));
    EXPECT_EQ(RES_NULL_ARG, bare.SetI2cGate(true, 400));
    EXPECT_EQ(RES_NULL_ARG, bare.StartAcquisition());
}

} // namespace
} // namespace ocq::test
