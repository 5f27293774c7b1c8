// The 5631 front ends fitted as a satellite or a terrestrial receiver (types
// 65, 78 and 67) on modelled cards: on "5631-sat" the RQT6022 path locks on
// DVB-T and the RQT3190 path on the dish's DVB-S carrier once the bridge's
// transport-stream inputs run; on the default 5631 card started from edited
// board images the equipment, options, routes and answers of each type.
#include "driver/bridge/5631/BridgeInputRouter.h"
#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/demods/Rqd4080.h"
#include "driver/demods/Trvx.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/FrontEndType67.h"
#include "driver/frontends/SatTerrestrialFrontEnd.h"
#include "driver/tuners/Rqt6021A.h"
#include "driver/tuners/Rqt6021B.h"
#include "driver/tuners/Rqt6022.h"
#include "platform/device/PnpManager.h"
#include "sim/board/Board5631.h"
#include "sim/board/Board5631Sat.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/BoardImageRegistry.h"
#include "tests/StartedCard.h"
#include "sim/rf/Rqt6021TunerChip.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ocq {
namespace {

// The bridge's clock manager is asked for the two transport-stream inputs, 8 and 9, under this
// kind. A test must acquire them itself, since starting the card leaves them stopped and the type
// 65 and 78 DVB-T tunes then switch nothing.
constexpr ULONG kTsClockKind = 32;
constexpr ULONG kTsInputs[] = {8, 9};

// Nothing is started in SetUp, so a test first calls either Start, for an edited board image, or
// StartCard(function_), for the card as modelled. Only then do Path and Clock have paths to look
// at. Edits and chip swaps must come before the start, because the front ends choose their
// equipment while the card comes up.
template <typename Board>
class Started5631Card : public card_test::StartedCardTest {
protected:
    // The card started from its own layout, edited, as a board image in the registry.
    void Start(const std::function<void(sim::BoardImageBuilder&)>& edit) {
        sim::BoardImageBuilder layout = board_.Layout();
        edit(layout);
        // The image has to be in the registry before StartCard runs, or the card would come up
        // without the edit.
        frame_test::LoadRegistry(test::BoardImageRegistryText(layout));
        StartCard(function_);
    }
    // Null comes back when no card was started, when the path does not exist and when its front
    // end is of another class. One ASSERT_NE(nullptr, ...) in a test therefore covers all three,
    // and also catches a failed start.
    template <typename FrontEnd>
    FrontEnd* Path(ULONG index) {
        PathRecord* path = card_ ? card_->paths.Get(index) : nullptr;
        return path ? dynamic_cast<FrontEnd*>(path->frontEnd) : nullptr;
    }
    // The clock manager is reached through path 0's bridge, also by the tests that tune path 1.
    // The pointer travels as a PVOID, so the static_cast holds only while INTERFACE_ID_CLOCK hands
    // back a CClockManager5631; no type check backs it up. The card must be started, as card_ is
    // used without a test for null.
    CClockManager5631* Clock() {
        PVOID clock = nullptr;
        card_->paths.Get(0)->bridge->GetInterface(INTERFACE_ID_CLOCK, 0, &clock);
        return static_cast<CClockManager5631*>(clock);
    }
    // Both transport-stream inputs running, as under a running capture pin.
    void RunTsInputs() {
        // A failing ASSERT here leaves this helper only; the calling test goes on and then fails
        // at its own route or lock checks.
        for (ULONG input : kTsInputs) ASSERT_EQ(RES_OK, Clock()->AcquireClock(kTsClockKind, input));
    }
    // The start value 0xDEAD matches no source the tests expect, so a router call that fails
    // without writing cannot pass for a source of 0, which the tests read as "off".
    ULONG Source(CInputRouter* router, ULONG channel) {
        ULONG source = 0xDEAD;
        EXPECT_EQ(RES_OK, router->GetChannelSource(channel, &source));
        return source;
    }
    // The 11 words of 4 bytes make up the 44 bytes the tests pass as the size of a DVB-T tune.
    // They are marked as not set first and the two named fields are written afterwards; the other
    // way round the loop could wipe them.
    static TuneRequest Dvbt(ULONG frequency, ULONG bandwidth) {
        TuneRequest request{};
        for (ULONG i = 0; i < 11; ++i) request.Words[i] = FE_VALUE_NOT_SET;
        request.Ofdm.Frequency = frequency;
        request.Ofdm.Bandwidth = bandwidth;
        return request;
    }
    // The request of the dish's carrier as the DVB-S filter fills it.
    static TuneRequest Dvbs() {
        // Frequencies are in kHz: local oscillators at 9.75 and 10.6 GHz with the band switch at
        // 11.7 GHz, the values of a universal LNB. The tests hand this request over with a size of
        // 88.
        TuneRequest request{};
        SatelliteTuneRequest& s = request.Satellite;
        s.Frequency = sim::Board5631Sat::kDvbsKhz;
        s.Polarisation = 2;
        s.SymbolRate = sim::Board5631Sat::kSymbolRateKsps;
        s.LofLow = 9750000;
        s.LofHigh = 10600000;
        s.LofSwitch = 11700000;
        s.DiseqcSource = 1;
        s.DiseqcRepeats = 1;
        return request;
    }
    // Serves analog TV and FM alike, with the standard given to Tune telling them apart. Its four
    // 4-byte fields are the 16 bytes the tests pass as the size.
    static TuneRequest Analog(ULONG frequency) {
        TuneRequest request{};
        request.Analog = {frequency, 1, 0x10, 0};
        return request;
    }

    // The order of these two members matters: function_ is initialised from board_.Function(), so
    // the board has to be constructed first, and it is destroyed last.
    Board board_;
    sim::PlatformPciFunction function_{board_.Function()};
};

using SatCard = Started5631Card<sim::Board5631Sat>;

// Both paths hold the same front-end class, and their options alone decide the equipment. The
// checks mirror each other: the terrestrial path has a silicon tuner and no satellite tuner, the
// satellite path the reverse.
TEST_F(SatCard, EachPathComesUpWithTheEquipmentItsOptionsChoose) {
    StartCard(function_);
    auto* terrestrial = Path<CSatTerrestrialFrontEnd>(0);
    auto* satellite = Path<CSatTerrestrialFrontEnd>(1);
    ASSERT_NE(nullptr, terrestrial);
    ASSERT_NE(nullptr, satellite);

    EXPECT_EQ(78, terrestrial->Type());
    EXPECT_TRUE(terrestrial->Initialised());
    EXPECT_FALSE(terrestrial->Satellite());
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBT, terrestrial->GetSupportedStandards());
    auto* rqt6022 = dynamic_cast<CRqt6022*>(terrestrial->Tuner());
    ASSERT_NE(nullptr, rqt6022);
    EXPECT_TRUE(rqt6022->Constructed());
    EXPECT_EQ((ULONG)TUNER_ANALOG_DEMOD_KIND1, terrestrial->TunerRecord().AnalogDemodKind);
    // Mode 0 is the decoder's DVB-T setting; the satellite path below expects 1 from the same
    // decoder class.
    EXPECT_EQ(0u, terrestrial->Decoder()->Mode());
    EXPECT_EQ(nullptr, terrestrial->AnalogDemod());
    EXPECT_EQ(nullptr, terrestrial->SatTuner());

    EXPECT_EQ(65, satellite->Type());
    EXPECT_TRUE(satellite->Initialised());
    EXPECT_TRUE(satellite->Satellite());
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBS, satellite->GetSupportedStandards());
    EXPECT_EQ(nullptr, satellite->Tuner());
    ASSERT_NE(nullptr, satellite->SatTuner());
    EXPECT_EQ(1u, satellite->Decoder()->Mode());
    // The satellite tuner works through the back end named in its configuration, so it must be
    // this front end's own decoder. The type 67 test below shows a tune failing where that pointer
    // is null.
    EXPECT_EQ(satellite->Decoder(), satellite->SatConfig().DigitalDemod);
    EXPECT_EQ(0x10, satellite->SatConfig().RegulatorAddress);
    EXPECT_EQ(3u, satellite->SatConfig().RegulatorKind);

    // Satellite equipment has no silicon tuner: the terrestrial services answer 23.
    TuneRequest fm = Analog(89400000);
    EXPECT_EQ(RES_READ_FAILED, satellite->Tune(&fm, 16, TUNER_STANDARD_FM));
    AnalogScanRequest scan{};
    ULONG stop = 0;
    EXPECT_EQ(RES_READ_FAILED, satellite->ScanAnalog(&scan, sizeof(scan), TUNER_STANDARD_ANALOG_TV, &stop));
    // Eight words are 32 bytes, enough for the 28 the analog TV query names; the DVB-S query needs
    // just one word, so a size of 2 is refused and 4 is accepted.
    ULONG caps[8] = {};
    EXPECT_EQ(RES_READ_FAILED, satellite->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, caps));
    EXPECT_EQ(RES_INVALID_ARG, satellite->GetCapabilities(TUNER_STANDARD_DVBS, 2, caps));
    EXPECT_EQ(RES_OK, satellite->GetCapabilities(TUNER_STANDARD_DVBS, 4, caps));
    EXPECT_EQ(15u, caps[0]);
}

// The same request is tuned twice with only the inputs' state changed in between, so the different
// outcome can come from nothing else.
TEST_F(SatCard, ADvbtTuneGoesAheadOnlyWhileAnAssignedInputRuns) {
    StartCard(function_);
    auto* frontEnd = Path<CSatTerrestrialFrontEnd>(0);
    ASSERT_NE(nullptr, frontEnd);
    TuneRequest request = Dvbt(sim::Board5631Sat::kDvbtHz, 8);

    // The clock block assigns input 8, which does not run: nothing is routed or tuned.
    ASSERT_EQ(RES_OK, frontEnd->Tune(&request, 44, TUNER_STANDARD_DVBT));
    // Tune answers RES_OK even though it did nothing, so the result proves little. The route, the
    // current standard and the chip's programmed frequency are looked at instead.
    EXPECT_EQ(0u, Source(frontEnd->InputRouter(), 1));
    EXPECT_EQ(SAT_TERRESTRIAL_STANDARD_NONE, frontEnd->CurrentStandard());
    EXPECT_EQ(0u, board_.Rqt6022().ProgrammedCentreHz());

    RunTsInputs();
    ASSERT_EQ(RES_OK, frontEnd->Tune(&request, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(0x100u, Source(frontEnd->InputRouter(), 1));
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBT, frontEnd->CurrentStandard());
    EXPECT_EQ(sim::Board5631Sat::kDvbtHz, board_.Rqt6022().TunedFrequencyHz());
    ULONG locked = 0;
    EXPECT_EQ(RES_OK, frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBT, &locked));
    EXPECT_EQ(1u, locked);

    // A short request is refused before anything is kept.
    TuneRequest shorter = Dvbt(177500000, 7);
    // A size of 40 is one 4-byte word short of 44. The refusal must leave the kept request as it
    // was, since switching the output on tunes from it again: a stored 177.5 MHz would move the
    // receiver off its carrier.
    EXPECT_EQ(RES_INVALID_ARG, frontEnd->Tune(&shorter, 40, TUNER_STANDARD_DVBT));
    EXPECT_EQ(sim::Board5631Sat::kDvbtHz, frontEnd->KeptDvbtRequest().Frequency);

    // Switching the output on re-tunes the kept request first.
    const uint32_t calibrations = board_.Rqt6022().Calibrations();
    ULONG on = 1;
    frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &on, sizeof(on));
    // The re-tune goes to the same frequency, so the frequency could not reveal it. The chip's
    // calibration count, read before the call, has to grow.
    EXPECT_GT(board_.Rqt6022().Calibrations(), calibrations);
    EXPECT_EQ(RES_INVALID_ARG, frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &on, 2));
}

// The mode is worked out during a tune from the selection configured for the assigned input, so
// each round configures, acquires, tunes and only then reads TsMode. Without the acquire the tune
// would stop early and leave the mode alone.
TEST_F(SatCard, TheInputsSelectionGivesTheTransportStreamMode) {
    StartCard(function_);
    auto* frontEnd = Path<CSatTerrestrialFrontEnd>(0);
    ASSERT_NE(nullptr, frontEnd);
    struct Case {
        ULONG selection;
        ULONG mode;
    } cases[] = {{0x8000, 0}, {0x4000, 1}, {0x20000, 0}, {0x10000, 1}};
    // The expected mode alternates between 0 and 1 from row to row, so a value left over from the
    // previous round would fail the check.
    for (const Case& c : cases) {
        ASSERT_EQ(RES_OK, Clock()->ConfigureClock(kTsClockKind, 8, c.selection, 0)) << std::hex << c.selection;
        ASSERT_EQ(RES_OK, Clock()->AcquireClock(kTsClockKind, 8));
        TuneRequest request = Dvbt(sim::Board5631Sat::kDvbtHz, 8);
        ASSERT_EQ(RES_OK, frontEnd->Tune(&request, 44, TUNER_STANDARD_DVBT));
        EXPECT_EQ(c.mode, frontEnd->TsMode()) << std::hex << c.selection;
        // Pairs with the acquire above, so that the next round configures the input while it is
        // stopped again.
        ASSERT_EQ(RES_OK, Clock()->ReleaseClock(kTsClockKind, 8));
    }
}

// The satellite path feeds channel 2 from source 0x10000, where DVB-T uses channel 1 and source
// 0x100. A lock also needs the LNB supply, which the tune itself switches on through the
// regulator.
TEST_F(SatCard, ADvbsTuneLocksOnTheDishsCarrier) {
    StartCard(function_);
    auto* frontEnd = Path<CSatTerrestrialFrontEnd>(1);
    ASSERT_NE(nullptr, frontEnd);
    RunTsInputs();
    TuneRequest request = Dvbs();
    ASSERT_EQ(RES_OK, frontEnd->Tune(&request, 88, TUNER_STANDARD_DVBS));
    EXPECT_EQ(0x10000u, Source(frontEnd->InputRouter(), 2));
    EXPECT_TRUE(board_.Regulator().Supply());
    ULONG locked = 0;
    EXPECT_EQ(RES_OK, frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, &locked));
    EXPECT_EQ(1u, locked);
    // A size of 80 is 8 bytes short of a full DVB-S request.
    EXPECT_EQ(RES_INVALID_ARG, frontEnd->Tune(&request, 80, TUNER_STANDARD_DVBS));
}

using DefaultCard = Started5631Card<sim::Board5631>;

// Returns a reference into the builder, so a change made through it lands in the image; it must
// not outlive the builder. The whole type mask has to match, and the first such component wins.
sim::BoardComponent& Record(sim::BoardImageBuilder& b, uint32_t type) {
    for (sim::BoardComponent& c : b.Components())
        if (c.typeMask == type) return c;
    // With no match the first component is returned, so a wrong type makes the edit land on that
    // record; the list must not be empty.
    return b.Components().front();
}

// Makes the edit that Start applies later. The lambda captures type and options by value, because
// both parameters are gone by the time it runs. The payload is replaced as a whole: bytes left off
// the list are absent from the record, not zero, and the front end falls back on its defaults for
// them.
std::function<void(sim::BoardImageBuilder&)> Tuner(uint16_t type, std::vector<uint8_t> options) {
    return [=](sim::BoardImageBuilder& b) {
        sim::BoardComponent& tuner = Record(b, sim::Board5631::kTypeTuner);
        tuner.subType = type;
        tuner.Block(sim::Board5631::kTypeTuner).payload = options;
    };
}

// The empty option list exercises the defaults: both services, region 0 and switch pin 0xFF. In
// the type 65 test further down, option byte 1 of 0x85 gives pin 5 instead.
TEST_F(DefaultCard, WithoutOptionsType78IsATerrestrialDvbtAndAnalogReceiver) {
    Start(Tuner(78, {}));
    auto* frontEnd = Path<CSatTerrestrialFrontEnd>(0);
    ASSERT_NE(nullptr, frontEnd);
    EXPECT_TRUE(frontEnd->Initialised());
    EXPECT_FALSE(frontEnd->Satellite());
    EXPECT_EQ((ULONG)(TUNER_STANDARD_DVBT | TUNER_STANDARD_ANALOG_TV), frontEnd->GetSupportedStandards());
    EXPECT_EQ(0, frontEnd->Region());
    EXPECT_EQ(0xFF, frontEnd->SwitchPin());
    EXPECT_NE(nullptr, frontEnd->AnalogDemod());
    // No RQT6022 answers on this card: the tuner is kept and refuses to tune.
    auto* tuner = dynamic_cast<CRqt6022*>(frontEnd->Tuner());
    ASSERT_NE(nullptr, tuner);
    EXPECT_FALSE(tuner->Constructed());
}

// Option byte 3 comes back as the channel bandwidth: 0x08 here gives 8, and 0x07 in the type 65
// test below gives 7.
TEST_F(DefaultCard, Type78AnswersItsCapabilitiesFromTheOptions) {
    Start(Tuner(78, {0xB2, 0x00, 0x00, 0x08}));
    auto* frontEnd = Path<CSatTerrestrialFrontEnd>(0);
    ASSERT_NE(nullptr, frontEnd);
    EXPECT_EQ(2, frontEnd->Region());
    EXPECT_EQ(8u, frontEnd->DemodBoard().Bandwidth);
    FrontEndCaps caps{};
    // The query takes a ULONG array and a size in bytes, hence the cast; 28 bytes are seven words,
    // which FrontEndCaps has to have room for.
    ASSERT_EQ(RES_OK, frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, reinterpret_cast<ULONG*>(&caps)));
    // These bits are the M/N video standards. Region 2 answers with exactly this set, while
    // variant 1 of type 67 below must have none of them.
    EXPECT_EQ(0x100603u, caps.VideoStandards);
    // No RQT6022 answers on this card: its tunes fail, and nothing is routed
    // for a tune that cannot go ahead.
    TuneRequest analog = Analog(175250000);
    EXPECT_NE(RES_OK, frontEnd->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV));
}

// Type 65 with the card's own RQT6021 (the earlier revision, so the
// revision-B driver): the routes of each standard with tunes that succeed.
TEST_F(DefaultCard, Type65RoutesAnalogAndDvbtAndKeepsItsStandardWhenNoInputRuns) {
    Start(Tuner(65, {0xB2, 0x00, 0x00, 0x08}));
    auto* frontEnd = Path<CSatTerrestrialFrontEnd>(0);
    ASSERT_NE(nullptr, frontEnd);
    ASSERT_NE(nullptr, dynamic_cast<CRqt6021B*>(frontEnd->Tuner()));

    // Analog TV is tuned first so that there is a route and a current standard for the DVB-T tune
    // without a running input to leave standing. Starting from nothing, "unchanged" and "cleared"
    // would look the same.
    TuneRequest analog = Analog(175250000);
    EXPECT_EQ(RES_OK, frontEnd->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_EQ(5u, Source(frontEnd->InputRouter(), 0));
    // No input runs: the DVB-T tune switches nothing and analog TV stays current.
    TuneRequest dvbt = Dvbt(474000000, 8);
    EXPECT_EQ(RES_OK, frontEnd->Tune(&dvbt, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(5u, Source(frontEnd->InputRouter(), 0));
    EXPECT_EQ(0u, Source(frontEnd->InputRouter(), 1));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ANALOG_TV, frontEnd->CurrentStandard());

    // The inputs stay running from here to the end of the test, so the second DVB-T tune, ahead of
    // the scan, can switch the routes as well.
    RunTsInputs();
    EXPECT_EQ(RES_OK, frontEnd->Tune(&dvbt, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(0u, Source(frontEnd->InputRouter(), 0));
    EXPECT_EQ(0x100u, Source(frontEnd->InputRouter(), 1));
    // FM after DVB-T releases the stream input before selecting the FM source.
    TuneRequest fm = Analog(89400000);
    EXPECT_EQ(RES_OK, frontEnd->Tune(&fm, 16, TUNER_STANDARD_FM));
    EXPECT_EQ(0u, Source(frontEnd->InputRouter(), 1));
    // Channel 0 carries both analog services: source 1 is FM and source 5 analog TV, so the number
    // shows which of them was routed.
    EXPECT_EQ(1u, Source(frontEnd->InputRouter(), 0));

    // A scan after DVB-T makes analog TV current and routes it: the analog
    // TV tune after it switches nothing, so the scan must.
    EXPECT_EQ(RES_OK, frontEnd->Tune(&dvbt, 44, TUNER_STANDARD_DVBT));
    // The DVB-T tune just before turned channel 0 off and set channel 1 to 0x100. The 0 and 5
    // expected below can therefore come only from the scan, which covers 175.25 to 176.25 MHz.
    AnalogScanRequest scan = {175250000, 176250000, 0, 0x10, 0};
    ULONG stop = 0;
    EXPECT_EQ(RES_OK, frontEnd->ScanAnalog(&scan, sizeof(scan), TUNER_STANDARD_ANALOG_TV, &stop));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ANALOG_TV, frontEnd->CurrentStandard());
    EXPECT_EQ(0u, Source(frontEnd->InputRouter(), 1));
    EXPECT_EQ(5u, Source(frontEnd->InputRouter(), 0));
}

// One row pairs the option bytes of a type 65 tuner record with the regulator kind, the two LNB
// flags and the bus address they must produce.
struct SatelliteOptionCase {
    std::vector<uint8_t> options;
    ULONG kind, flagA, flagB;
    UCHAR address;
};

class Type65SatelliteOptions : public DefaultCard,
                               public ::testing::WithParamInterface<SatelliteOptionCase> {};

// Option byte 0 is 0x08 in all the rows and selects the satellite equipment; bytes 1 and 2
// describe the regulator.
TEST_P(Type65SatelliteOptions, SetTheRegulatorOfTheSatelliteTuner) {
    const SatelliteOptionCase& c = GetParam();
    Start(Tuner(65, c.options));
    auto* frontEnd = Path<CSatTerrestrialFrontEnd>(0);
    ASSERT_NE(nullptr, frontEnd);
    EXPECT_TRUE(frontEnd->Satellite());
    EXPECT_EQ(c.kind, frontEnd->SatConfig().RegulatorKind);
    EXPECT_EQ(c.flagA, frontEnd->SatConfig().LnbOptionA);
    EXPECT_EQ(c.flagB, frontEnd->SatConfig().LnbOptionB);
    EXPECT_EQ(c.address, frontEnd->SatConfig().RegulatorAddress);
}

// With byte 0 alone the defaults apply: kind 3, address 0x10, both flags 0. Byte 1 of 0x07 keeps
// kind 3 and sets flag A, while 0x12 gives kind 1 and flag B. Byte 2 replaces the address, as 0x14
// does in the last row; without it 0x10 stays.
INSTANTIATE_TEST_SUITE_P(Options, Type65SatelliteOptions,
                         ::testing::Values(SatelliteOptionCase{{0x08}, 3, 0, 0, 0x10},
                                           SatelliteOptionCase{{0x08, 0x07}, 3, 1, 0, 0x10},
                                           SatelliteOptionCase{{0x08, 0x12, 0x14}, 1, 0, 1, 0x14}));

// Option byte 0x08 puts type 67 into satellite mode; the next test's 0x0A, which differs only in
// bit 1, makes it terrestrial.
TEST_F(DefaultCard, Type67SatelliteModeHasNoBackEnd) {
    Start(Tuner(67, {0x08}));
    auto* frontEnd = Path<CFrontEndType67>(0);
    ASSERT_NE(nullptr, frontEnd);
    EXPECT_EQ(1u, frontEnd->Status());
    EXPECT_TRUE(frontEnd->Satellite());
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBS, frontEnd->GetSupportedStandards());
    EXPECT_EQ(16, frontEnd->SatConfig().RegulatorAddress);
    EXPECT_EQ(3u, frontEnd->SatConfig().RegulatorKind);
    EXPECT_EQ(0u, frontEnd->RegulatorBusIndex());
    ASSERT_NE(nullptr, frontEnd->SatTuner());
    EXPECT_EQ(nullptr, frontEnd->SatConfig().DigitalDemod);
    ULONG caps[2] = {};
    EXPECT_EQ(RES_INVALID_ARG, frontEnd->GetCapabilities(TUNER_STANDARD_DVBS, 2, caps));
    EXPECT_EQ(RES_OK, frontEnd->GetCapabilities(TUNER_STANDARD_DVBS, 4, caps));
    EXPECT_EQ(15u, caps[0]);
    // Without a back end the satellite tuner cannot tune.
    TuneRequest request = Dvbs();
    EXPECT_EQ(RES_NULL_ARG, frontEnd->Tune(&request, 88, TUNER_STANDARD_DVBS));
    // The route stands although the tune failed, so the inputs are switched before the tuner is
    // called. No transport-stream input was started either: type 67 routes DVB-S without that
    // condition.
    EXPECT_EQ(0x10000u, Source(frontEnd->InputRouter(), 2));
    // DiSEqC goes to the satellite tuner, which refuses a record of another size.
    DiseqcMessageRecord message{1, {0xE0, 0x10, 0x38, 0xF0}, 4, {}};
    // Three bytes are less than the record, so the size check answers before the message is used.
    EXPECT_EQ(RES_INVALID_ARG, frontEnd->SetParameter(FE_PARAM_DISEQC_MESSAGE, &message, 3));
    AnalogScanRequest scan{};
    ULONG stop = 0;
    EXPECT_EQ(RES_READ_FAILED, frontEnd->ScanAnalog(&scan, sizeof(scan), TUNER_STANDARD_ANALOG_TV, &stop));
}

// The chip model is a local of the test while the board belongs to the fixture, so the chip has to
// be taken off the bus before the test ends. The swap comes before Start because the driver is
// picked for the chip that answers then.
TEST_F(DefaultCard, Type67TerrestrialModeRoutesDvbsWithoutADriver) {
    sim::Rqt6021TunerChip rqt6021;
    // A revision-A chip in place of the card's own (revision B).
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Detach(sim::Board5631::kTunerAddress);
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Attach(sim::Board5631::kTunerAddress, rqt6021);
    Start(Tuner(67, {0x0A}));
    auto* frontEnd = Path<CFrontEndType67>(0);
    ASSERT_NE(nullptr, frontEnd);
    EXPECT_EQ(1u, frontEnd->Status());
    EXPECT_FALSE(frontEnd->Satellite());
    EXPECT_EQ((ULONG)(TUNER_STANDARD_DVBT | TUNER_STANDARD_DVBS), frontEnd->GetSupportedStandards());
    EXPECT_NE(nullptr, dynamic_cast<CRqt6021A*>(frontEnd->Tuner()));
    EXPECT_NE(nullptr, dynamic_cast<CRqd4080*>(frontEnd->DigitalDemod()));
    EXPECT_EQ(nullptr, frontEnd->SatTuner());
    TuneRequest request = Dvbs();
    // RES_OK means no more than that the route was made: this equipment has no satellite tuner, as
    // the null check above shows.
    EXPECT_EQ(RES_OK, frontEnd->Tune(&request, 88, TUNER_STANDARD_DVBS));
    EXPECT_EQ(0x10000u, Source(frontEnd->InputRouter(), 2));
    // DiSEqC goes to the demodulator, which does not know it.
    DiseqcMessageRecord message{1, {0xE0, 0x10, 0x38, 0xF0}, 4, {}};
    // The full size is passed here, so the refusal concerns the parameter itself and not its
    // length.
    EXPECT_EQ(RES_NOT_SUPPORTED, frontEnd->SetParameter(FE_PARAM_DISEQC_MESSAGE, &message, sizeof(message)));
    // A scan makes analog TV current and selects its source itself.
    AnalogScanRequest scan = {175250000, 176250000, 0, 0x10, 0};
    ULONG stop = 0;
    // The scan's result is left unchecked on purpose of the test's scope: what counts is the
    // standard and the route it leaves behind.
    frontEnd->ScanAnalog(&scan, sizeof(scan), TUNER_STANDARD_ANALOG_TV, &stop);
    EXPECT_EQ((ULONG)TUNER_STANDARD_ANALOG_TV, frontEnd->CurrentStandard());
    EXPECT_EQ(5u, Source(frontEnd->InputRouter(), 0));
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Detach(sim::Board5631::kTunerAddress);
}

TEST_F(DefaultCard, Type65TerrestrialTakesTheRqt6021WithTheDecoderInDvbtMode) {
    sim::Rqt6021TunerChip rqt6021;
    // A revision-A chip in place of the card's own (revision B).
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Detach(sim::Board5631::kTunerAddress);
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Attach(sim::Board5631::kTunerAddress, rqt6021);
    // Two of the option bytes can be followed directly into the checks below: 0x85 gives switch
    // pin 5 from its low bits, and 0x07 gives bandwidth 7.
    Start(Tuner(65, {0x32, 0x85, 0x3E, 0x07, 0x01}));
    auto* frontEnd = Path<CSatTerrestrialFrontEnd>(0);
    ASSERT_NE(nullptr, frontEnd);
    EXPECT_TRUE(frontEnd->Initialised());
    EXPECT_EQ((ULONG)(TUNER_STANDARD_DVBT | TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV),
              frontEnd->GetSupportedStandards());
    EXPECT_NE(nullptr, dynamic_cast<CRqt6021A*>(frontEnd->Tuner()));
    EXPECT_EQ(0u, frontEnd->Decoder()->Mode());
    EXPECT_NE(nullptr, frontEnd->AnalogDemod());
    const TunerConfig& record = frontEnd->TunerRecord();
    EXPECT_EQ((ULONG)TUNER_ANALOG_DEMOD_ON_CHIP, record.AnalogDemodKind);
    EXPECT_EQ((ULONG)TUNER_GATE_NONE, record.GateMode);
    EXPECT_EQ(1u, record.OptionFlag);
    EXPECT_EQ(3, record.OptionBits);
    EXPECT_EQ(1u, record.FmOption);
    EXPECT_EQ(1u, record.AltSynthesizer);
    EXPECT_EQ(5, frontEnd->SwitchPin());
    EXPECT_EQ(7u, frontEnd->DemodBoard().Bandwidth);
    EXPECT_EQ(1u, frontEnd->DemodBoard().OptionFlag);
    // Takes the local chip off the bus while it still exists; board_ outlives this function.
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Detach(sim::Board5631::kTunerAddress);
}

TEST_F(DefaultCard, Type67TerrestrialOptionsSetTheDemodulatorAndTheGate) {
    sim::Rqt6021TunerChip rqt6021;
    // A revision-A chip in place of the card's own (revision B).
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Detach(sim::Board5631::kTunerAddress);
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Attach(sim::Board5631::kTunerAddress, rqt6021);
    // The low bits of three bytes reappear below: 0x87 as switch pin 7, 0x83 as the demodulator's
    // reset pin 3 and 0x46 as bandwidth 6.
    Start(Tuner(67, {0x62, 0x87, 0x00, 0x83, 0x46}));
    auto* frontEnd = Path<CFrontEndType67>(0);
    ASSERT_NE(nullptr, frontEnd);
    EXPECT_EQ(1u, frontEnd->Status());
    EXPECT_EQ(1, frontEnd->AnalogVariant());
    EXPECT_EQ(7, frontEnd->SwitchPin());
    EXPECT_EQ(3, frontEnd->DemodBoard().ResetPin);
    EXPECT_EQ(1u, frontEnd->DemodBoard().OptionFlag);
    EXPECT_EQ(6u, frontEnd->DemodBoard().Bandwidth);
    EXPECT_EQ(11u, frontEnd->DemodBoard().IfSetting);
    EXPECT_EQ((ULONG)TUNER_GATE_NONE, frontEnd->TunerRecord().GateMode);
    // Variant 1 drops the M/N standards and the answer settles in 150 ms.
    FrontEndCaps caps{};
    ASSERT_EQ(RES_OK, frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, reinterpret_cast<ULONG*>(&caps)));
    EXPECT_EQ(0u, caps.VideoStandards & 0x100603u);
    // The record started out zeroed, so the mask check above would also pass on an answer that was
    // never written. The 150 shows that the call really filled it.
    EXPECT_EQ(150u, caps.SettlingTimeMs);
    board_.Bridge().I2c(sim::Board5631::kTunerBus).Detach(sim::Board5631::kTunerAddress);
}

} // namespace
} // namespace ocq
