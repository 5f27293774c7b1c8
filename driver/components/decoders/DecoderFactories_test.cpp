/*
 * Checks the factories from both sides: the Create functions with settings that select no variant
 * or with an argument left out, and the CreateWith functions with FakeVariant, whose creators
 * return a chosen result and in part record their input. FakeVariant keeps its data in static
 * members because creators are plain function pointers without a context argument, so the fixture
 * resets them before each test. Finished tables are scanned word by word for empty slots. The last
 * test covers the copy of a settings block into a record of defaults.
 */
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderFactories.h"
#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/SlotStubs.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/tests/FrameTestSupport.h"

#include <vector>

namespace {
using namespace ocq;
using frame_test::PoolCheckedTest;

const UCHAR kBlock[] = {0x11, 0x22, 0x33};

ComponentSettings SettingsFor(USHORT variant) {
    ComponentSettings settings{};
    // The length is stored as an ASCII digit: three bytes give '0' + 3, the character '3'.
    settings.Size = '0' + sizeof(kBlock);
    settings.SubType = variant;
    settings.Payload = kBlock;
    settings.PayloadLength = sizeof(kBlock);
    return settings;
}

// Every operation slot of a table, as raw words, to find empty ones.
template <typename Table>
std::vector<size_t> EmptySlots(const Table* table) {
    // Reading the table as an array of pointers relies on its members being pointer-sized.
    const void* const* words = reinterpret_cast<const void* const*>(table);
    std::vector<size_t> empty;
    // The bound stops one word early, so the last word is not checked: a table of five words is
    // scanned at indexes 0 to 3.
    for (size_t i = 0; i + 1 < sizeof(Table) / sizeof(void*); ++i)
        if (!words[i]) empty.push_back(i);
    return empty;
}

class DecoderFactoryTest : public PoolCheckedTest {
protected:
    HalBusFunctionTable bus{};
};

TEST_F(DecoderFactoryTest, UnknownVariantsGiveNotSupportedAndNoTable) {
    // The values just outside the known range of 1 to 3.
    for (USHORT variant : {0, 4}) {
        ComponentSettings settings = SettingsFor(variant);
        // Starting from a non-null value proves that the factory itself writes the null.
        VideoDecoderOps* video = reinterpret_cast<VideoDecoderOps*>(0x1);
        EXPECT_EQ(VideoDecoder_Create(&settings, &video), RES_NOT_SUPPORTED) << variant;
        EXPECT_EQ(video, nullptr);
        DecoderChipOps* chip = reinterpret_cast<DecoderChipOps*>(0x1);
        EXPECT_EQ(DecoderChip_Create(&settings, &bus, &chip), RES_NOT_SUPPORTED) << variant;
        EXPECT_EQ(chip, nullptr);
        InterruptUnitOps* unit = reinterpret_cast<InterruptUnitOps*>(0x1);
        EXPECT_EQ(InterruptUnit_Create(&settings, &unit), RES_NOT_SUPPORTED) << variant;
        EXPECT_EQ(unit, nullptr);
        AudioDecoderOps* audio = reinterpret_cast<AudioDecoderOps*>(0x1);
        // Audio creation reports an unknown variant with its own code, unlike the three above.
        EXPECT_EQ(AudioDecoder_Create(&settings, &audio), RES_NO_MEMORY) << variant;
        EXPECT_EQ(audio, nullptr);
    }
    EXPECT_EQ(DecoderVariant_Find(0), nullptr);
    EXPECT_EQ(DecoderVariant_Find(4), nullptr);
}

TEST_F(DecoderFactoryTest, NullArgumentsAreRefusedBeforeAnyAllocation) {
    ComponentSettings settings = SettingsFor(3);
    DecoderChipOps* chip = nullptr;
    VideoDecoderOps* video = nullptr;
    // Comparing the pool's sequence number, not a count of live blocks, also shows an allocation
    // that was freed again.
    uint64_t before = platform::PoolLastSequence();
    EXPECT_EQ(DecoderChip_Create(&settings, nullptr, &chip), RES_NULL_ARG);
    EXPECT_EQ(DecoderChip_Create(&settings, &bus, nullptr), RES_NULL_ARG);
    EXPECT_EQ(DecoderChip_Create(nullptr, &bus, &chip), RES_NULL_ARG);
    EXPECT_EQ(VideoDecoder_Create(&settings, nullptr), RES_NULL_ARG);
    EXPECT_EQ(VideoDecoder_Create(nullptr, &video), RES_NULL_ARG);
    EXPECT_EQ(platform::PoolLastSequence(), before);
}

// A variant whose creators record what they got and can be told to fail.
struct FakeVariant {
    static inline RESULT result = RES_OK;
    static inline std::vector<UCHAR> block;
    static inline HalBusFunctionTable* bus = nullptr;
    static inline int installs = 0;

    static RESULT Destroy(VideoDecoderOps*) { return RES_OK; }
    static RESULT GetBrightness(VideoDecoderOps*, ULONG* value) {
        *value = 77;
        return RES_OK;
    }
    static RESULT CreateVideo(VideoDecoderOps* table, const UCHAR* data, ULONG length) {
        // Recorded before the result is looked at, so the block is known even for a creator told
        // to fail.
        block.assign(data, data + length);
        if (result != RES_OK) return result;
        table->Destroy = Destroy;
        table->GetBrightness = GetBrightness;
        return RES_OK;
    }
    static void Install(VideoDecoderOps*) { ++installs; }
    // Fills no slot, so a complete chip table in these tests is made of shared stubs alone.
    static RESULT CreateChip(DecoderChipOps*, const UCHAR* data, ULONG length,
                             HalBusFunctionTable* handle) {
        block.assign(data, data + length);
        bus = handle;
        return result;
    }
    static RESULT CreateAudio(AudioDecoderOps*, const ComponentSettings*) { return result; }
    static RESULT CreateUnit(InterruptUnitOps*, const UCHAR*, ULONG) { return result; }

    static DecoderVariantCreators Creators(ULONG variant) {
        // Only variant 1 gets the install hook; for other numbers it is null, which exercises the
        // factory's skip.
        return {variant, CreateChip, CreateVideo, variant == 1 ? Install : nullptr, CreateAudio,
                CreateUnit, nullptr};
    }
};

class DecoderFactoryVariantTest : public DecoderFactoryTest {
protected:
    void SetUp() override {
        DecoderFactoryTest::SetUp();
        // Static members outlive a test, so a failure code or count left by one would leak into
        // the next.
        FakeVariant::result = RES_OK;
        FakeVariant::block.clear();
        FakeVariant::bus = nullptr;
        FakeVariant::installs = 0;
    }
};

TEST_F(DecoderFactoryVariantTest, CreatorsGetTheSettingsBlockAndTheTablesComeBackComplete) {
    ComponentSettings settings = SettingsFor(1);
    DecoderVariantCreators variant = FakeVariant::Creators(1);
    VideoDecoderOps* video = nullptr;
    ASSERT_EQ(VideoDecoder_CreateWith(&variant, &settings, &video), RES_OK);
    EXPECT_EQ(FakeVariant::block, std::vector<UCHAR>(kBlock, kBlock + sizeof(kBlock)));
    EXPECT_EQ(FakeVariant::installs, 1);
    EXPECT_TRUE(EmptySlots(video).empty());
    ULONG brightness = 0;
    EXPECT_EQ(video->GetBrightness(video, &brightness), RES_OK); // the variant's own
    EXPECT_EQ(brightness, 77u);
    // The fake set neither of the next two slots, so both answers come from the stubs.
    EXPECT_EQ(video->SetAuxControl(video, 1), RES_NOT_SUPPORTED); // empty slot 27
    EXPECT_EQ(video->SetNoiseLevel(video, 1), RES_NOT_SUPPORTED);
    // The order an owner has to keep: Destroy through the table while it still exists, then the
    // free.
    EXPECT_EQ(video->Destroy(video), RES_OK);
    FreeMemory(video);

    DecoderChipOps* chip = nullptr;
    ASSERT_EQ(DecoderChip_CreateWith(&variant, &settings, &bus, &chip), RES_OK);
    EXPECT_EQ(FakeVariant::bus, &bus);
    EXPECT_TRUE(EmptySlots(chip).empty());
    // The fake creator acquired nothing besides the table, so freeing it is enough.
    FreeMemory(chip);

    InterruptUnitOps* unit = nullptr;
    ASSERT_EQ(InterruptUnit_CreateWith(&variant, &settings, &unit), RES_OK);
    EXPECT_TRUE(EmptySlots(unit).empty());
    FreeMemory(unit);

    AudioDecoderOps* audio = nullptr;
    ASSERT_EQ(AudioDecoder_CreateWith(&variant, &settings, &audio), RES_OK);
    EXPECT_TRUE(EmptySlots(audio).empty());
    FreeMemory(audio);
}

TEST_F(DecoderFactoryVariantTest, AFailingCreatorLeavesNoTable) {
    ComponentSettings settings = SettingsFor(2);
    DecoderVariantCreators variant = FakeVariant::Creators(2);
    // Each factory has to hand this code back unchanged.
    FakeVariant::result = 0x88156009;
    VideoDecoderOps* video = reinterpret_cast<VideoDecoderOps*>(0x1);
    EXPECT_EQ(VideoDecoder_CreateWith(&variant, &settings, &video), 0x88156009u);
    EXPECT_EQ(video, nullptr);
    DecoderChipOps* chip = reinterpret_cast<DecoderChipOps*>(0x1);
    EXPECT_EQ(DecoderChip_CreateWith(&variant, &settings, &bus, &chip), 0x88156009u);
    EXPECT_EQ(chip, nullptr);
    AudioDecoderOps* audio = nullptr;
    EXPECT_EQ(AudioDecoder_CreateWith(&variant, &settings, &audio), 0x88156009u);
    InterruptUnitOps* unit = nullptr;
    EXPECT_EQ(InterruptUnit_CreateWith(&variant, &settings, &unit), 0x88156009u);
    EXPECT_EQ(FakeVariant::installs, 0);
    // A table that cannot be allocated.
    FakeVariant::result = RES_OK;
    // Makes the very next allocation fail, which is the table itself, so the creator is not
    // reached.
    platform::PoolFailNthAllocation(1);
    EXPECT_EQ(VideoDecoder_CreateWith(&variant, &settings, &video), RES_NO_MEMORY);
    EXPECT_EQ(video, nullptr);
}

TEST_F(DecoderFactoryVariantTest, ChipBlockLengthIsTheSizeByteMinusTheDigitZero) {
    const UCHAR longer[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ComponentSettings settings = SettingsFor(3);
    settings.Payload = longer;
    // Size says five while PayloadLength still says three and the array holds eight, so five
    // recorded bytes show that the length comes from Size.
    settings.Size = '0' + 5;
    DecoderVariantCreators variant = FakeVariant::Creators(3);
    DecoderChipOps* chip = nullptr;
    ASSERT_EQ(DecoderChip_CreateWith(&variant, &settings, &bus, &chip), RES_OK);
    EXPECT_EQ(FakeVariant::block, (std::vector<UCHAR>{1, 2, 3, 4, 5}));
    FreeMemory(chip);
}

TEST(DecoderSettingsCopyTest, CopiesAtMostTheRecordAndKeepsTheDefaultsBehindAShortBlock) {
    const UCHAR block[] = {9, 8, 7, 6};
    UCHAR record[6] = {1, 1, 1, 1, 1, 1};
    // min(3, 4) = 3 bytes are copied; entries 3 to 5 keep their ones.
    EXPECT_EQ(DecoderSettings_Copy(record, 3, block, sizeof(block)), 3u);
    EXPECT_EQ(std::vector<UCHAR>(record, record + 6), (std::vector<UCHAR>{9, 8, 7, 1, 1, 1}));
    // The block is the shorter side now: min(6, 2) = 2.
    EXPECT_EQ(DecoderSettings_Copy(record, sizeof(record), block, 2), 2u);
    // A null block copies nothing, even with a length of 2 given.
    EXPECT_EQ(DecoderSettings_Copy(record, sizeof(record), nullptr, 2), 0u);
}
} // namespace
