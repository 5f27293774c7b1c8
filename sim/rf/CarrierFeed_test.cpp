// The feed a demodulator model drives its bridge input with: nothing while
// it holds no lock, the locked carrier's stream at the carrier's rate, each
// carrier its own stream that goes on where it stopped.
#include "sim/rf/CarrierFeed.h"

#include "sim/rf/BroadcastValues.h"
#include "sim/source/TsStreamCheck.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ocq::sim {
namespace {

TEST(CarrierFeedTest, TransportRatesFollowTheCarriersParameters) {
    Transmitter dvbs{1'200'000'000, RfStandard::DvbS, 60};
    dvbs.modulation = kModQpsk;
    dvbs.symbolRateKsps = 27500;
    dvbs.codeRate = kRate3_4;
    Transmitter dvbc{450'000'000, RfStandard::DvbC, 60};
    dvbc.modulation = kMod64Qam;
    dvbc.symbolRateKsps = 6900;
    const struct {
        Transmitter carrier;
        double mbps;
    } cases[] = {
        {{521'000'000, RfStandard::Atsc8Vsb, 60}, 19.39},
        {DvbtMultiplex(474'000'000, 60, kGuard1_4), 19.91},
        {DvbtMultiplex(474'000'000, 60, kGuard1_32), 24.13},
        {dvbs, 38.01},
        {dvbc, 38.15},
        {{473'142'857, RfStandard::AnalogTv, 60}, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.mbps, TransportBitRate(c.carrier) / 1e6, 0.01) << CarrierName(c.carrier);
}

// A satellite carrier is named by its frequency in the sky, which lies
// beyond 32 bits of Hz (it named "0 kHz" while the name was made in 32 bits).
TEST(CarrierFeedTest, ASatelliteCarrierIsNamedByItsFrequencyInTheSky) {
    Transmitter dvbs2{1'588'000'000, RfStandard::DvbS, 60};
    dvbs2.modulation = kMod8Psk;
    dvbs2.downlinkKhz = 12'188'000;
    EXPECT_EQ("DVB-S2 12188000 kHz", CarrierName(dvbs2));
    dvbs2.downlinkKhz = 0;
    EXPECT_EQ("DVB-S2 1588000 kHz", CarrierName(dvbs2));
}

TEST(CarrierFeedTest, SendsTheLockedCarriersStreamOnlyAndEachCarrierGoesOnWhereItStopped) {
    std::optional<Transmitter> locked;
    CarrierFeed feed([&] { return locked; });
    std::vector<uint8_t> out;
    EXPECT_EQ(0u, feed.BitRate());
    EXPECT_FALSE(feed.Produce(188 * 10, out));
    EXPECT_TRUE(out.empty());

    const Transmitter atsc{521'000'000, RfStandard::Atsc8Vsb, 60};
    const Transmitter dvbt = DvbtMultiplex(474'000'000, 60, kGuard1_4);
    std::vector<uint8_t> atscBytes, dvbtBytes;
    for (int round = 0; round < 2; ++round) {
        locked = atsc;
        EXPECT_EQ(TransportBitRate(atsc), feed.BitRate());
        ASSERT_TRUE(feed.Produce(188 * 20000, atscBytes));
        locked = std::nullopt;
        EXPECT_FALSE(feed.Produce(188 * 100, atscBytes));
        locked = dvbt;
        ASSERT_TRUE(feed.Produce(188 * 20000, dvbtBytes));
    }
    const TsStreamReport a = CheckTransportStream(atscBytes.data(), atscBytes.size());
    const TsStreamReport d = CheckTransportStream(dvbtBytes.data(), dvbtBytes.size());
    EXPECT_EQ(std::vector<std::string>{"ATSC 521000 kHz"}, a.serviceNames);
    EXPECT_EQ(std::vector<std::string>{"DVB-T 474000 kHz"}, d.serviceNames);
    EXPECT_EQ(0u, a.continuityErrors + d.continuityErrors);
    EXPECT_TRUE(a.pcrsRise && d.pcrsRise);
}

} // namespace
} // namespace ocq::sim
