// The register window bus over memory range 0 of a modelled card.
#include "driver/frame/buses/MmioBus.h"
#include "driver/frame/tests/PciCardFixture.h"

#include <gtest/gtest.h>

namespace ocq::frame_test {
namespace {

// Fixture that puts a bus over the card's first memory window. The base SetUp has to run first,
// because the window and its length are taken from the device extension; the bus goes before the
// base tears the card down, as it does not own the window.
class MmioBusTest : public PciCardTest {
protected:
    void SetUp() override {
        PciCardTest::SetUp();
        bus = new CMmioBus(Ext().window[0], Ext().windowLength[0], nullptr);
    }
    void TearDown() override {
        delete bus;
        PciCardTest::TearDown();
    }
    CMmioBus* bus = nullptr;
};

// Fixes the layout the other tests build on: window 0 is 0x1000 bytes long, so its last register
// is at 0xFFC. The interrupt is a resource but does not count as a memory range.
TEST_F(MmioBusTest, StartGaveOneInterruptAndTwoMemoryRanges) {
    const CM_PARTIAL_RESOURCE_LIST& parts = device_->TranslatedResources()->List[0].PartialResourceList;
    ASSERT_EQ(3u, parts.Count);
    EXPECT_EQ(CmResourceTypeInterrupt, parts.PartialDescriptors[0].Type);
    EXPECT_EQ(CmResourceTypeMemory, parts.PartialDescriptors[1].Type);
    EXPECT_EQ(0x1000u, parts.PartialDescriptors[1].u.Memory.Length);
    EXPECT_EQ(0x4000u, parts.PartialDescriptors[2].u.Memory.Length);
    EXPECT_EQ(model_.BarBase(0), (ULONG)parts.PartialDescriptors[1].u.Memory.Start.QuadPart);
    EXPECT_EQ(2u, Ext().memoryRanges);
}

TEST_F(MmioBusTest, ReadsAndWritesTheModelsRegisters) {
    bar0_.Set(0x10, 0x12345678);
    ULONG offset = 0x10, value = 0;
    EXPECT_EQ(RES_OK, bus->Read(&offset, 4, &value, 4));
    EXPECT_EQ(0x12345678u, value);
    USHORT offset16 = 0x22; // rounded down to the register at 0x20
    value = 0xA5A5;
    EXPECT_EQ(RES_OK, bus->Write(&offset16, 2, &value, 4));
    // A log entry holds the write flag, offset, size and value. Reads are logged with value 0,
    // whatever the register returned.
    EXPECT_EQ((std::vector<RecordingTarget::Access>{{false, 0x10, 4, 0}, {true, 0x20, 4, 0xA5A5}}),
              bar0_.Log());
}

TEST_F(MmioBusTest, RequestsOutsideTheRulesAreRefused) {
    ULONG data = 0;
    USHORT data16 = 0;
    // For a 0x1000 byte window the limit is 0x1000 - 3 = 0xFFD. Offset 0xFFD rounds down to 0xFFC,
    // which is below it; 0x1000 is not. Null pointers and zero lengths are refused as invalid
    // before the sizes are judged, and unsupported sizes before the offset is.
    ULONG atEnd = 0x1000, nearEnd = 0x1000 - 3;
    UCHAR three[3] = {};
    struct Case {
        const void* subAddress;
        ULONG subSize;
        void* data;
        ULONG dataSize;
        RESULT result;
    } cases[] = {
        {&atEnd, 4, &data, 4, RES_INVALID_ARG},
        {&nearEnd, 4, &data, 4, RES_OK}, // the last register
        {&atEnd, 2, &data16, 2, RES_NOT_SUPPORTED},
        {three, 3, &data, 4, RES_NOT_SUPPORTED},
        {nullptr, 4, &data, 4, RES_INVALID_ARG},
        {&atEnd, 4, nullptr, 4, RES_INVALID_ARG},
        {&atEnd, 0, &data, 4, RES_INVALID_ARG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, bus->Read(c.subAddress, c.subSize, c.data, c.dataSize));
        EXPECT_EQ(c.result, bus->Write(c.subAddress, c.subSize, c.data, c.dataSize));
    }
    // The one accepted row leaves one read and one write; the refused rows must not touch the
    // card.
    EXPECT_EQ((std::vector<RecordingTarget::Access>{{false, 0xFFC, 4, 0}, {true, 0xFFC, 4, 0}}), bar0_.Log());
}

TEST_F(MmioBusTest, OnlyRegistersWhollyInsideAShorterWindowAreReached) {
    // Windows whose length is not a multiple of 4, or shorter than one
    // register: the last register that fits is reached, nothing past it.
    struct Case {
        // Length 0xFFE gives the limit 0xFFB, so 0xFF8 passes, while the register at 0xFFC would
        // need bytes up to 0xFFF. Length 4 gives the limit 1 and admits offset 0; length 3 gives 0
        // and admits nothing.
        ULONG windowLength;
        ULONG offset;
        RESULT result;
    } cases[] = {
        {0xFFE, 0xFF8, RES_OK},          {0xFFE, 0xFFB, RES_OK}, // rounded down to 0xFF8
        {0xFFE, 0xFFC, RES_INVALID_ARG}, {0xFFE, 0xFFD, RES_INVALID_ARG},
        {0xFFF, 0xFFC, RES_INVALID_ARG}, {4, 0, RES_OK},
        {4, 3, RES_OK},                  {4, 4, RES_INVALID_ARG},
        {3, 0, RES_INVALID_ARG},         {1, 0, RES_INVALID_ARG},
    };
    std::vector<RecordingTarget::Access> expected;
    for (const Case& c : cases) {
        // The full window is still mapped behind the shortened length, so an access past the limit
        // would appear in the log instead of faulting.
        CMmioBus shorter(Ext().window[0], c.windowLength, nullptr);
        ULONG value = 0x5A;
        // The read uses a 4-byte offset and the write a 2-byte one, so each row takes both paths
        // through Locate. The offsets in the table all fit in 16 bits.
        USHORT offset16 = (USHORT)c.offset;
        EXPECT_EQ(c.result, shorter.Read(&c.offset, 4, &value, 4)) << c.windowLength << " " << c.offset;
        EXPECT_EQ(c.result, shorter.Write(&offset16, 2, &value, 4)) << c.windowLength << " " << c.offset;
        if (c.result == RES_OK) {
            expected.push_back({false, c.offset & ~3u, 4, 0});
            // The write carries 0 and not 0x5A, because the read just before it replaced the value
            // with the register's content.
            expected.push_back({true, c.offset & ~3u, 4, 0});
        }
    }
    EXPECT_EQ(expected, bar0_.Log());
}

TEST_F(MmioBusTest, AfterSurpriseRemovalReadGivesOnesAndTheModelSeesNothing) {
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SurpriseRemoveDevice(device_));
    // Event 4 sets the status to RES_DEVICE_REMOVED. From then on Read fills in the ones itself
    // and Write returns early, so the access count stays as it was.
    EXPECT_EQ(RES_OK, bus->SetPowerState(4));
    size_t before = bar0_.AccessCount();
    ULONG offset = 0x10, value = 0;
    EXPECT_EQ(RES_DEVICE_REMOVED, bus->Read(&offset, 4, &value, 4));
    EXPECT_EQ(0xFFFFFFFFu, value);
    EXPECT_EQ(RES_DEVICE_REMOVED, bus->Write(&offset, 4, &value, 4));
    EXPECT_EQ(before, bar0_.AccessCount());
}

TEST_F(MmioBusTest, RemovedCardReadsOnesThroughTheWindowItself) {
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SurpriseRemoveDevice(device_));
    ULONG offset = 0x10, value = 0;
    // The ones come from the absent card and the result is still RES_OK, so until the bus is told,
    // a caller cannot detect removal from the result.
    EXPECT_EQ(RES_OK, bus->Read(&offset, 4, &value, 4)); // bus not told yet
    EXPECT_EQ(0xFFFFFFFFu, value);
    EXPECT_EQ(0u, bar0_.AccessCount());
}

TEST_F(MmioBusTest, PoweredDownBusRefusesUntilPoweredUp) {
    ULONG offset = 0, value = 7;
    // Event 2 powers the bus down and event 3 brings it back. While it is down, Read leaves the
    // caller's buffer as it was.
    EXPECT_EQ(RES_OK, bus->SetPowerState(2));
    EXPECT_EQ(RES_POWERED_DOWN, bus->Read(&offset, 4, &value, 4));
    EXPECT_EQ(7u, value); // only a removed card reads ones
    EXPECT_EQ(RES_OK, bus->SetPowerState(3));
    EXPECT_EQ(RES_OK, bus->Read(&offset, 4, &value, 4));
}

TEST(MmioBusConstruction, WithoutWindowItIsNotReady) {
    CMmioBus noWindow(nullptr, 0x1000, nullptr);
    ULONG dummy = 0;
    // The pointer is valid here but the length is 0, which alone makes the bus unready. The status
    // is checked before the request, so dummy is not accessed.
    CMmioBus noLength(&dummy, 0, nullptr);
    ULONG offset = 0, value = 0;
    EXPECT_EQ(RES_NOT_INITIALIZED, noWindow.Read(&offset, 4, &value, 4));
    EXPECT_EQ(RES_NOT_INITIALIZED, noLength.Write(&offset, 4, &value, 4));
}

} // namespace
} // namespace ocq::frame_test
