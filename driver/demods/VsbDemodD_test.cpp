/*
 * Drives CVsbDemodD against a simulated demodulator chip and tuner PLL, which sit on one simulated
 * bus and share one RF scene. A test builds the driver through the fixture's Make, calls it, then
 * checks its results, the logged register writes and PLL transfers, and often the time that passed
 * on the platform clock. The logs build up until they are taken or cleared, so a test must empty
 * them before it checks a later step. Injected bus results, refused registers, queued reads and
 * failing services produce the error paths.
 */
#include "driver/demods/VsbDemodD.h"

#include "driver/demods/tests/VsbDemodRigs.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "sim/demods/VsbDemodDChip.h"
#include "sim/rf/PllTunerChip.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq::test {
namespace {

using sim::RegisterWrite;
using Bytes = std::vector<uint8_t>;

// The bus wiring and the configuration that Make builds both use these two addresses; if they
// differed, the driver would not reach the simulated chips.
constexpr UCHAR kDemodAddress = 0x1A;
constexpr UCHAR kTunerAddress = 0xC2;

// The video decoder's two 3-bit status fields: the in/out word chooses the
// field (1 the first, 0 the second).
class StatusFieldAdapter : public CVideoDecoderAdapter {
public:
    StatusFieldAdapter() : CVideoDecoderAdapter(nullptr) {}
    RESULT GetValue(ULONG selector, ULONG* value) override {
        // A driver that asked for another selector would get an error here instead of a plausible
        // field value.
        if (selector != VIDEO_VALUE_STATUS_FIELD) return RES_NOT_SUPPORTED;
        *value = *value ? first : second;
        return RES_OK;
    }
    ULONG first = 0;
    ULONG second = 0;
};

// A GPIO block whose pins refuse to be driven.
class RefusingGpio : public PinsGpio {
public:
    using PinsGpio::PinsGpio;
    RESULT SetPin(ULONG pin, ULONG level) override {
        // The base class still handles the call first; only the result is replaced, so the driver
        // sees a failure from every pin it drives.
        PinsGpio::SetPin(pin, level);
        return RES_NO_IMAGE;
    }
};

class VsbDemodDTest : public VsbDemodTest {
protected:
    VsbDemodDTest() {
        bus.Attach(kDemodAddress, chip);
        bus.Attach(kTunerAddress, pll);
        // The chip judges the signal through both the scene and the PLL, so lock and quality
        // depend on the frequency the driver really programmed.
        chip.SetRfInput(&scene, &pll);
    }
    // Option bytes: reset line, enable line, quality source.
    std::unique_ptr<CVsbDemodD> Make(std::vector<UCHAR> options = {}, ULONG frontEndType = 44,
                                     ULONG extended = 0, CVideoDecoderAdapter* video = nullptr,
                                     CGpio* lines = nullptr) {
        // The configuration points into this vector, so the bytes are kept in the fixture and
        // outlive the call. A second Make overwrites both the bytes and the configuration that an
        // earlier driver was given by address.
        optionBytes = std::move(options);
        config = FrontEndConfig{frontEndType, kTunerAddress, 0, kDemodAddress,
                                (UCHAR)optionBytes.size(), optionBytes.data()};
        // A null lines argument means the fixture's own GPIO block, so Make cannot build a driver
        // without GPIO; the reset test calls the constructor directly for that.
        return std::make_unique<CVsbDemodD>(&serial, lines ? lines : &gpio, &services, &config,
                                            extended, video);
    }
    // Copies the log before clearing it, so each call returns just the writes since the last take.
    std::vector<RegisterWrite> TakeWrites() {
        std::vector<RegisterWrite> writes = chip.Writes().Entries();
        chip.Writes().Clear();
        return writes;
    }
    std::vector<Bytes> TakePll() {
        std::vector<Bytes> transfers = pll.Transfers().Entries();
        pll.Transfers().Clear();
        return transfers;
    }

    sim::VsbDemodDChip chip;
    sim::PllTunerChip pll{scene, sim::VsbDemodDChip::PllConfig()};
    FrontEndConfig config{};
    std::vector<UCHAR> optionBytes;
};

TEST_F(VsbDemodDTest, TuningWritesThePllForTheChannelAndLocksOnTheScene) {
    auto demod = Make();
    ASSERT_EQ(demod->Status(), RES_OK);
    ASSERT_EQ(demod->Reset(), RES_OK);
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(demod->TuneChannel(473000000), RES_OK);
    // The comparison is exact, so a delay that is added, dropped or changed in the tuning path
    // fails here.
    EXPECT_EQ(platform::ClockNowNs() - start, (150 + 100 + 150) * kMsNs);
    // The first two bytes are the divider: 0x2050 is 8272, and 8272 steps of 62.5 kHz make 517
    // MHz, which is the 473 MHz channel plus 44 MHz. The second transfer carries the auxiliary
    // byte 0xC0 and must leave the band from the first one in force.
    EXPECT_EQ(TakePll(), (std::vector<Bytes>{{0x20, 0x50, 0x86, 0x04}, {0x9E, 0xC0}}));
    const std::optional<sim::PllProgramming> programming = pll.Programming();
    ASSERT_TRUE(programming);
    EXPECT_EQ(programming->band, 0x04) << "the auxiliary byte keeps the band";
    EXPECT_EQ(programming->auxiliary, 0xC0);
    EXPECT_EQ(pll.TunedFrequencyHz(), 473000000u);
    // 8VSB basic set-up, then the soft reset.
    const std::vector<RegisterWrite> writes = TakeWrites();
    ASSERT_EQ(writes.size(), 8u + 2);
    EXPECT_EQ(writes.front(), (RegisterWrite{0x00, 0x03}));
    EXPECT_EQ(writes[7], (RegisterWrite{0x14, 0x95}));
    EXPECT_EQ(writes[8], (RegisterWrite{0x02, 0x00}));
    EXPECT_EQ(writes[9], (RegisterWrite{0x02, 0x01}));

    ULONG locked = 0;
    EXPECT_EQ(demod->GetLockStatus(&locked), RES_OK);
    EXPECT_EQ(locked, 1u);
    UCHAR percent = 0xEE;
    EXPECT_EQ(demod->GetQuality(&percent), RES_OK);
    EXPECT_EQ(percent, 100) << "30 dB: noise word 65";

    // A channel without a carrier.
    ASSERT_EQ(demod->TuneChannel(57000000), RES_OK);
    // 57 MHz plus 44 MHz is 101 MHz, or 1616 steps of 62.5 kHz, which is 0x0650. The last byte
    // also changes with the band, from 0x04 to 0x01.
    EXPECT_EQ(TakePll().front(), (Bytes{0x06, 0x50, 0x86, 0x01}));
    EXPECT_EQ(demod->GetLockStatus(&locked), RES_OK);
    EXPECT_EQ(locked, 0u);
    EXPECT_EQ(demod->GetQuality(&percent), RES_OK);
    EXPECT_EQ(percent, 0) << "neither indication: noise 0xFFFF";
}

TEST_F(VsbDemodDTest, AnalogModeTunesThePictureCarrierToTheSameWordWithoutTheDemodulator) {
    auto demod = Make();
    ASSERT_EQ(demod->SetDigitalMode(0), RES_OK);
    ASSERT_EQ(demod->TuneChannel(55250000), RES_OK);
    // 55.25 MHz needs an offset of 45.75 MHz to reach the same 101 MHz, so the divider is again
    // 0x0650 as for the digital 57 MHz.
    EXPECT_EQ(TakePll().front(), (Bytes{0x06, 0x50, 0x86, 0x01}));
    EXPECT_TRUE(TakeWrites().empty());
    ULONG channel = 0, f = 0;
    EXPECT_EQ(demod->FrequencyToChannel(55, &channel, &f), RES_OK);
    EXPECT_EQ(channel, 2u);
    // The frequency comes back in hundredths of a megahertz: 5525 is 55.25 MHz, the analog carrier
    // of channel 2, where digital mode gives 5700.
    EXPECT_EQ(f, 5525u);

    EXPECT_EQ(demod->SetDigitalMode(2), RES_INVALID_ARG);
    // A rejected mode must leave the current one in place.
    EXPECT_EQ(demod->DigitalMode(), 0u);
    EXPECT_EQ(demod->SetDigitalMode(1), RES_OK);
    chip.Writes().Clear();
    // Presets a bit that the driver must keep: register 0x33 is read, its two low bits are set and
    // 0x40 becomes 0x43. The log is cleared first so that only the last call's three writes are
    // compared.
    chip.SetRegister(0x33, 0x40);
    EXPECT_EQ(demod->SetDigitalMode(1), RES_OK);
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{{0x33, 0x43}, {0x28, 0x19}, {0x29, 0x62}}));
}

TEST_F(VsbDemodDTest, FrequenciesSnapToTheChannelAtOrUpToSixMegahertzAbove) {
    auto demod = Make();
    ASSERT_EQ(demod->Reset(), RES_OK);
    // The snap goes upward only and the gap must stay under 6 MHz: 52 reaches 57 MHz, 5 above it,
    // while 51 is exactly 6 below and is refused. 100 lies in the gap between the low and high VHF
    // channels.
    const struct {
        ULONG megahertz;
        RESULT result;
        ULONG channel;
        ULONG f;
    } cases[] = {{861, RES_INVALID_ARG, 0, 0}, {49, RES_INVALID_ARG, 0, 0},
                 {100, RES_INVALID_ARG, 0, 0}, {172, RES_OK, 7, 17700},
                 {473, RES_OK, 14, 47300},     {52, RES_OK, 2, 5700},
                 {51, RES_INVALID_ARG, 0, 0},  {50, RES_INVALID_ARG, 0, 0},
                 {860, RES_INVALID_ARG, 0, 0}, {803, RES_OK, 69, 80300}};
    for (const auto& c : cases) {
        // Starting at 99 shows that a refused frequency sets both outputs to 0 instead of leaving
        // them untouched.
        ULONG channel = 99, f = 99;
        EXPECT_EQ(demod->FrequencyToChannel(c.megahertz, &channel, &f), c.result) << c.megahertz;
        EXPECT_EQ(channel, c.channel) << c.megahertz;
        EXPECT_EQ(f, c.f) << c.megahertz;
    }
    EXPECT_EQ(demod->TuneChannel(100000000), RES_INVALID_ARG);
    // The channel check comes before any bus traffic, so a refused frequency leaves the tuner
    // where it was.
    EXPECT_TRUE(TakePll().empty());
    ULONG f = 0;
    EXPECT_EQ(demod->FrequencyToChannel(473, nullptr, &f), RES_NOT_INITIALIZED);
    EXPECT_EQ(demod->ChannelFrequency(14, nullptr), RES_NOT_INITIALIZED);
}

TEST_F(VsbDemodDTest, ModulationSetUpsByModulationFlagAndIf) {
    // The write counts are sums of the blocks sent: extended 8VSB takes 6 + 3 + 42 = 51 writes.
    // The same modulation 23 takes just 8 on type 44 without the extended flag, while modulation 3
    // takes 13 with or without it.
    const struct {
        ULONG type;
        ULONG extended;
        ULONG modulation;
        size_t writes;
        RegisterWrite third;
        RegisterWrite last;
    } cases[] = {
        {44, 0, 23, 8, {0x0E, 0x87}, {0x14, 0x95}},
        {52, 1, 23, 6 + 3 + 42, {0x02, 0xEF}, {0x89, 0x00}},
        {50, 1, 11, 1 + 47, {0x02, 0x01}, {0x89, 0x00}},
        {44, 0, 3, 1 + 12, {0x0E, 0x5C}, {0x14, 0x95}},
        {52, 1, 3, 1 + 12, {0x0E, 0x5C}, {0x14, 0x95}},
    };
    for (const auto& c : cases) {
        auto demod = Make({}, c.type, c.extended);
        demod->Modulation = c.modulation;
        ASSERT_EQ(demod->ApplyModulationSettings(), RES_OK);
        const std::vector<RegisterWrite> writes = TakeWrites();
        ASSERT_EQ(writes.size(), c.writes) << c.type << " " << c.modulation;
        EXPECT_EQ(writes[0].value, c.modulation == 23 ? 0x03 : c.modulation == 11 ? 0x01 : 0x00);
        EXPECT_EQ(writes[2], c.third);
        EXPECT_EQ(writes.back(), c.last);
    }
    // The extended 8VSB set-up's IF words.
    auto type50 = Make({}, 50, 1);
    EXPECT_EQ(type50->IfHz(), 4000000u);
    ASSERT_EQ(type50->ApplyModulationSettings(), RES_OK);
    // Register 0x0E is the seventh write of the extended set-up and differs by type: 0x12 for type
    // 50, 0x63 for type 52.
    EXPECT_EQ(TakeWrites()[6], (RegisterWrite{0x0E, 0x12}));
    auto type52 = Make({}, 52, 1);
    ASSERT_EQ(type52->ApplyModulationSettings(), RES_OK);
    EXPECT_EQ(TakeWrites()[6], (RegisterWrite{0x0E, 0x63}));

    type52->Modulation = 5;
    // An unknown modulation is refused before the first write, yet with the same code as a bus
    // failure.
    EXPECT_EQ(type52->ApplyModulationSettings(), RES_BUS_FAILURE);
    EXPECT_TRUE(TakeWrites().empty());
    // Register 0x0D comes sixth in the extended set-up, so five writes are logged before the
    // sequence stops; nothing is rolled back.
    chip.NakRegister(0x0D);
    type52->Modulation = 23;
    EXPECT_EQ(type52->ApplyModulationSettings(), RES_BUS_FAILURE);
    EXPECT_EQ(TakeWrites().size(), 5u) << "earlier writes stay";
}

TEST_F(VsbDemodDTest, NoiseQualityTakesTheSmallerOfTwoReadings) {
    auto demod = Make();
    ASSERT_EQ(demod->Reset(), RES_OK);
    ASSERT_EQ(demod->TuneChannel(473000000), RES_OK);
    // The last two rows pin a step edge: the smaller of 350 and 351 is 350 and gives 80, while 349
    // gives 90.
    const struct {
        uint8_t firstHigh, firstLow, secondHigh, secondLow;
        UCHAR percent;
    } cases[] = {{0x08, 0xD0, 0x0B, 0xB8, 10},   // 2256 and 3000
                 {0x01, 0xF4, 0x01, 0xF4, 60},   // 500
                 {0x27, 0xA6, 0xFF, 0xFF, 0},    // 10150
                 {0x00, 0x95, 0x27, 0xA6, 100},  // 149
                 {0x01, 0x5E, 0x01, 0x5F, 80},   // 350 and 351
                 {0x01, 0x5E, 0x01, 0x5D, 90}};  // 350 and 349
    for (const auto& c : cases) {
        // High and low bytes come from separate registers, so each register queues its byte of the
        // first reading and then of the second: 0x08 and 0xD0 make 2256.
        chip.QueueReads(0x71, {c.firstHigh, c.secondHigh});
        chip.QueueReads(0x72, {c.firstLow, c.secondLow});
        UCHAR percent = 0xEE;
        const uint64_t start = platform::ClockNowNs();
        EXPECT_EQ(demod->GetQuality(&percent), RES_OK);
        EXPECT_EQ(percent, c.percent);
        EXPECT_EQ(platform::ClockNowNs() - start, 100 * kMsNs);
    }
    EXPECT_EQ(demod->GetQuality(nullptr), RES_NOT_INITIALIZED);
    // Indication A without B: the output is written with 0.
    chip.QueueReads(0x8B, {0x01});
    UCHAR percent = 0xEE;
    EXPECT_EQ(demod->GetQuality(&percent), RES_OK);
    EXPECT_EQ(percent, 0);
}

TEST_F(VsbDemodDTest, TheQualitySourceFlagReadsTheDecodersStatusFields) {
    StatusFieldAdapter video;
    // The third option byte selects the decoder as quality source; the first two leave the reset
    // and enable lines unassigned.
    auto demod = Make({DEMOD_NO_PIN, DEMOD_NO_PIN, 0x01}, 50, 1, &video);
    ASSERT_EQ(demod->Reset(), RES_OK);
    ASSERT_EQ(demod->TuneChannel(473000000), RES_OK);
    const struct {
        ULONG a, b;
        UCHAR percent;
    } cases[] = {{1, 0, 90}, {1, 3, 70}, {1, 7, 5}, {0, 4, 100}, {0, 5, 45}, {0, 7, 30}, {1, 8, 0}};
    for (const auto& c : cases) {
        video.first = c.a;
        video.second = c.b;
        UCHAR percent = 0xEE;
        EXPECT_EQ(demod->GetQuality(&percent), RES_OK);
        EXPECT_EQ(percent, c.percent) << c.a << " " << c.b;
    }
}

TEST_F(VsbDemodDTest, ResetDrivesTheEnableAndResetLines) {
    // Reset line 6 active at 1 (runs at level 1), enable line 5 at level 1.
    auto demod = Make({0x86, 0x85});
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(demod->Reset(), RES_OK);
    EXPECT_EQ(platform::ClockNowNs() - start, (50 + 20) * kMsNs);
    // The low bits of an option byte name the pin, and the direction mask is that bit: pin 5 is
    // 0x20, pin 6 is 0x40. The enable line is handled before the reset pulse, whose release to 1
    // must come last.
    EXPECT_EQ(gpio.calls, (std::vector<std::string>{"dir 0x20", "pin 5=0", "dir 0x40", "pin 6=0",
                                                    "pin 6=1"}));
    EXPECT_EQ(demod->DigitalMode(), 1u);

    RefusingGpio refusing(pins);
    auto failing = Make({0x86, 0x85}, 44, 0, nullptr, &refusing);
    const uint64_t failStart = platform::ClockNowNs();
    EXPECT_EQ(failing->Reset(), RES_NO_RESOURCE);
    // Only the 50 ms wait has passed, so Reset gave up before the 20 ms one.
    EXPECT_EQ(platform::ClockNowNs() - failStart, 50 * kMsNs);

    config = FrontEndConfig{44, kTunerAddress, 0, kDemodAddress, 0, nullptr};
    CVsbDemodD noGpio(&serial, nullptr, &services, &config, 0, nullptr);
    EXPECT_EQ(noGpio.Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noGpio.Reset(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noGpio.TuneChannel(473000000), RES_NOT_INITIALIZED);
    services.failDelay = true;
    CVsbDemodD noDelay(&serial, &gpio, &services, &config, 0, nullptr);
    // A missing delay service does not show in Status; it comes out only when Reset or SoftReset
    // needs it.
    EXPECT_EQ(noDelay.Status(), RES_OK);
    EXPECT_EQ(noDelay.Reset(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noDelay.SoftReset(), RES_NOT_INITIALIZED);
}

TEST_F(VsbDemodDTest, BusFailuresAreReportedAs31) {
    auto demod = Make();
    ASSERT_EQ(demod->Reset(), RES_OK);
    // The injected result stays in force for all calls until it is cleared. The driver's
    // operations turn it into RES_BUS_FAILURE, but ReadRegister hands it on unchanged.
    serial.Inject(RES_INVALID_ARG);
    ULONG locked = 7;
    EXPECT_EQ(demod->GetLockStatus(&locked), RES_BUS_FAILURE);
    // The output started at 7, so this shows that a failed read reports no lock instead of a stale
    // value.
    EXPECT_EQ(locked, 0u);
    EXPECT_EQ(demod->SetActive(1), RES_BUS_FAILURE);
    EXPECT_EQ(demod->TuneChannel(473000000), RES_BUS_FAILURE);
    UCHAR value = 0x55;
    EXPECT_EQ(demod->ReadRegister(kDemodAddress, 0x00, &value), RES_INVALID_ARG) << "the bus result";
    EXPECT_EQ(value, 0);
    serial.ClearInjection();
    chip.SetRegister(0x00, 0x03);
    EXPECT_EQ(demod->SetActive(0), RES_OK);
    // Standby is bit 7 of register 0x00; the modulation value 0x03 in the low bits must survive
    // both switches.
    EXPECT_EQ(chip.GetRegister(0x00), 0x83);
    EXPECT_EQ(demod->SetActive(1), RES_OK);
    EXPECT_EQ(chip.GetRegister(0x00), 0x03);
}

} // namespace
} // namespace ocq::test
