/*
 * Checks the numbers of the reception model: bit error rate and lock as functions of modulation
 * and C/N, then which carrier of a scene is received and what is reported about it. A test fills
 * an RfScene, sets the tuner to a frequency and compares the Reception that comes back. Digital
 * carriers are judged by their C/N against a threshold, analog ones by standard code and distance.
 */
#include "sim/rf/Reception.h"

#include "sim/rf/BroadcastValues.h"
#include "sim/rf/SettableTunerOutput.h"

#include <gtest/gtest.h>

namespace ocq::sim {
namespace {

TEST(ReceptionCurveTest, BerIsTwoE4AtThresholdAndTenfoldPerDbWithinItsBounds) {
    const struct {
        uint32_t modulation;
        double thresholdDb;
    } thresholds[] = {{kModQpsk, 6},   {kModDqpsk, 6},  {kMod16Qam, 12}, {kMod64Qam, 18},
                      {kMod256Qam, 24}, {kMod8Vsb, 15},  {kMod32Qam, 15}, {kMod128Qam, 21},
                      {kMod8Psk, 11}};
    for (const auto& t : thresholds) {
        SCOPED_TRACE(t.modulation);
        ASSERT_EQ(ThresholdCnDb(t.modulation), t.thresholdDb);
        // The expected rates follow 2e-4 x 10^(threshold - C/N). For 8VSB (15 dB), 16 dB gives
        // 2e-5 and 13 dB gives 2e-2; 35 dB would give 2e-24 but is held at 1e-9, and 10 dB would
        // give 20 but is held at 1e-1.
        EXPECT_NEAR(BitErrorRate(t.modulation, t.thresholdDb), 2e-4, 1e-12);
        EXPECT_NEAR(BitErrorRate(t.modulation, t.thresholdDb + 1), 2e-5, 1e-13);
        EXPECT_NEAR(BitErrorRate(t.modulation, t.thresholdDb - 2), 2e-2, 1e-10);
        EXPECT_DOUBLE_EQ(BitErrorRate(t.modulation, t.thresholdDb + 20), 1e-9);
        EXPECT_DOUBLE_EQ(BitErrorRate(t.modulation, t.thresholdDb - 5), 1e-1);
        // The point exactly 3 dB below the threshold still locks: 8VSB holds at 12 dB and is lost
        // at 11.99 dB.
        EXPECT_TRUE(CanLock(t.modulation, t.thresholdDb - 3));
        EXPECT_FALSE(CanLock(t.modulation, t.thresholdDb - 3.01));
    }
    EXPECT_FALSE(ThresholdCnDb(kModNotSet));
    EXPECT_DOUBLE_EQ(BitErrorRate(kModNotSet, 0), Reception::kBerFloor);
}

struct ReceptionRig {
    RfScene scene;
    SettableTunerOutput tuner;
};

TEST(ReceptionTest, TheNearestStrongEnoughCarrierOfTheStandardWithinTheWindow) {
    ReceptionRig rig;
    rig.scene.Add({473000000, RfStandard::Atsc8Vsb, 60, 0, kMod8Vsb, 0, 6, 30.0});
    rig.scene.Add({473400000, RfStandard::Atsc8Vsb, 60, 0, kMod8Vsb, 0, 6, 13.0});
    rig.scene.Add({473100000, RfStandard::Atsc8Vsb, 20, 0, kMod8Vsb});  // below sensitivity
    rig.scene.Add({473200000, RfStandard::DvbT, 60, 0, kMod64Qam});    // another standard

    EXPECT_FALSE(Receive(rig.scene, &rig.tuner, RfStandard::Atsc8Vsb, 500000).carrier)
        << "an unprogrammed tuner places nothing at the output";
    EXPECT_FALSE(Receive(rig.scene, nullptr, RfStandard::Atsc8Vsb, 500000).carrier);

    // From 473.15 MHz the weak carrier and the DVB-T one are each 50 kHz away, but level and
    // standard rule them out, so 473.0 MHz (150 kHz) wins over 473.4 MHz (250 kHz). The offset is
    // carrier minus tuned frequency, hence its sign.
    rig.tuner.Set(473150000);
    Reception r = Receive(rig.scene, &rig.tuner, RfStandard::Atsc8Vsb, 500000);
    ASSERT_TRUE(r.carrier);
    EXPECT_EQ(r.carrier->frequencyHz, 473000000u);
    EXPECT_EQ(r.offsetHz, -150000);
    EXPECT_EQ(r.levelDbuV, 60);
    EXPECT_DOUBLE_EQ(r.snrDb, 30.0);
    EXPECT_DOUBLE_EQ(r.ber, 1e-9);
    EXPECT_TRUE(r.locked);

    rig.tuner.Set(473350000);
    r = Receive(rig.scene, &rig.tuner, RfStandard::Atsc8Vsb, 500000);
    ASSERT_TRUE(r.carrier);
    EXPECT_EQ(r.offsetHz, 50000);
    EXPECT_NEAR(r.ber, 2e-2, 1e-10);
    EXPECT_TRUE(r.locked) << "13 dB lies within 3 dB below the 8VSB threshold of 15 dB";

    // The nearest 8VSB carrier, 473.4 MHz, is now 600 kHz away, past the 500 kHz window.
    rig.tuner.Set(474000000);
    EXPECT_FALSE(Receive(rig.scene, &rig.tuner, RfStandard::Atsc8Vsb, 500000).carrier);
}

TEST(ReceptionTest, NoLockMoreThanThreeDbBelowThreshold) {
    ReceptionRig rig;
    // 14.9 dB is 3.1 dB under the 64QAM threshold of 18 dB; the error rate would come to about
    // 0.25 and stops at the 1e-1 bound.
    rig.scene.Add({450000000, RfStandard::DvbC, 60, 0, kMod64Qam, 6900, 8, 14.9});
    rig.tuner.Set(450000000);
    const Reception r = Receive(rig.scene, &rig.tuner, RfStandard::DvbC, 1000000);
    ASSERT_TRUE(r.carrier);
    EXPECT_FALSE(r.locked);
    EXPECT_DOUBLE_EQ(r.ber, 1e-1);
}

TEST(ReceptionTest, AnIsdbtCarrierIsReceivedAsItsMostRobustLayer) {
    ReceptionRig rig;
    Transmitter isdbt{473142857, RfStandard::IsdbT, 60};
    isdbt.cnDb = 10.0;
    isdbt.isdbtLayers[0] = {1, kModQpsk, kRate2_3};
    isdbt.isdbtLayers[1] = {12, kMod64Qam, kRate3_4};
    rig.scene.Add(isdbt);
    rig.tuner.Set(473142857);
    const Reception r = Receive(rig.scene, &rig.tuner, RfStandard::IsdbT, 250000);
    // At 10 dB, layer A stands 4 dB above the QPSK threshold of 6 dB, which gives 2e-8; the 64QAM
    // layer would need 15 dB to lock.
    EXPECT_TRUE(r.locked);
    EXPECT_NEAR(r.ber, 2e-8, 1e-18);
    EXPECT_FALSE(CanLock(isdbt.isdbtLayers[1].modulation, isdbt.cnDb)) << "layer B is lost";
}

TEST(ReceptionTest, AnalogChipsLockOnlyOnTheTransmittersStandardCode) {
    ReceptionRig rig;
    rig.scene.Add({175250000, RfStandard::AnalogTv, 60, kVideoNtscM});
    rig.scene.Add({183250000, RfStandard::AnalogTv, 60, kVideoPalD});
    rig.scene.Add({98100000, RfStandard::FmRadio, 60});
    // The analog lock window reaches 1 MHz, edge included: 176.25 MHz still holds the 175.25 MHz
    // carrier and 1 Hz more loses it. Cases without lock expect offset 0, even when tuned right
    // onto a carrier with the wrong code.
    const struct {
        uint32_t tunedHz;
        uint8_t code;
        bool locked;
        int64_t offsetHz;
    } cases[] = {
        {175250000, kIfCodeNtsc, true, 0},    {176250000, kIfCodeNtsc, true, -1000000},
        {176250001, kIfCodeNtsc, false, 0},   {175250000, kIfCodeB, false, 0},
        {183000000, kIfCodeDk, true, 250000}, {98100000, kIfCodeFm, true, 0},
        {98100000, kIfCodeNtsc, false, 0},    {175250000, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tunedHz << " code " << (int)c.code);
        rig.tuner.Set(c.tunedHz);
        const Reception r = ReceiveAnalog(rig.scene, &rig.tuner, c.code);
        EXPECT_EQ(r.locked, c.locked);
        EXPECT_EQ(r.offsetHz, c.offsetHz);
    }
}

TEST(ReceptionTest, AnalogStandardCodesFollowTheDemodulationModes) {
    EXPECT_EQ(AnalogStandardCode(kVideoPalNCombo), kIfCodeNtsc);
    EXPECT_EQ(AnalogStandardCode(kVideoSecamB), kIfCodeB);
    EXPECT_EQ(AnalogStandardCode(kVideoSecamH), kIfCodeGh);
    EXPECT_EQ(AnalogStandardCode(kVideoPalI), kIfCodeI);
    EXPECT_EQ(AnalogStandardCode(kVideoSecamK), kIfCodeDk);
    EXPECT_EQ(AnalogStandardCode(kVideoSecamL), kIfCodeL);
    EXPECT_EQ(AnalogStandardCode(kVideoSecamL1), kIfCodeL1);
    // 0 means no code: here for a standard that has none, and below for two standard bits set at
    // once.
    EXPECT_EQ(AnalogStandardCode(kVideoSecamK1), 0);
    EXPECT_EQ(AnalogStandardCode(kVideoNtscM | kVideoPalB), 0);
}

} // namespace
} // namespace ocq::sim
