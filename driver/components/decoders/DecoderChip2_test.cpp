// The variant-2 decoder chip object: the bridge's decoder block behind its
// register bus (here the 5631 model's block through a memory-mapped bus).
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChip2.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace {
using namespace ocq;
using namespace ocq::decoder_test;

// The bridge's register bus: 4-byte little-endian addresses of 32-bit
// registers; every write is logged.
struct RegisterBus {
    HalBusFunctionTable table{};
    std::map<ULONG, ULONG> registers;
    // Filled only by the table's Write: a test that sets registers directly leaves the count as it
    // was, so an entry here is traffic on the bus.
    std::vector<std::pair<ULONG, ULONG>> writes;

    // Context holds this object's address and the lambdas cast it back, so a RegisterBus must not
    // be copied or moved while a chip uses its table.
    RegisterBus() {
        table.Context = this;
        table.Write = [](HalBusFunctionTable* t, PCVOID a, ULONG al, PCVOID d, ULONG dl) -> RESULT {
            auto* self = static_cast<RegisterBus*>(t->Context);
            ULONG address = 0, value = 0;
            // The address and the value must be exactly 4 bytes, checked before the copies, so no
            // memcpy runs past a shorter buffer.
            if (al != 4 || dl != 4) return RES_INVALID_ARG;
            std::memcpy(&address, a, 4);
            std::memcpy(&value, d, 4);
            self->registers[address] = value;
            self->writes.push_back({address, value});
            return RES_OK;
        };
        table.Read = [](HalBusFunctionTable* t, PCVOID a, ULONG al, PVOID d, ULONG dl) -> RESULT {
            auto* self = static_cast<RegisterBus*>(t->Context);
            ULONG address = 0;
            if (al != 4 || dl != 4) return RES_INVALID_ARG;
            std::memcpy(&address, a, 4);
            // operator[] adds a missing address with value 0, so a register that was never set
            // reads as 0.
            const ULONG value = self->registers[address];
            std::memcpy(d, &value, 4);
            return RES_OK;
        };
    }
};

class DecoderChip2Test : public DecoderChipTest {
protected:
    DecoderChipOps* Create(std::vector<UCHAR> block = {}) {
        ComponentSettings settings = SettingsOf(2, block);
        DecoderChipOps* chip = nullptr;
        EXPECT_EQ(DecoderChip_Create(&settings, &bus.table, &chip), RES_OK);
        return chip;
    }
    // Chips are created on this bus's table, so it belongs to the fixture and outlasts them; the
    // tests destroy their own chips.
    RegisterBus bus;
    FakePath path;
};

TEST_F(DecoderChip2Test, OpenAndAReturnFromSystemPowerDownPowerTheBlockUp) {
    // Bits 1..4 are clear and all others set, so the write must merge: 0xFFFFFFE1 | (11 << 1 =
    // 0x16) gives 0xFFFFFFF7. A write that dropped the other bits would fail here.
    bus.registers[DECODER_BLOCK_CONTROL] = 0xFFFFFFE1;
    DecoderChipOps* chip = Create();
    ULONG power = 0;
    EXPECT_EQ(chip->GetPowerState(chip, &power), RES_OK);
    EXPECT_EQ(power, 3u) << "created powered down";
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    ASSERT_EQ(bus.writes.size(), 1u);
    EXPECT_EQ(bus.writes[0], std::make_pair(DECODER_BLOCK_CONTROL, 0xFFFFFFE1u | (11u << 1)));
    EXPECT_EQ(DecoderChip_Open(chip, &path.params), RES_INVALID_ARG);

    ASSERT_EQ(DecoderChip_SetPowerState(chip, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(path.calls, (std::vector<std::string>{"audio 3", "video 3", "unit 3"}));
    path.calls.clear();
    // Clearing the register while the path is down means that 0x16 can only come back through a
    // new write on power-up.
    bus.registers[DECODER_BLOCK_CONTROL] = 0;
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 0, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(path.calls, (std::vector<std::string>{"unit 0", "video 0", "audio 0"}));
    // One write from Open and one from the return: neither the refused second Open nor the
    // power-down wrote to the block.
    ASSERT_EQ(bus.writes.size(), 2u);
    EXPECT_EQ(bus.registers[DECODER_BLOCK_CONTROL], 11u << 1);

    // A stream stop and start does not touch the block.
    path.calls.clear();
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 3, 1), RES_OK);
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 0, 1), RES_OK);
    EXPECT_EQ(path.calls, (std::vector<std::string>{"audio 3", "video 3", "unit 3", "unit 0", "video 0", "audio 0"}));
    EXPECT_EQ(bus.writes.size(), 2u);
    EXPECT_EQ(DecoderChip_SetPowerState(chip, 4, 1), RES_INVALID_ARG);

    ASSERT_EQ(DecoderChip_Close(chip), RES_OK);
    EXPECT_EQ(DecoderChip_Close(chip), RES_INVALID_ARG);
    EXPECT_EQ(DecoderChip_SetPowerState(chip, 0, 1), RES_INVALID_ARG) << "no parameters after Close";
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
}

// The first session ends with the system power-down still in force. The second Open must start
// without it, so that the stop by requester 1 and the system power-down after it both reach all
// three components, six calls in all.
TEST_F(DecoderChip2Test, ASystemPowerDownBeforeCloseDoesNotOutliveTheNextOpen) {
    DecoderChipOps* chip = Create();
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    ASSERT_EQ(DecoderChip_Close(chip), RES_OK);
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    // The stream stops, then the system powers down: the components hear both.
    path.calls.clear();
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 3, 1), RES_OK);
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(path.calls, (std::vector<std::string>{"audio 3", "video 3", "unit 3", "audio 3", "video 3", "unit 3"}));
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
}

TEST_F(DecoderChip2Test, SettingsAreNoneOrAtLeastEightBytes) {
    const std::vector<UCHAR> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    DecoderChipOps* chip = Create(eight);
    // Index 7 is the last byte of Settings, so the copy is shown to reach the end of the 8-byte
    // block.
    EXPECT_EQ(DecoderChip2_State(chip)->Settings[7], 8);
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
    const std::vector<UCHAR> three = {1, 2, 3};
    ComponentSettings settings = SettingsOf(2, three);
    DecoderChipOps* refused = nullptr;
    EXPECT_EQ(DecoderChip_Create(&settings, &bus.table, &refused), RES_INVALID_ARG);
    EXPECT_EQ(refused, nullptr);
}

TEST_F(DecoderChip2Test, SlotsOfOtherVariantsAnswerNotSupported) {
    DecoderChipOps* chip = Create();
    // A non-null start value shows that the slot itself clears the output when it refuses; the
    // same holds for route below.
    DecoderGateControl* control = reinterpret_cast<DecoderGateControl*>(1);
    EXPECT_EQ(chip->GetGateControl(chip, &control), RES_NOT_SUPPORTED);
    EXPECT_EQ(control, nullptr);
    PVOID route = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(chip->GetInterface(chip, 3, 0, &route), RES_NOT_SUPPORTED) << "no video decoder's table yet";
    EXPECT_EQ(route, nullptr);
    HalBusFunctionTable* handle = nullptr;
    ASSERT_EQ(DecoderChip_GetBusHandle(chip, &handle), RES_OK);
    // Variant 2 hands out the caller's bus unwrapped, with no serialising handle in between.
    EXPECT_EQ(handle, &bus.table);
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
}

} // namespace
