/*
 * Checks the satellite library's pure lookup functions, the channel records built from a tune
 * request, and the session driving simulated demodulator chips. In the fixture a simulated
 * transmitter feeds a tuner output, which feeds the chip, while the session reaches that chip over
 * a simulated I2C bus behind a wrapper that logs transfers and can inject a failing status. The
 * session tests that lock follow the order Init, ConfigureSearch, Tune, lock polls, and only then
 * read level, quality or the error counter. The block-write test skips the session and calls the
 * bus helper directly.
 */
#include "driver/frontends/SatDemodSession.h"

#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "sim/demods/SatDemodChip.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/SettableTunerOutput.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq::test {
namespace {

using Bytes = std::vector<UCHAR>;

TEST(SatLibraryTablesTest, ModulationCodesRateConstantsPilotsAndLevels) {
    // Modulations 26 and 27 select the two S2 rows; 0, 7 and 0xFFFFFFFF fall back to the DVB-S
    // row. Rate 9 has no column, so 20/9 ends in the "other" column and gives 46.
    const struct {
        ULONG modulation, fec, code;
    } codes[] = {{20, 3, 48}, {0, 8, 50}, {0xFFFFFFFF, 6, 49}, {20, 9, 46}, {7, 1, 46},
                 {26, 14, 11}, {26, 8, 0}, {27, 2, 13}, {27, 13, 16}, {27, 1, 0}};
    for (const auto& c : codes)
        EXPECT_EQ(SatLib_ModulationCode(c.modulation, c.fec), c.code) << c.modulation << "/" << c.fec;
    EXPECT_EQ(SatLib_RateConstant(SatLibrary::A, 8), 44u);
    EXPECT_EQ(SatLib_RateConstant(SatLibrary::B, 8), 46u);
    // Rate 9 has no case of its own, so this pins the default, which differs between the
    // libraries.
    EXPECT_EQ(SatLib_RateConstant(SatLibrary::A, 9), 172u);
    EXPECT_EQ(SatLib_RateConstant(SatLibrary::B, 9), 174u);
    // The two libraries number the pilot settings in opposite directions: setting 1 is 0 for A but
    // 2 for B.
    EXPECT_EQ(SatLib_PilotValue(SatLibrary::A, 1), 0u);
    EXPECT_EQ(SatLib_PilotValue(SatLibrary::A, 0), 2u);
    EXPECT_EQ(SatLib_PilotValue(SatLibrary::B, 1), 2u);
    EXPECT_EQ(SatLib_PilotValue(SatLibrary::B, 0), 0u);
    // The pairs straddle the step edges, because upper limits are inclusive: 10 still gives 1 and
    // 11 gives 5, 120 gives 90 and 121 gives 100.
    const struct {
        USHORT level;
        ULONG percent;
    } levels[] = {{0, 0}, {1, 1}, {10, 1}, {11, 5}, {31, 10}, {120, 90}, {121, 100}, {300, 100}};
    for (const auto& l : levels) EXPECT_EQ(SatLib_LevelPercent(l.level), l.percent) << l.level;
}

TEST(SatLibraryTablesTest, QualityFromTheBitErrorRatio) {
    // Without packets there is no ratio, so the answer is 0 even though errors were counted.
    EXPECT_EQ(SatLib_QualityPercent(0, 5), 0u);
    EXPECT_EQ(SatLib_QualityPercent(6648, 0), 100u);
    EXPECT_EQ(SatLib_QualityPercent(6648, 600), 90u);     // v = 600: the 800 row
    EXPECT_EQ(SatLib_QualityPercent(6648, 180000), 1u);   // the first 300000 row
    EXPECT_EQ(SatLib_QualityPercent(6648, 1000000), 0u);  // past the last row
    // 700,000 x 6648 passes 32 bits: v = 664 in 64 bits.
    EXPECT_EQ(SatLib_QualityPercent(7000000, 700000), 90u);
    EXPECT_EQ(SAT_QUALITY_TABLE[42].Threshold, 1000000u);
    EXPECT_STREQ(SAT_QUALITY_TABLE[0].Text, " VBER < 1.0 10^(-7)");
}

TEST(SatLibraryTablesTest, ChannelRecordsAndTheSwitchByte) {
    SatelliteTuneRequest r{};
    r.Frequency = 9700000;  // below the low-band LOF
    r.LofLow = 9750000;
    r.LofHigh = 10600000;
    r.LofSwitch = 11700000;
    r.SymbolRate = 27500;
    r.Modulation = 20;
    r.InnerFecRate = 3;
    r.SpectralInversion = 2;
    const SatDemodATuneRequest a = SatLink_ChannelA(r, 5000);
    // The IF is the distance from the oscillator whichever side the carrier lies on: 9,750,000 -
    // 9,700,000 = 50,000 kHz.
    EXPECT_EQ(a.IfFrequencyKhz, 50000u);
    EXPECT_EQ(a.ModulationCode, 48u);
    EXPECT_EQ(a.SpectrumCode, 0u);
    EXPECT_EQ(a.AuxiliaryCode, 2u);
    EXPECT_EQ(a.PilotCode, 7u);
    EXPECT_EQ(a.RateMask, 166);
    EXPECT_EQ(a.SearchRange, 5000u);
    r.Frequency = 12188000;
    r.Modulation = 27;
    r.InnerFecRate = 2;
    r.Pilot = 2;
    const SatDemodBTuneRequest b = SatLink_ChannelB(r, 5000);
    // 12,188,000 is above the switch frequency, so the high oscillator applies: 12,188,000 -
    // 10,600,000 = 1,588,000 kHz.
    EXPECT_EQ(b.IfFrequencyKhz, 1588000u);
    EXPECT_EQ(b.ModulationCode, 13u);
    EXPECT_EQ(b.SpectrumCode, 2u);
    EXPECT_EQ(b.AuxiliaryCode, 2u);
    EXPECT_EQ(b.PilotCode, 1u);
    EXPECT_EQ(b.RateMask, 0u);

    // The switch byte: source 4 gives 0xFC plus band and polarisation.
    r.Polarisation = 3;
    r.DiseqcEnable = 1;
    r.DiseqcSource = 4;
    r.DiseqcRepeats = 5;
    // 0xFC from the source, plus bit 0 and, for polarisation 3, bit 1.
    EXPECT_EQ(SatLink_SwitchByte(&r), 0xFF);
    // The call writes back into the request: five repeats are cut to three.
    EXPECT_EQ(r.DiseqcRepeats, 3u);
    r.DiseqcEnable = 0;
    r.Range = 0xFFFFFFFF;
    r.Frequency = 11000000;  // low band: bit 0 set all the same
    r.Polarisation = 2;
    EXPECT_EQ(SatLink_SwitchByte(&r), 0xF1);
    // With this range value both low bits stay clear, although frequency and polarisation are
    // those that just gave 0xF1.
    r.Range = 0x101;
    EXPECT_EQ(SatLink_SwitchByte(&r), 0xFC);
}

// Joins one RF scene, one bus and one session per test. The chip is left to the test body, since
// its type decides which library can accept it.
class SatDemodSessionTest : public frame_test::PoolCheckedTest {
protected:
    static constexpr UCHAR kAddress = 0xD0;
    static constexpr uint32_t kCarrierHz = 1200000000;

    SatDemodSessionTest() {
        // Carrier, symbol rate, modulation and code rate must agree with Request(), or the
        // simulated chip has nothing to lock to.
        sim::Transmitter t{kCarrierHz, sim::RfStandard::DvbS, 60};
        t.modulation = sim::kModQpsk;
        t.symbolRateKsps = 27500;
        t.codeRate = sim::kRate3_4;
        t.cnDb = 12.0;
        scene.Add(t);
    }
    void SetUp() override {
        frame_test::PoolCheckedTest::SetUp();
        delay = new COsDelay();
    }
    void TearDown() override {
        // The session was handed the raw delay pointer in Bind, so it goes before the delay is
        // deleted.
        session.reset();
        delete delay;
        frame_test::PoolCheckedTest::TearDown();
    }
    static SatelliteTuneRequest Request() {
        SatelliteTuneRequest r{};
        // Below the switch frequency, so the low oscillator counts: 10,950,000 - 9,750,000 matches
        // kCarrierHz.
        r.Frequency = 10950000;  // IF 1,200,000 kHz
        r.LofLow = 9750000;
        r.LofHigh = 10600000;
        r.LofSwitch = 11700000;
        r.SymbolRate = 27500;
        r.Modulation = 20;
        r.InnerFecRate = 3;
        r.SpectralInversion = 2;
        r.Polarisation = 2;
        r.Range = 0xFFFFFFFF;
        return r;
    }
    // Tunes and polls the lock as the front ends do (15 x 50 ms).
    bool TuneAndLock() {
        const SatelliteTuneRequest r = Request();
        if (session->Tune(r, 5000) != 1) return false;
        for (int poll = 0; poll < 15; ++poll) {
            // Sleeps before the first query too, so a full run without lock takes 750 ms of
            // requested delay.
            delay->SleepMs(50);
            ULONG locked = 0;
            if (session->GetLock(&locked) == 1 && locked) return true;
        }
        return false;
    }
    template <class Chip>
    void Bind(Chip& chip, SatLibrary library) {
        bus.Attach(kAddress, chip);
        chip.SetRfInput(&scene, 0, &tuner);
        // The session gets the logging wrapper instead of the bus itself, so its transfers appear
        // in serial.calls. A second Bind replaces the earlier session.
        session = std::make_unique<CSatDemodSession>(library, &serial, delay, kAddress);
    }

    sim::RfScene scene;
    sim::SettableTunerOutput tuner{kCarrierHz};
    // Must stay declared before serial, which is constructed from it.
    sim::I2cBus bus;
    StatusInjectingBus serial{bus};
    COsDelay* delay = nullptr;
    std::unique_ptr<CSatDemodSession> session;
};

TEST_F(SatDemodSessionTest, LibraryAInitialisesTunesLocksAndReportsLevelAndQuality) {
    sim::SatDemodAChip chip;
    Bind(chip, SatLibrary::A);
    ASSERT_EQ(session->Status(), RES_OK);
    ASSERT_EQ(session->Init(), 1u);
    ASSERT_EQ(session->ConfigureSearch(), 1u);
    ASSERT_TRUE(TuneAndLock());
    ULONG percent = 0;
    ASSERT_EQ(session->GetSignalLevel(&percent), 1u);
    EXPECT_EQ(percent, 100u);  // level 240
    ASSERT_EQ(session->CheckErrorCounter(), 1u);
    ASSERT_EQ(session->GetQuality(&percent), 1u);
    // Only a lower bound, as the exact percentage depends on the errors the simulation counts.
    EXPECT_GT(percent, 0u);
    SatelliteTuneRequest r = Request();
    ASSERT_EQ(session->SendDiseqc(&r), 1u);
    // The request has the switch disabled, low band and polarisation 2, which gives the last byte
    // 0xF1; the message goes out twice.
    EXPECT_EQ(chip.Diseqc().Messages(), std::vector<Bytes>(2, Bytes{0xE0, 0x10, 0x38, 0xF1}));
}

TEST_F(SatDemodSessionTest, LibraryBInitialisesAndLocks) {
    sim::SatDemodBChip chip;
    Bind(chip, SatLibrary::B);
    ASSERT_EQ(session->Init(), 1u);
    ASSERT_EQ(session->ConfigureSearch(), 1u);
    ASSERT_TRUE(TuneAndLock());
    ASSERT_EQ(session->CheckErrorCounter(), 1u);
}

// The libraries report a wrong id with different values, 0 for A and 4 for B. Callers can
// therefore only test for 1, not for non-zero.
TEST_F(SatDemodSessionTest, AWrongChipIdLeavesTheLibraryUnconfigured) {
    sim::SatDemodBChip chipB;  // id 15 under library A
    Bind(chipB, SatLibrary::A);
    EXPECT_EQ(session->Init(), 0u);
    // Both chips use the same address, so the first leaves the bus before the second is attached.
    bus.Detach(kAddress);
    sim::SatDemodAChip chipA;  // id 7 under library B
    Bind(chipA, SatLibrary::B);
    const size_t before = serial.calls.size();
    EXPECT_EQ(session->Init(), 4u);
    EXPECT_EQ(serial.calls.size(), before + 1);  // the id read only
}

TEST_F(SatDemodSessionTest, BlockWritesGoInChunksBehindOneRegisterByteAndStopAtAFailure) {
    SatSbioHandle handle{&serial, delay, kAddress};
    sim::SatDemodBChip chip;
    bus.Attach(kAddress, chip);
    std::vector<UCHAR> data(300, 0x5A);
    // A start value that is not a success code, so the later check for 0 proves that the call
    // wrote it.
    ULONG status = 0xEE;
    SatLinkB_SbioWriteBlock(&handle, 0, 0xFA, data.data(), &status);
    EXPECT_TRUE(serial.calls.empty());
    // 124 data bytes plus the register byte make 125, the largest transfer expected here.
    SatLinkB_SbioWriteBlock(&handle, 124, 0xFA, data.data(), &status);
    ASSERT_EQ(serial.calls.size(), 1u);
    EXPECT_EQ(serial.calls[0].written.size(), 125u);
    serial.calls.clear();
    // One byte more splits the block: 124 data bytes first, then a second transfer that repeats
    // the register byte before the last one.
    SatLinkB_SbioWriteBlock(&handle, 125, 0xFA, data.data(), &status);
    ASSERT_EQ(serial.calls.size(), 2u);
    EXPECT_EQ(serial.calls[0].written.size(), 125u);
    EXPECT_EQ(serial.calls[1].written, (Bytes{0xFA, 0x5A}));
    EXPECT_EQ(status, 0u);

    serial.calls.clear();
    serial.Inject(RES_BUS_FAILURE);
    // 300 bytes would need three transfers (124, 124 and 52); the injected failure must end the
    // block after the first and come back in status.
    SatLinkB_SbioWriteBlock(&handle, 300, 0xFA, data.data(), &status);
    EXPECT_EQ(serial.calls.size(), 1u);
    EXPECT_EQ(status, (ULONG)RES_BUS_FAILURE);
    // The speed log is not cleared in this test, so this one entry covers all four block writes.
    ASSERT_EQ(serial.speeds.size(), 1u);
    EXPECT_EQ(serial.speeds[0].mode, 0u);
}

} // namespace
} // namespace ocq::test
