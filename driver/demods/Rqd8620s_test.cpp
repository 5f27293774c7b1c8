/*
 * Runs the ISDB-T demodulator driver against a simulated chip on a simulated bus, comparing
 * results, bus transfers, GPIO calls and elapsed time exactly. The fixture attaches the chip,
 * feeds it from a broadcast scene and a tuner, and builds drivers that share its settings
 * registry. A typical case makes a driver, resets it, tunes to the carrier, starts acquisition and
 * only then asks for status. Failures are injected by making one chip register refuse its
 * transfers, and odd measurements by queueing bytes for the next reads.
 */
#include "driver/demods/Rqd8620s.h"

#include "driver/demods/tests/MultiStandardDemodRigs.h"
#include "sim/demods/Rqd8620sChip.h"

#include <gtest/gtest.h>

#include <optional>

namespace ocq::test {
namespace {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR kAddress = 0x20;
constexpr UCHAR kResetPin = 9;

TEST(Rqd8620sLayers, TheMainLayerOrElseTheWidest) {
    const struct {
        // The rows cover both rules and their edges: 13/12 takes the first layer that reaches 12,
        // 5/7 falls back to the wider one, 6/6/1 resolves the tie to the lower index, and 0/0/0
        // gives the no-layer value.
        UCHAR a, b, c;
        UCHAR layer;
    } cases[] = {{13, 12, 0, 0}, {1, 12, 0, 1}, {5, 7, 0, 1}, {6, 6, 1, 0}, {0, 0, 3, 2},
                 {0, 0, 0, RQD8620S_NO_LAYER}, {11, 1, 12, 2}};
    for (const auto& c : cases) {
        const Rqd8620sTmcc tmcc{{c.a, c.b, c.c}, {}};
        EXPECT_EQ(c.layer, Rqd8620s_ChooseLayer(tmcc)) << (int)c.a << "/" << (int)c.b << "/" << (int)c.c;
    }
    // The 100 table steps expand to 240 two-byte writes, because a 24-bit step takes four of them.
    // The reset and power tests below count bus calls against the same 240.
    ULONG transfers = 0;
    for (const Rqd8620sInitWrite& step : RQD8620S_INIT_TABLE) transfers += Rqd8620s_TransfersOf(step);
    EXPECT_EQ(240u, transfers);
}

class Rqd8620sTest : public MultiStandardDemodTest {
protected:
    // The chip must be on the bus and have its reset line wired to pin 9 before a driver is made,
    // since the power test drives that pin for real.
    Rqd8620sTest() {
        bus.Attach(kAddress, chip);
        chip.SetRfInput(&scene, &tuner);
        chip.Lines().WireReset(pins, kResetPin);
    }
    // Each call overwrites the fixture's config and board, so drivers built directly from these
    // members later in a test use the values of the latest Make.
    std::unique_ptr<CRqd8620s> Make(UCHAR resetPin = kResetPin) {
        config = Config(kAddress);
        board = Board(DEMOD_KIND_ISDBT, 4, 6, resetPin);
        return std::make_unique<CRqd8620s>(&config, &board, &serial, &gpio, &services, registry.get());
    }
    // An empty optional separates a setting that is absent from one stored as 0.
    std::optional<ULONG> Setting(const char* name) {
        ULONG value = 0;
        if (registry->ReadDword(name, &value, "Parameters", 0) != RES_OK) return std::nullopt;
        return value;
    }
    // The 0xDEAD start value exposes a call that reports success without writing its output.
    ULONG Status(CRqd8620s& demod, ULONG kind) {
        ULONG value = 0xDEAD;
        EXPECT_EQ(RES_OK, demod.GetStatus(TUNER_STANDARD_ISDBT, kind, &value));
        return value;
    }
    // An ISDB-T carrier of the given layers in place of the rig's.
    void Layers(uint8_t a, uint8_t b, uint8_t c = 0) {
        // The rig's own transmitter has to go first, otherwise two carriers would share the
        // frequency. A layer without segments also gets no modulation.
        scene.Clear();
        sim::Transmitter t{kIsdbtHz, sim::RfStandard::IsdbT, 60};
        t.cnDb = 30.0;
        t.isdbtLayers[0] = {a, a ? (uint32_t)sim::kModQpsk : 0u, 0};
        t.isdbtLayers[1] = {b, b ? (uint32_t)sim::kMod64Qam : 0u, 0};
        t.isdbtLayers[2] = {c, c ? (uint32_t)sim::kMod16Qam : 0u, 0};
        scene.Add(t);
    }

    sim::Rqd8620sChip chip;
    FrontEndConfig config{};
    DemodBoardConfig board{};
};

TEST_F(Rqd8620sTest, ResetWritesTheInitialisationWithTheSettings) {
    auto demod = Make();
    EXPECT_EQ(RQD8620S_DEFAULT_NCO, demod->NcoSetting());
    EXPECT_EQ(RQD8620S_DEFAULT_CFO, demod->CfoSetting());
    EXPECT_EQ(std::optional<ULONG>(65408), Setting("RQD8620S_NCO"));   // written back
    EXPECT_EQ(std::optional<ULONG>(3399593), Setting("RQD8620S_CFO"));
    // Dropping the calls logged so far leaves only those of Reset to be counted.
    serial.calls.clear();
    ASSERT_EQ(RES_OK, demod->Reset());
    ASSERT_EQ(240u, serial.calls.size());
    for (const auto& call : serial.calls) {
        EXPECT_FALSE(call.read);
        EXPECT_EQ(2u, call.written.size());
    }
    // The NCO and CFO as 24-bit sub-registers, high byte first.
    std::vector<Bytes> nco;
    // Transfers 8 to 15 hold the two settings, four writes each: 65408 is 0x00FF80 and goes out as
    // 00, FF, 80, and 3399593 is 0x33DFA9 and goes out as 33, DF, A9.
    for (size_t i = 8; i < 16; ++i) nco.push_back(serial.calls[i].written);
    EXPECT_EQ((std::vector<Bytes>{{0x28, 0x2A}, {0x29, 0x00}, {0x2A, 0xFF}, {0x2B, 0x80},
                                  {0x28, 0x20}, {0x29, 0x33}, {0x2A, 0xDF}, {0x2B, 0xA9}}),
              nco);
    // These values are read from the chip's side, so they prove that the index and data writes
    // paired up as intended, not merely that bytes were sent.
    EXPECT_EQ(0xFF80u, chip.Sub24(0x2A));
    EXPECT_EQ(0x000614u, chip.Sub24(0x1E));
    EXPECT_EQ(0xD8, chip.Sub(0x04, 0x07));
    EXPECT_EQ(0xC3, chip.Sub(0x50, 0x27));
    EXPECT_EQ(0x1F, chip.Sub(0x50, 0xD6));

    // Every write runs; the first failure is the result.
    chip.NakRegister(0x3B);
    // Register 0x3B now refuses its write in the middle of the sequence. The count must still be
    // 240, which shows that the driver carries on after the failure.
    serial.calls.clear();
    EXPECT_EQ(RES_BUS_FAILURE, demod->Reset());
    EXPECT_EQ(240u, serial.calls.size());

    CRqd8620s noBus(&config, &board, nullptr, &gpio, &services, registry.get());
    EXPECT_EQ(RES_NOT_INITIALIZED, noBus.Reset());
}

TEST_F(Rqd8620sTest, StoredSettingsGoOutAsTheirLow24Bits) {
    // The settings have to be stored before Make, because the constructor reads them. The top byte
    // 0x12 is lost on the way to the chip, while the getter still returns the whole 32-bit value.
    SetParameter("RQD8620S_NCO", 0x12345678);
    SetParameter("RQD8620S_CFO", 0x00ABCDEF);
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    EXPECT_EQ(0x345678u, chip.Sub24(0x2A));
    EXPECT_EQ(0xABCDEFu, chip.Sub24(0x20));
    EXPECT_EQ(0x12345678u, demod->NcoSetting());
    // Without a registry the settings stay 0.
    CRqd8620s noRegistry(&config, &board, &serial, &gpio, &services, nullptr);
    EXPECT_EQ(0u, noRegistry.NcoSetting());
}

TEST_F(Rqd8620sTest, AcquiresTheCarrierAndMeasuresItsMainLayer) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    ASSERT_EQ(RES_OK, demod->EnableOutput(true));
    EXPECT_TRUE(chip.OutputEnabled());
    ULONG bandwidth = 0;
    ASSERT_EQ(RES_OK, demod->GetParameter(FE_PARAM_BANDWIDTH, &bandwidth, 4));
    EXPECT_EQ(6u, bandwidth);
    tuner.Set(kIsdbtHz);
    // The bound of 250 ms shows that the sync wait ends as soon as the chip locks, well before its
    // limit of 2,000 ms.
    const uint64_t start = NowMs();
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_LE(NowMs() - start, 250u);
    EXPECT_EQ(1, demod->BerLayer());   // A 1 segment, B 12
    EXPECT_EQ(0x1A, chip.Sub(0x50, 0xD6));   // layer B + 1, OR 0x18
    EXPECT_EQ(0x03, chip.Sub(0x50, 0xD2));
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_EQ(100u, Status(*demod, FE_STATUS_QUALITY));
    // Strength is 80 minus the level, here 80 - 59 = 21.
    EXPECT_EQ(21u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));   // level 59
    ULONG out = 0;
    EXPECT_EQ(RES_INVALID_ARG, demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_LOCKED, &out));
    EXPECT_EQ(RES_WRONG_STATE, demod->GetStatus(TUNER_STANDARD_ISDBT, FE_STATUS_AFC, &out));

    // The monitor in its other mode takes the layer in sub 0xD7.
    const UCHAR select[2] = {0x50, 0xD5};
    // The mode bit is set by raw bus writes, bypassing the driver. No Reset may follow, as it
    // would run the initialisation over the chip again.
    const UCHAR mode[2] = {0x51, 0x01};
    serial.Write(kAddress, select, 2);
    serial.Write(kAddress, mode, 2);
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(0x3A, chip.Sub(0x50, 0xD7));
}

TEST_F(Rqd8620sTest, TheMeasuredLayerFollowsTheTmcc) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    tuner.Set(kIsdbtHz);
    const struct {
        uint8_t a, b;
        UCHAR layer;
    } cases[] = {{13, 0, 0}, {1, 12, 1}, {5, 7, 1}};
    // The same driver is used for all the rows, so each acquisition must replace the layer chosen
    // by the one before.
    for (const auto& c : cases) {
        Layers(c.a, c.b);
        ASSERT_EQ(RES_OK, demod->StartAcquisition());
        EXPECT_EQ(c.layer, demod->BerLayer()) << (int)c.a << "/" << (int)c.b;
        serial.calls.clear();
        EXPECT_EQ(100u, Status(*demod, FE_STATUS_QUALITY));
        // The count is read from the measured layer's registers.
        const UCHAR first = (UCHAR)(0x64 + 3 * c.layer);
        // Layer 1 starts at 0x64 + 3 = 0x67. Exactly one read of that first register shows that
        // one status call takes one count, and from the right layer.
        size_t reads = 0;
        for (const auto& call : serial.calls) reads += call.read && call.written == Bytes{first};
        EXPECT_EQ(1u, reads) << (int)c.a << "/" << (int)c.b;
    }
}

TEST_F(Rqd8620sTest, CountsBecomeQuality) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    tuner.Set(kIsdbtHz);
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    // The error rate is the count over 816000 bits: 8160 is 1 in 100 and gives 5, and 81600 is 1
    // in 10 and gives 0. The neighbours 816 and 815 pin a step edge, with exactly 1 in 1000 still
    // in the lower class (30) and anything below it in the next (35).
    const struct {
        uint32_t count;
        ULONG quality;
    } cases[] = {{8160, 5}, {0, 100}, {816, 30}, {815, 35}, {81600, 0}};
    for (const auto& c : cases) {
        // The rig's carrier has its main service in layer 1, so the count's three bytes are queued
        // at 0x67 to 0x69, most significant first.
        chip.QueueReads(0x67, {(uint8_t)(c.count >> 16)});
        chip.QueueReads(0x68, {(uint8_t)(c.count >> 8)});
        chip.QueueReads(0x69, {(uint8_t)c.count});
        EXPECT_EQ(c.quality, Status(*demod, FE_STATUS_QUALITY)) << c.count;
    }
    // Quality 0 makes every kind 0.
    chip.QueueReads(0x67, {0x01});
    // A high byte of 1 makes the count at least 65536, an error rate of about 0.08, which is
    // enough for quality 0 even though the chip is still locked.
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
}

TEST_F(Rqd8620sTest, ACounterNeverReadyOrNoCarrierGivesZeroForEveryKind) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    tuner.Set(kIsdbtHz);
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    chip.SetBerNeverReady(true);
    // Every kind costs the full wait, because the quality is measured first whatever is asked for.
    for (ULONG kind : {FE_STATUS_LOCKED, FE_STATUS_SIGNAL_STRENGTH, FE_STATUS_QUALITY, FE_STATUS_SIGNAL_PRESENT}) {
        const uint64_t start = NowMs();
        EXPECT_EQ(0u, Status(*demod, kind)) << kind;
        EXPECT_EQ(250u, NowMs() - start);   // 25 polls 10 ms apart
    }
    chip.SetBerNeverReady(false);

    // No carrier: the acquisition waits its 2 s and reports 0; no layers, no quality.
    tuner.Set(kIsdbtHz + 6000000);
    // The tuner now sits 6 MHz away from the carrier, so the chip has nothing to lock to.
    const uint64_t start = NowMs();
    EXPECT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(2000u, NowMs() - start);
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_QUALITY));

    // A failing bus: the acquisition says 62, the TMCC read fails: quality 0.
    chip.NakRegister(0x70);
    // Register 0x70 takes the soft reset, so the acquisition fails at the bus. Later 0x6D, the
    // TMCC index, is blocked instead: that failure becomes quality 0 with a success code, unlike a
    // failed ready read in the next test.
    EXPECT_EQ(RES_WRONG_STATE, demod->StartAcquisition());
    chip.NakRegister(0x70, false);
    tuner.Set(kIsdbtHz);
    chip.NakRegister(0x6D);
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_QUALITY));
}

// A counter that fails on the bus is a failure, not a missing count: the
// caller hears the bus failure instead of "no signal" with a success.
TEST_F(Rqd8620sTest, AFailedReadOfTheCountersReadyBitIsReportedNotTakenForNoSignal) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    tuner.Set(kIsdbtHz);
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    chip.NakRegister(0x60);
    for (ULONG kind : {FE_STATUS_LOCKED, FE_STATUS_QUALITY}) {
        ULONG value = 0xDEAD;
        EXPECT_EQ(RES_BUS_FAILURE, demod->GetStatus(TUNER_STANDARD_ISDBT, kind, &value)) << kind;
    }
    // Once the register answers again the same driver reports lock without a new acquisition, so
    // the failed read left nothing behind.
    chip.NakRegister(0x60, false);
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
}

// The chip acquires once the driver restarted it: with the carrier at the
// tuner and nobody having written to it, it reports nothing.
TEST_F(Rqd8620sTest, AChipNobodyRestartedAcquiresNothing) {
    auto demod = Make();
    tuner.Set(kIsdbtHz);
    // 300 ms is longer than the 250 ms allowed for a normal acquisition above, so the missing sync
    // cannot be put down to too short a wait.
    platform::PlatformSleepMs(300);
    EXPECT_EQ(0u, chip.Sync());
    EXPECT_EQ(0u, Status(*demod, FE_STATUS_LOCKED));
    ASSERT_EQ(RES_OK, demod->Reset());
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(1u, Status(*demod, FE_STATUS_LOCKED));
}

TEST_F(Rqd8620sTest, StrengthFromTheLevelWord) {
    auto demod = Make();
    ASSERT_EQ(RES_OK, demod->Reset());
    tuner.Set(kIsdbtHz);
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    // Sub 0x26 is read first, then sub 0x25.
    chip.QueueReads(0x05, {0xFF, 0x0F});
    // The bytes FF and 0F form the level word 0xFFF, the top of the 12-bit range. The strength
    // then falls below zero and is returned as a negative number in an unsigned type.
    EXPECT_EQ((ULONG)-19, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
    chip.QueueReads(0x05, {0x00, 0xF0});   // bits 4-7 of sub 0x25 are not the level's
    EXPECT_EQ(80u, Status(*demod, FE_STATUS_SIGNAL_STRENGTH));
}

TEST_F(Rqd8620sTest, ParametersPowerAndOutputs) {
    auto demod = Make();
    ULONG out = 0x1234;
    EXPECT_EQ(RES_OK, demod->GetParameter(FE_PARAM_BANDWIDTH, &out, 2));
    EXPECT_EQ(0x1234u, out);   // a short buffer is left alone
    const struct {
        ULONG id;
        ULONG value;
    } gets[] = {{FE_PARAM_BANDWIDTH, 6}, {FE_PARAM_IF, 4}, {FE_PARAM_MODULATION, 0}, {99, 0}};
    // An unknown id such as 99 is not an error on reading; it gives 0. Writing is stricter, as the
    // unserved ids below show.
    for (const auto& g : gets) {
        out = 0x1234;
        EXPECT_EQ(RES_OK, demod->GetParameter(g.id, &out, 4));
        EXPECT_EQ(g.value, out) << g.id;
    }
    EXPECT_EQ(RES_NULL_ARG, demod->GetParameter(FE_PARAM_IF, nullptr, 4));
    const ULONG one = 1;
    for (ULONG id : {4u, 5u, 7u, 8u, 10u, 11u, 14u, 15u, 32u}) EXPECT_EQ(RES_OK, demod->SetParameter(id, &one, 4)) << id;
    EXPECT_EQ(RES_NOT_SUPPORTED, demod->SetParameter(FE_PARAM_IF, &one, 4));
    EXPECT_EQ(RES_NOT_SUPPORTED, demod->SetParameter(24, &one, 4));
    EXPECT_EQ(RES_NULL_ARG, demod->SetParameter(FE_PARAM_FREQUENCY, nullptr, 4));

    ASSERT_EQ(RES_OK, demod->EnableOutput(false));
    EXPECT_FALSE(chip.OutputEnabled());
    chip.NakRegister(0xD0);
    EXPECT_EQ(RES_BUS_FAILURE, demod->EnableOutput(true));
    chip.NakRegister(0xD0, false);

    // Power: on pulses the line and initialises; off does nothing.
    gpio.calls.clear();
    // The direction mask 0x200 is bit 9, the reset pin. It is set before the line goes low and
    // then high, and the initialisation follows the pulse.
    serial.calls.clear();
    const uint64_t start = NowMs();
    ASSERT_EQ(RES_OK, demod->SetPowerState(true));
    EXPECT_EQ((std::vector<std::string>{"dir 0x200", "pin 9=0", "pin 9=1"}), gpio.calls);
    EXPECT_EQ(60u, NowMs() - start);
    EXPECT_EQ(240u, serial.calls.size());
    serial.calls.clear();
    ASSERT_EQ(RES_OK, demod->SetPowerState(false));
    EXPECT_TRUE(serial.calls.empty());
    chip.NakRegister(0x52);
    EXPECT_EQ(RES_BUS_FAILURE, demod->SetPowerState(true));
    // Without a reset line power-on does nothing either.
    auto noLine = Make(DEMOD_NO_PIN);
    // This board has no reset pin, and the driver built without GPIO below uses the same board
    // block.
    serial.calls.clear();
    EXPECT_EQ(RES_OK, noLine->SetPowerState(true));
    EXPECT_TRUE(serial.calls.empty());
    // Without GPIO there is no delay object.
    CRqd8620s noGpio(&config, &board, &serial, nullptr, &services, registry.get());
    // Without the delay object the constructor reads no settings, which is why the NCO stays 0
    // although the registry holds a value.
    EXPECT_EQ(RES_NULL_ARG, noGpio.GetStatus(TUNER_STANDARD_ISDBT, FE_STATUS_LOCKED, &out));
    EXPECT_EQ(0u, noGpio.NcoSetting());
}

} // namespace
} // namespace ocq::test
