// The four component tables as each variant's creator and the factories fill
// them: for every slot, whether it holds the variant's own operation, the
// shared "nothing to do" stub or the shared "not supported" stub. Callers
// index the tables by slot, so a slot filled the wrong way is a fault even
// when no test of the variant calls it.
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/SlotStubs.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace ocq;
using namespace ocq::decoder_test;

// 'o' the variant's own operation, 'z' the "nothing to do" stub, 'n' the
// "not supported" stub, '-' empty.
template <typename Slot>
char Kind(Slot slot) {
    if (!slot) return '-';
    if (IsSlotReturnZero(slot)) return 'z';
    if (IsSlotNotSupported(slot)) return 'n';
    return 'o';
}

std::string Kinds(const DecoderChipOps* t) {
    return {Kind(t->Destroy),     Kind(t->Open),         Kind(t->Close),
            Kind(t->GetPowerState), Kind(t->SetPowerState), Kind(t->OpenSubBus),
            Kind(t->CloseSubBus), Kind(t->GetBusHandle), Kind(t->Slot8),
            Kind(t->Slot9),       Kind(t->GetGateControl), Kind(t->ReleaseGateControl),
            Kind(t->GetGate),     Kind(t->ReleaseGate),  Kind(t->GetInterface)};
}

std::string Kinds(const InterruptUnitOps* t) {
    return {Kind(t->Destroy),       Kind(t->Open),      Kind(t->Close),       Kind(t->GetPowerState),
            Kind(t->SetPowerState), Kind(t->Subscribe), Kind(t->Unsubscribe), Kind(t->Dispatch)};
}

std::string Kinds(const VideoDecoderOps* t) {
    return {Kind(t->Destroy),         Kind(t->Open),           Kind(t->Close),
            Kind(t->GetPowerState),   Kind(t->SetPowerState),  Kind(t->SetMode),
            Kind(t->GetVideoStandard), Kind(t->SetVideoStandard), Kind(t->GetBrightness),
            Kind(t->SetBrightness),   Kind(t->GetSaturation),  Kind(t->SetSaturation),
            Kind(t->GetContrast),     Kind(t->SetContrast),    Kind(t->GetHue),
            Kind(t->SetHue),          Kind(t->GetSharpness),   Kind(t->SetSharpness),
            Kind(t->GetControlRange), Kind(t->GetInput),       Kind(t->SetInput),
            Kind(t->GetLockStatus),   Kind(t->SetMute),        Kind(t->EnableOutput),
            Kind(t->SetOutputFormat), Kind(t->GetFieldRate),   Kind(t->SetBlank),
            Kind(t->SetAuxControl),   Kind(t->GetNoiseLevel),  Kind(t->SetNoiseLevel),
            Kind(t->GetStatusField)};
}

std::string Kinds(const AudioDecoderOps* t) {
    return {Kind(t->Destroy),       Kind(t->Open),           Kind(t->Close),
            Kind(t->GetPowerState), Kind(t->SetPowerState),  Kind(t->SetStandardMask),
            Kind(t->GetStandard),   Kind(t->SetStandard),    Kind(t->GetVolume),
            Kind(t->SetVolume),     Kind(t->GetMute),        Kind(t->SetMute),
            Kind(t->GetBass),       Kind(t->SetBass),        Kind(t->GetTreble),
            Kind(t->SetTreble),     Kind(t->GetTvAudioMode), Kind(t->SetTvAudioMode),
            Kind(t->GetRouteMode),  Kind(t->SetRouteMode),   Kind(t->GetLevelIndex),
            Kind(t->SetLevelIndex), Kind(t->GetControlRange), Kind(t->GetInput),
            Kind(t->SetInput),      Kind(t->EnableEvents),   Kind(t->GetStatus),
            Kind(t->SetOutputClock), Kind(t->SetDelay),      Kind(t->SetDelayMode),
            Kind(t->Restart),       Kind(t->ReadEvent)};
}

// Slots a variant answers with 19 through an operation of its own ('9' in
// the expectations) may equally hold the shared "not supported" stub.
void ExpectKinds(const std::string& expected, const std::string& actual, const char* what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t slot = 0; slot < expected.size(); ++slot) {
        const char want = expected[slot], got = actual[slot];
        const bool ok = want == '9' ? (got == 'o' || got == 'n') : want == got;
        EXPECT_TRUE(ok) << what << " slot " << slot << ": want " << want << ", got " << got;
    }
}

class DecoderSlotTablesTest : public DecoderChipTest {};

TEST_F(DecoderSlotTablesTest, EachVariantFillsEverySlotAsItsContractSays) {
    struct Case {
        USHORT variant;
        const char* chip;  // slots 0..14
        const char* unit;  // 0..7
        const char* video; // 0..30
        const char* audio; // 0..31
    };
    // Video slot 27 is left empty by variants 1 and 2 and audio slot 31 by
    // variants 1 and 3; the factories fill such slots with "not supported"
    // so that no caller reaches a null operation. Variant 1's video Destroy
    // has nothing to free for a closed decoder (its records are driver-wide
    // and Close releases them) but is its own all the same: a decoder
    // destroyed while open, or after an Open that failed half-way, releases
    // its timers, subscriptions and records there.
    const Case cases[] = {
        {1, "oooooooo9nooooo", "oooooooo",
         "ooooooooooooooooooooooooooonono", "ooooooooooooooooooooooooooooooo9"},
        {2, "oooooooo999999o", "oooooooo",
         "oooooooooooooooooooozoooooonooz", "oooooooooooo9999oo9999oooooo9ooo"},
        {3, "oooooozonnozozo", "oooooooo",
         "oooooooooooooooooooooooozoooonz", "oooooooooooooooooozznnooooooooo9"},
    };
    // Variants 1 and 3 answer slot 14 with one shared operation.
    RESULT (*interfaceOf[4])(DecoderChipOps*, ULONG, ULONG, PVOID*) = {};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.variant);
        ExternalChipRig rig(k.variant == 3 ? sim::DecoderChipVariant::Variant3
                                           : sim::DecoderChipVariant::Variant1);
        const std::vector<UCHAR> block = ChipBlock(DECODER_CONFIG_ID, {0, 0, 0, 0});
        ComponentSettings settings = SettingsOf(k.variant, block);

        DecoderChipOps* chip = nullptr;
        ASSERT_EQ(DecoderChip_Create(&settings, &rig.busTable, &chip), RES_OK);
        ExpectKinds(k.chip, Kinds(chip), "chip");
        interfaceOf[k.variant] = chip->GetInterface;
        InterruptUnitOps* unit = nullptr;
        ASSERT_EQ(InterruptUnit_Create(&settings, &unit), RES_OK);
        ExpectKinds(k.unit, Kinds(unit), "interrupt unit");
        VideoDecoderOps* video = nullptr;
        ASSERT_EQ(VideoDecoder_Create(&settings, &video), RES_OK);
        ExpectKinds(k.video, Kinds(video), "video");
        AudioDecoderOps* audio = nullptr;
        ASSERT_EQ(AudioDecoder_Create(&settings, &audio), RES_OK);
        ExpectKinds(k.audio, Kinds(audio), "audio");

        EXPECT_EQ(DecoderComponent_DestroyTable(audio), RES_OK);
        EXPECT_EQ(DecoderComponent_DestroyTable(video), RES_OK);
        EXPECT_EQ(DecoderComponent_DestroyTable(unit), RES_OK);
        EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
    }
    EXPECT_EQ(interfaceOf[1], interfaceOf[3]);
    EXPECT_NE(interfaceOf[1], interfaceOf[2]);
}

} // namespace
