/*
 * Checks the LNB controller against a simulated regulator chip on a simulated I2C bus. One test
 * covers the decoding of the option bytes, one compares the exact bytes each layout sends for
 * power-on, high voltage and power-off, and one follows the effect on a simulated dish and the
 * handling of a failed write.
 */
#include "driver/frontends/SatLnbController.h"

#include "driver/demods/tests/StatusInjectingBus.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/LnbRegulatorChip.h"
#include "sim/rf/SatelliteDish.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SatLnbControllerTest, OptionBytesGiveKindFlagsAddressAndResetPin) {
    const UCHAR options[] = {0x13, 0x12, 40};
    FrontEndConfig config{75, 0, 0, 0, 0, options};
    // The option count is still 0 here, so the bytes are ignored: kind 3 is the default, while
    // 0x13 would have given kind 1.
    SatLnbSettings s = SatLnb_FromOptions(config);
    EXPECT_EQ(s.Kind, 3u);
    EXPECT_EQ(s.Address, 0x10);
    config.OptionCount = 255;
    EXPECT_EQ(SatLnb_FromOptions(config).Kind, 3u);
    config.OptionCount = 3;
    s = SatLnb_FromOptions(config);
    EXPECT_EQ(s.Kind, 1u);
    EXPECT_EQ(s.LayoutFlag, 1u);
    EXPECT_EQ(s.TwoStepFlag, 1u);
    EXPECT_EQ(s.Address, 0x12);
    EXPECT_EQ(s.ResetPin, 0);  // above 31: none
}

// An empty list means that power-on sends nothing and the bits travel with the voltage write. In
// the row {2, 1, 0}, Q goes from 0xC4 to 0xC4 | 0x08 = 0xCC, and power-off drops the voltage bit
// again, giving 0xC0. Kind 6 is out of range and has to match kind 1.
TEST(SatLnbControllerTest, EachLayoutWritesItsShadowBytes) {
    struct Case {
        ULONG kind, layout, twoStep;
        std::vector<Bytes> on;     // SetPower(true)
        std::vector<Bytes> high;   // SetVoltage(true)
        std::vector<Bytes> off;    // SetPower(false)
    } cases[] = {
        {0, 0, 0, {}, {{0x66}}, {{0x60}}},
        {0, 1, 0, {{0xC4}}, {{0x1F, 0x10}}, {{0xC0}}},
        {2, 0, 1, {{0x62}, {0xC4}}, {{0x66}}, {{0x60}}},
        {2, 1, 0, {{0xC4}}, {{0xCC}}, {{0xC0}}},
        {1, 0, 0, {}, {{0x8C}}, {{0x80}}},
        {6, 0, 0, {}, {{0x8C}}, {{0x80}}},
        {3, 0, 0, {}, {{0x20}, {0x58}, {0x72}}, {{0x20}, {0x58}, {0x60}}},
    };
    for (const Case& c : cases) {
        sim::I2cBus bus;
        StatusInjectingBus serial{bus};
        sim::LnbRegulatorChip chip((int)c.kind);
        bus.Attach(0x10, chip);
        // A fresh controller for each case starts its shadows at 0, which the expected bytes rely
        // on.
        CSatLnbController lnb;
        lnb.Bind(&serial, {0x10, c.kind, c.layout, c.twoStep, 0});
        ASSERT_EQ(lnb.SetPower(true), RES_OK);
        EXPECT_EQ(chip.Transfers().Entries(), c.on) << c.kind;
        chip.Transfers().Clear();
        ASSERT_EQ(lnb.SetVoltage(true), RES_OK);
        EXPECT_EQ(chip.Transfers().Entries(), c.high) << c.kind;
        chip.Transfers().Clear();
        ASSERT_EQ(lnb.SetPower(false), RES_OK);
        EXPECT_EQ(chip.Transfers().Entries(), c.off) << c.kind;
    }
}

TEST(SatLnbControllerTest, ToneGoesThroughPOnlyWithoutTheLayoutFlagAndAFailedWriteStopsR) {
    sim::I2cBus bus;
    StatusInjectingBus serial{bus};
    sim::LnbRegulatorChip chip(3);
    sim::SatelliteDish dish;
    chip.SetDish(&dish);
    bus.Attach(0x10, chip);
    CSatLnbController lnb;
    lnb.Bind(&serial, {0x10, 3, 0, 0, 0});
    ASSERT_EQ(lnb.SetPower(true), RES_OK);
    ASSERT_EQ(lnb.SetVoltage(false), RES_OK);
    EXPECT_TRUE(dish.Supply());
    EXPECT_FALSE(dish.VoltageHigh());
    lnb.SetTone(true);
    // Power and voltage of kind 3 leave P at 0, so the tone bit stands alone in the byte.
    EXPECT_EQ(chip.Transfers().Entries().back(), (Bytes{0x10}));
    EXPECT_TRUE(dish.Tone());
    lnb.SetTone(false);
    EXPECT_FALSE(dish.Tone());

    // Binding again replaces the settings but keeps the shadow bytes.
    lnb.Bind(&serial, {0x10, 3, 1, 0, 0});
    chip.Transfers().Clear();
    EXPECT_EQ(lnb.SetTone(true), RES_OK);
    EXPECT_TRUE(chip.Transfers().Entries().empty());
    serial.Inject(RES_BUS_FAILURE, 1);
    EXPECT_EQ(lnb.SetVoltage(true), RES_BUS_FAILURE);
    EXPECT_EQ(chip.Transfers().Entries().size(), 1u);  // R1 only
    // The dish is declared after the chip and so is destroyed before it; detaching it keeps the
    // chip from holding a pointer to a dead object.
    chip.SetDish(nullptr);
}

} // namespace
} // namespace ocq::test
