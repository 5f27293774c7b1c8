/*
 * Runs the drivers of both type 46 chips against simulated chips and checks register contents,
 * logged transfers, results and elapsed time. The fixture puts the tuner chip behind the
 * demodulator's repeater and gives both drivers the same delay object and serial bus. Faults come
 * from refused registers, queued readings, a transmitter held busy or a tuner moved off the
 * carrier. Durations are compared exactly, so driver waits and test sleeps must advance the clock
 * that NowMs reads.
 */
#include "driver/demods/QpskDemodC.h"

#include "driver/demods/tests/QpskDemodRigs.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsTimer.h"
#include "sim/demods/QpskDemodCChip.h"
#include "sim/demods/Type46AuxChip.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq::test {
namespace {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR kDemodAddress = 0xD0;
constexpr UCHAR kTunerAddress = 0xC0;

class QpskDemodCTest : public QpskDemodTest {
protected:
    QpskDemodCTest() {
        bus.Attach(kDemodAddress, chip);
        // Attached with the repeater as its gate, so transfers to the tuner address arrive only
        // while that is open.
        bus.Attach(kTunerAddress, aux, &chip.Repeater());
        chip.SetRfInput(&scene, &tuner);
    }
    // The drivers borrow the timer and delay, so they go first and the borrowed objects after
    // them.
    ~QpskDemodCTest() override {
        demod.reset();
        auxDriver.reset();
        delete timer;
        delete delay;
    }

    sim::QpskDemodCChip chip;
    sim::Type46AuxChip aux;
    // Declared before the drivers because members are initialised in this order and the drivers
    // take these pointers.
    COsDelay* delay = services.CreateDelay();
    COsTimer* timer = services.CreateTimer();
    std::unique_ptr<CQpskDemodC> demod = std::make_unique<CQpskDemodC>(kDemodAddress, delay, &serial, timer);
    std::unique_ptr<CType46AuxChip> auxDriver = std::make_unique<CType46AuxChip>(kTunerAddress, delay, &serial);
};

TEST_F(QpskDemodCTest, InitializeReadsTheIdSetsUpAndLeavesTheRepeaterClosed) {
    chip.SetRegister(0x55, 0);
    ASSERT_EQ(demod->Initialize(), RES_OK);
    EXPECT_EQ(demod->Identification(), sim::QpskDemodCChip::kIdentification);
    EXPECT_EQ(chip.GetRegister(0x15), 0x80);
    // 0xA0 is the final write to the repeater register; its clear bit 6 is what the next check
    // sees as closed.
    EXPECT_EQ(chip.GetRegister(0x14), 0xA0);
    EXPECT_FALSE(chip.Repeater().IsOpen());
    EXPECT_EQ(chip.Indirect(4), 0xB0);
    // The last entry of the set-up table, so the writes ran to its end.
    EXPECT_EQ(chip.GetRegister(0x2A), 0xFF);

    // A failed identification read or reset write ends it; later failures do not.
    chip.NakRegister(0x7E);
    EXPECT_EQ(demod->Initialize(), RES_BUS_FAILURE);
    chip.NakRegister(0x7E, false);
    chip.NakRegister(0x15);
    EXPECT_EQ(demod->Initialize(), RES_BUS_FAILURE);
    chip.NakRegister(0x15, false);
    // The first entry of the set-up table: its failure must neither stop the set-up nor show in
    // the result.
    chip.NakRegister(0x22);
    EXPECT_EQ(demod->Initialize(), RES_OK);
}

TEST_F(QpskDemodCTest, IndirectRegistersGoThroughTheIndexField) {
    // The low five bits are all set so that losing them would show: 0x1F plus index 5 shifted to
    // bits 5-7 is 0xBF.
    chip.SetRegister(0x54, 0x1F);
    demod->SetIndirectRegister(5, 0x3C);
    EXPECT_EQ(chip.Indirect(5), 0x3C);
    EXPECT_EQ(chip.GetRegister(0x54), 0xBF);
    // With the index register refusing, the driver must give up before it writes the value, and
    // register 6 keeps 0.
    chip.NakRegister(0x54);
    demod->SetIndirectRegister(6, 0x11);
    EXPECT_EQ(chip.Indirect(6), 0x00);
}

TEST_F(QpskDemodCTest, QualityWindowKeepsRestartsAndMeasures) {
    ASSERT_EQ(demod->Initialize(), RES_OK);
    ASSERT_EQ(demod->RestartErrorCount(), RES_OK);
    // Below the 200 ms minimum, so no measurement takes place yet.
    platform::PlatformSleepMs(150);
    EXPECT_EQ(demod->GetQuality(), 0u);  // the stored figure of the restart
    platform::PlatformSleepMs(200);
    uint64_t start = NowMs();
    EXPECT_EQ(demod->GetQuality(), 100u);  // 350 ms: a fresh 200 ms window
    EXPECT_EQ(NowMs() - start, 200u);
    start = NowMs();
    // The previous call moved the window start, so no time has passed and the stored 100 comes
    // back.
    EXPECT_EQ(demod->GetQuality(), 100u);  // the last figure, no wait
    EXPECT_EQ(NowMs(), start);

    // The formula on given readings: 250 ms windows.
    const struct {
        // Bit 1 is lock and bits 4-6 select the code rate: 0x22 is locked with field 2, which is
        // 3/4.
        UCHAR status;
        ULONG errors;
        // The pair 107, 54 decodes as 107 * 256 + 54 * 2 = 27,500.
        UCHAR rateHigh, rateLow;
        ULONG quality;
    } cases[] = {
        {0x22, 30, 107, 54, 100},      // 3/4, E 30, S 27,500: ratio 0
        {0x22, 51563, 107, 54, 50},    // ratio 50
        {0x22, 200000, 107, 54, 0},    // ratio above 100
        {0x02, 4000, 107, 54, 100 - (2 * 4000 * 10000) / (2 * 250 * 1 * 27500)},
        {0x62, 30, 107, 54, 0},        // no such code rate
        {0x22, 30, 0, 0, 0},           // no symbol rate
        {0x20, 30, 107, 54, 0},        // no lock
    };
    for (const auto& c : cases) {
        // Must come before the queueing: the restart reads 0x0E itself and would take the byte
        // meant for the measurement.
        ASSERT_EQ(demod->RestartErrorCount(), RES_OK);
        platform::PlatformSleepMs(250);
        chip.QueueReads(0x06, {c.status});
        // Without lock GetQuality stops after the status read, and queued bytes would be left
        // over. The case with no such code rate still needs them, since the counters are read
        // before the rate field is checked.
        if (c.status & 0x02) {
            // High byte first: 51,563 is queued as 0x00, 0xC9, 0x6B.
            chip.QueueReads(0x0E, {(UCHAR)(c.errors >> 16)});
            chip.QueueReads(0x0F, {(UCHAR)(c.errors >> 8)});
            chip.QueueReads(0x10, {(UCHAR)c.errors});
            chip.QueueReads(0x17, {c.rateHigh});
            chip.QueueReads(0x18, {c.rateLow});
        }
        EXPECT_EQ(demod->GetQuality(), c.quality) << c.errors;
    }
    // 10 MHz off the carrier there is no lock, which gives 0 whatever the age of the window.
    tuner.Set(kCarrierHz + 10000000);
    platform::PlatformSleepMs(250);
    EXPECT_EQ(demod->GetQuality(), 0u);
}

// The chip runs once its initialisation started it (0x15 bit 7): before,
// the carrier at the tuned frequency gives no lock and no quality.
TEST_F(QpskDemodCTest, NoCarrierIsSeenBeforeTheInitialisationRunsTheChip) {
    ASSERT_EQ(demod->RestartErrorCount(), RES_OK);
    platform::PlatformSleepMs(350);
    EXPECT_EQ(demod->GetQuality(), 0u);
    // Starts at 0xFF so that the 0 expected below must come from the chip.
    UCHAR level = 0xFF;
    ASSERT_EQ(I2cReadRegisters(*demod, 0x6B, &level, 1), RES_OK);
    EXPECT_EQ(level, 0u);
    ASSERT_EQ(demod->Initialize(), RES_OK);
    ASSERT_EQ(demod->RestartErrorCount(), RES_OK);
    // Beyond 300 ms, so the call measures a fresh window of its own instead of returning the 0
    // stored by the restart.
    platform::PlatformSleepMs(350);
    EXPECT_EQ(demod->GetQuality(), 100u);
}

TEST_F(QpskDemodCTest, MessagesRepeatWithTheRepeatFramingFromACopy) {
    chip.SetRegister(0x16, 0x41);  // high band, horizontal
    UCHAR message[4] = {0xE0, 0x10, 0x38, 0xF0};
    ASSERT_EQ(demod->SendDiseqcMessage(2, message, 4), RES_OK);
    // Only the second transmission carries 0xE1; the check on message[0] below shows that the
    // change was made in a copy.
    EXPECT_EQ(chip.Diseqc().Messages(),
              (std::vector<std::vector<uint8_t>>{{0xE0, 0x10, 0x38, 0xF0}, {0xE1, 0x10, 0x38, 0xF0}}));
    EXPECT_EQ(message[0], 0xE0);
    EXPECT_EQ(chip.Band(), 1);
    EXPECT_TRUE(chip.LnbVoltageHigh());
    EXPECT_TRUE(chip.Diseqc().Tone());

    // Count 0: the band bits restored (bits 3-5 keep the last length),
    // nothing sent.
    serial.calls.clear();
    chip.Diseqc().Events().Clear();
    ASSERT_EQ(demod->SendDiseqcMessage(0, message, 4), RES_OK);
    EXPECT_TRUE(WritesTo(kDemodAddress, 0xA4).empty());
    // 0x59 is 0x40 for the voltage, 0x18 for the length field of four bytes and 0x01 for the
    // restored band bit.
    EXPECT_EQ(WritesTo(kDemodAddress, 0x16), (std::vector<Bytes>{{0x16, 0x59}}));
    EXPECT_TRUE(chip.Diseqc().Messages().empty());

    // Outside input.
    serial.calls.clear();
    // One byte over the limit. All three bad calls must be refused before the band is even read,
    // hence the empty call log.
    EXPECT_EQ(demod->SendDiseqcMessage(1, message, 9), RES_INVALID_ARG);
    EXPECT_EQ(demod->SendDiseqcMessage(1, message, 0), RES_INVALID_ARG);
    EXPECT_EQ(demod->SendDiseqcMessage(1, nullptr, 4), RES_INVALID_ARG);
    EXPECT_TRUE(serial.calls.empty());
}

TEST_F(QpskDemodCTest, AStuckTransmitterEndsWithTimeoutAndRestoresTheBand) {
    chip.SetRegister(0x16, 0x01);
    chip.Diseqc().SetStuckBusy(true);
    const UCHAR message[4] = {0xE0, 0x10, 0x38, 0xF0};
    const uint64_t start = NowMs();
    EXPECT_EQ(demod->SendDiseqcMessage(3, message, 4), RES_TIMEOUT);
    // 40 polls with 10 ms after each; the 70 ms gap is not added because the timeout leaves the
    // loop first.
    EXPECT_EQ(NowMs() - start, 400u);
    // Three were asked for, but the timeout ends the sending after the first.
    EXPECT_EQ(chip.Diseqc().Messages().size(), 1u);
    // Bits 0-2 as read before the message (the stuck busy bit reads as bit 2).
    const auto writes = WritesTo(kDemodAddress, 0x16);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back()[1] & 0x07, 0x05);
}

TEST_F(QpskDemodCTest, AuxiliaryChipAnswersOnlyBehindTheOpenRepeater) {
    ASSERT_EQ(demod->Initialize(), RES_OK);
    uint64_t start = NowMs();
    EXPECT_EQ(auxDriver->Initialize(), RES_NOT_INITIALIZED);
    // The wait follows a write whose failure is not checked; the refused reset change then ends
    // the call, without the 10 ms settling time.
    EXPECT_EQ(NowMs() - start, 500u);
    EXPECT_TRUE(aux.Transfers().Entries().empty());

    // Value and mask are the same bit, which opens the repeater and keeps the other bits.
    ASSERT_EQ(I2cModifyRegister(*demod, QPSK_C_REG_REPEATER, QPSK_C_REPEATER_OPEN, QPSK_C_REPEATER_OPEN), RES_OK);
    // Out of power-on the chip stands by: a frequency word reaches nothing.
    aux.SetRegister(0x00, 0x05);
    aux.SetRegister(0x01, 0xFD);
    EXPECT_FALSE(aux.TunedFrequencyHz());
    serial.calls.clear();
    start = NowMs();
    ASSERT_EQ(auxDriver->Initialize(), RES_OK);
    // 500 ms after the reset write and 10 ms after bit 7 is cleared.
    EXPECT_EQ(NowMs() - start, 510u);
    const auto transfers = aux.Transfers().Entries();
    // Stops the test before the indexing below if the log is too short.
    ASSERT_GE(transfers.size(), 2u);
    EXPECT_EQ(transfers[0], (Bytes{0x0F, 0x40}));
    // The register already held 0x40, so clearing bit 7 writes the same value again.
    EXPECT_EQ(transfers[1], (Bytes{0x0F, 0x40}));  // bit 7 cleared
    EXPECT_EQ(transfers.back(), (Bytes{0x00, 0x05, 0xFD}));
    // The closing status read is checked in the serial log, since the chip's own log ends with the
    // frequency write.
    EXPECT_TRUE(serial.calls.back().read);
    EXPECT_EQ(serial.calls.back().written, (Bytes{0x08}));
    // The word 0x05FD is 1533, and 1533 steps of 1,011,000 Hz make 1,549,863,000 Hz.
    EXPECT_EQ(aux.TunedFrequencyHz(), 0x05FDu * 1011000u);
}

} // namespace
} // namespace ocq::test
