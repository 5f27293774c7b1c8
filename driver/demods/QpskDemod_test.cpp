/*
 * Drives the two demodulator classes against simulated chips and checks what reaches the bus. Chip
 * A at 0xD0 and chip B at 0xD2 share one bus, one scene and one tuner, so whatever a test does to
 * the tuner holds for both. A test makes a demodulator through Make, calls it and compares the
 * result with the chip's registers, its transfer and event logs, and the recorded serial and GPIO
 * calls. Construction itself already uses pins and bus, so tests that count calls clear the logs
 * between making the object and the call under test.
 */
#include "driver/demods/QpskDemod.h"

#include "driver/demods/tests/QpskDemodRigs.h"
#include "driver/tuning/TuningTypes.h"
#include "sim/demods/QpskDemodChip.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq::test {
namespace {

using Bytes = std::vector<UCHAR>;
using sim::DiseqcEvent;
using Kind = sim::DiseqcEvent::Kind;

constexpr UCHAR kAddressA = 0xD0;
constexpr UCHAR kAddressB = 0xD2;
constexpr UCHAR kResetPin = 5;

class QpskDemodABTest : public QpskDemodTest {
protected:
    // The chip members exist before this body runs, so the bus can take them here. Both are
    // attached for all tests, and a test that uses one class still has the other chip on the bus.
    QpskDemodABTest() {
        bus.Attach(kAddressA, chipA);
        bus.Attach(kAddressB, chipB);
        chipA.SetRfInput(&scene, &tuner);
        chipB.SetRfInput(&scene, &tuner);
    }
    // A resetLine of 0xFF: pin 127, no pulse for A.
    template <class Demod>
    std::unique_ptr<Demod> Make(UCHAR address, UCHAR resetLine, ULONG registerMode = 0,
                                CGpio* lines = nullptr, CSerialBus* on = nullptr) {
        // The demodulator gets the addresses of these two structs, which is why they are fixture
        // members and not locals. Each Make fills them again, so after a second Make the pointers
        // given to the first object lead to the second one's values.
        frontEnd = FrontEndConfig{28, 0xC0, 0, address, 0, nullptr};
        config = QpskDemodConfig{16000000, 0, 0, registerMode, resetLine};
        // A null bus or GPIO argument selects the fixture's own object, so Make can't produce a
        // demodulator without a bus; the test for that calls the constructor directly.
        return std::make_unique<Demod>(&frontEnd, &config, on ? on : &serial, lines ? lines : &gpio, &services);
    }
    std::unique_ptr<CQpskDemodA> MakeA(UCHAR resetLine = 0xFF) { return Make<CQpskDemodA>(kAddressA, resetLine); }
    // Reduces the event log to the order of its kinds, so that a test can compare a sequence
    // without giving times or message bytes.
    std::vector<Kind> Kinds(sim::QpskDemodChip& chip) {
        std::vector<Kind> kinds;
        for (const DiseqcEvent& e : chip.Diseqc().Events().Entries()) kinds.push_back(e.kind);
        return kinds;
    }

    sim::QpskDemodChip chipA{sim::QpskDemodChip::kChipIdA};
    sim::QpskDemodChip chipB{sim::QpskDemodChip::kChipIdB};
    FrontEndConfig frontEnd{};
    QpskDemodConfig config{};
};

TEST_F(QpskDemodABTest, InitializeResetsTheChipChecksItsIdAndWritesTheSetUp) {
    // Reset level 1 first: the chip is held while its line is high.
    chipA.Lines().WireReset(pins, kResetPin, true);
    auto demod = MakeA(0x80 | kResetPin);
    // 0x85 is pin 5 with level 1 first, and 0x20 is 1 << 5. A pulses twice and ends at level 0,
    // which releases this chip, since it is held while the line is high.
    EXPECT_EQ(gpio.calls, (std::vector<std::string>{"dir 0x20", "pin 5=1", "pin 5=0", "pin 5=1", "pin 5=0"}));
    // Six times the 16000000 that Make puts into config; the symbol rate figures below rest on
    // this clock.
    EXPECT_EQ(demod->SampleClockHz(), 96000000u);
    const auto transfers = chipA.Transfers().Entries();
    ASSERT_EQ(transfers.size(), 16u);  // 15 set-up writes and the supply line
    // The first byte of a transfer is the start register and the rest are values for consecutive
    // registers, so these seven bytes fill registers 0x00 to 0x05.
    EXPECT_EQ(transfers[0], (Bytes{0x00, 0x01, 0x94, 0x00, 0xE4, 0x43, 0x0B}));
    EXPECT_EQ(transfers[5], (Bytes{0x3A, 0x0B, 0x01}));
    EXPECT_EQ(transfers[14], (Bytes{0x58, 0x60}));
    EXPECT_FALSE(chipA.LnbSupplyOn());  // A switches the line off after its set-up

    // Pin 127: no pulse; a wrong id: 19 before any set-up write.
    gpio.calls.clear();
    chipA.SetChipId(0xE0);
    chipA.Transfers().Clear();
    auto wrong = MakeA(0xFF);
    EXPECT_TRUE(gpio.calls.empty());
    // The constructor has no result to return, so the id check is asked for again through
    // Initialize. The empty log after it covers both runs.
    EXPECT_EQ(wrong->Initialize(), RES_NOT_SUPPORTED);
    EXPECT_TRUE(chipA.Transfers().Entries().empty());
}

TEST_F(QpskDemodABTest, BusResultsUpToNineCountAsSuccessAndLargerOnesEndTheCall) {
    auto demod = MakeA();
    // 5 lies in the success range and comes back as RES_OK, not as 5. The second injection lets
    // three calls pass and fails after them, so the error has to get out of the middle of the
    // set-up.
    serial.Inject(5);
    EXPECT_EQ(demod->Initialize(), RES_OK);
    serial.Inject(RES_BUS_FAILURE, 3);
    EXPECT_EQ(demod->Initialize(), RES_BUS_FAILURE);
    serial.ClearInjection();
    EXPECT_EQ(Make<CQpskDemodA>(kAddressA, 0xFF, 0, nullptr, nullptr)->SetLnbPower(true), RES_OK);
    // Built without Make to get a null bus. The call then has to return its own error before it
    // reaches for the bus.
    CQpskDemodA unbound(&frontEnd, &config, nullptr, &gpio, &services);
    EXPECT_EQ(unbound.SetLnbPower(true), RES_NOT_INITIALIZED);
}

TEST_F(QpskDemodABTest, SymbolRateWordAndFilterSetUpDecodeBackToTheRate) {
    auto demod = MakeA();
    chipA.Writes().Clear();
    chipA.Transfers().Clear();
    ASSERT_EQ(demod->SetSymbolRate(27500), RES_OK);
    // Ten times the clock over the rate is 960000 / 27500, or 34 in whole numbers, which takes the
    // ordinary filter values. Read low byte first, AB 2A 09 is 0x092AAB = 600747, which is
    // 27500000 / 96000000 times 2^21, rounded.
    EXPECT_EQ(chipA.Transfers().Entries(),
              (std::vector<Bytes>{{0x37, 0x43}, {0x42, 0x43}, {0x21, 0x00}, {0x20, 0x81},
                                  {0x06, 0xAB, 0x2A, 0x09, 0x70}}));
    ASSERT_TRUE(chipA.DecodedSymbolRate());
    EXPECT_NEAR(*chipA.DecodedSymbolRate(), 27500000.0, 100.0);

    // The ratio r is 960000 divided by the rate in ksps: 2000 gives 480, 3000 gives 320 and 45000
    // gives 21. The three rates fall on different sides of the limits that choose registers 0x21,
    // 0x37, 0x42 and 0x20.
    ASSERT_EQ(demod->SetSymbolRate(2000), RES_OK);  // r 480: D 0x04
    EXPECT_EQ(chipA.GetRegister(0x21), 0x04);
    EXPECT_NEAR(*chipA.DecodedSymbolRate(), 2000000.0, 10.0);
    ASSERT_EQ(demod->SetSymbolRate(3000), RES_OK);  // r 320
    EXPECT_EQ(chipA.GetRegister(0x21), 0x03);
    EXPECT_NEAR(*chipA.DecodedSymbolRate(), 3000000.0, 10.0);
    ASSERT_EQ(demod->SetSymbolRate(45000), RES_OK);  // r 21: the low-ratio filter
    EXPECT_EQ(chipA.GetRegister(0x37), 0x63);
    EXPECT_EQ(chipA.GetRegister(0x42), 0x4F);
    EXPECT_EQ(chipA.GetRegister(0x20), 0x89);

    chipA.Transfers().Clear();
    // A rate of 0 is accepted and writes nothing, while a rate beyond the range is an error. The
    // single check below shows that neither of them touched the chip.
    EXPECT_EQ(demod->SetSymbolRate(0), RES_OK);
    EXPECT_EQ(demod->SetSymbolRate(0xFFFFFFFF), RES_INVALID_ARG);
    EXPECT_TRUE(chipA.Transfers().Entries().empty());
}

TEST_F(QpskDemodABTest, CodeRatesSetTheLowNibbleAndOthersSelectAutomatic) {
    auto demod = MakeA();
    // A known rate replaces the whole low nibble: 0xAF with rate 1 becomes 0xA0. An unknown one
    // only sets bit 0x08 and keeps the rest, so 0x33 with rate 5 becomes 0x3B. The high nibble
    // survives in both cases.
    const struct {
        UCHAR rate;
        UCHAR before;
        UCHAR after;
    } cases[] = {{1, 0xAF, 0xA0}, {2, 0x5F, 0x51}, {3, 0x08, 0x02}, {6, 0x0F, 0x04},
                 {8, 0x00, 0x06}, {5, 0x33, 0x3B}, {0, 0x05, 0x0D}};
    for (const auto& c : cases) {
        chipA.SetRegister(0x0D, c.before);
        EXPECT_EQ(demod->SetCodeRate(c.rate), RES_OK);
        EXPECT_EQ(chipA.GetRegister(0x0D), c.after) << "rate " << (int)c.rate;
    }
}

TEST_F(QpskDemodABTest, TheTunersOrderLocksWithinTheTwoPollsOnTheCarrier) {
    // Both objects are made before the first pass of the loop. The list holds released base
    // pointers so that one body serves both classes, and the delete at the end of the body takes
    // the ownership back.
    for (CQpskDemod* demod : {static_cast<CQpskDemod*>(MakeA().release()),
                              static_cast<CQpskDemod*>(Make<CQpskDemodB>(kAddressB, 0).release())}) {
        ASSERT_EQ(demod->Initialize(), RES_OK);
        ASSERT_EQ(demod->SetSymbolRate(kCarrierKsps), RES_OK);
        ASSERT_EQ(demod->SetCodeRate(3), RES_OK);
        ASSERT_EQ(demod->RestartAcquisition(), RES_OK);
        // 7 is a value that no answer here uses, so a 0 afterwards proves that GetStatus wrote it.
        ULONG value = 7;
        ASSERT_EQ(demod->GetStatus(FE_STATUS_LOCKED, &value), RES_OK);
        EXPECT_EQ(value, 0u);  // 10 ms after the restart
        platform::PlatformSleepMs(50);
        EXPECT_EQ(demod->GetStatus(FE_STATUS_LOCKED, &value), RES_OK);
        EXPECT_EQ(value, 1u);
        EXPECT_EQ(demod->GetStatus(FE_STATUS_SIGNAL_PRESENT, &value), RES_OK);
        EXPECT_EQ(value, 1u);
        EXPECT_EQ(demod->GetStatus(FE_STATUS_SIGNAL_STRENGTH, &value), RES_OK);
        EXPECT_EQ(value, 100u);
        EXPECT_EQ(demod->GetStatus(FE_STATUS_QUALITY, &value), RES_OK);
        EXPECT_EQ(value, 100u);
        value = 7;
        // 32 is not a kind GetStatus knows: it reports an error and leaves the caller's value
        // alone.
        EXPECT_EQ(demod->GetStatus(32, &value), RES_WRONG_STATE);
        EXPECT_EQ(value, 7u);

        // A rate 2 % off: the carrier is seen, nothing locks.
        ASSERT_EQ(demod->SetSymbolRate(kCarrierKsps * 98 / 100), RES_OK);
        ASSERT_EQ(demod->RestartAcquisition(), RES_OK);
        platform::PlatformSleepMs(100);
        EXPECT_EQ(demod->GetStatus(FE_STATUS_LOCKED, &value), RES_OK);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(demod->GetStatus(FE_STATUS_SIGNAL_STRENGTH, &value), RES_OK);
        EXPECT_EQ(value, 100u);
        delete demod;
    }
    // Off the carrier: no signal.
    tuner.Set(kCarrierHz + 5000000);
    auto demod = MakeA();
    ULONG value = 7;
    EXPECT_EQ(demod->GetStatus(FE_STATUS_SIGNAL_PRESENT, &value), RES_OK);
    EXPECT_EQ(value, 0u);
}

// The chip decodes the code rate and the inversion it is given: a fixed one
// that is not the carrier's (3/4, not inverted) holds it off the carrier.
TEST_F(QpskDemodABTest, AFixedCodeRateOrInversionLocksOnlyOnTheCarriersOwn) {
    auto demod = MakeA();
    ASSERT_EQ(demod->Initialize(), RES_OK);
    ASSERT_EQ(demod->SetSymbolRate(kCarrierKsps), RES_OK);
    const struct {
        UCHAR rate;       // SetCodeRate: 3 the carrier's 3/4, 2 2/3, 0 automatic
        UCHAR inversion;  // SetSpectralMode: 2 normal, 3 inverted, 1 automatic
        ULONG locked;
    } cases[] = {{3, 2, 1}, {0, 1, 1}, {2, 1, 0}, {8, 1, 0}, {3, 3, 0}, {0, 3, 0}};
    // All six cases run on one object, so each must undo the lock or the failure of the case
    // before it; a locked case comes first and unlocked ones follow.
    for (const auto& c : cases) {
        ASSERT_EQ(demod->SetCodeRate(c.rate), RES_OK);
        ASSERT_EQ(demod->SetSpectralMode(c.inversion), RES_OK);
        ASSERT_EQ(demod->RestartAcquisition(), RES_OK);
        platform::PlatformSleepMs(50);
        ULONG value = 7;
        EXPECT_EQ(demod->GetStatus(FE_STATUS_LOCKED, &value), RES_OK);
        EXPECT_EQ(value, c.locked) << "rate " << (int)c.rate << ", inversion " << (int)c.inversion;
    }
    // Out of reset the chip finds both.
    sim::QpskDemodChip fresh{sim::QpskDemodChip::kChipIdA};
    // 0x08 is the bit SetCodeRate sets for automatic, so a chip that was never given a rate
    // searches for it.
    EXPECT_EQ(fresh.GetRegister(0x0D), 0x08);
}

TEST_F(QpskDemodABTest, QualityComesFromAValidErrorCountOnly) {
    auto demod = MakeA();
    // The count arrives low byte first: 12345 is 0x3039, so register 0x15 gives 0x39, 0x16 gives
    // 0x30 and 0x17 gives 0. The expected 88 equals 100 - 12345 / 1000 in whole numbers; 150000
    // taken the same way would be -50, hence the 0.
    const struct {
        UCHAR status;
        ULONG errors;
        UCHAR state;
        ULONG quality;
    } cases[] = {
        {0x09, 0, 0x20, 0},          // not locked
        {0x19, 12345, 0x20, 88},
        {0x19, 0, 0x20, 100},
        {0x19, 150000, 0x20, 0},     // past the scale: 0, not a wrapped figure
        {0x19, 12345, 0x10, 0},      // no valid count
    };
    for (const auto& c : cases) {
        chipA.QueueReads(0x0E, {c.status});
        // Without bit 0x10 in the status the count is not expected to be read. Values queued for
        // that case would stay in the queue and be taken by the next one.
        if (c.status & 0x10) {
            chipA.QueueReads(0x15, {(UCHAR)c.errors});
            chipA.QueueReads(0x16, {(UCHAR)(c.errors >> 8)});
            chipA.QueueReads(0x17, {(UCHAR)(c.errors >> 16)});
            chipA.QueueReads(0x1A, {c.state});
        }
        ULONG value = 0xDEAD;
        EXPECT_EQ(demod->GetStatus(FE_STATUS_QUALITY, &value), RES_OK);
        EXPECT_EQ(value, c.quality) << c.errors;
    }
}

TEST_F(QpskDemodABTest, MessagesGoOutWithTheirRepeatsAndBurstAndRestoreTheTone) {
    auto demod = MakeA();
    ASSERT_EQ(demod->SetTone(true), RES_OK);
    chipA.Diseqc().Events().Clear();
    const UCHAR message[4] = {0xE0, 0x10, 0x38, 0xF3};
    // The arguments are one repeat, burst 2 (B), four bytes and the message. One repeat means two
    // transmissions, the second with 0xE1 in place of 0xE0, and they start at least 70 ms apart.
    ASSERT_EQ(demod->SendDiseqcMessage(1, 2, 4, message), RES_OK);
    const auto events = chipA.Diseqc().Events().Entries();
    EXPECT_EQ(Kinds(chipA), (std::vector<Kind>{Kind::ToneOff, Kind::Message, Kind::Message, Kind::BurstB, Kind::ToneOn}));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1].bytes, (Bytes{0xE0, 0x10, 0x38, 0xF3}));
    EXPECT_EQ(events[2].bytes, (Bytes{0xE1, 0x10, 0x38, 0xF3}));
    EXPECT_GE(events[2].timeNs - events[1].timeNs, 70 * kMs);
    EXPECT_EQ(message[0], 0xE0);  // the caller's bytes stay as given
    // 0x81 is the value of register 0x36 with the tone on, so the restore put back the whole
    // register and not just the tone bit.
    EXPECT_EQ(chipA.GetRegister(0x36), 0x81);

    chipA.Diseqc().Events().Clear();
    ASSERT_EQ(demod->SendDiseqcMessage(0, 1, 4, message), RES_OK);
    EXPECT_EQ(Kinds(chipA), (std::vector<Kind>{Kind::ToneOff, Kind::Message, Kind::BurstA, Kind::ToneOn}));

    // Outside input: nothing reaches the chip, the tone stays on.
    serial.calls.clear();
    const UCHAR nine[9] = {};
    EXPECT_EQ(demod->SendDiseqcMessage(0, 0, 9, nine), RES_INVALID_ARG);
    EXPECT_EQ(demod->SendDiseqcMessage(4, 0, 4, message), RES_INVALID_ARG);
    EXPECT_EQ(demod->SendDiseqcMessage(0, 0, 0, message), RES_INVALID_ARG);
    EXPECT_EQ(demod->SendDiseqcMessage(0, 0, 4, nullptr), RES_INVALID_ARG);
    EXPECT_TRUE(serial.calls.empty());
    EXPECT_TRUE(chipA.Diseqc().Tone());
}

// A dish model attached to the transmitter hears what the log records.
class RecordingListener : public sim::DiseqcListener {
public:
    void OnDiseqc(const DiseqcEvent& event) override { heard.push_back(event); }
    std::vector<DiseqcEvent> heard;
};

TEST_F(QpskDemodABTest, TheListenerHearsTheTransmissionsAndAHeldChipAnswersNothing) {
    RecordingListener dish;
    chipB.Diseqc().SetListener(&dish);
    auto demod = Make<CQpskDemodB>(kAddressB, 0);
    chipB.Diseqc().Events().Clear();
    const UCHAR message[3] = {0xE0, 0x10, 0x00};
    ASSERT_EQ(demod->SetTone(true), RES_OK);
    ASSERT_EQ(demod->SendDiseqcMessage(0, 2, 3, message), RES_OK);
    // The listener was attached before construction and its list is never cleared, so a count of 5
    // also shows that making the demodulator transmitted nothing.
    EXPECT_EQ(dish.heard.size(), 5u);  // tone on, tone off, message, burst B, tone on
    EXPECT_EQ(dish.heard, chipB.Diseqc().Events().Entries());
    // The listener is a local object while the chip belongs to the fixture and outlives it, so it
    // is taken off before it goes out of scope.
    chipB.Diseqc().SetListener(nullptr);

    // B's reset line (active low) held low: the chip does not answer.
    chipB.Lines().WireReset(pins, kResetPin);
    gpio.WriteDirection(1u << kResetPin, 0, 0);
    gpio.SetPin(kResetPin, 0);
    EXPECT_EQ(demod->Initialize(), RES_BUS_FAILURE);
    gpio.calls.clear();
    // B pulses once and leaves the pin at the second level. With 0x85 the pin ends low and the
    // chip stays held; with 5 it ends high and the chip answers again.
    auto pulsed = Make<CQpskDemodB>(kAddressB, 0x80 | kResetPin);  // high first, then low
    EXPECT_EQ(pulsed->Initialize(), RES_BUS_FAILURE);
    auto released = Make<CQpskDemodB>(kAddressB, kResetPin);       // low first, then high
    EXPECT_EQ(released->Initialize(), RES_OK);
}

TEST_F(QpskDemodABTest, SingleCableWordGoesOutWithoutTouchingTheTone) {
    auto demod = MakeA();
    ASSERT_EQ(demod->SetTone(true), RES_OK);
    chipA.Diseqc().Events().Clear();
    chipA.Writes().Clear();
    ASSERT_EQ(demod->SendDiseqcWord(0x105A1234), RES_OK);
    // The word follows a fixed 0xE0, high byte first: 0x105A1234 goes out as 10 5A 12 34.
    EXPECT_EQ(WritesTo(kAddressA, 0x48), (std::vector<Bytes>{{0x48, 0xE0, 0x10, 0x5A, 0x12, 0x34}}));
    // WritesTo still finds the write of SetTone although chipA.Writes() was cleared after it, so
    // the first entry is older than the call under test.
    const auto writes = WritesTo(kAddressA, 0x36);
    ASSERT_EQ(writes.size(), 3u);  // SetTone, the start, the restore
    // The start keeps the bits under 0xCB and adds 0x48: 0x81 becomes 0xC9. The tone bits pass
    // through unchanged, so the event log shows a message and no tone change.
    EXPECT_EQ(writes[1], (Bytes{0x36, (0x81 & 0xCB) | 0x48}));
    EXPECT_EQ(writes[2], (Bytes{0x36, 0x81}));
    EXPECT_EQ(Kinds(chipA), (std::vector<Kind>{Kind::Message}));
}

TEST_F(QpskDemodABTest, AStuckTransmitterGivesTimeoutAfterTheVariantsPolls) {
    const UCHAR message[4] = {0xE0, 0x10, 0x38, 0xF0};
    auto a = MakeA();
    auto b = Make<CQpskDemodB>(kAddressB, 0);
    chipA.Diseqc().SetStuckBusy(true);
    chipB.Diseqc().SetStuckBusy(true);
    // The poll counts below begin at this clear. They are read directly after each send, because
    // SetTone and SendDiseqcWord poll the same register and would add to A's figure.
    serial.calls.clear();
    uint64_t start = NowMs();
    EXPECT_EQ(a->SendDiseqcMessage(0, 0, 4, message), RES_TIMEOUT);
    EXPECT_EQ(ReadsOf(kAddressA, 0x50), 20u);
    // 20 polls in 200 ms are 10 ms each; B keeps the same pace with 40 polls. The start time is
    // taken anew for B because A's two further calls also spend time.
    EXPECT_EQ(NowMs() - start, 200u);
    EXPECT_EQ(a->SetTone(true), RES_TIMEOUT);
    EXPECT_EQ(a->SendDiseqcWord(1), RES_TIMEOUT);
    start = NowMs();
    EXPECT_EQ(b->SendDiseqcMessage(0, 0, 4, message), RES_TIMEOUT);
    EXPECT_EQ(ReadsOf(kAddressB, 0x50), 40u);
    EXPECT_EQ(NowMs() - start, 400u);
    EXPECT_TRUE(chipA.Diseqc().Messages().empty());
}

// A message that fails part-way reports its failure and gives the tone back:
// the dish does not lose the high band until the next switch command.
TEST_F(QpskDemodABTest, AMessageThatFailsPartWayRestoresTheToneItFound) {
    const UCHAR message[4] = {0xE0, 0x10, 0x38, 0xF3};
    struct Case {
        const char* what;
        uint32_t skip;  // calls before the failing one: idle poll, read 0x36, SetTone's poll and write
        RESULT expected;
        size_t messagesSent;
    } cases[] = {
        {"the buffer write fails", 4, RES_BUS_FAILURE, 0},
        {"the idle poll after the start fails", 6, RES_TIMEOUT, 1},
    };
    auto demod = MakeA();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(demod->SetTone(true), RES_OK);
        chipA.Diseqc().Events().Clear();
        // Just one call fails, so the writes that give the tone back can get through afterwards.
        serial.Inject(RES_BUS_FAILURE, c.skip, 1);
        EXPECT_EQ(demod->SendDiseqcMessage(0, 0, 4, message), c.expected);
        serial.ClearInjection();
        EXPECT_EQ(chipA.Diseqc().Messages().size(), c.messagesSent);
        EXPECT_TRUE(chipA.Diseqc().Tone());
        EXPECT_EQ(chipA.GetRegister(0x36), 0x81);
        EXPECT_EQ(Kinds(chipA).back(), Kind::ToneOn);
    }
    // Off stays off.
    ASSERT_EQ(demod->SetTone(false), RES_OK);
    chipA.Diseqc().Events().Clear();
    serial.Inject(RES_BUS_FAILURE, 4, 1);
    EXPECT_EQ(demod->SendDiseqcMessage(0, 0, 4, message), RES_BUS_FAILURE);
    EXPECT_FALSE(chipA.Diseqc().Tone());
    // The tone was off already and the failure came before the start, so switching it off and
    // restoring it leave no trace in the log.
    EXPECT_TRUE(chipA.Diseqc().Events().Entries().empty());
}

TEST_F(QpskDemodABTest, RegisterModeOneSkipsSomeRegistersAndFlagsTheOthers) {
    // The chip must expect flagged register numbers before the driver speaks to it, so it is
    // switched before Make and both sides use the same mode from the first transfer.
    chipB.SetRegisterMode1(true);
    auto demod = Make<CQpskDemodB>(kAddressB, 0x80 | kResetPin, 1);
    EXPECT_TRUE(gpio.calls.empty());  // no reset pulse in register mode 1
    serial.calls.clear();
    ASSERT_EQ(demod->Initialize(), RES_OK);
    ASSERT_FALSE(serial.calls.empty());
    for (const auto& call : serial.calls) {
        ASSERT_FALSE(call.written.empty());
        const UCHAR sub = call.written[0];
        EXPECT_TRUE(sub & 0x80);
        // Bit 0x80 is the flag and the low seven bits are the register. 0x3A to 0x3C and 0x55
        // upwards must not appear, even though the ordinary set-up writes some of them.
        const UCHAR reg = sub & 0x7F;
        EXPECT_FALSE((reg >= 0x3A && reg <= 0x3C) || reg >= 0x55) << std::hex << (int)reg;
    }
    EXPECT_EQ(chipB.GetRegister(0x3F), 0x0A);
    // The tuner driver's own transfers follow the same rule.
    const UCHAR write[2] = {0x11, 0x81};
    EXPECT_EQ(demod->WriteRegisters(kAddressB, write, 2), RES_OK);
    EXPECT_EQ(chipB.GetRegister(0x11), 0x81);
    // 0xD6 without the flag is register 0x56, one of the skipped range. The write counts as done
    // and no call is made.
    const UCHAR skipped[2] = {0xD6, 0x00};
    serial.calls.clear();
    EXPECT_EQ(demod->WriteRegisters(kAddressB, skipped, 2), RES_OK);
    EXPECT_TRUE(serial.calls.empty());
    UCHAR status = 0;
    const UCHAR sub = 0x0E;
    EXPECT_EQ(demod->ReadRegisters(kAddressB, &sub, 1, &status, 1), RES_OK);
    EXPECT_EQ(serial.calls.back().written, (Bytes{0x8E}));

    // Register mode 0: B pulses its pin (P, 100 ms, not P, 100 ms); pin 0 none.
    chipB.SetRegisterMode1(false);
    gpio.calls.clear();
    // The result is dropped at once because only the pin calls of the constructor matter. B gives
    // one pulse where A gives two.
    Make<CQpskDemodB>(kAddressB, 0x80 | kResetPin);
    EXPECT_EQ(gpio.calls, (std::vector<std::string>{"dir 0x20", "pin 5=1", "pin 5=0"}));
    gpio.calls.clear();
    Make<CQpskDemodB>(kAddressB, 0x80);
    EXPECT_TRUE(gpio.calls.empty());
}

TEST_F(QpskDemodABTest, GateSupplyLineAndStandbyOfA) {
    auto demod = MakeA();
    ASSERT_EQ(demod->SetI2cGate(true), RES_OK);
    EXPECT_TRUE(chipA.Repeater().IsOpen());
    ASSERT_EQ(demod->SetI2cGate(false), RES_OK);
    EXPECT_FALSE(chipA.Repeater().IsOpen());
    ASSERT_EQ(demod->SetLnbPower(true), RES_OK);
    EXPECT_TRUE(chipA.LnbSupplyOn());
    ASSERT_EQ(demod->SetLnbPower(false), RES_OK);
    EXPECT_FALSE(chipA.LnbSupplyOn());
    ASSERT_EQ(demod->SetPowerState(2), RES_OK);
    EXPECT_TRUE(chipA.Standby());
    // The way out of standby runs through the complete set-up, so values a test placed in the
    // registers before this point may be gone.
    ASSERT_EQ(demod->SetPowerState(0), RES_OK);  // Initialize
    EXPECT_FALSE(chipA.Standby());
    // The mode sits in the top two bits, which are cleared before the new value goes in: 0xC0 with
    // mode 1 has to become 0x40, which setting bits alone could not do.
    const struct {
        UCHAR mode;
        UCHAR before;
        UCHAR after;
    } inversion[] = {{2, 0x40, 0x80}, {3, 0x00, 0xC0}, {1, 0xC0, 0x40}};
    for (const auto& c : inversion) {
        chipA.SetRegister(0x0C, c.before);
        EXPECT_EQ(demod->SetSpectralMode(c.mode), RES_OK);
        EXPECT_EQ(chipA.GetRegister(0x0C), c.after);
    }
    UCHAR status = 0xFF;
    EXPECT_EQ(demod->ReadStatusRegister(&status), RES_OK);
    EXPECT_EQ(status, 0x01);  // the carrier, no acquisition yet
}

} // namespace
} // namespace ocq::test
