/*
 * Tests the settings read, the quality and logarithm tables, and the state that the common
 * demodulator base builds in its constructor. Fakes stand in for the registry, GPIO, OS services
 * and bus, so failures can be switched on and accesses counted. The base class is abstract, so a
 * small derived class makes it constructible and exposes its protected members. The fixture holds
 * one complete set of constructor arguments, and the tests leave out or break one service at a
 * time.
 */
#include "driver/demods/DigitalDemod.h"
#include "driver/demods/QualityTables.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frame/tests/FakeBridge.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/frontends/tests/TuningFakes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
using namespace ocq;
using test::FakeOsServices;
using test::FakeRegistry;

// -- Demod_ReadSetting -----------------------------------------------------

TEST(DemodReadSettingTest, AStoredValueIsReturned) {
    FakeRegistry registry;
    registry.values[{"Parameters", "IFLevel"}] = 5;
    ULONG out = 0;
    EXPECT_EQ(Demod_ReadSetting(&registry, &out, "IFLevel", 3), RES_OK);
    EXPECT_EQ(out, 5u);
    // A value that was found must not be written back.
    EXPECT_EQ(registry.writes, 0);
}

TEST(DemodReadSettingTest, AMissingValueIsWrittenBackWithTheDefault) {
    FakeRegistry registry;
    ULONG out = 0;
    EXPECT_EQ(Demod_ReadSetting(&registry, &out, "IFLevel", 3), RES_OK);
    EXPECT_EQ(out, 3u);
    // The default is now stored, so the next read finds a value.
    EXPECT_EQ(registry.Get("Parameters", "IFLevel"), 3u);
}

TEST(DemodReadSettingTest, AFailingWriteBackGives24AndTheDefault) {
    FakeRegistry registry;
    registry.failWrites = true;
    ULONG out = 0;
    EXPECT_EQ(Demod_ReadSetting(&registry, &out, "IFLevel", 3), RES_WRITE_FAILED);
    EXPECT_EQ(out, 3u);
}

TEST(DemodReadSettingTest, MissingNameOrRegistryGives40WithTheOutputUntouched) {
    FakeRegistry registry;
    // The value 77 differs from the default 3, so a write to the output on an error path would
    // show.
    ULONG out = 77;
    EXPECT_EQ(Demod_ReadSetting(nullptr, &out, "IFLevel", 3), RES_NULL_ARG);
    EXPECT_EQ(Demod_ReadSetting(&registry, &out, nullptr, 3), RES_NULL_ARG);
    EXPECT_EQ(Demod_ReadSetting(&registry, nullptr, "IFLevel", 3), RES_NULL_ARG);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(registry.reads + registry.writes, 0);
}

// -- Quality tables ------------------------------------------------------

TEST(VberQualityTest, CountsMapToTheFirstRowAboveThem) {
    // A count equal to a threshold already belongs to the next row: 799 gives 90 but 800 gives 80.
    // Counts at or beyond the last threshold give 0, up to the largest ULONG.
    const struct {
        ULONG count;
        UCHAR percent;
    } cases[] = {{0, 100}, {799, 90}, {800, 80}, {999, 80}, {1000, 70},
                 {199999, 1}, {200000, 0}, {999999, 0}, {1000000, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(VberQuality_Lookup(VberQualityTable, VBER_QUALITY_ROWS, c.count), c.percent)
            << c.count;
}

TEST(VberQualityTest, SixteenBitEncodingHasTheSameIntervals) {
    EXPECT_EQ(VberQuality_Lookup16(VberQualityTable16, VBER_QUALITY_ROWS, 0), 100);
    // Rows 0 to 11 share the threshold 1: a count of 1 lands in row 12.
    EXPECT_EQ(VberQuality_Lookup16(VberQualityTable16, VBER_QUALITY_ROWS, 1), 100);
    EXPECT_EQ(VberQuality_Lookup16(VberQualityTable16, VBER_QUALITY_ROWS, 5), 80);
    EXPECT_EQ(VberQuality_Lookup16(VberQualityTable16, VBER_QUALITY_ROWS, 6553), 0);
    // Both encodings must agree row by row in percent and label. Strict growth is asked of the
    // wide table alone, because the first rows of the 16-bit one share a threshold.
    for (ULONG i = 0; i < VBER_QUALITY_ROWS; ++i) {
        EXPECT_EQ(VberQualityTable16[i].Percent, VberQualityTable[i].Percent) << i;
        EXPECT_EQ(std::strcmp(VberQualityTable16[i].Label, VberQualityTable[i].Label), 0) << i;
        if (i) {
            EXPECT_GT(VberQualityTable[i].Threshold, VberQualityTable[i - 1].Threshold) << i;
        }
    }
}

TEST(VberQualityTest, ACallersOwnTableIsUsed) {
    // A count of 10 is not below the first threshold, so the second row answers with 42. A count
    // of 20 passes both rows and gives 0, as does a null table.
    const VberQualityRow own[] = {{10, 99, "low"}, {20, 42, "high"}};
    EXPECT_EQ(VberQuality_Lookup(own, 2, 10), 42);
    EXPECT_EQ(VberQuality_Lookup(own, 2, 20), 0);
    EXPECT_EQ(VberQuality_Lookup(nullptr, 2, 0), 0);
}

TEST(Log10PairTableTest, KeysOneTo255GiveHundredTimesLog10) {
    // The values are rounded to the nearest whole number: 100 * log10(2) is 30.1 and gives 30, 100
    // * log10(3) is 47.7 and gives 48.
    const struct {
        UCHAR key;
        UCHAR value;
    } cases[] = {{1, 0}, {2, 30}, {3, 48}, {10, 100}, {100, 200}, {200, 230}, {255, 241}};
    for (const auto& c : cases) {
        UCHAR value = 0xEE;
        EXPECT_TRUE(Log10PairTable_Lookup(c.key, &value)) << (int)c.key;
        EXPECT_EQ(value, c.value) << (int)c.key;
    }
    // Zero has no logarithm, so the lookup reports false and must leave the output as it was.
    UCHAR value = 0xEE;
    EXPECT_FALSE(Log10PairTable_Lookup(0, &value));
    EXPECT_EQ(value, 0xEE);
    // Row i holds key i + 1, so the keys run from 1 without gaps.
    for (ULONG i = 0; i < LOG10_PAIR_COUNT; ++i) EXPECT_EQ(Log10PairTable[i][0], i + 1);
}

// -- The common part of the implementations ------------------------------

class ProbeDemod : public CDigitalDemodBase {
public:
    ProbeDemod(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
               CGpio* gpio, COsServicesBase* os, CRegistrySettings* registry)
        : CDigitalDemodBase(config, board, bus, gpio, os, registry) {}
    RESULT Reset() override { return RES_OK; }
    RESULT StartAcquisition() override { return RES_OK; }
    // Follows the rule for implementations that need to wait: no delay object, no service.
    RESULT GetStatus(ULONG, ULONG, ULONG*) override { return m_delay ? RES_OK : RES_NULL_ARG; }
    RESULT SetParameter(ULONG, const VOID*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT GetParameter(ULONG, PVOID, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT SetI2cGate(bool, ULONG) override { return RES_OK; }
    RESULT SetTsOutput(bool) override { return RES_OK; }
    RESULT EnableOutput(bool) override { return RES_OK; }
    RESULT SetAntennaPower(ULONG, ULONG) override { return RES_OK; }
    RESULT SetPowerState(bool) override { return RES_OK; }

    UCHAR Address() const { return m_address; }
    const DemodBoardConfig& Board() const { return m_board; }
    bool HasDelay() const { return m_delay != nullptr; }
};

class DigitalDemodBaseTest : public frame_test::PoolCheckedTest {
protected:
    FrontEndConfig config{51, 0xC2, 0x86, 0x1C, 0, nullptr};
    DemodBoardConfig board{DEMOD_KIND_VSB_QAM_A, 1, 12, 0, 1, 0, 7, 255, 0x33, 1, 9};
    test::FakeGpio gpio;
    FakeOsServices os;
    FakeRegistry registry;
    // The constructor only tests the bus for null, so these answers merely have to exist.
    struct NullBus : CSerialBus {
        RESULT SetSpeed(ULONG) override { return RES_OK; }
        RESULT Write(UCHAR, const UCHAR*, ULONG) override { return RES_OK; }
        RESULT WriteRead(UCHAR, const UCHAR*, ULONG, UCHAR*, ULONG) override { return RES_OK; }
    } bus;
};

TEST_F(DigitalDemodBaseTest, WithAllServicesItTakesAddressDelayAndBoardBlock) {
    auto* demod = new ProbeDemod(&config, &board, &bus, &gpio, &os, &registry);
    ASSERT_NE(demod, nullptr);
    EXPECT_EQ(demod->Address(), 0x1C);
    EXPECT_TRUE(demod->HasDelay());
    EXPECT_EQ(std::memcmp(&demod->Board(), &board, sizeof(board)), 0);
    // Deleting through the interface needs its virtual destructor; otherwise the base destructor
    // that frees the delay object would not run.
    CDigitalDemod* asInterface = demod;
    delete asInterface;   // deletes the delay object too (the pool check says)
}

TEST_F(DigitalDemodBaseTest, WithoutGpioOrDelayItKeepsNothingAndStatusAnswers40) {
    // A missing GPIO object ends the constructor before the address is taken, so the address stays
    // 0.
    ProbeDemod noGpio(&config, &board, &bus, nullptr, &os, &registry);
    EXPECT_EQ(noGpio.Address(), 0);
    EXPECT_FALSE(noGpio.HasDelay());
    ULONG out;
    EXPECT_EQ(noGpio.GetStatus(1, FE_STATUS_LOCKED, &out), RES_NULL_ARG);
    // Here all services exist and only the creation of the delay object fails. The address is
    // taken before that step and is kept; the board block comes after it and stays zeroed.
    os.failDelay = true;
    ProbeDemod noDelay(&config, &board, &bus, &gpio, &os, &registry);
    EXPECT_EQ(noDelay.Address(), 0x1C);
    EXPECT_EQ(noDelay.Board().Kind, 0u);
}

TEST(DemodBoardConfigTest, PinsOf0And255AreAbsent) {
    EXPECT_FALSE(DemodPinPresent(0));
    EXPECT_FALSE(DemodPinPresent(255));
    EXPECT_TRUE(DemodPinPresent(5));
}

} // namespace
