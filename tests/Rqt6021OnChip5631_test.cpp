// The 5631 RQT6021 front end of type 70 on modelled cards: on the
// "5631-atsc" board (an earlier-revision tuner and 8VSB/QAM demodulator A)
// it builds its chips from the board image, falls back to the earlier
// revision's driver, powers up, routes the transport-stream input and locks
// on the scene's ATSC carrier; on the default 5631 card (decoder and on-chip
// IF demodulator, no tuner chip) the routes of analog TV and FM.
#include "driver/bridge/5631/BridgeInputRouter.h"
#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/Rqt6021OnChipFrontEnd.h"
#include "driver/tuners/Rqt6021A.h"
#include "driver/demods/MicrocodeDemod.h"
#include "driver/demods/Trvx.h"
#include "driver/tuners/Rqt6021B.h"
#include "platform/device/PnpManager.h"
#include "sim/board/Board5631.h"
#include "sim/board/Board5631Atsc.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/BoardImageRegistry.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ocq {
namespace {

template <typename Board>
class Started5631 : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        StartCard();
    }
    void StartCard() {
        ASSERT_NO_FATAL_FAILURE(StartedCardTest::StartCard(function_));
        ASSERT_NE(nullptr, card_->paths.Get(0));
        frontEnd_ = static_cast<CRqt6021OnChipFrontEnd*>(card_->paths.Get(0)->frontEnd);
        ASSERT_NE(nullptr, frontEnd_);
    }
    ULONG Source(ULONG channel) {
        ULONG source = 0xDEAD;
        EXPECT_EQ(RES_OK, frontEnd_->InputRouter()->GetChannelSource(channel, &source));
        return source;
    }
    TuneRequest Atsc(ULONG frequency) {
        TuneRequest request{};
        request.Atsc = {frequency, 23};
        return request;
    }
    TuneRequest Analog(ULONG frequency) {
        TuneRequest request{};
        request.Analog = {frequency, 1, 0x1, 0};
        return request;
    }

    Board board_;
    sim::PlatformPciFunction function_{board_.Function()};
    CRqt6021OnChipFrontEnd* frontEnd_ = nullptr;
};

using AtscCard = Started5631<sim::Board5631Atsc>;
using AnalogCard = Started5631<sim::Board5631>;

TEST_F(AtscCard, TheFrontEndComesUpOnTheEarlierTunerRevisionAndLocks) {
    EXPECT_EQ(70u, frontEnd_->Type());
    EXPECT_EQ(1u, frontEnd_->Status());
    EXPECT_EQ((ULONG)TUNER_STANDARD_ATSC, frontEnd_->GetSupportedStandards());
    // The mux holds the tuner and both register files of the demodulator.
    EXPECT_EQ(3, frontEnd_->AddressMux()->Count());
    EXPECT_NE(nullptr, frontEnd_->DigitalDemod());
    EXPECT_EQ(nullptr, frontEnd_->AnalogDemod());
    EXPECT_EQ(nullptr, dynamic_cast<CRqt6021A*>(frontEnd_->Tuner()));
    auto* tuner = dynamic_cast<CRqt6021B*>(frontEnd_->Tuner());
    ASSERT_NE(nullptr, tuner);
    EXPECT_EQ(TUNER_GATE_NONE, frontEnd_->TunerRecord().GateMode);
    EXPECT_TRUE(board_.Tuner().SetupPresent());
    EXPECT_EQ(FE_PART_DIGITAL, tuner->PartsOn() & (FE_PART_ANALOG | FE_PART_DIGITAL));

    TuneRequest request = Atsc(sim::Board5631Atsc::kAtscHz);
    ASSERT_EQ(RES_OK, frontEnd_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(0x100u, Source(1));
    ULONG locked = 0;
    EXPECT_EQ(RES_OK, frontEnd_->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, &locked));
    EXPECT_EQ(1u, locked);
    ULONG current = 0;
    EXPECT_EQ(RES_OK, frontEnd_->GetCurrentStandard(&current));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ATSC, current);

    // One channel up nothing locks.
    request = Atsc(sim::Board5631Atsc::kAtscHz + 6000000);
    ASSERT_EQ(RES_OK, frontEnd_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(RES_OK, frontEnd_->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, &locked));
    EXPECT_EQ(0u, locked);
    ULONG on = 1;
    EXPECT_EQ(RES_OK, frontEnd_->SetParameter(FE_PARAM_TS_OUTPUT, &on, sizeof(on)));
}

TEST_F(AtscCard, APowerChangeMakesTheNextTuneRouteAgain) {
    TuneRequest request = Atsc(sim::Board5631Atsc::kAtscHz);
    ASSERT_EQ(RES_OK, frontEnd_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_LT(0u, board_.StreamAtPort8().BitRate());
    // The same standard again leaves the route alone, and with the stream
    // channel off the demodulator's stream no longer reaches the bridge...
    ASSERT_EQ(RES_OK, frontEnd_->InputRouter()->SelectSource(1, 0));
    ASSERT_EQ(RES_OK, frontEnd_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(0u, Source(1));
    EXPECT_EQ(0u, board_.StreamAtPort8().BitRate());
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(board_.StreamAtPort8().Produce(188, bytes));
    // ...until a power change forgets the standard.
    EXPECT_EQ(RES_OK, frontEnd_->SetPowerState(3, FE_PART_DIGITAL));
    ULONG current = 0;
    frontEnd_->GetCurrentStandard(&current);
    EXPECT_EQ(0xFFFFFFFFu, current);
    EXPECT_EQ(RES_OK, frontEnd_->SetPowerState(0, FE_PART_DIGITAL));
    ASSERT_EQ(RES_OK, frontEnd_->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(0x100u, Source(1));
    ULONG locked = 0;
    EXPECT_EQ(RES_OK, frontEnd_->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, &locked));
    EXPECT_EQ(1u, locked);
    EXPECT_TRUE(board_.StreamAtPort8().Produce(188, bytes));
}

TEST_F(AnalogCard, AScanAfterAtscRoutesTheAnalogInputs) {
    TuneRequest atsc = Atsc(473000000);
    frontEnd_->Tune(&atsc, 8, TUNER_STANDARD_ATSC);
    ASSERT_EQ(0x100u, Source(1));
    // The scan makes analog TV current (the analog TV tune after it routes
    // nothing), so it switches the inputs itself, whatever it finds.
    AnalogScanRequest scan = {175250000, 176250000, 0, 0x1, 0};
    ULONG stop = 0;
    frontEnd_->ScanAnalog(&scan, sizeof(scan), TUNER_STANDARD_ANALOG_TV, &stop);
    ULONG current = 0;
    ASSERT_EQ(RES_OK, frontEnd_->GetCurrentStandard(&current));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ANALOG_TV, current);
    EXPECT_EQ(0u, Source(1));
    EXPECT_EQ(5u, Source(0));
}

TEST_F(AnalogCard, AnalogTvAfterAtscSwitchesBothInputsOnce) {
    EXPECT_EQ(1u, frontEnd_->Status());
    EXPECT_NE(nullptr, frontEnd_->AnalogDemod());
    EXPECT_EQ((ULONG)(TUNER_STANDARD_ATSC | TUNER_STANDARD_ANALOG_TV), frontEnd_->GetSupportedStandards());
    // No tuner chip answers on this card: the tunes fail at the tuner, after
    // the routes.
    TuneRequest atsc = Atsc(473000000);
    frontEnd_->Tune(&atsc, 8, TUNER_STANDARD_ATSC);
    EXPECT_EQ(0x100u, Source(1));
    TuneRequest analog = Analog(175250000);
    frontEnd_->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(0u, Source(1));
    EXPECT_EQ(5u, Source(0));
    // The same tune again touches no route.
    ASSERT_EQ(RES_OK, frontEnd_->InputRouter()->SelectSource(0, 1));
    frontEnd_->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(1u, Source(0));
    // Back to ATSC: channel 0 off, channel 1 the demodulator.
    frontEnd_->Tune(&atsc, 8, TUNER_STANDARD_ATSC);
    EXPECT_EQ(0u, Source(0));
    EXPECT_EQ(0x100u, Source(1));
    // Standards the type does not serve answer 0 and do nothing.
    TuneRequest isdb{};
    EXPECT_EQ(RES_OK, frontEnd_->Tune(&isdb, 44, TUNER_STANDARD_ISDBT));
    ULONG current = 0;
    frontEnd_->GetCurrentStandard(&current);
    EXPECT_EQ((ULONG)TUNER_STANDARD_ATSC, current);
}

// The default 5631 card started from a board image in the registry: its own
// layout with the tuner and demodulator records changed.
class Edited5631Card : public Started5631<sim::Board5631> {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
    }
    void Start(const std::function<void(sim::BoardImageBuilder&)>& edit) {
        sim::BoardImageBuilder layout = board_.Layout();
        edit(layout);
        frame_test::LoadRegistry(test::BoardImageRegistryText(layout));
        StartCard();
    }
    static sim::BoardComponent& Record(sim::BoardImageBuilder& b, uint32_t type) {
        for (sim::BoardComponent& c : b.Components())
            if (c.typeMask == type) return c;
        return b.Components().front();
    }
    // The tuner record as a front end of a type with option bytes.
    static std::function<void(sim::BoardImageBuilder&)> Tuner(uint16_t type, std::vector<uint8_t> options) {
        return [=](sim::BoardImageBuilder& b) {
            sim::BoardComponent& tuner = Record(b, sim::Board5631::kTypeTuner);
            tuner.subType = type;
            tuner.Block(sim::Board5631::kTypeTuner).payload = options;
        };
    }
};

TEST_F(Edited5631Card, Type73BuildsItsDemodulatorByItsStandards) {
    Start(Tuner(73, {0x00}));
    ASSERT_NE(nullptr, frontEnd_);
    EXPECT_EQ(1u, frontEnd_->Status());
    EXPECT_EQ(0x430u, frontEnd_->GetSupportedStandards());
    EXPECT_NE(nullptr, dynamic_cast<CMicrocodeDemod*>(frontEnd_->DigitalDemod()));
    EXPECT_NE(nullptr, frontEnd_->AnalogDemod());
    EXPECT_EQ(500000u, frontEnd_->FmLockLevel());
    // Without option byte 2 the tuner record's FM and synthesiser bits are 1.
    EXPECT_EQ(1u, frontEnd_->TunerRecord().FmOption);
    EXPECT_EQ(1u, frontEnd_->TunerRecord().AltSynthesizer);
    ULONG current = 0;
    EXPECT_EQ(RES_NOT_SUPPORTED, frontEnd_->GetCurrentStandard(&current));
}

TEST_F(Edited5631Card, Type73WithDvbtBuildsTheChannelDecoder) {
    Start(Tuner(73, {0x22}));
    ASSERT_NE(nullptr, frontEnd_);
    EXPECT_EQ((ULONG)(TUNER_STANDARD_DVBT | TUNER_STANDARD_ANALOG_TV), frontEnd_->GetSupportedStandards());
    EXPECT_NE(nullptr, dynamic_cast<CTrvx*>(frontEnd_->DigitalDemod()));
    TuneRequest dvbt{};
    frontEnd_->Tune(&dvbt, 44, TUNER_STANDARD_DVBT);
    EXPECT_EQ(0x100u, Source(1));
    TuneRequest analog = Analog(175250000);
    frontEnd_->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(0u, Source(1));
    EXPECT_EQ(5u, Source(0));
}

TEST_F(Edited5631Card, Type71NeverRoutesTheTransportStreamInput) {
    Start(Tuner(71, {0xA0, 0x05}));
    ASSERT_NE(nullptr, frontEnd_);
    EXPECT_EQ(1u, frontEnd_->Status());
    EXPECT_EQ((ULONG)(TUNER_STANDARD_ISDBT | TUNER_STANDARD_ANALOG_TV), frontEnd_->GetSupportedStandards());
    EXPECT_EQ(5, frontEnd_->SwitchPin());
    TuneRequest isdb{};
    frontEnd_->Tune(&isdb, 44, TUNER_STANDARD_ISDBT);
    EXPECT_EQ(0u, Source(1));
    TuneRequest analog = Analog(175250000);
    frontEnd_->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(5u, Source(0));
    frontEnd_->Tune(&isdb, 44, TUNER_STANDARD_ISDBT);
    EXPECT_EQ(0u, Source(0));
    EXPECT_EQ(0u, Source(1));
}

class Address0Card : public Edited5631Card, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(Address0Card, ADemodulatorAtAddress0LeavesTheTransportStreamOutputUnserved) {
    const uint16_t type = GetParam();
    Start([type](sim::BoardImageBuilder& b) {
        Tuner(type, {(uint8_t)(type == 71 ? 0x80 : 0x01)})(b);
        Record(b, sim::Board5631::kTypeDigitalDemod).body = {0x00};
    });
    ASSERT_NE(nullptr, frontEnd_);
    EXPECT_EQ(1u, frontEnd_->Status());
    EXPECT_EQ(nullptr, frontEnd_->DigitalDemod());
    ULONG on = 1;
    EXPECT_EQ(RES_NOT_SUPPORTED, frontEnd_->SetParameter(FE_PARAM_TS_OUTPUT, &on, sizeof(on)));
    EXPECT_EQ(RES_OK, frontEnd_->SetAntennaPower(1, type == 71 ? TUNER_STANDARD_ISDBT : TUNER_STANDARD_ATSC));
}

INSTANTIATE_TEST_SUITE_P(Types, Address0Card, ::testing::Values(70, 74, 71));

TEST_F(Edited5631Card, OptionCount255TakesEveryDefault) {
    Start(Tuner(74, std::vector<uint8_t>(255, 0x00)));
    ASSERT_NE(nullptr, frontEnd_);
    EXPECT_EQ(1u, frontEnd_->Status());
    EXPECT_EQ((ULONG)(TUNER_STANDARD_ATSC | TUNER_STANDARD_ANALOG_TV), frontEnd_->GetSupportedStandards());
    EXPECT_EQ(0, frontEnd_->PinLevel(2));   // 74's digital level
    EXPECT_NE(nullptr, frontEnd_->DigitalDemod());
}

TEST_F(Edited5631Card, ARecordOutsideTheDirectoryLeavesTheFrontEndNotSetUp) {
    Start([](sim::BoardImageBuilder& b) { Record(b, sim::Board5631::kTypeDigitalDemod).id = 200; });
    ASSERT_NE(nullptr, frontEnd_);
    EXPECT_EQ(0u, frontEnd_->Status());
    TuneRequest atsc = Atsc(473000000);
    EXPECT_EQ(RES_NOT_INITIALIZED, frontEnd_->Tune(&atsc, 8, TUNER_STANDARD_ATSC));
    // The path's other components stand.
    EXPECT_NE(nullptr, card_->paths.Get(0)->decoder.VideoDecoder);
    EXPECT_NE(nullptr, card_->paths.Get(0)->audioAdapter);
}

} // namespace
} // namespace ocq
