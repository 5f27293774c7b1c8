/*
 * Runs the demodulator driver against a simulated chip, boot EEPROM, tuner and bus, and checks the
 * register values, the bus traffic and the stored settings that result. The fixture builds driver
 * objects on the same simulated hardware, so within a test what one object leaves in the chip, the
 * EEPROM or the registry is what the next one finds. Order matters: settings go in before the
 * object that should see them is made, because the constructor reads them; the EEPROM is filled
 * before a Reset that may boot from it; and the logs are cleared shortly before the step whose
 * traffic is checked.
 */
#include "driver/demods/Rqd4080.h"

#include "driver/demods/tests/DspDemodRigs.h"
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;

class Rqd4080Test : public DspDemodTest {
protected:
    // The board block of front-end types 48 and 62 (flag 1, IF setting 11:
    // the 16 MHz crystal), or the default column (flag 0, IF setting 7).
    static DemodBoardConfig Board(bool typeColumn = true, UCHAR resetPin = kRqd4080ResetPin) {
        DemodBoardConfig board{};
        board.Flag = typeColumn ? 1 : 0;
        board.IfSetting = typeColumn ? 11 : 7;
        board.ResetPin = resetPin;
        board.SwitchPin = DEMOD_NO_PIN;
        board.PowerDownPin = DEMOD_NO_PIN;
        return board;
    }
    // config and board are fixture members, so the pointers given to the constructor stay valid
    // while the object lives. A second call refills the same two blocks.
    std::unique_ptr<CRqd4080> Make(bool typeColumn = true) {
        config = {48, 0xC2, 0, kRqd4080Address, 0, nullptr};
        board = Board(typeColumn);
        return std::make_unique<CRqd4080>(&config, &board, &serial, &gpio, &services, registry.get());
    }
    // Empties the records only; the chip's registers, its EEPROM and the repeater keep their
    // state.
    void ClearLogs() {
        rqd4080.Writes().Clear();
        rqd4080.Transfers().Clear();
        serial.calls.clear();
        serial.speeds.clear();
    }
    RESULT Set(CRqd4080& demod, ULONG id, ULONG value) { return demod.SetParameter(id, &value, sizeof(value)); }
    ULONG Status(CRqd4080& demod, ULONG kind, RESULT* result = nullptr) {
        // A value that no test expects, so a call that leaves the output alone shows up in the
        // comparison.
        ULONG value = 0xDEAD;
        const RESULT r = demod.GetStatus(TUNER_STANDARD_DVBT, kind, &value);
        if (result) *result = r;
        return value;
    }
    // The DVB-T callers' order up to the acquisition: parameters, the tuner,
    // IF (refused), offset search, StartAcquisition.
    RESULT Tune(CRqd4080& demod, uint32_t hz, ULONG bandwidth = 8) {
        // The frequency goes first because a bandwidth value that does not name 6, 7 or 8 MHz is
        // resolved from it.
        Set(demod, FE_PARAM_FREQUENCY, hz);
        Set(demod, FE_PARAM_BANDWIDTH, bandwidth);
        Set(demod, FE_PARAM_MODULATION, sim::kMod64Qam);
        Set(demod, FE_PARAM_INNER_FEC_RATE, sim::kRate2_3);
        Set(demod, FE_PARAM_OUTER_FEC_RATE, sim::kRate2_3);
        EXPECT_EQ(RES_NOT_SUPPORTED, Set(demod, FE_PARAM_SPECTRAL_INVERSION, sim::kInversionNormal));
        Set(demod, FE_PARAM_GUARD_INTERVAL, sim::kGuard1_4);
        Set(demod, FE_PARAM_TRANSMISSION_MODE, sim::kMode8K);
        tuner.Set(hz);
        EXPECT_EQ(RES_NOT_SUPPORTED, Set(demod, FE_PARAM_IF, 4000000));
        Set(demod, FE_PARAM_AUTO_OFFSET, 1);
        return demod.StartAcquisition();
    }
    // Register writes to one register, in order.
    Bytes WritesTo(uint8_t reg) {
        Bytes values;
        for (const auto& w : rqd4080.Writes().Entries())
            if (w.reg == reg) values.push_back(w.value);
        return values;
    }

    FrontEndConfig config{};
    DemodBoardConfig board{};
};

TEST_F(Rqd4080Test, ResetWritesTheScriptOfTheDefaultColumn) {
    SetParameter("RQD4080_Delay_HostBoot", 2);   // no DSP boot: only the set-up
    auto demod = Make(false);
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->Reset());
    EXPECT_EQ(55000000u, demod->SampleClock());

    // After the power-up (81, 85, 30) and the shadow refresh: the 25 steps.
    std::vector<sim::RegisterWrite> writes = rqd4080.Writes().Entries();
    // Three power-up writes and the 38 of the script. The sample clock is not 0 here, so none of
    // the words that depend on it is skipped.
    ASSERT_EQ(3u + RQD4080_RESET_WRITE_COUNT, writes.size());
    writes.erase(writes.begin(), writes.begin() + 3);
    // The list is compared both with the chip's log and with the script table, so a wrong table
    // entry and a wrong replay of the table each show.
    const uint8_t order[RQD4080_RESET_WRITE_COUNT] = {81,  82,  83,  134, 135, 138, 139, 140, 141, 136,
                                                      137, 30,  96,  112, 98,  120, 121, 122, 123, 115,
                                                      114, 194, 118, 80,  225, 78,  224, 68,  69,  70,
                                                      31,  84,  85,  84,  85,  96,  205, 31};
    for (ULONG i = 0; i < RQD4080_RESET_WRITE_COUNT; ++i) {
        EXPECT_EQ(order[i], writes[i].reg) << i;
        EXPECT_EQ(order[i], RQD4080_RESET_SCRIPT[i].Register) << i;
    }
    EXPECT_EQ(25, RQD4080_RESET_SCRIPT[RQD4080_RESET_WRITE_COUNT - 1].Step);
    auto value = [&](size_t i) { return writes[i].value; };
    EXPECT_EQ(0x0F, value(0));
    EXPECT_EQ(10, value(1));
    EXPECT_EQ(0x40, value(2));                      // (P 0 | 2) x 32, N 0
    // Low byte first: 0xD42C is 54,316, and taking off 65,536 gives -11,220.
    EXPECT_EQ(0x2C, value(3));                      // the IF word -11,220
    EXPECT_EQ(0xD4, value(4));
    // Log positions 5 to 8 are registers 138 to 141, low byte first. The cast keeps the shift by
    // 24 out of signed arithmetic.
    const ULONG a = value(5) | value(6) << 8 | value(7) << 16 | (ULONG)value(8) << 24;
    EXPECT_EQ(44623037u, a);                        // 8 MHz until a bandwidth is set
    EXPECT_EQ(1540u, (ULONG)(value(9) | value(10) << 8));
    EXPECT_EQ(0x08, value(21) & 0x0C);              // VBER period 2
    EXPECT_EQ(0x40, value(26) & 0x51);              // AGC option 0: bit 6 set, 0 and 4 clear
    EXPECT_EQ(0x40, value(27) & 0x5E);              // TS output off
    EXPECT_EQ(0, value(28));
    // Registers 84 and 85 are each written twice near the end of the script: bit 4 of 85 is set
    // the first time and cleared the second.
    EXPECT_EQ(0x60, value(31));
    EXPECT_EQ(0x10, value(32));
    EXPECT_EQ(0x00, value(34));
}

TEST_F(Rqd4080Test, ResetRefusesAnotherChipAndATimidRunDoesNotBoot) {
    rqd4080.SetWrongChipId(true);
    auto demod = Make();
    ClearLogs();
    EXPECT_EQ(RES_NULL_ARG, demod->Reset());
    // Register 82 marks the script. Registers 81, 85 and 30 would prove nothing, as the power-up
    // writes them before the chip check. Testing for a read first keeps the index off transfers
    // that carry no written bytes.
    for (const auto& call : serial.calls) EXPECT_TRUE(call.read || call.written[0] != 82);  // no script
    rqd4080.SetWrongChipId(false);

    // Host-boot delay 2: neither Reset nor StartAcquisition boots the DSP.
    SetParameter("RQD4080_Delay_HostBoot", 2);
    // A bootable EEPROM is in place, so the boot count of 0 below means that no boot was tried,
    // not that one failed.
    Fit4080Eeprom(80);
    auto delayed = Make();
    EXPECT_EQ(RES_OK, delayed->Reset());
    EXPECT_EQ(RES_NOT_INITIALIZED, Tune(*delayed, kDvbtHz));
    EXPECT_EQ(0u, rqd4080.EepromBoots());
    EXPECT_FALSE(rqd4080.RunningVersion());
}

TEST_F(Rqd4080Test, TheRepeaterIsCounted) {
    auto demod = Make();
    Fit4080Eeprom(80);
    ASSERT_EQ(RES_OK, demod->Reset());
    ClearLogs();
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(RES_OK, demod->SetI2cGate(true, 400));
    ASSERT_EQ(RES_OK, demod->SetI2cGate(true, 400));
    // The equality can be exact because the register write between the two readings adds no time
    // to this clock; only the driver's waits do.
    EXPECT_EQ(40000000u, platform::ClockNowNs() - start);     // 20 ms each, also when only counting
    ASSERT_EQ(1u, WritesTo(30).size());                         // one opening, speed 400: bits 6-7 0
    // The mask takes the repeater bit (0x02) and the two speed bits (0xC0) and leaves out the
    // power and boot bits, which are not the subject here.
    EXPECT_EQ(0x02, WritesTo(30)[0] & 0xC2);
    // The count goes from 2 to 1, so the chip's repeater has to stay open for the remaining user.
    ASSERT_EQ(RES_OK, demod->SetI2cGate(false, 400));
    EXPECT_TRUE(rqd4080.Repeater().IsOpen());
    EXPECT_EQ(0x02, rqd4080.GetRegister(30) & 0x02);
    ASSERT_EQ(RES_OK, demod->SetI2cGate(false, 400));
    EXPECT_FALSE(rqd4080.Repeater().IsOpen());
    // The count has to stop at 0: one step further down would wrap the 8-bit counter to 255.
    ASSERT_EQ(RES_OK, demod->SetI2cGate(false, 400));           // a third closing writes nothing
    EXPECT_EQ(2u, WritesTo(30).size());
    EXPECT_EQ(0, demod->RepeaterCount());
    ASSERT_EQ(RES_OK, demod->SetI2cGate(true, 50));
    // At 50 kHz both speed bits are set together with the repeater bit: 0xC0 and 0x02 make 0xC2.
    EXPECT_EQ(0xC2, rqd4080.GetRegister(30) & 0xC2);
}

// A value of 0 or one that is no bandwidth (9) falls back to the frequency: 306 MHz gives 8 MHz
// and 290 MHz gives 7. A value in kHz is taken too, so 7000 means 7 MHz. The IF then follows the
// bandwidth: 4.0, 3.5 or 3.3 MHz.
TEST_F(Rqd4080Test, TheBandwidthFollowsTheFrequencyAndSetsTheIf) {
    struct Case {
        uint32_t hz;
        ULONG value;
        ULONG bandwidth;
        ULONG ifHz;
        uint16_t ifWord;
    } cases[] = {
        {306000000, 0, 8, 4000000, 2383},
        {290000000, 0, 7, 3500000, 2085},
        {290000000, 7000, 7, 3500000, 2085},
        {290000000, 6, 6, 3300000, 1966},
        {290000000, 9, 7, 3500000, 2085},   // no board bandwidth: the frequency rule
    };
    Fit4080Eeprom(80);
    for (const Case& c : cases) {
        // A new object for each case, so that the bandwidth of the case before cannot hide a
        // missing write.
        auto demod = Make();
        ASSERT_EQ(RES_OK, demod->Reset());
        ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_FREQUENCY, c.hz));
        ClearLogs();
        ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, c.value));
        EXPECT_EQ(c.bandwidth, demod->Bandwidth()) << c.value;
        EXPECT_EQ(c.ifHz, demod->IfFrequency());
        // The expected words equal the IF divided by the 55 MHz sample clock, times 32,768: 4 MHz
        // gives 2,383.1, stored as 2,383.
        EXPECT_EQ(c.ifWord, rqd4080.GetRegister(134) | rqd4080.GetRegister(135) << 8);
        EXPECT_EQ(Rqd4080_BandwidthWordA(c.bandwidth, 55000000),
                  (ULONG)(rqd4080.GetRegister(138) | rqd4080.GetRegister(139) << 8 |
                          rqd4080.GetRegister(140) << 16 | rqd4080.GetRegister(141) << 24));
        // The same bandwidth again writes only the parameter registers.
        ClearLogs();
        // The four writes are the parameter registers 16, 17, 18 and 24; the IF and bandwidth
        // words do not go out again.
        ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, c.bandwidth));
        EXPECT_EQ(4u, rqd4080.Writes().Size());
        ULONG out = 0;
        ASSERT_EQ(RES_OK, demod->GetParameter(FE_PARAM_BANDWIDTH, &out, sizeof(out)));
        EXPECT_EQ(c.bandwidth, out);
    }
    // Word A grows with the bandwidth and word B shrinks. From the 8 MHz values, 44,623,037 x 6/8
    // is 33,467,277.75, rounded to 33,467,278, and 1,540 x 8/6 is 2,053.3, rounded to 2,053.
    EXPECT_EQ(33467278u, Rqd4080_BandwidthWordA(6, 55000000));
    EXPECT_EQ(39045157u, Rqd4080_BandwidthWordA(7, 55000000));
    EXPECT_EQ(2053u, Rqd4080_BandwidthWordB(6, 55000000));
    EXPECT_EQ(1760u, Rqd4080_BandwidthWordB(7, 55000000));
    EXPECT_EQ(2562, Rqd4080_IfWord(4300000, 55000000));
}

TEST_F(Rqd4080Test, ParametersGoToTheirFieldsOrToAutomatic) {
    auto demod = Make();
    Fit4080Eeprom(80);
    ASSERT_EQ(RES_OK, demod->Reset());
    ClearLogs();
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_MODULATION, sim::kMod16Qam));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_OUTER_FEC_RATE, sim::kRate5_6));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_GUARD_INTERVAL, sim::kGuard1_8));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_TRANSMISSION_MODE, sim::kMode4K));
    // 0x23 is constellation code 1 in bits 5-6 (0x20) together with outer rate code 3 in bits 0-2.
    EXPECT_EQ(0x23, demod->Shadow(17));
    // 0x0A is guard code 2 in bits 2-3 (0x08) together with mode code 2 in bits 0-1.
    EXPECT_EQ(0x0A, demod->Shadow(16));
    // 0x87 gathers the automatic bits for rates, guard interval and mode (0x01, 0x02 and 0x84).
    // Explicit values must leave them off, or the chip would search instead of using the fields.
    EXPECT_EQ(0x00, demod->Shadow(24) & 0x87);
    // 8VSB is no DVB-T constellation: automatic, and the four registers
    // still go out in their order.
    ClearLogs();
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_MODULATION, 23));
    EXPECT_EQ(0x01, demod->Shadow(24) & 0x01);
    std::vector<uint16_t> regs;
    for (const auto& w : rqd4080.Writes().Entries()) regs.push_back(w.reg);
    EXPECT_EQ(std::vector<uint16_t>({16, 17, 18, 24}), regs);
    // Ids it does not take, and short values.
    EXPECT_EQ(RES_NOT_SUPPORTED, Set(*demod, FE_PARAM_SPECTRAL_INVERSION, 2));
    EXPECT_EQ(RES_NOT_SUPPORTED, Set(*demod, FE_PARAM_IF, 4000000));
    const USHORT small = 1;
    ClearLogs();
    // A value shorter than a ULONG is passed over: the call reports success, yet no register is
    // written. A null pointer, below, is refused instead.
    EXPECT_EQ(RES_OK, demod->SetParameter(FE_PARAM_MODULATION, &small, sizeof(small)));
    EXPECT_EQ(0u, rqd4080.Writes().Size());
    EXPECT_EQ(RES_NULL_ARG, demod->SetParameter(FE_PARAM_MODULATION, nullptr, 4));
}

TEST_F(Rqd4080Test, StrengthFollowsTheLevelRegister) {
    auto demod = Make();
    Fit4080Eeprom(80);
    ASSERT_EQ(RES_OK, demod->Reset());
    // The scale is not linear: the first step from level 0 adds 4, while the 195 steps from 60 to
    // 255 add only 24. The status travels as a ULONG, so a strength below zero needs the cast back
    // to LONG.
    for (auto [level, strength] : {std::pair<uint8_t, LONG>{0, -20}, {255, 80}, {1, -16}, {60, 56}}) {
        rqd4080.QueueReads(162, {level});
        EXPECT_EQ(strength, (LONG)Status(*demod, FE_STATUS_SIGNAL_STRENGTH)) << (int)level;
    }
    RESULT result = RES_OK;
    Status(*demod, 32, &result);
    EXPECT_EQ(RES_WRONG_STATE, result);
    ULONG out = 0;
    // Another standard is refused with its own result, different from the one for an unknown
    // status kind above.
    EXPECT_EQ(RES_INVALID_ARG, demod->GetStatus(TUNER_STANDARD_DVBS, FE_STATUS_LOCKED, &out));
    EXPECT_EQ(RES_NULL_ARG, demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_LOCKED, nullptr));
}

TEST_F(Rqd4080Test, LocksOnTheCarrierAndReportsItsParameters) {
    auto demod = Make();
    Fit4080Eeprom(80);
    ASSERT_EQ(RES_OK, demod->Reset());
    ASSERT_EQ(RES_OK, Tune(*demod, kDvbtHz));
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_EQ(90u, Status(*demod, FE_STATUS_QUALITY));
    EXPECT_EQ(56u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_AFC));
    struct {
        ULONG id;
        ULONG value;
    } expected[] = {{FE_PARAM_MODULATION, sim::kMod64Qam}, {FE_PARAM_INNER_FEC_RATE, sim::kRate2_3},
                    {FE_PARAM_OUTER_FEC_RATE, sim::kRate2_3}, {FE_PARAM_GUARD_INTERVAL, sim::kGuard1_4},
                    {FE_PARAM_TRANSMISSION_MODE, sim::kMode8K}};
    // These are the values Tune sent, so a lock on this carrier must report the same parameters
    // back.
    for (const auto& e : expected) {
        ULONG out = 0;
        ASSERT_EQ(RES_OK, demod->GetParameter(e.id, &out, sizeof(out)));
        EXPECT_EQ(e.value, out) << e.id;
    }

    // 333 kHz below the carrier: no lock, and the offset class says +333 kHz.
    ASSERT_EQ(RES_OK, Tune(*demod, kDvbtHz - 333000));
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_EQ(3u, Status(*demod, FE_STATUS_AFC));
    // A wrong guard interval told to the chip: it does not lock.
    Tune(*demod, kDvbtHz);
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_GUARD_INTERVAL, sim::kGuard1_32));
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
}

// Version 79 boots, is found to be below 80, is overwritten and boots again as 80, all within one
// Reset.
TEST_F(Rqd4080Test, AnOldEepromIsRewrittenPageByPage) {
    Fit4080Eeprom(79);
    auto demod = Make();
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->Reset());
    const auto pages = CallsTo(sim::DspDemodChip::kEepromAddress, false);
    // The image of 25,102 bytes makes 392 pages of 64 bytes and one of 14. With two address bytes
    // in front, the transfers are 66 bytes long and the last one 16.
    ASSERT_EQ(393u, pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(i + 1 < pages.size() ? 66u : 16u, pages[i].written.size()) << i;
        EXPECT_EQ(RES_OK, pages[i].result) << i;   // the repeater was open: the EEPROM answered
        // The page address goes out high byte first: index 5 starts at 320, sent as 1 and 64.
        EXPECT_EQ((i * 64) >> 8, pages[i].written[0]);
        EXPECT_EQ((i * 64) & 0xFF, pages[i].written[1]);
    }
    const Bytes eeprom = rqd4080.Eeprom().Contents();
    // Only the length of the image is compared; whatever the EEPROM holds behind it does not
    // matter.
    EXPECT_EQ(ImageBytes(FIRMWARE_RQD4080_EEPROM), Bytes(eeprom.begin(), eeprom.begin() + 25102));
    EXPECT_EQ(80, demod->FirmwareVersion());
    EXPECT_EQ(std::optional<uint8_t>(80), rqd4080.RunningVersion());
    EXPECT_EQ(std::optional<ULONG>(1), Setting("RQD4080_EEPROM_PRESENT"));
    EXPECT_FALSE(rqd4080.Repeater().IsOpen());
    EXPECT_EQ(0, demod->RepeaterCount());
    EXPECT_EQ(0u, rqd4080.DownloadedBytes());

    // A current EEPROM boots as it is.
    auto next = Make();
    // This object finds the rewritten EEPROM. Its version 80 is not below 80, so the boot is kept
    // and no page goes out.
    ClearLogs();
    ASSERT_EQ(RES_OK, next->Reset());
    EXPECT_TRUE(CallsTo(sim::DspDemodChip::kEepromAddress, false).empty());
    EXPECT_EQ(80, next->FirmwareVersion());
}

TEST_F(Rqd4080Test, WithoutABootTheHostDownloadsAndTheNextLoadGoesStraightToIt) {
    Fit4080Eeprom(std::nullopt);   // erased: nothing to boot
    auto demod = Make();
    ClearLogs();
    ASSERT_EQ(RES_OK, demod->Reset());
    EXPECT_EQ(std::optional<ULONG>(0), Setting("RQD4080_EEPROM_PRESENT"));
    ASSERT_EQ(2u, serial.speeds.size());
    EXPECT_EQ(1u, serial.speeds[0].mode);
    EXPECT_EQ(0u, serial.speeds[1].mode);
    size_t chunks = 0, bytes = 0;
    for (size_t i = 0; i < serial.calls.size(); ++i) {
        const auto& call = serial.calls[i];
        if (call.read || call.written.empty() || call.written[0] != RQD4080_REG_DOWNLOAD_PORT) continue;
        // callsBefore counts the bus calls made before a speed change, so every chunk must have an
        // index from the first count up to, but not including, the second.
        EXPECT_GE(i, serial.speeds[0].callsBefore);
        EXPECT_LT(i, serial.speeds[1].callsBefore);
        EXPECT_LE(call.written.size(), 201u);
        ++chunks;
        bytes += call.written.size() - 1;
    }
    // 125 full chunks and one of 99 bytes. The register number at the front of each transfer is
    // left out of the byte sum.
    EXPECT_EQ(126u, chunks);
    EXPECT_EQ(25099u, bytes);
    EXPECT_EQ(25099u, rqd4080.DownloadedBytes());
    EXPECT_EQ(80, demod->FirmwareVersion());
    EXPECT_EQ(1u, demod->DspRunning());

    // The next load knows there is no EEPROM: no boot wait, the download.
    // (the reset pulse of the next object clears the chip)
    auto next = Make();
    ClearLogs();
    const uint32_t boots = rqd4080.EepromBoots();
    ASSERT_EQ(RES_OK, next->Reset());
    // The constructor read the stored 0, so Reset skips the EEPROM stage and its wait. An
    // unchanged boot count shows that no boot was even started.
    EXPECT_EQ(boots, rqd4080.EepromBoots());
    EXPECT_EQ(25099u, rqd4080.DownloadedBytes());
    EXPECT_EQ(1u, next->DspRunning());
}

// The EEPROM boots, but the version reads 0, which is below 80 and leads to the rewrite. It still
// reads 0 afterwards, so the EEPROM is marked absent and the host downloads. Reset succeeds all
// the same, because the DSP runs in the end.
TEST_F(Rqd4080Test, AVersionWithoutItsEchoCountsAsNoneAndTheHostDownloads) {
    Fit4080Eeprom(80);
    rqd4080.SetVersionEchoMissing(true);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    EXPECT_EQ(0, demod->FirmwareVersion());
    EXPECT_EQ(25099u, rqd4080.DownloadedBytes());
    // The rewrite went out too (version 0 is below 80) and left the
    // EEPROM present setting at 0 (the rebooted version reads 0).
    EXPECT_EQ(std::optional<ULONG>(0), Setting("RQD4080_EEPROM_PRESENT"));
}

TEST_F(Rqd4080Test, ABadImageSendsNothingAndChangesNoSetting) {
    Fit4080Eeprom(79);
    auto demod = Make();
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_FREQUENCY, kDvbtHz));  // (any traffic before)
    const Bytes before = rqd4080.Eeprom().Contents();
    const std::string registryBefore = platform::RegistryDumpText(u"\\Registry");
    const Bytes image = ImageBytes(FIRMWARE_RQD4080_EEPROM);
    // A copy of the good description that differs only in its magic, so this variant tests the
    // magic check and not the size or the boot header.
    sim::firmware::DspFirmware otherMagic = sim::firmware::kRqd4080Firmware;
    otherMagic.magic = sim::firmware::kRqd4060Firmware.magic;
    const Bytes variants[] = {
        sim::firmware::CutShort(image, 1),           // 25,101 bytes
        sim::firmware::FlipByte(image, 1000),        // the checksum fails
        sim::firmware::FlipByte(image, 0),           // no boot header
        sim::firmware::EepromImage(otherMagic),      // another chip's program
    };
    for (const Bytes& bad : variants) {
        ASSERT_EQ(RES_OK, Firmware_SetImage(FIRMWARE_RQD4080_EEPROM, bad.data(), (ULONG)bad.size()));
        ClearLogs();
        EXPECT_EQ(RES_NO_IMAGE, demod->UpdateEeprom());
        // Not even the register writes that take over the boot access may go out, since the image
        // is checked before them.
        EXPECT_TRUE(serial.calls.empty());
    }
    EXPECT_EQ(before, rqd4080.Eeprom().Contents());
    EXPECT_EQ(registryBefore, platform::RegistryDumpText(u"\\Registry"));

    const Bytes badProgram = sim::firmware::FlipByte(ImageBytes(FIRMWARE_RQD4080_DSP), 20000);
    ASSERT_EQ(RES_OK, Firmware_SetImage(FIRMWARE_RQD4080_DSP, badProgram.data(), (ULONG)badProgram.size()));
    // Starts at 1 so that the check below shows HostDownload clearing it on the failing path as
    // well.
    ULONG running = 1;
    ClearLogs();
    EXPECT_EQ(RES_NO_IMAGE, demod->HostDownload(&running));
    EXPECT_EQ(0u, running);
    EXPECT_TRUE(serial.calls.empty());
    // The speed must not change either: the image check comes before the switch to the download
    // speed.
    EXPECT_TRUE(serial.speeds.empty());
}

TEST_F(Rqd4080Test, TheUnloadRewriteClearsTheRequestAndStoresWhetherTheChipBooted) {
    SetParameter("RQD4080_FLASH_EEPROM", 1);
    Fit4080Eeprom(80);
    {
        auto demod = Make();
        ASSERT_EQ(RES_OK, demod->Reset());
        EXPECT_EQ(1u, demod->FlashRequested());
        // The EEPROM gets an older program while the DSP goes on running version 80. The content
        // check after the block can then only pass if the destructor really wrote the pages.
        rqd4080.Eeprom().Load(sim::firmware::EepromImage(sim::firmware::kRqd4080Firmware, 70));
        ClearLogs();
    }
    // The object was destroyed at the end of the block above, so these page writes come from its
    // destructor.
    EXPECT_EQ(393u, CallsTo(sim::DspDemodChip::kEepromAddress, false).size());
    const Bytes eeprom = rqd4080.Eeprom().Contents();
    EXPECT_EQ(ImageBytes(FIRMWARE_RQD4080_EEPROM), Bytes(eeprom.begin(), eeprom.begin() + 25102));
    EXPECT_EQ(std::optional<ULONG>(0), Setting("RQD4080_FLASH_EEPROM"));
    EXPECT_EQ(std::optional<ULONG>(1), Setting("RQD4080_EEPROM_PRESENT"));
    EXPECT_EQ(std::optional<uint8_t>(80), rqd4080.RunningVersion());

    // A chip that does not boot from the rewritten EEPROM: present 0.
    SetParameter("RQD4080_FLASH_EEPROM", 1);
    {
        auto demod = Make();
        ASSERT_EQ(RES_OK, demod->Reset());
        // Set after Reset, so that Reset still boots normally and only the boot after the rewrite
        // fails.
        rqd4080.SetBootNeverCompletes(true);
    }
    // The request is cleared although the boot failed, because the pages were written. Otherwise
    // each later unload would write the EEPROM again.
    EXPECT_EQ(std::optional<ULONG>(0), Setting("RQD4080_FLASH_EEPROM"));
    EXPECT_EQ(std::optional<ULONG>(0), Setting("RQD4080_EEPROM_PRESENT"));
}

// The host-boot delay setting decides where the DSP gets its program: Reset
// (0), the first StartAcquisition that finds it stopped (1), nowhere (2).
TEST_F(Rqd4080Test, TheHostBootDelayDecidesWhichCallBootsTheDsp) {
    struct Case {
        ULONG delay;
        bool bootsAtReset;
        RESULT acquisition;   // StartAcquisition's answer on a carrier
    } cases[] = {{0, true, RES_OK}, {1, false, RES_OK}, {2, false, RES_NOT_INITIALIZED}};
    Fit4080Eeprom(80);
    // The cases share one chip. The reset pulse of each new object stops the DSP that the case
    // before left running, so every case begins with a stopped one.
    for (const Case& c : cases) {
        SetParameter("RQD4080_Delay_HostBoot", c.delay);
        auto demod = Make();
        // Taken after the object is made and before Reset, so the comparison covers the boots of
        // Reset alone.
        const uint32_t boots = rqd4080.EepromBoots();
        ASSERT_EQ(RES_OK, demod->Reset()) << c.delay;
        EXPECT_EQ(c.bootsAtReset, rqd4080.EepromBoots() > boots) << c.delay;
        EXPECT_EQ(c.acquisition, Tune(*demod, kDvbtHz)) << c.delay;
        EXPECT_EQ(c.acquisition == RES_OK, rqd4080.RunningVersion().has_value()) << c.delay;
        EXPECT_EQ(c.acquisition == RES_OK ? 1u : 0u, Status(*demod, FE_STATUS_LOCKED)) << c.delay;
    }
}

// A DSP that already runs when the boot decision is made: its version
// decides, and a version of 0 (no echo) gets the host download.
TEST_F(Rqd4080Test, ARunningDspIsKeptUnlessItsVersionReadsZero) {
    // The first object only brings the DSP up. It is destroyed before the loop, while the
    // simulated chip keeps running its program.
    Fit4080Eeprom(80);
    {
        auto first = Make();
        ASSERT_EQ(RES_OK, first->Reset());
        ASSERT_EQ(std::optional<uint8_t>(80), rqd4080.RunningVersion());
    }
    for (bool echoMissing : {false, true}) {
        rqd4080.SetVersionEchoMissing(echoMissing);
        // A board without the reset line: the DSP keeps running.
        config = {48, 0xC2, 0, kRqd4080Address, 0, nullptr};
        board = Board(true, DEMOD_NO_PIN);
        // Built directly, because Make always names the reset pin, and a reset pulse would stop
        // the DSP this test needs running.
        CRqd4080 demod(&config, &board, &serial, &gpio, &services, registry.get());
        const uint32_t boots = rqd4080.EepromBoots();
        const uint32_t downloaded = rqd4080.DownloadedBytes();
        ClearLogs();
        ASSERT_EQ(RES_OK, demod.Reset()) << echoMissing;
        // The EEPROM stage belongs to a stopped DSP only, so even version 0 goes straight to the
        // host download.
        EXPECT_EQ(boots, rqd4080.EepromBoots()) << "no EEPROM boot of a running DSP";
        EXPECT_TRUE(CallsTo(sim::DspDemodChip::kEepromAddress, false).empty()) << echoMissing;
        EXPECT_EQ(echoMissing ? 0 : 80, demod.FirmwareVersion()) << echoMissing;
        EXPECT_EQ(echoMissing ? 25099u : downloaded, rqd4080.DownloadedBytes()) << echoMissing;
        EXPECT_EQ(1u, demod.DspRunning()) << echoMissing;
    }
}

// A page write that fails ends the rewrite with its status and closes the
// repeater: the count is back where it was before the update.
TEST_F(Rqd4080Test, AFailedPageWriteEndsTheRewriteWithTheRepeaterClosed) {
    Fit4080Eeprom(80);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    // Where the fifth page goes out in a clean rewrite.
    ClearLogs();
    // A clean rewrite serves as the measurement: the second one sends the same calls in the same
    // order, so the position of its fifth page is known in advance.
    ASSERT_EQ(RES_OK, demod->UpdateEeprom());
    size_t fifthPage = 0, pages = 0;
    // The page counter is raised only for writes to the EEPROM address, so the register traffic in
    // between moves the index but not the page number.
    for (size_t i = 0; i < serial.calls.size() && pages < 5; ++i)
        if (!serial.calls[i].read && serial.calls[i].address == sim::DspDemodChip::kEepromAddress && ++pages == 5)
            fifthPage = i;
    ASSERT_EQ(5u, pages);
    const ULONG presentBefore = Setting("RQD4080_EEPROM_PRESENT").value_or(0xDEAD);
    ClearLogs();
    serial.Inject(RES_BUS_FAILURE, (uint32_t)fifthPage, 1);
    EXPECT_EQ(RES_BUS_FAILURE, demod->UpdateEeprom());
    serial.ClearInjection();
    // The failed fifth transfer is logged too, so five entries mean that no sixth page was tried.
    EXPECT_EQ(5u, CallsTo(sim::DspDemodChip::kEepromAddress, false).size()) << "the rewrite stopped";
    EXPECT_EQ(0, demod->RepeaterCount());
    EXPECT_FALSE(rqd4080.Repeater().IsOpen());
    // A rewrite that broke off must leave the stored setting alone.
    EXPECT_EQ(presentBefore, Setting("RQD4080_EEPROM_PRESENT").value_or(0xDEAD));
    // The next opening opens the repeater again.
    ASSERT_EQ(RES_OK, demod->SetI2cGate(true, 400));
    // Had the failed rewrite left its opening in the count, this call would only have counted up
    // and the chip's repeater would have stayed closed.
    EXPECT_TRUE(rqd4080.Repeater().IsOpen());
}

TEST_F(Rqd4080Test, ObjectsWithoutServicesAnswerFortyAndSettingsKeepTheirLowByte) {
    // 266 is 256 + 10, so keeping only the low byte leaves 10.
    SetParameter("RQD4080_QualityLock_Level", 266);
    auto demod = Make();
    EXPECT_EQ(10, demod->QualityLockLevel());
    // None of the three was set by this test; the constructor creates a missing setting with its
    // default.
    for (const char* name : {"RQD4080_ENABLE_ZAP_MODE", "RQD4080_EEPROM_AUTOUPDATE", "RQD4080_Delay_HostBoot"})
        EXPECT_TRUE(Setting(name)) << name;

    config = {48, 0xC2, 0, kRqd4080Address, 0, nullptr};
    board = Board();
    // Only the GPIO object is missing; the bus, the services and the registry are there. That
    // alone must make each of the calls below refuse.
    CRqd4080 bare(&config, &board, &serial, nullptr, &services, registry.get());
    ULONG out = 0;
    EXPECT_EQ(RES_NULL_ARG, bare.Reset());
    EXPECT_EQ(RES_NULL_ARG, bare.GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_LOCKED, &out));
    EXPECT_EQ(RES_NULL_ARG, bare.SetI2cGate(true, 400));
    EXPECT_EQ(RES_NULL_ARG, bare.UpdateEeprom());
}

} // namespace
} // namespace ocq::test
