// The multi-standard front end (type 72) on the "5631-multi" card: its
// chips from the board records, ATSC and DVB-T locks on the RF scene, the
// analog IF set-up inside the mute and blank bracket, the DVB-T clock
// decision, power with the re-tune at the next transport-stream switch-on,
// the scan and the board variants that leave it not ready. Recording chips
// stand in for one demodulator, the adapters or the clock where a test
// needs to see the calls.
#include "driver/bridge/5631/BridgeInputRouter.h"
#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/demods/Trvx.h"
#include "driver/demods/VsbDemodA.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FakeBridge.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/FrontEndType72.h"
#include "driver/frontends/FrontEndType79.h"
#include "driver/tuners/Rqt6021W.h"
#include "driver/tuners/Rqt6022W.h"
#include "driver/tuners/tests/Rqt6021Bench.h"
#include "driver/tuning/BusResult.h"
#include "platform/device/PnpManager.h"
#include "sim/board/Board5631Multi.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/BoardImageRegistry.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

// Swaps a front end's chips and adapters for recording ones (and back).
struct MultiStandardFrontEndProbe {
    // The accessors return references to the members themselves, not copies, so a test can
    // exchange a pointer in place, have the next call on the front end use the new one, and write
    // the old pointer back later. The slot index is not checked here.
    static CDigitalDemod*& Demod(CMultiStandardFrontEnd* f, UCHAR slot) { return f->m_demods[slot]; }
    static CAnalogIfDemod*& Analog(CMultiStandardFrontEnd* f) { return f->m_analogDemod; }
    static CAudioDecoderAdapter*& Audio(CMultiStandardFrontEnd* f) { return f->m_audio; }
    static CVideoDecoderAdapter*& Video(CMultiStandardFrontEnd* f) { return f->m_video; }
    static CClockManager*& Clock(CMultiStandardFrontEnd* f) { return f->m_clock; }
    static ULONG& AutoOffset(CMultiStandardFrontEnd* f) { return f->m_autoOffset; }
    static CGpio*& Gpio(CMultiStandardFrontEnd* f) { return f->m_parts.Gpio; }
    // Board settings are changed directly, without a restore step. The DMB-TH test, for instance,
    // sets SwitchPin here after the card has started, and the next tune acts on it.
    static DemodBoardConfig& Board(CMultiStandardFrontEnd* f, UCHAR slot) { return f->m_boards[slot]; }
};

namespace ocq {
namespace {

using Probe = MultiStandardFrontEndProbe;
using test::AdapterCall;

// Products with this constant stay within 32 bits: the largest used below is 579 * 1000000, well
// under 4294967295.
constexpr ULONG kMhz = 1000000;

// The clock manager with the two transport-stream assignments scripted.
class ScriptedClock : public CClockManager5631 {
public:
    ScriptedClock() : CClockManager5631(nullptr, nullptr, nullptr, nullptr, 0) {}
    struct Assignment {
        RESULT result;
        ULONG source;
        UCHAR active;
    };
    // By default both assignments answer that the device is gone, in which case a DVB-T tune
    // returns RES_OK but switches nothing. A test that wants the tune to go through sets at least
    // one entry to RES_OK with a source bit and active 1.
    Assignment assignments[2] = {{RES_DEVICE_REMOVED, 0, 0}, {RES_DEVICE_REMOVED, 0, 0}};
    RESULT GetClockInfo(ULONG kind, ULONG index, ULONG* selection, UCHAR* active,
                        ULONG* sourceMask) override {
        // Index 8 reads assignments[0] and index 9 reads assignments[1]. Refusing everything else
        // also keeps the subtraction below inside the two-element array.
        if (kind != 32 || index < 8 || index > 9) return RES_NOT_SUPPORTED;
        const Assignment& a = assignments[index - 8];
        // The outputs are written only for a successful answer, with the same value as selection
        // and as source mask. On a failure the caller's variables keep what they held.
        if (a.result == RES_OK) {
            *selection = *sourceMask = a.source;
            *active = a.active;
        }
        return a.result;
    }
};

// A digital demodulator that records the order of its calls.
class RecordingDemod : public test::ScriptedDigitalDemod {
public:
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override {
        // The entry is made before the base class runs, so a call keeps its place in the log even
        // if the scripted answer is a failure.
        calls.push_back("SetParameter(" + std::to_string(id) + ")");
        return ScriptedDigitalDemod::SetParameter(id, value, size);
    }
};

// The IF demodulator's standard set-up recorded with its values.
class RecordingIfDemod : public test::ScriptedAnalogIfDemod {
public:
    // Both overrides append to this one list, so a standard's set-up shows as a four-value entry
    // followed by a six-value entry. Comparing the whole list therefore checks the order of the
    // two calls as well as their values.
    std::vector<std::vector<USHORT>> filters;
    RESULT SetFilterCoefficientsA(USHORT a, USHORT b, USHORT c, USHORT d) override {
        filters.push_back({a, b, c, d});
        return ScriptedAnalogIfDemod::SetFilterCoefficientsA(a, b, c, d);
    }
    RESULT SetFilterCoefficientsB(USHORT a, USHORT b, USHORT c, USHORT d, USHORT e,
                                  USHORT f) override {
        filters.push_back({a, b, c, d, e, f});
        return ScriptedAnalogIfDemod::SetFilterCoefficientsB(a, b, c, d, e, f);
    }
};

template <bool Rqt6022>
class MultiCardT : public card_test::StartedCardTest {
protected:
    // The front end pointers are null until this has run, so a test calls Start or StartEdited
    // before it uses fe_, fe72_ or fe79_, and swaps chips only afterwards.
    void Start() {
        ASSERT_NO_FATAL_FAILURE(StartCard(function_));
        ASSERT_NE(nullptr, card_->paths.Get(0));
        fe_ = dynamic_cast<CMultiStandardFrontEnd*>(card_->paths.Get(0)->frontEnd);
        ASSERT_NE(nullptr, fe_);
        fe72_ = dynamic_cast<CFrontEndType72*>(fe_);
        fe79_ = dynamic_cast<CFrontEndType79*>(fe_);
        // One of the two casts is expected to give null: the plain card must yield type 72 and the
        // Rqt6022 card type 79. The casts to CFrontEnd* give both branches of the conditional a
        // common type.
        ASSERT_NE(nullptr, Rqt6022 ? (CFrontEnd*)fe79_ : (CFrontEnd*)fe72_);
    }
    // Starts the card from its own layout changed by edit, as a board image
    // in the registry.
    void StartEdited(const std::function<void(sim::BoardImageBuilder&)>& edit) {
        // The edit works on a copy of the layout. It has to be in the registry before Start,
        // because starting the card is what builds the front end from the records.
        sim::BoardImageBuilder layout = board_.Layout();
        edit(layout);
        frame_test::LoadRegistry(test::BoardImageRegistryText(layout));
        Start();
    }
    // Returns a reference into the builder, so assigning to the result's payload, body or typeMask
    // changes the layout directly.
    static sim::BoardComponent& Record(sim::BoardImageBuilder& b, uint8_t id) {
        for (sim::BoardComponent& c : b.Components())
            if (c.id == id) return c;
        // Callers pass ids that the layout contains. An id that matches nothing ends here with the
        // first component, and the edit would then land on that one.
        return b.Components().front();
    }
    void TearDown() override {
        for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) (*it)();
        restore_.clear();
        StartedCardTest::TearDown();
    }
    // Puts a stand-in in a slot of the front end until the test ends.
    template <typename T>
    void Swap(T*& slot, T* standIn) {
        T* original = slot;
        slot = standIn;
        // The slot is captured by reference and written during TearDown, so it has to be a member
        // that lives as long as the front end, never a local pointer. The original is captured by
        // value.
        restore_.push_back([&slot, original] { slot = original; });
    }
    // The preset 0xDEAD shows up in a failed comparison if the router answers without writing. In
    // these tests channel 1 reads 0x100 after a DVB-T tune, channel 0 reads 5 after analog TV and
    // 1 after FM, and 0 means that nothing is selected.
    ULONG Source(ULONG channel) {
        ULONG source = 0xDEAD;
        EXPECT_EQ(RES_OK, fe_->InputRouter()->GetChannelSource(channel, &source));
        return source;
    }
    static TuneRequest Ofdm(ULONG frequency, ULONG bandwidth) {
        // The remaining words start at 0, which is a value and not the same as FE_VALUE_NOT_SET.
        // Tests that want them unset overwrite words 3 to 10 themselves.
        TuneRequest request{};
        request.Ofdm.Frequency = frequency;
        request.Ofdm.Bandwidth = bandwidth;
        return request;
    }
    ULONG Locked(ULONG standard) {
        // A result of 0xDEAD instead of 0 or 1 means the call succeeded without writing an answer,
        // as it does for a standard the front end ignores.
        ULONG locked = 0xDEAD;
        EXPECT_EQ(RES_OK, fe_->GetStatus(FE_STATUS_LOCKED, standard, &locked));
        return locked;
    }

    // Must be declared before function_, which is initialised from board_.Function(). Members are
    // built in declaration order and destroyed in reverse, so the board also outlives the
    // function.
    sim::Board5631Multi board_{Rqt6022};
    sim::PlatformPciFunction function_{board_.Function()};
    CMultiStandardFrontEnd* fe_ = nullptr;
    CFrontEndType72* fe72_ = nullptr;
    CFrontEndType79* fe79_ = nullptr;
    std::vector<std::function<void()>> restore_;
};

using MultiCard = MultiCardT<false>;
using Rqt6022Card = MultiCardT<true>;

TEST_F(MultiCard, TheFrontEndBuildsItsChipsFromTheRecordsAndPowersUp) {
    Start();
    ASSERT_TRUE(fe_->Ready());
    // 0x73 is 0x40 + 0x20 + 0x10 + 0x2 + 0x1. The test with edited demodulator records compares
    // against this set and expects two of the bits to be gone.
    EXPECT_EQ(0x73u, fe_->GetSupportedStandards());
    EXPECT_NE(nullptr, dynamic_cast<CVsbDemodA*>(fe_->Demod(MULTI_SLOT_ATSC)));
    EXPECT_NE(nullptr, dynamic_cast<CTrvx*>(fe_->Demod(MULTI_SLOT_DVBT)));
    EXPECT_EQ(nullptr, fe_->Demod(MULTI_SLOT_DVBC));
    EXPECT_NE(nullptr, fe_->AnalogDemod());
    // Tuner, demodulator A with its second register file, the channel decoder.
    EXPECT_EQ(4, fe_->AddressMux()->Count());
    const DemodBoardConfig& atsc = fe_->Board(MULTI_SLOT_ATSC);
    EXPECT_EQ(2u, atsc.Kind);
    EXPECT_EQ(1, atsc.Flag);
    EXPECT_EQ(12u, atsc.IfSetting);
    const DemodBoardConfig& dvbt = fe_->Board(MULTI_SLOT_DVBT);
    EXPECT_EQ(6u, dvbt.IfSetting);
    EXPECT_EQ(0xFFFFFFFFu, dvbt.Reserved);
    EXPECT_EQ(DEMOD_NO_PIN, dvbt.SwitchPin);
    EXPECT_EQ(TUNER_GATE_NONE, fe_->TunerRecord().GateMode);
    EXPECT_EQ((ULONG)(FE_PART_ANALOG | FE_PART_DIGITAL), fe_->PowerMask());
    EXPECT_TRUE(board_.Tuner().SetupPresent());
    EXPECT_TRUE(fe_->RetunePending()) << "powered up outside the analog standards";
    ULONG current = 0;
    // Powering up selects no standard: the current one stays MULTI_STANDARD_NONE until the first
    // tune or scan.
    EXPECT_EQ(RES_OK, fe_->GetCurrentStandard(&current));
    EXPECT_EQ(MULTI_STANDARD_NONE, current);
}

TEST_F(MultiCard, AtscProgramsTheTunerFromTheDemodulatorsIfModeAndLocks) {
    Start();
    TuneRequest request{};
    // The two words are the frequency and the modulation, 8 bytes in all, which is the size passed
    // to Tune. The 23 reaches the demodulator unchanged as FE_PARAM_MODULATION, as the recording
    // chip shows further down.
    request.Atsc = {sim::Board5631Multi::kAtscHz, 23};
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(1u, Locked(TUNER_STANDARD_ATSC));
    EXPECT_EQ(0u, Source(1));
    EXPECT_EQ(0u, Source(0));
    ULONG mode = 0;
    // The real demodulator's IF mode is read rather than assumed. The expected tuner IF is then
    // chosen from it: 5.38 MHz for mode 7, 3.25 MHz for mode 8 and 4 MHz otherwise.
    ASSERT_EQ(RES_OK, fe_->Demod(MULTI_SLOT_ATSC)->GetParameter(FE_PARAM_IF, &mode, 4));
    EXPECT_EQ(0x37, board_.Tuner().GetRegister(0x25));
    EXPECT_EQ(0x80, board_.Tuner().GetRegister(0x0C) & 0x80);
    // The mask 0x1C keeps bits 2 to 4, so the comparison with 6 << 2 = 0x18 checks that this field
    // holds 6 and ignores the other bits of the register.
    EXPECT_EQ(6u << 2, board_.Tuner().GetRegister(0x06) & 0x1Cu) << "the ATSC IF level";
    ULONG ifHz = 0;
    EXPECT_EQ(RES_OK, fe_->GetParameter(FE_PARAM_IF, &ifHz, 4));
    EXPECT_EQ(mode, ifHz) << "the demodulator of the standard answers";
    EXPECT_EQ(mode == 7 ? 5380000u : mode == 8 ? 3250000u : 4000000u, fe72_->Tuner()->IfFrequency());

    // With IF mode 7 the code is 14 and the IF 5.38 MHz.
    RecordingDemod atsc;
    atsc.answers[FE_PARAM_IF] = 7;
    Swap(Probe::Demod(fe_, MULTI_SLOT_ATSC), static_cast<CDigitalDemod*>(&atsc));
    // ATSC is already the current standard, so this tune only sets parameters. Entering the
    // standard afresh would have put a Reset at the front of the demodulator's log, which is what
    // the last check here rules out.
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(RQT6021_CODE_VSB_IF7, fe72_->Tuner()->StandardCode());
    EXPECT_EQ(5380000u, fe72_->Tuner()->IfFrequency());
    EXPECT_EQ(0x1F, board_.Tuner().GetRegister(0x05) & 0x1F);
    EXPECT_EQ(std::vector<ULONG>{23}, atsc.Values(FE_PARAM_MODULATION));
    EXPECT_TRUE(atsc.calls.empty() || atsc.calls.front() != "Reset") << "no re-entry";

    // ATSC digital cable is no standard to tune: nothing is touched.
    const size_t transfers = board_.Tuner().Transfers().Size();
    // The tune answers RES_OK although it does nothing, so the return value proves little. The
    // unchanged transfer count shows that the tuner was not addressed, and the preset 0xABCD shows
    // that the status call wrote no answer.
    EXPECT_EQ(RES_OK, fe_->Tune(&request, 8, TUNER_STANDARD_ATSC_DC));
    EXPECT_EQ(transfers, board_.Tuner().Transfers().Size());
    ULONG untouched = 0xABCD;
    EXPECT_EQ(RES_OK, fe_->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC_DC, &untouched));
    EXPECT_EQ(0xABCDu, untouched);
}

TEST_F(MultiCard, ATunerRefusingAByteFailsTheTuneAndTheNextTuneLocks) {
    // Through the bridge's I2C master of the started card: a tuner that
    // refuses a data byte has not taken the settings, so the tune fails
    // with a bus failure instead of answering success.
    Start();
    TuneRequest request{};
    request.Atsc = {sim::Board5631Multi::kAtscHz, 23};
    sim::I2cBus& tunerBus = board_.Bridge().I2c(sim::Board5631Multi::kTunerBus);
    // kForever keeps the refusal in force for repeated transfers too, so a retry cannot hide the
    // failure. It lasts until ClearFaults below.
    tunerBus.InjectNak(sim::Board5631Multi::kTunerAddress, sim::I2cNakPhase::Data, sim::I2cBus::kForever, 1);
    const RESULT refused = fe_->Tune(&request, 8, TUNER_STANDARD_ATSC);
    EXPECT_NE(RES_OK, refused);
    EXPECT_TRUE(IsBusFailure(refused)) << refused;
    EXPECT_FALSE(tunerBus.InTransfer()) << "the refused transfer ended with a STOP";
    tunerBus.ClearFaults();
    // The same request is sent again without a power cycle or reset in between, so this also
    // checks that a failed tune leaves nothing behind that would stop the next one.
    EXPECT_EQ(RES_OK, fe_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(1u, Locked(TUNER_STANDARD_ATSC));
}

TEST_F(MultiCard, DvbtLocksOnTheSceneThroughTheChannelDecoder) {
    Start();
    ScriptedClock clock;
    // A running clock with an accepted source is needed here. Without it the tune would still
    // return RES_OK but would neither route the stream nor program the tuner.
    clock.assignments[0] = {RES_OK, 0x4000, 1};
    Swap(Probe::Clock(fe_), static_cast<CClockManager*>(&clock));
    TuneRequest request = Ofdm(sim::Board5631Multi::kDvbtHz, 8);
    // The request is eleven 4-byte words, 44 bytes, so index 10 is the last one. Marking these
    // words as not set leaves the demodulator without preset values for them.
    for (ULONG i = 3; i <= 10; ++i) request.Words[i] = FE_VALUE_NOT_SET;
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(0x100u, Source(1));
    EXPECT_EQ(1u, Locked(TUNER_STANDARD_DVBT));
    EXPECT_EQ(RQT6021_CODE_DVBT_8MHZ, fe72_->Tuner()->StandardCode());
}

TEST_F(MultiCard, TheDvbtClockDecisionComesBeforeAnySwitching) {
    Start();
    RecordingDemod dvbt;
    dvbt.locked = 0;
    Swap(Probe::Demod(fe_, MULTI_SLOT_DVBT), static_cast<CDigitalDemod*>(&dvbt));
    ScriptedClock clock;
    Swap(Probe::Clock(fe_), static_cast<CClockManager*>(&clock));
    TuneRequest atsc{};
    atsc.Atsc = {sim::Board5631Multi::kAtscHz, 23};
    // Tuning ATSC first gives the cases a known current standard: if it is still ATSC after a
    // DVB-T request, the request was dropped.
    ASSERT_EQ(RES_OK, fe_->Tune(&atsc, 8, TUNER_STANDARD_ATSC));
    // 0x3 is a value that neither tune leaves on channel 1, since ATSC leaves 0 and DVB-T 0x100.
    // Reading 0x3 later therefore proves that the router was not touched.
    ASSERT_EQ(RES_OK, fe_->InputRouter()->SelectSource(1, 0x3));

    // A missing assignment is passed over, but one that is present and stopped blocks the tune
    // even when the other clock runs, as "one stopped" shows. A running clock from source 0x100
    // does not count either. If both are usable, clock 0 is taken, and clockWord is the index of
    // the chosen clock.
    struct Case {
        const char* what;
        ScriptedClock::Assignment a, b;
        bool tunes;
        ULONG clockWord;
    } cases[] = {
        {"both missing", {RES_DEVICE_REMOVED, 0, 0}, {RES_DEVICE_REMOVED, 0, 0}, false, 0},
        {"one stopped", {RES_OK, 0x8000, 0}, {RES_OK, 0x4000, 1}, false, 0},
        {"another source", {RES_OK, 0x100, 1}, {RES_DEVICE_REMOVED, 0, 0}, false, 0},
        {"clock 1", {RES_DEVICE_REMOVED, 0, 0}, {RES_OK, 0x10000, 1}, true, 1},
        {"clock 0 wins", {RES_OK, 0x4000, 1}, {RES_OK, 0x20000, 1}, true, 0},
    };
    for (const Case& c : cases) {
        clock.assignments[0] = c.a;
        clock.assignments[1] = c.b;
        dvbt.setParameters.clear();
        TuneRequest request = Ofdm(474 * kMhz, 8);
        // Dropped requests also return RES_OK, so the outcome has to be read from the current
        // standard, the demodulator's log and the router.
        EXPECT_EQ(RES_OK, fe_->Tune(&request, 44, TUNER_STANDARD_DVBT)) << c.what;
        EXPECT_EQ(c.tunes ? (ULONG)TUNER_STANDARD_DVBT : (ULONG)TUNER_STANDARD_ATSC,
                  fe_->CurrentStandard()) << c.what;
        if (!c.tunes) {
            EXPECT_TRUE(dvbt.setParameters.empty()) << c.what;
            EXPECT_EQ(0x3u, Source(1)) << c.what << ": nothing routed";
        } else {
            // Parameter 24 carries the chosen clock to the demodulator: 1 when only the second
            // assignment is usable, 0 when the first one is.
            EXPECT_EQ(std::vector<ULONG>{c.clockWord}, dvbt.Values(24)) << c.what;
            EXPECT_EQ(0x100u, Source(1));
            // Restores the starting point for the next case. The order matters, because the ATSC
            // tune itself releases channel 1 and would wipe out the 0x3 if that were selected
            // first.
            fe_->Tune(&atsc, 8, TUNER_STANDARD_ATSC);
            fe_->InputRouter()->SelectSource(1, 0x3);
        }
    }
    // A clock query that fails otherwise ends the tune with 17.
    clock.assignments[0] = {RES_NOT_SUPPORTED, 0, 0};
    // Assignment 1 is still the usable one of the last case, so the failure comes from the first
    // query alone. Only RES_DEVICE_REMOVED counts as a missing clock; another error is not passed
    // over in favour of the second clock.
    TuneRequest request = Ofdm(474 * kMhz, 8);
    EXPECT_EQ(RES_NOT_INITIALIZED, fe_->Tune(&request, 44, TUNER_STANDARD_DVBT));
}

TEST_F(MultiCard, DvbtRatesAndTheOffsetRetry) {
    Start();
    RecordingDemod dvbt;
    dvbt.locked = 0;
    // With offset class 3 the tuner is expected to end at 474000000 + 333000 = 474333000 Hz.
    dvbt.offsetClass = 3;
    dvbt.answers[FE_PARAM_BANDWIDTH] = 8;
    Swap(Probe::Demod(fe_, MULTI_SLOT_DVBT), static_cast<CDigitalDemod*>(&dvbt));
    ScriptedClock clock;
    clock.assignments[0] = {RES_OK, 0x4000, 1};
    Swap(Probe::Clock(fe_), static_cast<CClockManager*>(&clock));
    Probe::AutoOffset(fe_) = 1;

    // Bandwidth 0 leaves the choice to the demodulator, whose scripted answer of 8 is what should
    // select the tuner's 8 MHz code.
    TuneRequest request = Ofdm(474 * kMhz, 0);
    request.Ofdm.Modulation = 2;
    request.Ofdm.InnerFecRate = FE_VALUE_NOT_SET;
    request.Ofdm.OuterFecRate = 3;
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 44, TUNER_STANDARD_DVBT));
    // One rate not set leaves all three not set, for the caller too.
    EXPECT_EQ(FE_VALUE_NOT_SET, request.Ofdm.Modulation);
    EXPECT_EQ(FE_VALUE_NOT_SET, request.Ofdm.OuterFecRate);
    EXPECT_EQ(std::vector<ULONG>{FE_VALUE_NOT_SET}, dvbt.Values(FE_PARAM_MODULATION));
    // Order: output on, clock word, frequency, bandwidth, the rates.
    ASSERT_GE(dvbt.setParameters.size(), 7u);
    // Only the first seven parameter ids are compared, because the offset re-tune adds more after
    // them. The size check before this keeps the loop inside the recorded list.
    const std::vector<ULONG> first = {32, 24, 5, 7, 10, 11, 8};
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], dvbt.setParameters[i].first);
    // The demodulator's bandwidth went to the tuner; offset class 3 re-tuned
    // 333 kHz up with the offset search off.
    EXPECT_EQ(RQT6021_CODE_DVBT_8MHZ, fe72_->Tuner()->StandardCode());
    EXPECT_EQ(474333000u, fe72_->Tuner()->RfFrequency());
    // The search is on (1) for the first attempt and off (0) for the re-tune, so the list also
    // shows that there was exactly one retry.
    EXPECT_EQ((std::vector<ULONG>{1, 0}), dvbt.Values(FE_PARAM_AUTO_OFFSET));
    EXPECT_EQ(474 * kMhz, request.Ofdm.Frequency) << "the caller's frequency stays";
}

TEST_F(MultiCard, PalBInUhfReachesTunerAndCallerAsPalGInsideTheBracket) {
    Start();
    RecordingIfDemod ifDemod;
    test::RecordingAudioAdapter audio;
    test::RecordingVideoAdapter video;
    // Each adapter call stores how many IF demodulator calls had been made by then. This places
    // the adapter calls in relation to the IF set-up although the chips keep separate logs.
    audio.probe = video.probe = [&] { return ifDemod.calls.size(); };
    Swap(Probe::Analog(fe_), static_cast<CAnalogIfDemod*>(&ifDemod));
    Swap(Probe::Audio(fe_), static_cast<CAudioDecoderAdapter*>(&audio));
    Swap(Probe::Video(fe_), static_cast<CVideoDecoderAdapter*>(&video));

    TuneRequest request{};
    // 480 MHz lies in UHF, so the standard 0x10 (PAL-B) is changed to 0x40 (PAL-G). The change is
    // written back into the caller's request, which is why the request is checked after the tune.
    request.Analog = {480 * kMhz, 0, 0x10, 0};
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_EQ(0x40u, request.Analog.VideoStandard);
    EXPECT_EQ(RQT6021_CODE_PAL_GH, fe72_->Tuner()->StandardCode());
    EXPECT_EQ(std::vector<ULONG>{0x40}, ifDemod.videoStandards);
    EXPECT_EQ(std::vector<ULONG>{0x800000}, ifDemod.ncoWords);
    EXPECT_EQ(std::vector<UCHAR>{8}, ifDemod.bandwidths);
    EXPECT_EQ((std::vector<std::vector<USHORT>>{{48658, 58639, 5909, 17959},
                                                {28, 4036, 136, 3916, 288, 644}}),
              ifDemod.filters);
    // Mute and blank before the set-up, released after the lock wait.
    const size_t setUp = std::find(ifDemod.calls.begin(), ifDemod.calls.end(), "SetVideoStandard") -
                         ifDemod.calls.begin();
    ASSERT_EQ(2u, audio.calls.size());
    // The marker is copied from the recorded call, so this line compares only the name and the
    // values. The position is checked separately by the next line.
    EXPECT_EQ((AdapterCall{"SetMute", 1, 64, audio.calls[0].marker}), audio.calls[0]);
    // setUp is the index of SetVideoStandard in the log. A marker no greater than it means that
    // this call had not been made yet when the sound was muted.
    EXPECT_LE(audio.calls[0].marker, setUp);
    EXPECT_LE(video.calls[0].marker, setUp);
    EXPECT_EQ(1u, video.calls[0].on);
    EXPECT_EQ(0u, video.calls[1].on);
    // A marker above setUp + 5 means at least setUp + 6 calls had been made, that is
    // SetVideoStandard and five more, before the picture came back.
    EXPECT_GT(video.calls[1].marker, setUp + 5);
    EXPECT_EQ(0u, audio.calls[1].on);
    EXPECT_EQ(5u, Source(0));
    EXPECT_EQ(0u, Source(1));

    // PAL-G in VHF is PAL-B.
    request.Analog = {200 * kMhz, 0, 0x40, 0};
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_EQ(0x10u, request.Analog.VideoStandard);
}

TEST_F(MultiCard, EveryVideoStandardProgramsItsNcoBandwidthAndFilters) {
    Start();
    RecordingIfDemod ifDemod;
    Swap(Probe::Analog(fe_), static_cast<CAnalogIfDemod*>(&ifDemod));
    // Standards of one family share a full row, such as 0x1 and 0x100000. Others share only part
    // of one: 0x40000 and 0x80000 use the same filters but differ in NCO word and bandwidth, so
    // rows cannot be merged by their filters alone.
    struct Row {
        ULONG standard;
        ULONG nco;
        UCHAR mhz;
        std::vector<USHORT> a, b;
    } rows[] = {
        {0x1, 0x99999A, 6, {62469, 52747, 58890, 7713}, {20, 4052, 156, 3888, 396, 536}},
        {0x100000, 0x99999A, 6, {62469, 52747, 58890, 7713}, {20, 4052, 156, 3888, 396, 536}},
        {0x100, 0x7684BE, 8, {770, 55048, 61703, 4618}, {28, 4040, 148, 3924, 312, 644}},
        {0x8000, 0x800000, 8, {48658, 58639, 5909, 17959}, {28, 4036, 136, 3916, 288, 644}},
        {0x20, 0x7E1A8C, 7, {49425, 58893, 4880, 19485}, {25, 4042, 129, 3942, 272, 588}},
        {0x20000, 0x7E1A8C, 7, {49425, 58893, 4880, 19485}, {25, 4042, 129, 3942, 272, 588}},
        {0x40000, 0x800000, 7, {61961, 55559, 61954, 8203}, {27, 4047, 129, 3929, 266, 613}},
        {0x80000, 0x17B426, 8, {61961, 55559, 61954, 8203}, {27, 4047, 129, 3929, 266, 613}},
        {0x10, 0x86A315, 7, {49424, 57103, 4884, 16420}, {4, 14, 16, 8, 64, 900}},
        {0x1000, 0x86A315, 7, {49424, 57103, 4884, 16420}, {4, 14, 16, 8, 64, 900}},
        {0x800, 0x86A315, 7, {49424, 57103, 4884, 16420}, {4, 14, 16, 8, 64, 900}},
    };
    for (const Row& row : rows) {
        // Each check expects exactly one entry per tune, so the logs of the previous row have to
        // be emptied first.
        ifDemod.ncoWords.clear();
        ifDemod.bandwidths.clear();
        ifDemod.filters.clear();
        TuneRequest request{};
        // 200 MHz lies in VHF, which lets 0x10 keep its own row with NCO word 0x86A315. In UHF the
        // front end would turn it into 0x40, which is programmed with 0x800000.
        request.Analog = {200 * kMhz, 0, row.standard, 0};
        ASSERT_EQ(RES_OK, fe_->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV)) << std::hex << row.standard;
        EXPECT_EQ(std::vector<ULONG>{row.nco}, ifDemod.ncoWords) << std::hex << row.standard;
        EXPECT_EQ(std::vector<UCHAR>{row.mhz}, ifDemod.bandwidths) << std::hex << row.standard;
        EXPECT_EQ((std::vector<std::vector<USHORT>>{row.a, row.b}), ifDemod.filters)
            << std::hex << row.standard;
    }
}

TEST_F(MultiCard, APowerUpRetunesTheDigitalRequestAtTheNextTransportStreamSwitchOn) {
    Start();
    RecordingDemod dvbc;
    Swap(Probe::Demod(fe_, MULTI_SLOT_DVBC), static_cast<CDigitalDemod*>(&dvbc));
    TuneRequest request{};
    // Nine 4-byte words make the 36 bytes passed to Tune. The front end has to keep its own record
    // of this request, since the re-tune below is triggered without passing it again.
    request.Cable = {450 * kMhz, 3, 0, 0, 0, 0, 6900, 0, 8};
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 36, TUNER_STANDARD_DVBC));
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBC, fe_->CurrentStandard());
    EXPECT_FALSE(fe_->RetunePending());

    ASSERT_EQ(RES_OK, fe_->SetPowerState(0, FE_PART_ALL));
    EXPECT_TRUE(fe_->RetunePending());
    dvbc.setParameters.clear();
    ULONG on = 1;
    // Switching the stream output on is what carries out the pending re-tune. The log was cleared
    // just before, so the single frequency entry can only come from this call.
    EXPECT_EQ(RES_OK, fe_->SetParameter(FE_PARAM_TS_OUTPUT, &on, 4));
    EXPECT_EQ(std::vector<ULONG>{450 * kMhz}, dvbc.Values(FE_PARAM_FREQUENCY)) << "re-tuned once";
    EXPECT_EQ(std::vector<ULONG>{1}, dvbc.Values(24));
    EXPECT_EQ((std::vector<ULONG>{1}), dvbc.Values(FE_PARAM_TS_OUTPUT));
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBC, fe_->CurrentStandard());
    dvbc.setParameters.clear();
    // The pending mark was used up by the first switch-on, so a repeated one sets no frequency.
    EXPECT_EQ(RES_OK, fe_->SetParameter(FE_PARAM_TS_OUTPUT, &on, 4));
    EXPECT_TRUE(dvbc.Values(FE_PARAM_FREQUENCY).empty());

    // The digital part alone back on: no chip initialisation, each
    // demodulator powered up.
    ASSERT_EQ(RES_OK, fe_->SetPowerState(3, FE_PART_DIGITAL));
    // State 3 takes only the named part out of the power mask; the analog part stays on.
    EXPECT_EQ((ULONG)FE_PART_ANALOG, fe_->PowerMask());
    dvbc.calls.clear();
    const size_t transfers = board_.Tuner().Transfers().Size();
    ASSERT_EQ(RES_OK, fe_->SetPowerState(0, FE_PART_DIGITAL));
    // The front end's state 0 reaches the demodulator as SetPowerState(1). Being the only entry,
    // it also shows that no reset was sent.
    EXPECT_EQ((std::vector<std::string>{"SetPowerState(1)"}), dvbc.calls);
    EXPECT_EQ(transfers, board_.Tuner().Transfers().Size());
    EXPECT_EQ((ULONG)(FE_PART_ANALOG | FE_PART_DIGITAL), fe_->PowerMask());
    EXPECT_EQ(RES_NOT_SUPPORTED, fe_->SetPowerState(4, FE_PART_ALL));
}

TEST_F(MultiCard, ATuneAfterAPowerChangeEntersItsStandardAgain) {
    // A whole power-up resets every demodulator, which leaves demodulator A
    // in standby with its output off; standby of a part switches outputs off
    // and the IF demodulator inactive. A tune of the standard that was
    // current before switches them on again.
    Start();
    ScriptedClock clock;
    clock.assignments[0] = {RES_OK, 0x4000, 1};
    Swap(Probe::Clock(fe_), static_cast<CClockManager*>(&clock));
    TuneRequest atsc{};
    atsc.Atsc = {sim::Board5631Multi::kAtscHz, 23};
    TuneRequest dvbt = Ofdm(sim::Board5631Multi::kDvbtHz, 8);
    for (ULONG i = 3; i <= 10; ++i) dvbt.Words[i] = FE_VALUE_NOT_SET;
    // Each case tunes, takes the part down with state 3, brings it back with state 0 and repeats
    // the same request. The standard is therefore unchanged both times, and only the power change
    // can be the reason to enter it again.
    const struct {
        const char* name;
        ULONG standard;
        TuneRequest* request;
        ULONG size, part;
    } cases[] = {
        {"ATSC, whole front end", TUNER_STANDARD_ATSC, &atsc, 8, FE_PART_ALL},
        {"ATSC, digital part", TUNER_STANDARD_ATSC, &atsc, 8, FE_PART_DIGITAL},
        {"DVB-T, whole front end", TUNER_STANDARD_DVBT, &dvbt, 44, FE_PART_ALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RES_OK, fe_->Tune(c.request, c.size, c.standard));
        ASSERT_EQ(1u, Locked(c.standard));
        ASSERT_EQ(RES_OK, fe_->SetPowerState(3, c.part));
        ASSERT_EQ(RES_OK, fe_->SetPowerState(0, c.part));
        // The stale mark is what makes the next tune enter a standard that is already current.
        // Without it the demodulator's output would stay off and the lock check below would fail.
        // A successful tune clears the mark.
        EXPECT_TRUE(fe_->RoutesStale());
        EXPECT_EQ(RES_OK, fe_->Tune(c.request, c.size, c.standard));
        EXPECT_EQ(1u, Locked(c.standard));
        EXPECT_FALSE(fe_->RoutesStale());
    }
    // Analog TV after a standby of the analog part: the IF demodulator is
    // made active again.
    TuneRequest analog{};
    analog.Analog = {sim::Board5631Multi::kNtscHz, 0, KS_AnalogVideo_NTSC_M, 0};
    ASSERT_EQ(RES_OK, fe_->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV));
    ASSERT_EQ(1u, Locked(TUNER_STANDARD_ANALOG_TV));
    ASSERT_EQ(RES_OK, fe_->SetPowerState(3, FE_PART_ANALOG));
    ASSERT_EQ(RES_OK, fe_->SetPowerState(0, FE_PART_ANALOG));
    EXPECT_EQ(RES_OK, fe_->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_EQ(1u, Locked(TUNER_STANDARD_ANALOG_TV));
}

TEST_F(MultiCard, ScanTsPortAndAnswersOfMissingChips) {
    Start();
    AnalogScanRequest scan = {100 * kMhz, 100 * kMhz, 0, 0x1, 0};
    ULONG stop = 0;
    // The tuner does not acknowledge its address, so the scan cannot program it. The scan reports
    // this with its own code RES_SCAN_FAILED, which sets it apart from a scan that merely finds no
    // station.
    board_.Bridge().I2c(sim::Board5631Multi::kTunerBus)
        .InjectNak(sim::Board5631Multi::kTunerAddress, sim::I2cNakPhase::Address);
    EXPECT_EQ(RES_SCAN_FAILED, fe_->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop));
    board_.Bridge().I2c(sim::Board5631Multi::kTunerBus).ClearFaults();
    // Upwards without a station: the last step tried is remembered.
    scan = {100 * kMhz, 102500000, 0, 0x1, 0};
    EXPECT_EQ(RES_OK, fe_->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop));
    // The range ends at 102.5 MHz, but the last step inside it is 102 MHz, and that is the
    // frequency remembered. Finding nothing still counts as success and makes analog TV the
    // current standard.
    EXPECT_EQ(102 * kMhz, fe_->AnalogFrequency());
    EXPECT_EQ((ULONG)TUNER_STANDARD_ANALOG_TV, fe_->CurrentStandard());
    // The request is five 4-byte words, so a size of 16 instead of 20 is refused.
    EXPECT_EQ(RES_INVALID_ARG, fe_->ScanAnalog(&scan, 16, TUNER_STANDARD_ANALOG_TV, &stop));

    ULONG port = 0xDEAD;
    EXPECT_EQ(RES_NOT_SUPPORTED, fe_->GetTsPort(TUNER_STANDARD_DMBTH, &port, 0));
    // When the mask names several standards, one port is returned: here DVB-T's comes before
    // ATSC's. The next call, with ATSC alone, shows that the two ports are looked up separately.
    EXPECT_EQ(RES_OK, fe_->GetTsPort(TUNER_STANDARD_DVBT | TUNER_STANDARD_ATSC, &port, 0));
    EXPECT_EQ(sim::Board5631Multi::kDvbtTsPort, port);
    EXPECT_EQ(RES_OK, fe_->GetTsPort(TUNER_STANDARD_ATSC, &port, 0));
    EXPECT_EQ(sim::Board5631Multi::kAtscTsPort, port);
    ULONG caps[8] = {};
    EXPECT_EQ(RES_NOT_INITIALIZED, fe_->GetCapabilities(TUNER_STANDARD_DVBC, 4, caps));
    EXPECT_EQ(RES_OK, fe_->GetCapabilities(TUNER_STANDARD_DVBT, 4, caps));
    EXPECT_EQ(15u, caps[0]);
    ULONG out = 0;
    // The code for an absent chip depends on the call: a status query gives RES_WRONG_STATE, a
    // tune or a capability query RES_NOT_INITIALIZED, and a port query RES_NOT_SUPPORTED.
    EXPECT_EQ(RES_WRONG_STATE, fe_->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ISDBT, &out));
    TuneRequest isdb = Ofdm(473 * kMhz, 6);
    EXPECT_EQ(RES_NOT_INITIALIZED, fe_->Tune(&isdb, 44, TUNER_STANDARD_ISDBT));
    // One byte less than the 44-byte request is refused.
    EXPECT_EQ(RES_INVALID_ARG, fe_->Tune(&isdb, 43, TUNER_STANDARD_DVBT));
}

// Demodulators that write their output switches into one log, by name.
class OutputLogDemod : public RecordingDemod {
public:
    // The log is shared and not owned, so the vector has to outlive the demodulators that write to
    // it.
    OutputLogDemod(std::vector<std::string>* log, const char* name) : log_(log), name_(name) {}
    RESULT EnableOutput(bool on) override {
        log_->push_back(name_ + (on ? " on" : " off"));
        return RecordingDemod::EnableOutput(on);
    }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

TEST_F(MultiCard, DvbtAndDvbcSwitchTheirOwnOutputOnBeforeTheOthersOff) {
    Start();
    std::vector<std::string> log;
    // All four slots get a logging chip, including those the board leaves empty, so that each
    // output switch of a tune shows up in the log.
    OutputLogDemod dvbt(&log, "DVB-T"), dvbc(&log, "DVB-C"), atsc(&log, "ATSC"), isdb(&log, "ISDB-T");
    Swap(Probe::Demod(fe_, MULTI_SLOT_DVBT), static_cast<CDigitalDemod*>(&dvbt));
    Swap(Probe::Demod(fe_, MULTI_SLOT_DVBC), static_cast<CDigitalDemod*>(&dvbc));
    Swap(Probe::Demod(fe_, MULTI_SLOT_ATSC), static_cast<CDigitalDemod*>(&atsc));
    Swap(Probe::Demod(fe_, MULTI_SLOT_ISDBT), static_cast<CDigitalDemod*>(&isdb));
    ScriptedClock clock;
    clock.assignments[0] = {RES_OK, 0x4000, 1};
    Swap(Probe::Clock(fe_), static_cast<CClockManager*>(&clock));

    TuneRequest request = Ofdm(474 * kMhz, 8);
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ((std::vector<std::string>{"DVB-T on", "DVB-C off", "ATSC off", "ISDB-T off"}), log);
    log.clear();
    TuneRequest cable{};
    cable.Cable = {450 * kMhz, 3, 0, 0, 0, 0, 6900, 0, 8};
    ASSERT_EQ(RES_OK, fe_->Tune(&cable, 36, TUNER_STANDARD_DVBC));
    EXPECT_EQ((std::vector<std::string>{"DVB-C on", "DVB-T off", "ATSC off", "ISDB-T off"}), log);
    log.clear();
    request = Ofdm(473 * kMhz, 6);
    // ISDB-T works the other way round: the other three outputs go off first and its own comes on
    // last.
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 44, TUNER_STANDARD_ISDBT));
    EXPECT_EQ((std::vector<std::string>{"DVB-T off", "DVB-C off", "ATSC off", "ISDB-T on"}), log);
}

TEST_F(MultiCard, AScanAfterADigitalTuneRoutesTheAnalogPicture) {
    Start();
    RecordingDemod dvbt;
    Swap(Probe::Demod(fe_, MULTI_SLOT_DVBT), static_cast<CDigitalDemod*>(&dvbt));
    ScriptedClock clock;
    clock.assignments[0] = {RES_OK, 0x4000, 1};
    Swap(Probe::Clock(fe_), static_cast<CClockManager*>(&clock));
    TuneRequest request = Ofdm(474 * kMhz, 8);
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 44, TUNER_STANDARD_DVBT));
    ASSERT_EQ(0x100u, Source(1));

    // The scan tunes the IF demodulator's path: the stream input is
    // released, the analog input takes the picture, the DVB-T output goes
    // off, whether or not the scan finds a station.
    dvbt.calls.clear();
    AnalogScanRequest scan = {100 * kMhz, 102 * kMhz, 0, 0x1, 0};
    ULONG stop = 0;
    ASSERT_EQ(RES_OK, fe_->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop));
    EXPECT_EQ(0u, Source(1));
    EXPECT_EQ(5u, Source(0));
    // Switching the output off is the only call the scan makes on this demodulator; it is neither
    // reset nor powered down.
    EXPECT_EQ((std::vector<std::string>{"EnableOutput(0)"}), dvbt.calls);
    EXPECT_EQ((ULONG)TUNER_STANDARD_ANALOG_TV, fe_->CurrentStandard());

    // A DVB-T tune after a scan that failed switches back to the stream.
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 44, TUNER_STANDARD_DVBT));
    board_.Bridge().I2c(sim::Board5631Multi::kTunerBus)
        .InjectNak(sim::Board5631Multi::kTunerAddress, sim::I2cNakPhase::Address);
    scan = {100 * kMhz, 100 * kMhz, 0, 0x1, 0};
    EXPECT_EQ(RES_SCAN_FAILED, fe_->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop));
    board_.Bridge().I2c(sim::Board5631Multi::kTunerBus).ClearFaults();
    // The analog input was already selected although the tuner never answered, so the routing is
    // changed whether or not the scan succeeds. The DVB-T tune below therefore has to route again,
    // even though DVB-T was the last standard tuned.
    EXPECT_EQ(5u, Source(0));
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(0x100u, Source(1));
    EXPECT_EQ(0u, Source(0));
}

TEST_F(MultiCard, FmLocksOnlyOnAnFmCarrierOfTheScene) {
    Start();
    // The card's scene holds no FM carrier: nothing to lock to.
    for (ULONG frequency : {88100000u, 98000000u}) {
        TuneRequest fm{};
        fm.Analog = {frequency, 0, 0, 0};
        // The tune succeeds without a carrier, because it only programs the chips. Whether there
        // is a station is answered by the lock and strength queries.
        ASSERT_EQ(RES_OK, fe_->Tune(&fm, 16, TUNER_STANDARD_FM)) << frequency;
        EXPECT_EQ(0u, Locked(TUNER_STANDARD_FM)) << frequency;
        ULONG strength = 0xDEAD;
        EXPECT_EQ(RES_OK, fe_->GetStatus(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_FM, &strength));
        EXPECT_EQ(0u, strength) << frequency;
    }
    // With a carrier at 98.1 MHz, FM locks there and only there.
    board_.Scene().Add({98100000, sim::RfStandard::FmRadio, sim::Board5631Multi::kLevelDbuV});
    TuneRequest fm{};
    fm.Analog = {98100000, 0, 0, 0};
    ASSERT_EQ(RES_OK, fe_->Tune(&fm, 16, TUNER_STANDARD_FM));
    EXPECT_EQ(1u, Locked(TUNER_STANDARD_FM));
    ULONG strength = 0;
    EXPECT_EQ(RES_OK, fe_->GetStatus(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_FM, &strength));
    EXPECT_GT(strength, 0u);
    // 88.1 MHz is 10 MHz away from the new carrier, so losing the lock here shows that the answer
    // follows the tuned frequency and is not left over from the previous tune.
    fm.Analog = {88100000, 0, 0, 0};
    ASSERT_EQ(RES_OK, fe_->Tune(&fm, 16, TUNER_STANDARD_FM));
    EXPECT_EQ(0u, Locked(TUNER_STANDARD_FM));
}

TEST_F(MultiCard, ADemodulatorRecordBuildsTheFirstGroupItNames) {
    StartEdited([](sim::BoardImageBuilder& b) {
        // The record names the bits 0x1 and 0x2 together. Only the first group is built, so it
        // yields an ATSC demodulator and nothing for 0x2.
        Record(b, sim::Board5631Multi::kDvbtDemodId).Block(0x100).payload =
            sim::Board5631Multi::DemodBlock(0x1 | 0x2, 2);
        Record(b, sim::Board5631Multi::kDvbtDemodId).body = {0x30};
        // The last argument is the type code. No class exists for 9, so this record contributes
        // neither a chip nor any of its three bits.
        Record(b, sim::Board5631Multi::kAtscDemodId).Block(0x100).payload =
            sim::Board5631Multi::DemodBlock(0x1 | 0x2 | 0x40, 9);
    });
    ASSERT_TRUE(fe_->Ready());
    // The ATSC record's type code has no class: skipped; the second record
    // builds the ATSC demodulator only and adds only its ATSC bit.
    EXPECT_EQ(0x31u, fe_->GetSupportedStandards());
    EXPECT_NE(nullptr, fe_->Demod(MULTI_SLOT_ATSC));
    EXPECT_EQ(nullptr, fe_->Demod(MULTI_SLOT_DVBT));
}

// The GPIO block with every pin change recorded, with what a probe said at
// that moment.
class RecordingGpio : public test::FakeGpio {
public:
    struct Pin {
        ULONG pin;
        ULONG level;
        size_t marker;
        // The marker takes part in the comparison, so two entries are equal only if the pin
        // changed at the same point of the probed log.
        bool operator==(const Pin&) const = default;
    };
    RESULT SetPin(ULONG pin, ULONG level) override {
        // The base class is not called: the change is only recorded. Without a probe the marker is
        // 0, which then says nothing about order.
        pins.push_back({pin, level, probe ? probe() : 0});
        return RES_OK;
    }
    std::vector<Pin> pins;
    std::function<size_t()> probe;
};

TEST_F(MultiCard, DmbthAtscAndTheAnalogStandardsSwitchTheirPinsInOrder) {
    Start();
    RecordingDemod dmbth;
    RecordingGpio gpio;
    gpio.probe = [&] { return dmbth.calls.size(); };
    Swap(Probe::Demod(fe_, MULTI_SLOT_DMBTH), static_cast<CDigitalDemod*>(&dmbth));
    Swap(Probe::Gpio(fe_), static_cast<CGpio*>(&gpio));
    // Bit 7 holds the active level and the low bits the pin number: 0x87 is 0x80 + 7, and 0x86 is
    // 0x80 + 6.
    Probe::Board(fe_, MULTI_SLOT_DMBTH).SwitchPin = 0x87;   // pin 7, high
    Probe::Board(fe_, MULTI_SLOT_ATSC).SwitchPin = 0x86;    // pin 6, high
    using Pin = RecordingGpio::Pin;

    TuneRequest dmb = Ofdm(522 * kMhz, 8);
    ASSERT_EQ(RES_OK, fe_->Tune(&dmb, 44, TUNER_STANDARD_DMBTH));
    // Pin 5 high before the demodulator's reset, its own pin after its output.
    ASSERT_EQ(2u, gpio.pins.size());
    // Marker 0 means that the demodulator had received no call at all when pin 5 went high, so its
    // reset came later.
    EXPECT_EQ((Pin{5, 1, 0}), gpio.pins[0]);
    EXPECT_EQ("Reset", dmbth.calls.at(0));
    EXPECT_EQ(7u, gpio.pins[1].pin);
    EXPECT_EQ(1u, gpio.pins[1].level);
    EXPECT_EQ(0u, Source(0));
    EXPECT_EQ(0u, Source(1));
    const std::vector<ULONG> order = {5, 7, 8, 10, 11, 9, 14, 15, 4};
    // Unlike the DVB-T test, this one compares the complete list, so an additional parameter fails
    // it too. The size check also guards the indexing below.
    ASSERT_EQ(order.size(), dmbth.setParameters.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], dmbth.setParameters[i].first);
    EXPECT_EQ(RQT6021_CODE_DMBTH_8MHZ, fe72_->Tuner()->StandardCode());

    // Leaving DMB-TH: analog TV lowers its switch pin, then pin 5; FM the other way round.
    gpio.pins.clear();
    TuneRequest analog{};
    analog.Analog = {sim::Board5631Multi::kNtscHz, 0, 0x1, 0};
    ASSERT_EQ(RES_OK, fe_->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_EQ((std::vector<ULONG>{7, 5}), (std::vector<ULONG>{gpio.pins.at(0).pin, gpio.pins.at(1).pin}));
    // The levels are unsigned, so a sum of 0 proves that both pins were driven low.
    EXPECT_EQ(0u, gpio.pins[0].level + gpio.pins[1].level);
    // Goes back to DMB-TH so that the FM tune also starts from it; the pins are lowered only when
    // that standard is left.
    ASSERT_EQ(RES_OK, fe_->Tune(&dmb, 44, TUNER_STANDARD_DMBTH));
    gpio.pins.clear();
    TuneRequest fm{};
    fm.Analog = {98 * kMhz, 0, 0, 0};
    ASSERT_EQ(RES_OK, fe_->Tune(&fm, 16, TUNER_STANDARD_FM));
    EXPECT_EQ((std::vector<ULONG>{5, 7}), (std::vector<ULONG>{gpio.pins.at(0).pin, gpio.pins.at(1).pin}));
    EXPECT_EQ(1u, Source(0));
    EXPECT_EQ(0u, Source(1));

    // ATSC drives its pin to its bit 7; analog TV after it lowers the pin.
    TuneRequest atsc{};
    atsc.Atsc = {sim::Board5631Multi::kAtscHz, 23};
    gpio.pins.clear();
    ASSERT_EQ(RES_OK, fe_->Tune(&atsc, 8, TUNER_STANDARD_ATSC));
    ASSERT_EQ(1u, gpio.pins.size());
    EXPECT_EQ(6u, gpio.pins[0].pin);
    EXPECT_EQ(1u, gpio.pins[0].level);
    gpio.pins.clear();
    ASSERT_EQ(RES_OK, fe_->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV));
    // Only the pin of the standard being left is lowered. Pins 5 and 7 belong to DMB-TH, which was
    // left earlier, so they do not appear again.
    ASSERT_EQ(1u, gpio.pins.size());
    EXPECT_EQ(6u, gpio.pins[0].pin);
    EXPECT_EQ(0u, gpio.pins[0].level);
    EXPECT_EQ(5u, Source(0));
}

TEST_F(Rqt6022Card, Type79TellsTheDemodulatorTheAtscIfAndLocksWithTheRqt6022) {
    Start();
    ASSERT_TRUE(fe_->Ready());
    ASSERT_NE(nullptr, fe79_->Tuner());
    EXPECT_EQ(0x73u, fe_->GetSupportedStandards());
    TuneRequest request{};
    request.Atsc = {sim::Board5631Multi::kAtscHz, 23};
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(1u, Locked(TUNER_STANDARD_ATSC));
    EXPECT_EQ(RQT6022_MODE_8VSB, fe79_->Tuner()->ModeIndex());

    RecordingDemod atsc;
    Swap(Probe::Demod(fe_, MULTI_SLOT_ATSC), static_cast<CDigitalDemod*>(&atsc));
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    // Still the ATSC standard, but modulation 11 selects QAM instead of the 8-VSB that 23 stands
    // for. Both the IF given to the demodulator and the tuner mode have to follow the modulation,
    // not just the standard.
    request.Atsc = {579 * kMhz, 11};
    ASSERT_EQ(RES_OK, fe_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    // The direction is the reverse of type 72, which asks the demodulator for its IF mode: here
    // the front end sends one with each tune, 8 for 8-VSB and 10 for QAM.
    EXPECT_EQ((std::vector<ULONG>{8, 10}), atsc.Values(FE_PARAM_IF)) << "8-VSB, then QAM";
    EXPECT_EQ(RQT6022_MODE_QAM, fe79_->Tuner()->ModeIndex());

    ScriptedClock clock;
    // Assignment 0 keeps its default of a missing device, so the tune depends on the second clock
    // alone, this time with source 0x8000.
    clock.assignments[1] = {RES_OK, 0x8000, 1};
    Swap(Probe::Clock(fe_), static_cast<CClockManager*>(&clock));
    TuneRequest dvbt = Ofdm(sim::Board5631Multi::kDvbtHz, 8);
    for (ULONG i = 3; i <= 10; ++i) dvbt.Words[i] = FE_VALUE_NOT_SET;
    ASSERT_EQ(RES_OK, fe_->Tune(&dvbt, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(1u, Locked(TUNER_STANDARD_DVBT));
    EXPECT_EQ(RQT6022_MODE_DVBT_8MHZ, fe79_->Tuner()->ModeIndex());
}

// An analog demodulator record of another kind (0), or a path without an
// audio decoder record (1).
class NotReadyCard : public MultiCard, public ::testing::WithParamInterface<int> {};

TEST_P(NotReadyCard, AFrontEndWithoutItsAnalogPartIsNotReady) {
    const int variant = GetParam();
    StartEdited([variant](sim::BoardImageBuilder& b) {
        // Either change removes something the analog part needs. Variant 0 replaces the block of
        // the analog demodulator's record, and variant 1 clears only bit 0x8 of the decoder's type
        // mask and leaves its other roles in place.
        if (variant == 0)
            Record(b, sim::Board5631Multi::kAnalogDemodId).Block(0x80).payload =
                sim::Board5631Multi::AnalogBlock(0x30, 3);
        else
            Record(b, sim::Board5631Multi::kDecoderId).typeMask &= ~0x8u;
    });
    EXPECT_FALSE(fe_->Ready());
    TuneRequest request{};
    request.Atsc = {sim::Board5631Multi::kAtscHz, 23};
    // ATSC is refused although its demodulator was built, because readiness covers the front end
    // as a whole. Status, power and port queries give the same answer, while resetting the tuning
    // state is still accepted.
    EXPECT_EQ(RES_NOT_INITIALIZED, fe_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    ULONG out = 0;
    EXPECT_EQ(RES_NOT_INITIALIZED, fe_->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, &out));
    EXPECT_EQ(RES_NOT_INITIALIZED, fe_->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(RES_NOT_INITIALIZED, fe_->GetTsPort(2, &out, 0));
    EXPECT_EQ(RES_OK, fe_->ResetTuningState(TUNER_STANDARD_FM));
    // The demodulators built before the analog part stay with the front end.
    EXPECT_NE(nullptr, fe_->Demod(MULTI_SLOT_ATSC));
}

INSTANTIATE_TEST_SUITE_P(Variants, NotReadyCard, ::testing::Values(0, 1));

} // namespace
} // namespace ocq
