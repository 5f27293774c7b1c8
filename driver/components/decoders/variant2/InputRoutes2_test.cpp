// The input route table of a variant-2 video decoder opened on the 5631
// model (the later bridge revision, as on the 5631 board), with an audio
// decoder that reports a route and records switches. The inputs the table
// changes are seen as the decoder's event 67 with its current input.
#include "driver/components/decoders/variant2/InputRoutes2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/VideoDecoder2Context.h"
#include "driver/components/decoders/variant2/VideoInputs2.h"
#include "driver/components/decoders/variant2/tests/Video2PathRig.h"
#include "driver/frame/hal/DecoderChipOps.h"

namespace ocq::decoder_test {
namespace {

// Build opens a fresh decoder on the rig, and the tests then call the table's entries directly.
// The calls log takes both the audio decoder's switches ("audio 3") and the input events ("input
// 1") in one list, so a test can check their order across the two.
class InputRoutes2Test : public DecoderChipTest {
protected:
    void TearDown() override {
        // The handler holds a pointer to this fixture and the interrupt unit is part of the rig,
        // so the subscription has to end before the rig is destroyed.
        if (rig && inputEvents) InterruptUnit_Unsubscribe(&rig->unit, inputEvents);
        rig.reset();
        DecoderChipTest::TearDown();
    }

    // A decoder opened from a settings block (or the defaults) without its
    // default routes, then with the power-save mode given.
    void Build(std::vector<ULONG> block = {}, ULONG powerSave = 0) {
        // A test may call Build more than once; the old subscription belongs to the old rig and
        // must go first.
        if (rig && inputEvents) InterruptUnit_Unsubscribe(&rig->unit, inputEvents);
        inputEvents = nullptr;
        rig = std::make_unique<Video2PathRig>();
        // Set before Open, because Open would otherwise apply the default routes and the tests
        // would start with hardware already switched. The mode the test wants is written into the
        // context afterwards.
        rig->registry.values["Parameters|PowerSaveMode"] = 1;
        ASSERT_EQ(rig->Open(block.empty() ? std::vector<UCHAR>{} : Video2Block(block)), RES_OK);
        context = rig->Context();
        context->PowerSaveMode = powerSave;
        table = rig->Routes();
        model = &rig->model;
        ASSERT_EQ(context->FrontEnd->TableRevision, 1u);
        // Drops whatever Open logged. The subscription below also starts only after Open, so the
        // log begins empty.
        rig->audioCalls.clear();
        calls = &rig->audioCalls;
        InterruptUnit_Subscribe(&rig->unit, &inputEvents, 67,
                                [](ULONG, PVOID self, ULONG, PVOID) {
                                    // Reads the input at the moment of the event. Select may store
                                    // another value afterwards, so the log and the context can
                                    // differ.
                                    auto* test = static_cast<InputRoutes2Test*>(self);
                                    test->calls->push_back("input " + std::to_string(test->context->CurrentVideoInput));
                                },
                                this);
    }
    static std::vector<ULONG> Settings(std::initializer_list<std::pair<int, ULONG>> words) {
        return Video2Words(words);
    }
    // Equal sums before and after a call show that it neither read nor wrote a register over the
    // bus.
    size_t BusTraffic() const { return rig->bus.writes.size() + rig->bus.reads.size(); }
    AnalogFrontEnd* FrontEnd() { return context->FrontEnd; }

    std::unique_ptr<Video2PathRig> rig;
    VideoDecoder2Context* context = nullptr;
    InputRouteOps* table = nullptr;
    sim::Bridge5631* model = nullptr;
    std::vector<std::string>* calls = nullptr;
    PVOID inputEvents = nullptr;
};

TEST_F(InputRoutes2Test, TheSettingsGiveThePresentRoutesAndTheFirstInput) {
    // No block: CVBS_1 on connection 1 is offered, the audio routes are not.
    Build();
    EXPECT_EQ(context->CurrentVideoInput, VIDEO2_INPUT_CVBS_1);
    EXPECT_EQ(context->CurrentAudioRoute, VIDEO2_AUDIO_ROUTE_NONE);
    EXPECT_EQ(context->Routes.PresentClasses, ROUTE_CLASS_VIDEO);
    EXPECT_EQ(context->Routes.Present[ROUTE_VIDEO], 1u);
    EXPECT_EQ(context->Routes.Present[ROUTE_AUDIO], 0u);
    EXPECT_EQ(context->AutoScan, 0);

    // The numbers in the blocks are word index and value pairs. Word 1 has one bit for each
    // connection offered, and words 13 to 16 give the connections of audio routes 0 and 5 and
    // auxiliary routes 8 and 9.
    struct Case {
        std::vector<ULONG> block;
        ULONG input, audioRoute, classes;
        UCHAR autoScan;
    };
    // The entries for words 10 and 17 are cut off again by the resize, which proves that they are
    // not read: the last case expects no auto scan although word 17 was set to 1.
    std::vector<ULONG> shortBlock = Settings({{1, 0x20}, {10, 7}, {17, 1}});
    shortBlock.resize(10); // 40 bytes: words 10..17 keep their defaults
    // In the first case 0x1040 offers 0x1000 and 0x40 together: the video starts on the S-Video
    // input of 0x40, while 0x1000 supplies audio route 0. The second and third cases offer no
    // video input, so the current input is the "none" value and only the audio or the auxiliary
    // class is present.
    const Case cases[] = {
        {Settings({{1, 0x1040}, {17, 1}}), VIDEO2_INPUT_SVIDEO_2, 0, ROUTE_CLASS_VIDEO | ROUTE_CLASS_AUDIO, 1},
        {Settings({{1, 0x80000}, {14, 0x80000}}), VIDEO2_INPUT_NONE, 5, ROUTE_CLASS_AUDIO, 0},
        {Settings({{1, 0x4000}, {16, 0x4000}}), VIDEO2_INPUT_NONE, 11, ROUTE_CLASS_AUXILIARY, 0},
        {shortBlock, VIDEO2_INPUT_SVIDEO_1, 11, ROUTE_CLASS_VIDEO, 0},
    };
    for (const Case& c : cases) {
        // A bare context is enough, since the configuration step needs neither an open decoder nor
        // the bus.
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
    // Acquire takes its value from the audio decoder, so this is the route it claims with. Being
    // neither 0 nor 5, it reaches SetInput and appears in the log as "audio 3".
    rig->audioRoute = 3; // switched inside the audio decoder: no front-end connection
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO_PASSING, ROUTE_VIDEO), RES_OK);
    EXPECT_EQ(*calls, std::vector<std::string>{"audio 3"});
    EXPECT_EQ(context->Routes.RouteMask, ROUTE_CLASS_AUDIO_PASSING);

    calls->clear();
    // Taken after the first Acquire, which did the real switch. From here to the comparison only
    // the book may change: the mask goes from 16 to 17 and back to 16.
    const size_t traffic = BusTraffic();
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), RES_OK);
    EXPECT_EQ(context->Routes.RouteMask, ROUTE_CLASS_AUDIO | ROUTE_CLASS_AUDIO_PASSING);
    EXPECT_EQ(context->Routes.Acquired[ROUTE_AUDIO], 1u);
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), 15u) << "already held";
    ASSERT_EQ(table->Release(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), RES_OK);
    EXPECT_EQ(context->Routes.RouteMask, ROUTE_CLASS_AUDIO_PASSING);
    EXPECT_EQ(context->Routes.Acquired[ROUTE_AUDIO], 0u);
    EXPECT_EQ(BusTraffic(), traffic);
    EXPECT_TRUE(calls->empty());
    // The passing class still holds the side, but that does not count as a hold of class 1.
    EXPECT_EQ(table->Release(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), 15u) << "not held";
}

TEST_F(InputRoutes2Test, AnAuxiliaryRouteTakesItsPartnerConnectionWhenItsOwnConflicts) {
    // Route 9 holds ADC 2 through 0x10000; route 8's 0x4000 needs ADC 2 too,
    // its partner 0x8000 ADC 0.
    Build(Settings({{1, 0x14001}, {15, 0x4000}, {16, 0x10000}}), 1);
    // Claims ADC 2 first, so that route 8's own connection is refused in the next step.
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9), RES_OK);
    EXPECT_EQ(context->Routes.AuxiliaryClaims, FRONT_END_ADC2);
    EXPECT_EQ(FrontEnd()->CurrentGroup1, 0x10000u);
    // The first check finds ADC 2 among the auxiliary claims and returns a conflict. The settings
    // word then changes from 0x4000 to 0x8000, and the second check passes because ADC 0 is free.
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY8), RES_OK);
    EXPECT_EQ(context->Settings[VIDEO2_WORD_AUXILIARY8], 0x8000u) << "the partner is kept";
    EXPECT_EQ(context->Routes.AuxiliaryClaims, FRONT_END_ADC0 | FRONT_END_ADC2);
    EXPECT_EQ(FrontEnd()->CurrentGroup1, 0x8000u);
    EXPECT_TRUE(calls->empty());
    // Class 32 was already held before route 8 was acquired, so it is the route's own entry that
    // makes this a repeat.
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY8), 15u);

    // Releasing one keeps the class while the other is held.
    ASSERT_EQ(table->Release(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9), RES_OK);
    // Release clears the shared class bit and sets it again because route 8 is still held. Only
    // route 9's ADC 2 leaves the claims.
    EXPECT_EQ(context->Routes.RouteMask, ROUTE_CLASS_AUXILIARY);
    EXPECT_EQ(context->Routes.AuxiliaryClaims, FRONT_END_ADC0);
    EXPECT_EQ(table->Release(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9), 15u);
}

TEST_F(InputRoutes2Test, WhenThePartnerConnectionIsClaimedTooTheWordIsPutBack) {
    Build(Settings({{1, 0x14001}, {15, 0x4000}, {16, 0x10000}}), 1);
    // Puts ADC 0 into the shared claims, which takes away the partner connection that route 8
    // could use in the test before.
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK); // CVBS_1: ADC 0
    EXPECT_EQ(context->Routes.OtherClaims, FRONT_END_ADC0);
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY9), RES_OK);
    // Two different refusals happen inside this call: 0x4000 meets ADC 2 of route 9, a conflict,
    // and then 0x8000 meets ADC 0 of the video side, a lock. The caller sees the second one, 26.
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY8), 26u);
    EXPECT_EQ(context->Settings[VIDEO2_WORD_AUXILIARY8], 0x4000u);
    EXPECT_EQ(context->Routes.Acquired[ROUTE_AUXILIARY8], 0u);
    // Nor can the audio side take an ADC the auxiliary side holds.
    context->Settings[VIDEO2_WORD_AUDIO_ROUTE5] = 0x40000; // ADCs 1 and 2
    // The connection needs ADCs 1 and 2, and one overlapping ADC is enough for the lock.
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO, 5), 26u);
}

TEST_F(InputRoutes2Test, AConflictingSelectWithoutForceChangesNothing) {
    // Audio route 0 comes in on connection 1, beside CVBS_1's picture.
    Build(Settings({{1, 0x1}, {13, 0x1}}), 1);
    // Makes the audio decoder report route 0, whose connection comes from word 13.
    rig->audioRoute = 0;
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
    // Shares ADC 0 with the picture and is allowed because both use connection 1. It raises no
    // input event, so the log below still has just the video's entry.
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), RES_OK);
    EXPECT_EQ(*calls, std::vector<std::string>{"input 1"});
    EXPECT_EQ(FrontEnd()->Current, 0x1u) << "the audio route's connection";
    EXPECT_EQ(context->Routes.OtherClaims, FRONT_END_ADC0);

    // CVBS_2 needs ADC 0 on another connection than the audio's.
    calls->clear();
    // The mask overlaps the claimed ADC 0, the audio side is held, and connection 2 differs from
    // the audio's connection 1.
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, VIDEO2_INPUT_CVBS_2), 14u);
    // The call reports success although nothing was switched, so the checks after it look at the
    // input and the log rather than at the result.
    EXPECT_EQ(table->Select(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, VIDEO2_INPUT_CVBS_2, 0), RES_OK);
    EXPECT_EQ(context->CurrentVideoInput, VIDEO2_INPUT_CVBS_1);
    EXPECT_TRUE(calls->empty());
    // Route value 3 is switched inside the audio decoder: never a conflict.
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO, 3), RES_OK);

    // The same request with force goes past the conflict, and the front end model now shows
    // connection 2.
    ASSERT_EQ(table->Select(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, VIDEO2_INPUT_CVBS_2, 1), RES_OK);
    EXPECT_EQ(context->CurrentVideoInput, VIDEO2_INPUT_CVBS_2);
    EXPECT_EQ(model->FrontEnd().SelectedConnection(), 0x2u);
    ASSERT_EQ(table->Select(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO, 3, 0), RES_OK);
    EXPECT_EQ(context->CurrentAudioRoute, 3u);
    // This class was never acquired, and Select does not ask for that. The switch happens, but the
    // input is not kept as the current one.
    ASSERT_EQ(table->Select(table, ROUTE_CLASS_VIDEO_PASSING, ROUTE_VIDEO_PASSING, 1, 0), RES_OK);
    EXPECT_EQ(context->CurrentVideoInput, VIDEO2_INPUT_NONE);
    // The last entry says 1, not the "none" value, because the event fires during the switch,
    // before Select overwrites the current input.
    EXPECT_EQ(*calls, (std::vector<std::string>{"input 2", "audio 3", "input 1"}));
}

TEST_F(InputRoutes2Test, PairsOutsideTheTableAreIgnored) {
    Build();
    const size_t traffic = BusTraffic();
    // Class 4 exists, but not with route 1.
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, 1), RES_OK);
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, 1, 2), RES_OK);
    EXPECT_EQ(table->Select(table, ROUTE_CLASS_VIDEO, 1, 2, 1), RES_OK);
    // Returns 0 rather than 15, because an unknown pair is turned away before the book is asked
    // whether anything is held.
    EXPECT_EQ(table->Release(table, ROUTE_CLASS_VIDEO, 1), RES_OK);
    // Here the class itself is unknown.
    EXPECT_EQ(table->Acquire(table, 8, 0), RES_OK);
    EXPECT_EQ(context->Routes.RouteMask, 0u);
    EXPECT_EQ(context->CurrentVideoInput, VIDEO2_INPUT_CVBS_1);
    EXPECT_EQ(BusTraffic(), traffic);
    EXPECT_TRUE(calls->empty());
}

TEST_F(InputRoutes2Test, AReleaseAppliesTheDefaultRoutesUnlessPowerSaving) {
    // Both modes run the same steps, so a difference in the log can come only from the defaults
    // applied after the release.
    for (ULONG powerSave : {0u, 1u}) {
        SCOPED_TRACE(powerSave);
        Build({}, powerSave);
        ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
        EXPECT_TRUE(model->FrontEnd().AdcPowered(0));
        calls->clear();
        ASSERT_EQ(table->Release(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
        // Holds in both modes: a default route is switched but claims no ADC.
        EXPECT_EQ(context->Routes.OtherClaims, 0);
        // Without power saving, the release selects the current input again and so raises one
        // event.
        EXPECT_EQ(*calls, powerSave ? std::vector<std::string>{}
                                   : std::vector<std::string>{"input 1"});
        // Only tested with power saving, since the defaults select a connection again in the other
        // mode.
        if (powerSave) {
            EXPECT_FALSE(model->FrontEnd().AdcPowered(0)) << "released, not re-applied";
        }
    }
}

TEST_F(InputRoutes2Test, MissingPartsAndSlotZero) {
    Build();
    // The check needs the audio decoder even for a video route, so both calls fail before they
    // reach the front end.
    rig->params.AudioDecoder = nullptr;
    EXPECT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_NULL_ARG);
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, 1), RES_NULL_ARG);
    rig->params.AudioDecoder = &rig->audio;
    AnalogFrontEnd* frontEnd = context->FrontEnd;
    // The input row is found first, and the ADC lookup then reports the missing front end.
    context->FrontEnd = nullptr;
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, 1), 0x88156028u);
    context->FrontEnd = frontEnd;
    // Fails while the connection is looked up, before any ADC is considered.
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO, 9), RES_INVALID_ARG)
        << "no input row for a spare id";
    EXPECT_EQ(table->Acquire(nullptr, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_NULL_ARG);
    EXPECT_EQ(table->Destroy(nullptr), RES_NULL_ARG);
    // The table still names its video decoder: slot 0 leaves it to the
    // decoder's Destroy (TearDown), so it is freed once.
    EXPECT_EQ(table->Destroy(table), RES_OK);
    EXPECT_EQ(table->VideoDecoder, rig->video);
}

// Picture and sound of the tuner on one connection share its ADC: the sound's
// release leaves it claimed and powered for the picture (and an auxiliary
// route still cannot take it); the picture's release then frees it.
TEST_F(InputRoutes2Test, ReleasingOneSideKeepsTheAdcTheOtherSideStillUses) {
    // Connection 0x1000 alone gives video input 0 and audio route 0, both on that one connection.
    // Power saving is on so that no default route powers the ADC again after the last release.
    Build(Settings({{1, 0x1000}}), 1);
    rig->audioRoute = 0; // the audio decoder on its route 0 (the tuner's sound)
    ASSERT_EQ(context->CurrentVideoInput, 0u);
    ASSERT_EQ(context->CurrentAudioRoute, 0u);
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
    ASSERT_EQ(table->Acquire(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), RES_OK);
    UCHAR adcs = 0;
    // Confirms that the connection uses ADC 0 and no other, which the checks of claims and power
    // below build on.
    ASSERT_EQ(AnalogFrontEnd_AdcMaskOf(FrontEnd(), 0x1000, &adcs), RES_OK);
    ASSERT_EQ(adcs, 0x1);
    ASSERT_TRUE(model->FrontEnd().AdcPowered(0));

    // The sound's mask is 1, and the picture, still held, uses 1 as well. That leaves 1 & ~1 = 0
    // to unclaim and power down.
    ASSERT_EQ(table->Release(table, ROUTE_CLASS_AUDIO, ROUTE_AUDIO), RES_OK);
    EXPECT_TRUE(model->FrontEnd().AdcPowered(0)) << "the picture still needs it";
    EXPECT_EQ(context->Routes.OtherClaims & 0x1, 0x1);
    context->Settings[VIDEO2_WORD_AUXILIARY8] = 0x2000; // an auxiliary input on ADC 0
    // The lock comes from the picture's claim alone, since the sound has already been released.
    EXPECT_EQ(table->Check(table, ROUTE_CLASS_AUXILIARY, ROUTE_AUXILIARY8, 0), RES_LOCKED);

    // No audio class is held any more, so nothing is kept back and the full mask of 1 is unclaimed
    // and powered down.
    ASSERT_EQ(table->Release(table, ROUTE_CLASS_VIDEO, ROUTE_VIDEO), RES_OK);
    EXPECT_FALSE(model->FrontEnd().AdcPowered(0));
    EXPECT_EQ(context->Routes.OtherClaims, 0);
}

} // namespace
} // namespace ocq::decoder_test
