// The variant-3 decoder chip object on the external chip model: power-up at
// Open, the power cascade, its serialised handle's audio-page reads and the
// lock the variant-3 chips share.
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChip3.h"
#include "driver/components/decoders/DecoderI2cGate.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/tests/HookedBus.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {
using namespace ocq;
using namespace ocq::decoder_test;
using sim::RegisterWrite;

class DecoderChip3Test : public DecoderChipTest {
protected:
    DecoderChipOps* Create() {
        DecoderChipOps* chip = nullptr;
        EXPECT_EQ(rig.Create(3, ChipBlock(DECODER_CONFIG_ID), &chip), RES_OK);
        return chip;
    }
    // The handle takes the register address low byte first: 0x0660 goes in as 0x60, 0x06. On the
    // wire the high byte leads, as 07+ 80+ in the bus log shows for 0x0780.
    static RESULT ReadReg(HalBusFunctionTable* handle, USHORT reg, UCHAR* data, ULONG length) {
        const UCHAR address[2] = {(UCHAR)reg, (UCHAR)(reg >> 8)};
        return handle->Read(handle, address, 2, data, length);
    }

    ExternalChipRig rig{sim::DecoderChipVariant::Variant3};
    FakePath path;
};

TEST_F(DecoderChip3Test, OpenPowersTheChipUpAndStateThreeDown) {
    DecoderChipOps* chip = Create();
    const size_t created = rig.WriteCount();
    EXPECT_EQ(created, 0u) << "the gate is not touched at creation";
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    std::vector<RegisterWrite> writes = rig.WritesSince(0);
    EXPECT_EQ(writes, (std::vector<RegisterWrite>{{0x0508, 1}, {0x0509, 0xFF}, {0x050A, 0xFF}, {0x0523, 1}}));
    EXPECT_EQ(DecoderChip3_State(chip)->Common.Revision, 2u);
    EXPECT_TRUE(rig.chip.Gate().IsOpen());

    // State 1 returns RES_OK without being recorded, so the chip still counts as on and the
    // request for state 3 below runs in full.
    EXPECT_EQ(DecoderChip_SetPowerState(chip, 1, 1), RES_OK);
    EXPECT_TRUE(path.calls.empty());
    EXPECT_EQ(rig.WriteCount(), 4u) << "state 1 changes nothing";

    ASSERT_EQ(DecoderChip_SetPowerState(chip, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(path.calls, (std::vector<std::string>{"unit 3", "video 3", "audio 3"}));
    // Skips the four power-up writes; the gate bit is cleared first and 0x0508 last.
    EXPECT_EQ(rig.WritesSince(4),
              (std::vector<RegisterWrite>{{0x0523, 0}, {0x0509, 0}, {0x050A, 0}, {0x0508, 0}}));

    path.calls.clear();
    ASSERT_EQ(DecoderChip_SetPowerState(chip, 0, 1), RES_OK);
    EXPECT_EQ(path.calls, (std::vector<std::string>{"unit 0", "video 0", "audio 0"}));
    EXPECT_EQ(rig.chip.Register(0x0508), 1);

    ASSERT_EQ(DecoderChip_Close(chip), RES_OK);
    // The open check comes before the equal-state shortcut. Close has already set state 3, so with
    // the two swapped this call would return RES_OK.
    EXPECT_EQ(DecoderChip_SetPowerState(chip, 3, 1), RES_NOT_INITIALIZED);
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
}

TEST_F(DecoderChip3Test, AudioPageReadsWaitForTheReadyBits) {
    DecoderChipOps* chip = Create();
    HalBusFunctionTable* handle = nullptr;
    // The handle exists from creation, so it can be read without Open.
    ASSERT_EQ(DecoderChip_GetBusHandle(chip, &handle), RES_OK);
    // The word is stored low byte first: 0x123456 reads back as 0x56, 0x34, 0x12.
    rig.chip.SetRegisterWord(0x0660, 0x123456, 3);
    UCHAR data[4] = {};
    rig.bus.Log().Clear();
    ASSERT_EQ(ReadReg(handle, 0x0660, data, 3), RES_OK);
    EXPECT_EQ(data[0], 0x56);
    EXPECT_EQ(data[2], 0x12);
    const std::string log = rig.bus.LogText();
    // The address of 0x0780 in the log shows that the status was polled during the read.
    EXPECT_NE(log.find("07+ 80+"), std::string::npos) << log;

    UCHAR two[2] = {};
    EXPECT_EQ(ReadReg(handle, 0x0660, two, 2), DECODER_CHIP3_BAD_AUDIO_LENGTH);

    rig.chip.SetAudioPageNeverReady(true);
    UCHAR untouched[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    // The first read goes to a scratch buffer and the three polls fail, so the caller's bytes keep
    // their 0xA5.
    EXPECT_EQ(ReadReg(handle, 0x0660, untouched, 4), RES_BUS_FAILURE);
    EXPECT_EQ(untouched[0], 0xA5);
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
}

TEST_F(DecoderChip3Test, TheSharedLockLivesWhileAnyChipDoes) {
    DecoderChipOps* first = Create();
    DecoderChipOps* second = Create();
    EXPECT_EQ(DecoderChip3_LockUsers(), 2u);
    EXPECT_EQ(DecoderComponent_DestroyTable(first), RES_OK);
    EXPECT_EQ(DecoderChip3_LockUsers(), 1u);
    // The lock must still work for the second chip after the first, which made it, is gone: Open
    // and the read below both take it.
    ASSERT_EQ(DecoderChip_Open(second, &path.params), RES_OK);
    HalBusFunctionTable* handle = nullptr;
    ASSERT_EQ(DecoderChip_GetBusHandle(second, &handle), RES_OK);
    UCHAR id[2] = {};
    // A 2-byte read is accepted outside the audio page; the rule of 3 or 4 bytes holds only for
    // that page.
    EXPECT_EQ(ReadReg(handle, 0x0002, id, 2), RES_OK);
    EXPECT_EQ(id[0], 0x4C);
    EXPECT_EQ(DecoderComponent_DestroyTable(second), RES_OK);
    EXPECT_EQ(DecoderChip3_LockUsers(), 0u);
}

TEST_F(DecoderChip3Test, TheGateControlOnlyOpensAndTheGateIsTheChipsOwn) {
    DecoderChipOps* chip = Create();
    DecoderGateControl* control = nullptr;
    ASSERT_EQ(chip->GetGateControl(chip, &control), RES_OK);
    // The chip was not opened, so its gate is still closed here and the change can be seen.
    ASSERT_EQ(control->Set(control, 0), RES_OK);
    EXPECT_TRUE(rig.chip.Gate().IsOpen()) << "any Set opens a closed gate";
    ASSERT_EQ(control->Set(control, 0), RES_OK);
    EXPECT_TRUE(rig.chip.Gate().IsOpen());
    EXPECT_EQ(chip->ReleaseGateControl(chip, control), RES_OK);

    PVOID gate = nullptr;
    ASSERT_EQ(chip->GetGate(chip, 0, nullptr, nullptr, &gate), RES_OK);
    auto* i2cGate = static_cast<DecoderI2cGate*>(gate);
    // The gate object itself obeys a 0 and closes, unlike the gate control.
    ASSERT_EQ(i2cGate->SetState(i2cGate, 0, 0), RES_OK);
    EXPECT_FALSE(rig.chip.Gate().IsOpen());
    EXPECT_EQ(chip->ReleaseGate(chip, gate), RES_OK) << "the chip keeps its gate";
    PVOID interface3 = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(chip->GetInterface(chip, 3, 0, &interface3), RES_NOT_SUPPORTED);
    EXPECT_EQ(interface3, nullptr);
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
}

// The gate's read and write of 0x0523 are one step against the chip's other
// register traffic: a power-down asked for from another thread while the gate
// is between its read and its write waits until the gate has written.
TEST_F(DecoderChip3Test, AGateChangeIsNotSplitByThePowerSequenceOfAnotherThread) {
    HookedBus bus(&rig.busTable);
    const std::vector<UCHAR> block = ChipBlock(DECODER_CONFIG_ID);
    ComponentSettings settings = SettingsOf(3, block);
    DecoderChipOps* chip = nullptr;
    ASSERT_EQ(DecoderChip_Create(&settings, &bus.table, &chip), RES_OK);
    ASSERT_EQ(DecoderChip_Open(chip, &path.params), RES_OK);
    PVOID gate = nullptr;
    ASSERT_EQ(chip->GetGate(chip, 0, nullptr, nullptr, &gate), RES_OK);
    auto* i2cGate = static_cast<DecoderI2cGate*>(gate);

    const size_t mark = rig.WriteCount();
    std::atomic<bool> done{false};
    // Lives outside the hook, so the thread can be joined after SetState has returned and let go
    // of the lock.
    std::unique_ptr<platform::TestThread> powerDown;
    // Runs on the gate's thread right after its read of 0x0523, before its write.
    bus.AfterRead(0x0523, [&] {
        powerDown = std::make_unique<platform::TestThread>("power down", [&] {
            EXPECT_EQ(DecoderChip_SetPowerState(chip, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
            done = true;
        });
        // The wait must be bounded: the power-down can't finish while the gate holds the lock, so
        // an endless wait would deadlock.
        platform::PlatformWaitFor([&] { return done.load(); }, 20);
    });
    ASSERT_EQ(i2cGate->SetState(i2cGate, 0, 0), RES_OK);
    ASSERT_TRUE(powerDown);
    powerDown->Join();
    const std::vector<RegisterWrite> writes = rig.WritesSince(mark);
    // One write by the gate plus four by the power-down. If the power-down had slipped in, its
    // writes would come first and the gate's last, as 0x0523, 0x0509, 0x050A, 0x0508, 0x0523, and
    // the check of entry 4 would fail.
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0], (RegisterWrite{0x0523, 0})) << "the gate's own write comes first";
    EXPECT_EQ(writes[1], (RegisterWrite{0x0523, 0})) << "then the power-down's";
    EXPECT_EQ(writes[4], (RegisterWrite{0x0508, 0}));
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
}

TEST_F(DecoderChip3Test, ASubBusIsTheChipsOwnBus) {
    DecoderChipOps* chip = Create();
    const UCHAR device = 0xC0;
    HalBusFunctionTable* sub = nullptr;
    ASSERT_EQ(chip->OpenSubBus(chip, 9, &device, 1, &sub, nullptr), RES_OK);
    // The caller gets the raw bus, not the serialised handle, and kind 9 is accepted because
    // variant 3 ignores the kind.
    EXPECT_EQ(sub, &rig.busTable);
    EXPECT_EQ(chip->CloseSubBus(chip, sub), RES_OK);
    EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
}

} // namespace
