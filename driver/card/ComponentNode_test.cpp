// Component nodes and the interface-3 adapter.
#include <gtest/gtest.h>

#include "driver/frame/board/ComponentDirectory.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/board/Interface3Adapter.h"
#include "driver/frame/tests/SimI2c.h"

using namespace ocq;

namespace {

// A decoder chip whose slot 14 hands out an input route table (the route
// table sits first, so the chip is found from it).
struct ClockChip {
    InputRouteOps clock{};
    DecoderChipOps ops{};
    // Counts every call, refused ones included, so a test can tell a cached interface from one
    // that was asked for again.
    int asked = 0;
    ULONG lastKind = 0;

    ClockChip() {
        // The lambdas capture nothing, as they must convert to plain function pointers; State is
        // how this one gets back to its chip.
        ops.State = this;
        ops.GetInterface = [](DecoderChipOps* t, ULONG id, ULONG instance, PVOID* out) -> RESULT {
            auto* self = static_cast<ClockChip*>(t->State);
            ++self->asked;
            if (id != INTERFACE_ID_CLOCK || instance != 0) return RES_NOT_SUPPORTED;
            *out = &self->clock;
            return RES_OK;
        };
        // Only this entry is filled. The others stay null from the value initialization, which the
        // Release check below relies on.
        clock.Acquire = [](InputRouteOps* t, ULONG kind, ULONG) -> RESULT {
            reinterpret_cast<ClockChip*>(t)->lastKind = kind;
            return 15;
        };
    }
};

TEST(ComponentNodeTest, SetInterfaceTwiceKeepsTheFirst) {
    CComponentNode node(nullptr, COMPONENT_DECODER_CHIP, 3, 1, nullptr);
    int first = 0, second = 0;
    ASSERT_EQ(node.SetInterface(INTERFACE_ID_VIDEO_DECODER, 0, &first), RES_OK);
    // Plain ints serve as interfaces because the node stores and returns the pointers without
    // looking behind them.
    EXPECT_EQ(node.SetInterface(INTERFACE_ID_VIDEO_DECODER, 0, &second), RES_BUSY);
    PVOID out = nullptr;
    ASSERT_EQ(node.GetInterface(INTERFACE_ID_VIDEO_DECODER, 0, &out), RES_OK);
    EXPECT_EQ(out, &first);
}

TEST(ComponentNodeTest, ClockInterfaceIsMadeOnFirstRequest) {
    ClockChip chip;
    CComponentNode node(nullptr, COMPONENT_DECODER_CHIP, 3, 2, &chip.ops);
    // Starts at neither 0 nor 1, so the check that follows proves that HasInterface wrote the
    // answer.
    ULONG present = 9;
    ASSERT_EQ(node.HasInterface(INTERFACE_ID_CLOCK, &present), RES_OK);
    EXPECT_EQ(present, 0u);
    // Asking for presence must not create the adapter, so the chip has not been called yet.
    EXPECT_EQ(chip.asked, 0);

    PVOID out = nullptr;
    ASSERT_EQ(node.GetInterface(INTERFACE_ID_CLOCK, 0, &out), RES_OK);
    ASSERT_EQ(node.HasInterface(INTERFACE_ID_CLOCK, &present), RES_OK);
    EXPECT_EQ(present, 1u);
    auto* adapter = static_cast<CInterface3Adapter*>(out);
    EXPECT_EQ(adapter->Enable(2, 4), 15u); // the table's answer passes through
    // The kind, 2, travelled from the adapter's Enable into the table's Acquire.
    EXPECT_EQ(chip.lastKind, 2u);
    EXPECT_EQ(adapter->Unsupported1(), RES_NOT_SUPPORTED);
    EXPECT_EQ(adapter->Release(2, 4), RES_NOT_SUPPORTED); // an empty entry
    PVOID again = nullptr;
    ASSERT_EQ(node.GetInterface(INTERFACE_ID_CLOCK, 0, &again), RES_OK);
    EXPECT_EQ(again, out);
    // Two lookups but one question to the chip: the second was answered from the slot.
    EXPECT_EQ(chip.asked, 1);
    // The adapter made on request occupies the slot, so publishing a clock is now refused.
    EXPECT_EQ(node.SetInterface(INTERFACE_ID_CLOCK, 0, &chip), RES_BUSY);
}

TEST(ComponentNodeTest, InstanceOtherThanZeroAndUnknownIds) {
    CComponentNode node(nullptr, COMPONENT_TUNER, 4, 0, nullptr);
    PVOID out = nullptr;
    // The instance is checked before the id, so even an id without a slot, such as 0x1234, gives
    // RES_INVALID_ARG rather than RES_NOT_SUPPORTED.
    for (ULONG id : std::initializer_list<ULONG>{INTERFACE_ID_DEVICE, INTERFACE_ID_GPIO, INTERFACE_ID_CLOCK,
                     INTERFACE_ID_BRIDGE, 0x1234u})
        EXPECT_EQ(node.GetInterface(id, 1, &out), RES_INVALID_ARG) << id;
    EXPECT_EQ(node.GetInterface(INTERFACE_ID_DEVICE, 0, &out), RES_OK);
    EXPECT_EQ(out, &node);
    // With no source table to ask, the empty clock slot stays empty and the lookup fails.
    EXPECT_EQ(node.GetInterface(INTERFACE_ID_CLOCK, 0, &out), RES_NOT_SUPPORTED);
    int object = 0;
    EXPECT_EQ(node.SetInterface(INTERFACE_ID_BRIDGE, 0, &object), RES_NOT_SUPPORTED);
    // The device id can be looked up but not published, because the node itself is always the
    // answer to it.
    EXPECT_EQ(node.SetInterface(INTERFACE_ID_DEVICE, 0, &object), RES_NOT_SUPPORTED);
    EXPECT_EQ(node.GetInterface(INTERFACE_ID_BRIDGE, 0, &out), RES_NOT_SUPPORTED);
    ULONG present = 0;
    EXPECT_EQ(node.HasInterface(INTERFACE_ID_DEVICE, &present), RES_OK);
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(node.HasInterface(INTERFACE_ID_DEVICE, nullptr), RES_INVALID_ARG);
    EXPECT_EQ(node.OpenBus(0, nullptr, 0, nullptr, nullptr), RES_NOT_SUPPORTED);
    EXPECT_EQ(node.AttachBoardConfig(nullptr), RES_NOT_SUPPORTED);
}

TEST(ComponentNodeTest, OwnsItsBusHandle) {
    // Must come from the heap, as the node's destructor deletes it.
    auto* bus = new ocq::test::MemoryBus({1, 2});
    auto* node = new CComponentNode(bus, COMPONENT_ANALOG_DEMOD, 5, 0, nullptr);
    CBusInterface* out = nullptr;
    ASSERT_EQ(node->GetRegisterBus(&out), RES_OK);
    EXPECT_EQ(out, bus);
    delete node; // deletes the bus; the sanitizer pass would see a leak otherwise
}

TEST(ComponentDirectoryTest, GrowsByIdAndRefusesIdsBeyond) {
    CComponentDirectory directory;
    ComponentDirectoryEntry* entry = nullptr;
    // An empty directory has no entry 0 yet, so even the lowest id is beyond its end.
    EXPECT_EQ(directory.Get(0, &entry), RES_TOO_LONG);
    ComponentDirectoryEntry eeprom{};
    eeprom.Header.TypeMask = COMPONENT_EEPROM;
    eeprom.Header.PathIndex = COMPONENT_PATH_NONE;
    ASSERT_EQ(directory.Set(COMPONENT_ID_EEPROM, eeprom), RES_OK);
    // Storing at id 1 in an empty directory makes two entries, 0 and 1.
    EXPECT_EQ(directory.Count(), 2u);
    ASSERT_EQ(directory.Get(1, &entry), RES_OK);
    EXPECT_EQ(entry->Header.TypeMask, COMPONENT_EEPROM);
    // The skipped id 0 now lies within range, so the lookup succeeds and yields an entry with a
    // null Object; callers have to check for that.
    ASSERT_EQ(directory.Get(0, &entry), RES_OK);
    EXPECT_EQ(entry->Object, nullptr);
    // Id 2 equals the count and is therefore the first one refused; Get does not grow the
    // directory.
    EXPECT_EQ(directory.Get(2, &entry), RES_TOO_LONG);
}

} // namespace
