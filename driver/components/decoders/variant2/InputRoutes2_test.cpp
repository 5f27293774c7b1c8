// The input route table over a hand-built video decoder context: the front
// end on the 5631 model (the later bridge revision, as on the 5631 board),
// an audio decoder that reports a route and records switches, and the
// decoder's two selection steps recorded and passed on to the front end.
#include "driver/components/decoders/variant2/InputRoutes2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/VideoDecoder2Context.h"
#include "driver/components/decoders/variant2/VideoInputs2.h"
#include "driver/components/decoders/variant2/tests/Variant2Rig.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq::decoder_test {
namespace {

class InputRoutes2Test : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        current = this;
        model = std::make_unique<sim::Bridge5631>();
        model->PcieCore().SetIdentification(0x20070927);
        bus.target = &model->Bar0();
        audio.State = this;
        audio.GetInput = [](AudioDecoderOps* t, ULONG* route) -> RESULT {
            *route = static_cast<InputRoutes2Test*>(t->State)->audioRoute;
            return RES_OK;
        };
        audio.SetInput = [](AudioDecoderOps* t, ULONG route) -> RESULT {
            auto* self = static_cast<InputRoutes2Test*>(t->State);
            self->calls.push_back("audio " + std::to_string(route));
            self->audioRoute = route;
            return RES_OK;
        };
        params.AudioDecoder = &audio;
        video.State = &context;
    }
    void TearDown() override {
        InputRoutes2_Delete(table);
        current = nullptr;
        DecoderChipTest::TearDown();
    }

    // The context as the decoder's Create and Open leave it, from a settings
    // block (or the defaults).
    void Build(std::vector<ULONG> block = {}, ULONG powerSave = 0) {
        context = VideoDecoder2Context{};
        VideoInputs2_Configure(&context, block.empty() ? nullptr : block.data(),
                               ULONG(block.size() * sizeof(ULONG)));
        context.FrontEnd = &frontEnd;
        context.Table = &video;
        context.Params = &params;
        context.PowerSaveMode = powerSave;
        context.SelectConnection = [](VideoDecoder2Context* c, ULONG connection) -> RESULT {
            current->calls.push_back("connection " + std::to_string(connection));
            return AnalogFrontEnd_Select(c->FrontEnd, connection);
        };
        context.ChangeVideoInput = [](VideoDecoder2Context* c, ULONG input) -> RESULT {
            current->calls.push_back("input " + std::to_string(input));
            ULONG connection = 0;
            const RESULT r = VideoInputs2_ConnectionOf(c, input, &connection);
            return r != RES_OK ? r : AnalogFrontEnd_Select(c->FrontEnd, connection);
        };
        AnalogFrontEndConfig config = {context.Settings[VIDEO2_WORD_WIRED],
                                       context.Settings[VIDEO2_WORD_INITIAL]};
        ASSERT_EQ(AnalogFrontEnd_Initialise(&frontEnd, &bus.table, &config), RES_OK);
        ASSERT_EQ(frontEnd.TableRevision, 1u);
        ASSERT_EQ(InputRoutes2_Create(&video, &table), RES_OK);
        context.RouteTable = table;
    }
    // The default settings with some words replaced.
    static std::vector<ULONG> Settings(std::initializer_list<std::pair<int, ULONG>> words) {
        std::vector<ULONG> s = {0x1063, 1, 1, 2, 0, 0, 32, 64, 0, 0, 0, 0, 0x1000, 0x1000, 0, 0, 0, 0};
        for (const auto& [word, value] : words) s[word] = value;
        return s;
    }
    size_t BusTraffic() const { return bus.writes.size() + bus.reads.size(); }

    static inline InputRoutes2Test* current = nullptr;
    MemoryRegisterBus bus;
    std::unique_ptr<sim::Bridge5631> model;
    AnalogFrontEnd frontEnd{};
    AudioDecoderOps audio{};
    DecoderOpenParams params{};
    VideoDecoderOps video{};
    VideoDecoder2Context context{};
    InputRouteOps* table = nullptr;
    ULONG audioRoute = VIDEO2_AUDIO_ROUTE_NONE;
    std::vector<std::string> calls;
};

TEST_F(InputRoutes2Test, TheSettingsGiveThePresentRoutesAndTheFirstInput) {
    // No block: CVBS_1 on connection 1 is offered, the audio routes are not.
    Build();
    EXPECT_EQ(context.CurrentVideoInput, VIDEO2_INPUT_CVBS_1);
    EXPECT_EQ(context.CurrentAudioRoute, VIDEO2_AUDIO_ROUTE_NONE);
    EXPECT_EQ(context.Routes.PresentClasses, ROUTE_CLASS_VIDEO);
    EXPECT_EQ(context.Routes.Present[ROUTE_VIDEO], 1u);
    EXPECT_EQ(context.Routes.Present[ROUTE_AUDIO], 0u);
    EXPECT_EQ(context.AutoScan, 0);

    struct Case {
        std::vector<ULONG> block;
        ULONG input, audioRoute, classes;
        UCHAR autoScan;
    };
    std::vector<ULONG> shortBlock = Settings({{1, 0x20}, {10, 7}, {17, 1}});
    shortBlock.resize(10); // 40 bytes: words 10..17 keep their defaults
    const Case cases[] = {
        {Settings({{1, 0x1040}, {17, 1}}), VIDEO2_INPUT_SVIDEO_2, 0, ROUTE_CLASS_VIDEO | ROUTE_CLASS_AUDIO, 1},
        {Settings({{1, 0x80000}, {14, 0x80000}}), VIDEO2_INPUT_NONE, 5, ROUTE_CLASS_AUDIO, 0},
        {Settings({{1, 0x4000}, {16, 0x4000}}), VIDEO2_INPUT_NONE, 11, ROUTE_CLASS_AUXILIARY, 0},
        {shortBlock, VIDEO2_INPUT_SVIDEO_1, 11, ROUTE_CLASS_VIDEO, 0},
    };
    for (const Case& c : cases) {
        VideoDecoder2Context fresh{};
        VideoInputs2_Configure(&fresh, c.block.data(), ULONG(c.block.size() * sizeof(ULONG)));
        EXPECT_EQ(fresh.CurrentVideoInput, c.input);
        EXPECT_EQ(fresh.CurrentAudioRoute, c.audioRoute);
        EXPECT_EQ(fresh.Routes.PresentClasses, c.classes);
        EXPECT_EQ(fresh.AutoScan, c.autoScan);
    }
    VideoDecoder2Context fresh{};
    VideoInputs2_Configure(&fresh, shortBlock.data(), 40);
    EXPECT_EQ(fresh.Settings[10], 0u) << "a short block's missing words take the defaults";
    EXPECT_EQ(fresh.Settings[12], 0x1000u);
    EXPECT_EQ(fresh.Settings[VIDEO2_WORD_FLAGS], 0u);
}

TEST_F(InputRoutes2Test, APartnerJoinsAndLeavesWithoutTouchingTheHardware) {
    Build();
    audioRoute = 3; // switched inside the audio decoder: no front-end connection
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO_PASSING, ROUTE_VIDEO), RES_OK);
    EXPECT_EQ(calls, std::vector<std::string>{"audio 3"});
    EXPECT_EQ(context.Routes.RouteMask, ROUTE_CLASS_AUDIO_PASSING);

    calls.clear();
    const size_t traffic = BusTraffic();
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), RES_OK);
    EXPECT_EQ(context.Routes.RouteMask, ROUTE_CLASS_AUDIO | ROUTE_CLASS_AUDIO_PASSING);
    EXPECT_EQ(context.Routes.Acquired[ROUTE_AUDIO], 1u);
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), 15u) << "already held";
    ASSERT_EQ(table->Release(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), RES_OK);
    EXPECT_EQ(context.Routes.RouteMask, ROUTE_CLASS_AUDIO_PASSING);
    EXPECT_EQ(context.Routes.Acquired[ROUTE_AUDIO], 0u);
    EXPECT_EQ(BusTraffic(), traffic);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(table->Release(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), 15u) << "not held";
}

TEST_F(InputRoutes2Test, AnAuxiliaryRouteTakesItsPartnerConnectionWhenItsOwnConflicts) {
    // Route 9 holds ADC 2 through 0x10000; route 8's 0x4000 needs ADC 2 too,
    // its partner 0x8000 ADC 0.
    Build(Settings({{1, 0x14001}, {15, 0x4000}, {16, 0x10000}}), 1);
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9), RES_OK);
    EXPECT_EQ(context.Routes.AuxiliaryClaims, FRONT_END_ADC2);
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY8), RES_OK);
    EXPECT_EQ(context.Settings[VIDEO2_WORD_AUXILIARY8], 0x8000u) << "the partner is kept";
    EXPECT_EQ(context.Routes.AuxiliaryClaims, FRONT_END_ADC0 | FRONT_END_ADC2);
    EXPECT_EQ(frontEnd.CurrentGroup1, 0x8000u);
    EXPECT_EQ(calls, (std::vector<std::string>{"connection 65536", "connection 32768"}));
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY8), 15u);

    // Releasing one keeps the class while the other is held.
    ASSERT_EQ(table->Release(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9), RES_OK);
    EXPECT_EQ(context.Routes.RouteMask, ROUTE_CLASS_AUXILIARY);
    EXPECT_EQ(context.Routes.AuxiliaryClaims, FRONT_END_ADC0);
    EXPECT_EQ(table->Release(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9), 15u);
}

TEST_F(InputRoutes2Test, WhenThePartnerConnectionIsClaimedTooTheWordIsPutBack) {
    Build(Settings({{1, 0x14001}, {15, 0x4000}, {16, 0x10000}}), 1);
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK); // CVBS_1: ADC 0
    EXPECT_EQ(context.Routes.OtherClaims, FRONT_END_ADC0);
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9), RES_OK);
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY8), 26u);
    EXPECT_EQ(context.Settings[VIDEO2_WORD_AUXILIARY8], 0x4000u);
    EXPECT_EQ(context.Routes.Acquired[ROUTE_AUXILIARY8], 0u);
    // Nor can the audio side take an ADC the auxiliary side holds.
    context.Settings[VIDEO2_WORD_AUDIO_ROUTE5] = 0x40000; // ADCs 1 and 2
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO, 5), 26u);
}

TEST_F(InputRoutes2Test, AConflictingSelectWithoutForceChangesNothing) {
    // Audio route 0 comes in on connection 1, beside CVBS_1's picture.
    Build(Settings({{1, 0x1}, {13, 0x1}}), 1);
    audioRoute = 0;
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), RES_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"input 1", "connection 1"}));
    EXPECT_EQ(context.Routes.OtherClaims, FRONT_END_ADC0);

    // CVBS_2 needs ADC 0 on another connection than the audio's.
    calls.clear();
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, VIDEO2_INPUT_CVBS_2), 14u);
    EXPECT_EQ(table->Select(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, VIDEO2_INPUT_CVBS_2, 0), RES_OK);
    EXPECT_EQ(context.CurrentVideoInput, VIDEO2_INPUT_CVBS_1);
    EXPECT_TRUE(calls.empty());
    // Route value 3 is switched inside the audio decoder: never a conflict.
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO, 3), RES_OK);

    ASSERT_EQ(table->Select(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, VIDEO2_INPUT_CVBS_2, 1), RES_OK);
    EXPECT_EQ(context.CurrentVideoInput, VIDEO2_INPUT_CVBS_2);
    EXPECT_EQ(model->FrontEnd().SelectedConnection(), 0x2u);
    ASSERT_EQ(table->Select(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO, 3, 0), RES_OK);
    EXPECT_EQ(context.CurrentAudioRoute, 3u);
    ASSERT_EQ(table->Select(table, ROUTE_CLASS_VIDEO_PASSING, ROUTE_VIDEO_PASSING, 1, 0), RES_OK);
    EXPECT_EQ(context.CurrentVideoInput, VIDEO2_INPUT_NONE);
    EXPECT_EQ(calls, (std::vector<std::string>{"input 2", "audio 3", "input 1"}));
}

TEST_F(InputRoutes2Test, PairsOutsideTheTableAreIgnored) {
    Build();
    const size_t traffic = BusTraffic();
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, 1), RES_OK);
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, 1, 2), RES_OK);
    EXPECT_EQ(table->Select(table, ROUTE_CLASS_VIDEO, 1, 2, 1), RES_OK);
    EXPECT_EQ(table->Release(table, ROUTE_CLASS_VIDEO, 1), RES_OK);
    EXPECT_EQ(table->Acquire(table, 8, 0), RES_OK);
    EXPECT_EQ(context.Routes.RouteMask, 0u);
    EXPECT_EQ(context.CurrentVideoInput, VIDEO2_INPUT_CVBS_1);
    EXPECT_EQ(BusTraffic(), traffic);
    EXPECT_TRUE(calls.empty());
}

TEST_F(InputRoutes2Test, AReleaseAppliesTheDefaultRoutesUnlessPowerSaving) {
    for (ULONG powerSave : {0u, 1u}) {
        SCOPED_TRACE(powerSave);
        table = nullptr;
        Build({}, powerSave);
        ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
        EXPECT_TRUE(model->FrontEnd().AdcPowered(0));
        calls.clear();
        ASSERT_EQ(table->Release(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
        EXPECT_EQ(context.Routes.OtherClaims, 0);
        EXPECT_EQ(calls, powerSave ? std::vector<std::string>{}
                                   : std::vector<std::string>{"input 1"});
        if (powerSave) {
            EXPECT_FALSE(model->FrontEnd().AdcPowered(0)) << "released, not re-applied";
        }
        InputRoutes2_Delete(table);
    }
    table = nullptr;
}

TEST_F(InputRoutes2Test, MissingPartsAndSlotZero) {
    Build();
    params.AudioDecoder = nullptr;
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_NULL_ARG);
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, 1), RES_NULL_ARG);
    params.AudioDecoder = &audio;
    context.FrontEnd = nullptr;
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, 1), 0x88156028u);
    context.FrontEnd = &frontEnd;
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, 9), RES_INVALID_ARG)
        << "no input row for a spare id";
    EXPECT_EQ(table->Acquire(nullptr, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_NULL_ARG);
    EXPECT_EQ(table->Destroy(nullptr), RES_NULL_ARG);
    // The table still names its video decoder: slot 0 leaves it to the
    // decoder's Destroy (TearDown), so it is freed once.
    EXPECT_EQ(table->Destroy(table), RES_OK);
    EXPECT_EQ(table->VideoDecoder, &video);
}

} // namespace
} // namespace ocq::decoder_test
