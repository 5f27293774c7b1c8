// What every receiver model shares: the fillers' argument checks, the slots
// before Start, the shared slot implementations, model 4, and the EDID image.
#include "driver/components/hdmi/HdmiReceiverSlots.h"

#include <numeric>
#include <string>

#include "driver/components/hdmi/HdmiEdidImage.h"
#include "driver/components/hdmi/HdmiReceiverModel4.h"
#include "driver/components/hdmi/HdmiVariants.h"
#include "driver/components/hdmi/Model2Receiver.h"
#include "driver/components/hdmi/Rqh7611Receiver.h"
#include "driver/components/hdmi/tests/HdmiReceiverRig.h"
#include "sim/hdmi/Edid.h"

namespace ocq::hdmi_test {
namespace {

// One row per receiver model: the variant number, how many bus tables its filler is handed, and
// the value the format query leaves behind on a receiver that was not started. Model 4 does not
// write the format then, so its 0xFFFF is the rig's own starting value; model 3 is expected to
// store HDMI_FORMAT_NONE although it returns an error.
struct ModelCase {
    ULONG model;
    ULONG buses;
    ULONG formatBeforeStart; // what GetVideoFormat writes before Start
};

// No chip answers on the bus: the models only write at creation.
const ModelCase kModels[] = {
    {1, 2, 0xFFFF},
    {2, 1, 0xFFFF},
    {3, 8, HDMI_FORMAT_NONE},
    {4, 1, 0xFFFF},
};

// Runs the tests below once per row of kModels. SetUp finds the filler through the variant list
// and creates the receiver, so a test body begins with a filled table that has not been started.
class ReceiverModelsTest : public ReceiverRig, public ::testing::WithParamInterface<ModelCase> {
protected:
    void SetUp() override {
        ReceiverRig::SetUp();
        const HdmiReceiverVariant* variant = HdmiReceiverVariant_Find(GetParam().model);
        ASSERT_NE(variant, nullptr);
        ASSERT_NE(variant->Create, nullptr);
        filler = variant->Create;
        // One 0x98 entry per bus table, so model 3 gets eight of them and model 4 a single one.
        ASSERT_EQ(Create(filler, std::vector<UCHAR>(GetParam().buses, 0x98)), RES_OK);
    }
    Filler filler = nullptr;
};

TEST_P(ReceiverModelsTest, FillersRefuseMissingArguments) {
    HdmiReceiverOps other{};
    // Eight null entries match the largest bus count in kModels; the array only has to exist,
    // since the calls below fail on another argument or pass no array.
    HalBusFunctionTable* buses[8] = {};
    EXPECT_EQ(filler(nullptr, payload, 1, buses), RES_NULL_ARG);
    EXPECT_EQ(filler(&other, nullptr, 1, buses), RES_NULL_ARG);
    EXPECT_EQ(filler(&other, payload, 1, nullptr), RES_NULL_ARG);
    // A refused fill must leave the table empty, with neither an operation nor a state that a
    // later Close could trip over.
    EXPECT_EQ(other.Close, nullptr);
    EXPECT_EQ(other.State, nullptr);
}

TEST_P(ReceiverModelsTest, TheTableHoldsEverySlotButTheEmptyOnes) {
    EXPECT_NE(table.Close, nullptr);
    EXPECT_NE(table.Start, nullptr);
    EXPECT_NE(table.Stop, nullptr);
    EXPECT_NE(table.ReservedQuery, nullptr);
    EXPECT_NE(table.SetOutputState, nullptr);
    EXPECT_EQ(table.GetBusDevice, HdmiReceiver_GetBusDevice);
    EXPECT_NE(table.GetVideoFormat, nullptr);
    EXPECT_NE(table.GetAudioSampleRate, nullptr);
    EXPECT_NE(table.IsStarted, nullptr);
    // Callers take an empty option slot as "not supported", so a filler must not put a stub here.
    EXPECT_EQ(table.GetOption, nullptr);
    EXPECT_EQ(table.SetOption, nullptr);
    EXPECT_NE(table.HotPlugPulse, nullptr);
    EXPECT_NE(table.SetPictureControl, nullptr);
    EXPECT_NE(table.GetPictureControl, nullptr);
    EXPECT_NE(table.GetPictureControlRange, nullptr);
    EXPECT_EQ(table.Reserved15, nullptr);
    EXPECT_EQ(table.Reserved16, nullptr);
    EXPECT_NE(table.State, nullptr);
    EXPECT_EQ(table.InstanceIndex, 0u);
}

TEST_P(ReceiverModelsTest, BeforeStartTheQueriesAnswerNotStarted) {
    EXPECT_EQ(Format(RES_NOT_INITIALIZED), GetParam().formatBeforeStart);
    // The started query only wants a non-null pointer, which is all this variable provides.
    ULONG rate = 0, any = 0;
    EXPECT_EQ(table.GetAudioSampleRate(&table, nullptr, &rate), RES_NOT_INITIALIZED);
    EXPECT_EQ(table.IsStarted(&table, &any), RES_NOT_INITIALIZED);
    // A missing binding is refused in Start itself, independent of the started flag.
    EXPECT_EQ(table.Start(&table, nullptr), RES_NULL_ARG);
}

TEST_P(ReceiverModelsTest, ARangeOfAnUnknownControlIsUnsupportedAfterValidAndStep) {
    HdmiPictureControlRange range{};
    // Control 2 is the first number after brightness (0) and contrast (1).
    EXPECT_EQ(table.GetPictureControlRange(&table, 2, &range), RES_NOT_SUPPORTED);
    EXPECT_EQ(range.Valid, HDMI_RANGE_VALID);
    EXPECT_EQ(range.Step, 1u);
    EXPECT_EQ(table.GetPictureControlRange(&table, 0, nullptr), RES_NULL_ARG);
}

TEST_P(ReceiverModelsTest, TheSharedQueriesAnswerFromTheState) {
    HalBusFunctionTable* first = nullptr;
    EXPECT_EQ(table.GetBusDevice(&table, &first), RES_OK);
    // The cast holds for all four models because their states begin with the first bus table.
    EXPECT_EQ(first, static_cast<HdmiReceiverStateHead*>(table.State)->Bus);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(table.GetBusDevice(&table, nullptr), RES_NULL_ARG);
    // The 7 is a marker: the reserved query reports success without writing its output.
    ULONG out = 7;
    EXPECT_EQ(table.ReservedQuery(&table, &out), RES_OK);
    EXPECT_EQ(out, 7u);
    // This slot answers RES_INVALID_ARG where the others use RES_NULL_ARG.
    EXPECT_EQ(table.ReservedQuery(&table, nullptr), RES_INVALID_ARG);
}

INSTANTIATE_TEST_SUITE_P(Models, ReceiverModelsTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             // Names the instances Model1 to Model4, so a failure shows which
                             // receiver it belongs to.
                             return "Model" + std::to_string(info.param.model);
                         });

TEST(HdmiReceiverVariantsTest, ModelsOneToFourAreKnownAndOthersAreNot) {
    for (ULONG model = 1; model <= 4; ++model) EXPECT_NE(HdmiReceiverVariant_Find(model), nullptr);
    // 0 and 5 are the neighbours just outside the known range.
    EXPECT_EQ(HdmiReceiverVariant_Find(0), nullptr);
    EXPECT_EQ(HdmiReceiverVariant_Find(5), nullptr);
}

// The slots of the models without picture controls or hot-plug line.
TEST(HdmiSharedSlotsTest, StubsAndConstantControls) {
    // A zeroed table is enough, because the stubs and constant controls test only the table
    // pointer and never reach for its state.
    HdmiReceiverOps table{};
    EXPECT_EQ(HdmiReceiver_Stub40(nullptr), RES_NULL_ARG);
    EXPECT_EQ(HdmiReceiver_Stub40(&table), RES_OK);
    EXPECT_EQ(HdmiReceiver_Stub40(nullptr, 0, 1), RES_NULL_ARG);
    EXPECT_EQ(HdmiReceiver_Stub40(&table, 0, 1), RES_OK);
    // 0x5A stands out from the 0 that a supported control writes, so a skipped write can be told
    // from a real one.
    UCHAR value = 0x5A;
    EXPECT_EQ(HdmiReceiver_ZeroPictureControl(&table, HDMI_PICTURE_CONTRAST, &value), RES_OK);
    EXPECT_EQ(value, 0);
    value = 0x5A;
    EXPECT_EQ(HdmiReceiver_ZeroPictureControl(&table, 2, &value), RES_OK);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(HdmiReceiver_ZeroPictureControl(nullptr, 0, &value), RES_NULL_ARG);
    // The fields are preset to values the routine does not produce: each 9 has to be replaced,
    // while 0xAA in Unused has to survive.
    HdmiPictureControlRange range{0, 0xAA, 9, 9, 9, 9};
    EXPECT_EQ(HdmiReceiver_ConstantRange(&table, HDMI_PICTURE_BRIGHTNESS, &range), RES_OK);
    EXPECT_EQ(range.Valid, 1u);
    EXPECT_EQ(range.Unused, 0xAAu);
    EXPECT_EQ(range.Minimum, 0u);
    EXPECT_EQ(range.Maximum, 0u);
    EXPECT_EQ(range.Step, 1u);
    EXPECT_EQ(range.Default, 0u);
    EXPECT_EQ(HdmiReceiver_ConstantRange(nullptr, 0, &range), RES_NULL_ARG);
    // Both the state and the output are missing here, and either one alone gives the same result.
    EXPECT_EQ(HdmiReceiver_GetBusDevice(&table, nullptr), RES_NULL_ARG);
}

// Model 4 touches no register: a fixed 720p60, and the rate left to the
// audio pin's default.
class Model4Test : public ReceiverRig {};

// Walks model 4 through creation, Start, the queries and Stop, and checks that the bus saw no
// traffic on the way.
TEST_F(Model4Test, ItReports720p60AndLeavesTheRateToThePin) {
    ASSERT_EQ(Create(HdmiReceiver_CreateModel4, {0x98}), RES_OK);
    EXPECT_EQ(Start(), RES_OK);
    EXPECT_EQ(Format(), (ULONG)HDMI_FORMAT_720P60);
    ULONG rate = 0;
    // Model 4 ignores both output pointers, so the null status word is fine.
    EXPECT_EQ(table.GetAudioSampleRate(&table, nullptr, &rate), RES_OK);
    EXPECT_EQ(rate, 0u) << "the pin clears the rate and takes 48000 Hz for 0";
    EXPECT_EQ(table.IsStarted(&table, nullptr), RES_NULL_ARG);
    EXPECT_EQ(table.SetOutputState(&table, HDMI_OUTPUT_ON, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(table.HotPlugPulse(&table), RES_OK);
    // Checked before Stop, so it covers creation, Start and the calls above.
    EXPECT_TRUE(bus.Log().Empty()) << bus.LogText();
    EXPECT_EQ(table.Stop(&table), RES_OK);
    // Stop clears the flag, so the format is refused again and the rig's starting value remains.
    EXPECT_EQ(Format(RES_NOT_INITIALIZED), 0xFFFFu);
}

TEST(HdmiEdidImageTest, BothBlocksSumToZeroWithTheirChecksums) {
    // The last byte of a 128-byte block brings its sum to 0 modulo 256: 0xE0 means the 127 bytes
    // before it add up to 0x20, and 0x66 in the second block means 0x9A.
    EXPECT_EQ(HDMI_EDID_IMAGE[127], 0xE0);
    EXPECT_EQ(HDMI_EDID_IMAGE[255], 0x66);
    for (ULONG block = 0; block < 2; ++block) {
        const UCHAR* bytes = HDMI_EDID_IMAGE + block * HDMI_EDID_BLOCK_SIZE;
        // The 0u start value makes the sum run in unsigned int; the mask then keeps the low byte
        // that the checksum rule is about.
        EXPECT_EQ(std::accumulate(bytes, bytes + HDMI_EDID_BLOCK_SIZE, 0u) & 0xFF, 0u) << block;
    }
    EXPECT_TRUE(sim::EdidChecksumsValid({HDMI_EDID_IMAGE, HDMI_EDID_SIZE}));
}

TEST(HdmiEdidImageTest, TheFieldsReadAsTheMonitorTheyDescribe) {
    const UCHAR* e = HDMI_EDID_IMAGE;
    // The maker code is stored high byte first and packs three letters of five bits, with 1 for A:
    // Q, M and R are 17, 13 and 18, which gives 0x45B2.
    const unsigned id = e[8] << 8 | e[9];
    const std::string manufacturer = {char('A' - 1 + ((id >> 10) & 31)), char('A' - 1 + ((id >> 5) & 31)),
                                      char('A' - 1 + (id & 31))};
    EXPECT_EQ(manufacturer, "QMR");
    // Unlike the maker code, the product code is stored low byte first: 0x6E, then 0x1E.
    EXPECT_EQ(e[10] | e[11] << 8, 0x1E6E);
    EXPECT_EQ(e[16], 38);
    // The year is kept as an offset from 1990, so the byte holds 17.
    EXPECT_EQ(e[17] + 1990, 2007);
    // Descriptor text has 13 bytes. The name needs 12 and ends with a line feed; the next string
    // fills all 13 and has no terminator.
    EXPECT_EQ(std::string(e + 77, e + 90), "DEMO RQH7790\n");
    EXPECT_EQ(std::string(e + 113, e + 126), "1080p60&50xvC");
    // Red x, 10 bits: high eight bits in byte 27, low two in byte 25 bits 7-6.
    EXPECT_EQ((e[27] << 2) | (e[25] >> 6), 655);
    // White y is split the same way, with its low two bits in byte 26 bits 1-0: 84 * 4 + 1 = 337,
    // about 0.329 of 1024.
    EXPECT_EQ((e[34] << 2) | (e[26] & 3), 337);
    const std::optional<sim::HdmiTiming> preferred = sim::EdidPreferredTiming({e, HDMI_EDID_SIZE});
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->mode, sim::HdmiVideoMode::k720p60);
    EXPECT_EQ(preferred->hsyncWidth, 40u);
    // The extension: timings at 42, first the 720p50 one.
    EXPECT_EQ(e[128 + 2], 42);
    // The helper expects the first detailed timing at offset 54 of a base block. Starting 54 bytes
    // early, at 128 + 42 - 54 = 116, puts the extension's first timing (byte 170) at that offset,
    // and the length shrinks by the same 116 so that the view still ends with the image.
    const std::optional<sim::HdmiTiming> second =
        sim::EdidPreferredTiming({e + 128 + 42 - 54, HDMI_EDID_SIZE - 128 - 42 + 54});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mode, sim::HdmiVideoMode::k720p50);
}

} // namespace
} // namespace ocq::hdmi_test
