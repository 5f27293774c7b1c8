// The variant-1 chip's bus services on the external chip model: the
// serialised handle with its audio-page mailbox, the sub-buses behind the
// chip's own I2C master, the I2C gate as the frame's I2C devices use it, and
// the output control helpers.
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChip1.h"
#include "driver/components/decoders/DecoderI2cGate.h"
#include "driver/components/decoders/DecoderOutputControl.h"
#include "driver/components/decoders/DecoderSubBus.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "platform/device/Clock.h"
#include "sim/i2c/I2cRegisterChip.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq;
using namespace ocq::decoder_test;
using sim::RegisterWrite;

class DecoderChipBusTest : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        ASSERT_EQ(rig.Create(1, ChipBlock(DECODER_CONFIG_ID), &chip), RES_OK);
        ASSERT_EQ(DecoderChip_GetBusHandle(chip, &handle), RES_OK);
    }
    void TearDown() override {
        EXPECT_EQ(DecoderComponent_DestroyTable(chip), RES_OK);
        DecoderChipTest::TearDown();
    }
    // Takes the register number apart low byte first, as the handle expects it; Write below does
    // the same.
    RESULT Read(USHORT reg, UCHAR* data, ULONG length) {
        const UCHAR address[2] = {(UCHAR)reg, (UCHAR)(reg >> 8)};
        return handle->Read(handle, address, 2, data, length);
    }
    RESULT Write(USHORT reg, std::vector<UCHAR> data) {
        const UCHAR address[2] = {(UCHAR)reg, (UCHAR)(reg >> 8)};
        return handle->Write(handle, address, 2, data.data(), (ULONG)data.size());
    }

    ExternalChipRig rig;
    DecoderChipOps* chip = nullptr;
    HalBusFunctionTable* handle = nullptr;
};

TEST_F(DecoderChipBusTest, AnAudioPageReadGoesThroughTheMailbox) {
    rig.chip.SetRegisterWord(0x0640, 0x44332211, 4);
    // A different pattern in 0x07A4 makes stale bytes visible: 0x11 and 0x22 must have come from
    // 0x0640.
    rig.chip.SetRegisterWord(0x07A4, 0xEEEEEEEE, 4);
    UCHAR data[4] = {};
    const size_t mark = rig.WriteCount();
    ASSERT_EQ(Read(0x0640, data, 2), RES_OK);
    EXPECT_EQ(rig.WritesSince(mark),
              (std::vector<RegisterWrite>{{0x07A0, 0x10}, {0x07A1, 0x00}, {0x07A2, 0x01}}));
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[1], 0x22);
    // The word at 0x0640 has 0x33 as its third byte, so a 4-byte copy into the caller's buffer
    // would show here.
    EXPECT_EQ(data[2], 0x00) << "only the bytes asked for";
    // Five bytes: the command is sent, then refused.
    UCHAR five[5] = {};
    EXPECT_EQ(Read(0x0640, five, 5), RES_NOT_SUPPORTED);
    // Registers outside the page are plain reads.
    UCHAR id[2] = {};
    ASSERT_EQ(Read(0x0002, id, 2), RES_OK);
    EXPECT_EQ(id[0], 0x4C);
}

TEST_F(DecoderChipBusTest, PageWritesWaitForTheMailboxAndOthersGoStraightOut) {
    rig.bus.Log().Clear();
    ASSERT_EQ(Write(0x0512, {0x5A}), RES_OK);
    // Outside the page the write is one transaction with no status read ahead of it; the wire
    // carries the register's high byte first.
    EXPECT_EQ(rig.bus.LogText(), "S 88+ 05+ 12+ 5A+ P");
    rig.bus.Log().Clear();
    ASSERT_EQ(Write(0x0612, {0x6B}), RES_OK);
    // rfind with position 0 matches only at the start of the log, so the read of 0x0780 must come
    // before anything else.
    EXPECT_EQ(rig.bus.LogText().rfind("S 88+ 07+ 80+ Sr 89+", 0), 0u) << "status first";
    EXPECT_NE(rig.bus.LogText().find("S 88+ 06+ 12+ 6B+ P"), std::string::npos);
    EXPECT_EQ(rig.chip.Register(0x0612), 0x6B);

    // A mailbox that never gets ready: 31, nothing written, nothing read.
    rig.chip.SetMailboxNeverReady(true);
    EXPECT_EQ(Write(0x0613, {0x7C}), RES_BUS_FAILURE);
    EXPECT_EQ(rig.chip.Writes().Entries().back(), (RegisterWrite{0x0612, 0x6B}));
    UCHAR data[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(Read(0x0640, data, 4), RES_BUS_FAILURE);
    EXPECT_EQ(data[0], 0xA5);
    EXPECT_EQ(data[3], 0xA5);
    EXPECT_EQ(Write(0x0512, {0x11}), RES_OK) << "outside the page";
}

TEST_F(DecoderChipBusTest, AnErrorIsRecoveredThroughRegister0784) {
    struct Case {
        bool dataReady;
        uint8_t byte0785; // bit 9 of the control word
    } cases[] = {{false, 0x00}, {true, 0x02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataReady);
        UCHAR data[4] = {};
        if (c.dataReady) {
            ASSERT_EQ(Read(0x0640, data, 4), RES_OK); // leaves bit 1 set
        }
        rig.chip.SetRegisterWord(0x0784, 0, 4);
        rig.chip.SetMailboxError(true);
        const size_t mark = rig.WriteCount();
        ASSERT_EQ(Write(0x0620, {0x42}), RES_OK);
        const std::vector<RegisterWrite> writes = rig.WritesSince(mark);
        ASSERT_GE(writes.size(), 5u);
        EXPECT_EQ(writes[0], (RegisterWrite{0x0784, 0x00}));
        // Bit 9 of the word is bit 1 of the byte at 0x0785: the low three bytes are 0x030000
        // without ready data and 0x030200 with it. The page write follows as entry 4, after the
        // recovery.
        EXPECT_EQ(writes[1], (RegisterWrite{0x0785, c.byte0785}));
        EXPECT_EQ(writes[2], (RegisterWrite{0x0786, 0x03}));
        EXPECT_EQ(writes[4], (RegisterWrite{0x0620, 0x42}));
    }
    // An error that stays: both attempts recover in vain, nothing written.
    rig.chip.SetMailboxError(true, true);
    EXPECT_EQ(Write(0x0621, {0x43}), RES_BUS_FAILURE);
    EXPECT_EQ(rig.chip.Register(0x0621), 0);
}

TEST_F(DecoderChipBusTest, ASubBusReadRunsOnTheChipsOwnMaster) {
    sim::I2cRegisterChip tuner(1);
    tuner.SetRegister(0x10, 0xAB);
    tuner.SetRegister(0x11, 0xCD);
    // The tuner hangs behind the chip's own master, not on the rig's bus, so an answer proves that
    // the transfer went through the chip.
    rig.chip.Downstream().Attach(0xC0, tuner);
    const UCHAR device = 0xC0;
    HalBusFunctionTable* sub = nullptr;
    const size_t openMark = rig.WriteCount();
    ASSERT_EQ(chip->OpenSubBus(chip, DECODER_SUBBUS_KIND_6, &device, 1, &sub, chip), RES_OK);
    EXPECT_EQ(rig.WritesSince(openMark), (std::vector<RegisterWrite>{{0x0522, 5}}));
    EXPECT_EQ(DecoderSubBus_LockUsers(), 1u);

    const UCHAR reg = 0x10;
    UCHAR data[2] = {};
    const size_t mark = rig.WriteCount();
    ASSERT_EQ(sub->Read(sub, &reg, 1, data, 2), RES_OK);
    // 0x0533 takes the tuner's register number, and 0x0534 the device address with the I2C read
    // bit: 0xC0 | 1 = 0xC1.
    EXPECT_EQ(rig.WritesSince(mark), (std::vector<RegisterWrite>{
                                         {0x0531, 0x00}, {0x0532, 0x00}, {0x0533, 0x10}, {0x0534, 0xC1}, {0x0535, 0x12}}));
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0xCD);

    // A write carries data, address, device and lengths.
    const UCHAR value[] = {0x77};
    ASSERT_EQ(sub->Write(sub, &reg, 1, value, 1), RES_OK);
    EXPECT_EQ(tuner.GetRegister(0x10), 0x77);

    // 10 address bytes and 6 data bytes: refused before any traffic.
    UCHAR many[10] = {}, six[6] = {};
    rig.bus.Log().Clear();
    EXPECT_EQ(sub->Read(sub, many, 10, six, 6), RES_INVALID_ARG);
    EXPECT_TRUE(rig.bus.Log().Empty());

    // A device that does not answer: 66 with the master's code.
    const UCHAR absent = 0xC4;
    HalBusFunctionTable* other = nullptr;
    ASSERT_EQ(chip->OpenSubBus(chip, DECODER_SUBBUS_KIND_5, &absent, 1, &other, chip), RES_OK);
    EXPECT_EQ(other->Read(other, &reg, 1, data, 1), DECODER_SUBBUS_DEVICE_FAILED);
    // On this failure the buffer holds the master's code in place of the 0xAB read before, so a
    // caller must not use it as device data.
    EXPECT_EQ(data[0], sim::DecoderChipModel::kMasterAddressNak);
    const auto& writes = rig.chip.Writes().Entries();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], (RegisterWrite{0x0520, sim::DecoderChipModel::kMasterAddressNak}));
    EXPECT_EQ(writes.back(), (RegisterWrite{0x0523, 0})) << "kind 5 closes the gate it opened, also after a failure";
    EXPECT_FALSE(rig.chip.Gate().IsOpen());
    // An open sub-bus counts as one user, even when two belong to the same chip.
    EXPECT_EQ(DecoderSubBus_LockUsers(), 2u);

    // A master that hangs: the busy polls run out.
    rig.chip.SetRegister(0x0520, 0);
    rig.chip.SetMasterStuck(true);
    EXPECT_EQ(sub->Read(sub, &reg, 1, data, 1), RES_TIMEOUT);
    EXPECT_EQ(sub->Read(sub, &reg, 1, data, 1), RES_TIMEOUT) << "still busy at the start";
    // Freed before the next fault is set, so that a busy timeout does not hide RES_WRITE_FAILED.
    rig.chip.SetMasterStuck(false);
    rig.chip.SetMasterFailing(true);
    EXPECT_EQ(sub->Read(sub, &reg, 1, data, 1), RES_WRITE_FAILED);

    // Both sub-buses were opened with this chip, so they are closed before TearDown destroys it;
    // the user count must fall to 0.
    EXPECT_EQ(chip->CloseSubBus(chip, other), RES_OK);
    EXPECT_EQ(chip->CloseSubBus(chip, sub), RES_OK);
    EXPECT_EQ(DecoderSubBus_LockUsers(), 0u);
}

TEST_F(DecoderChipBusTest, OnlyKindsFiveAndSixOpen) {
    const UCHAR device = 0xC0;
    // Starts non-null to show that a refused kind clears the output.
    HalBusFunctionTable* sub = reinterpret_cast<HalBusFunctionTable*>(1);
    EXPECT_EQ(chip->OpenSubBus(chip, 7, &device, 1, &sub, chip), RES_NOT_SUPPORTED);
    EXPECT_EQ(sub, nullptr);
    // Variant 1 needs the chip as the last argument, which variant 3 ignores.
    EXPECT_EQ(chip->OpenSubBus(chip, 5, &device, 1, &sub, nullptr), RES_NULL_ARG);
    EXPECT_EQ(chip->OpenSubBus(chip, 5, nullptr, 1, &sub, chip), RES_NULL_ARG);
    // Opening already writes to the chip, so a failing master is noticed here; the failed open
    // must leave no lock user behind.
    rig.chip.SetMasterFailing(true);
    EXPECT_EQ(chip->OpenSubBus(chip, 5, &device, 1, &sub, chip), RES_WRITE_FAILED);
    EXPECT_EQ(DecoderSubBus_LockUsers(), 0u);
}

TEST_F(DecoderChipBusTest, ADeviceBehindTheGateAnswersOnlyThroughTheChip) {
    sim::I2cRegisterChip tuner(1);
    // Here the tuner sits on the rig's bus behind the chip's gate, so it answers only while the
    // gate is open.
    rig.bus.Attach(0xC0, tuner, &rig.chip.Gate());
    EXPECT_FALSE(rig.chip.Gate().IsOpen()) << "closed when the chip object was made";
    const UCHAR reg = 0x05, value = 0x99;

    // Given the chip, the device opens the gate for the transfer and closes it afterwards. The
    // direct device below has no chip, so nothing opens the gate and the tuner stays silent.
    CI2cDevice through(&rig.master, 0xC0, chip);
    ASSERT_EQ(through.Write(&reg, 1, &value, 1, 0), RES_OK);
    EXPECT_EQ(tuner.GetRegister(0x05), 0x99);
    EXPECT_FALSE(rig.chip.Gate().IsOpen()) << "closed again after the transfer";

    CI2cDevice direct(&rig.master, 0xC0, nullptr);
    EXPECT_NE(direct.Write(&reg, 1, &value, 1, 0), RES_OK);
}

TEST_F(DecoderChipBusTest, SettingTheGateToItsStateNeitherWritesNorWaits) {
    PVOID object = nullptr;
    // Variant 1 checks what variant 3 ignores: a selector of 1 or a non-null second argument is
    // refused.
    EXPECT_EQ(chip->GetGate(chip, 1, nullptr, nullptr, &object), RES_INVALID_ARG);
    EXPECT_EQ(chip->GetGate(chip, 0, nullptr, reinterpret_cast<PVOID>(1), &object), RES_INVALID_ARG);
    ASSERT_EQ(chip->GetGate(chip, 0, nullptr, nullptr, &object), RES_OK);
    DecoderI2cGate* gate = static_cast<DecoderI2cGate*>(object);
    ASSERT_EQ(gate->SetState(gate, 1, 0), RES_OK);
    EXPECT_TRUE(rig.chip.Gate().IsOpen());

    const size_t mark = rig.WriteCount();
    // Read before the repeated SetState, which must leave the clock where it is. The later check
    // can therefore use the same value: its 1000000 ns, or 1 ms, are all due to the real change.
    const uint64_t now = platform::ClockNowNs();
    ASSERT_EQ(gate->SetState(gate, 1, 5), RES_OK);
    EXPECT_EQ(rig.WriteCount(), mark);
    EXPECT_EQ(platform::ClockNowNs(), now);
    ULONG state = 0;
    EXPECT_EQ(gate->GetState(gate, &state), RES_OK);
    EXPECT_EQ(state, 1u);

    // A change waits at least the trail time.
    ASSERT_EQ(gate->SetState(gate, 0, 0), RES_OK);
    EXPECT_GE(platform::ClockNowNs() - now, 1000000u);
    EXPECT_EQ(chip->ReleaseGate(chip, object), RES_OK);

    DecoderGateControl* control = nullptr;
    ASSERT_EQ(chip->GetGateControl(chip, &control), RES_OK);
    // 9 is neither state, so the 0 below must have been written by IsOpen; the gate was just
    // closed.
    UCHAR open = 9;
    EXPECT_EQ(control->IsOpen(control, &open), RES_OK);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(chip->ReleaseGateControl(chip, control), RES_OK);
}

TEST_F(DecoderChipBusTest, OutputControlHelpersSetThePins) {
    // Bits 4..7 are set and must survive: the reset adds only bit 0, 0xF0 | 0x01 = 0xF1.
    rig.chip.SetRegister(0x04B2, 0xF0);
    ASSERT_EQ(DecoderOutput_ResetOutputs(&rig.busTable, 0), RES_OK);
    EXPECT_EQ(rig.chip.Register(0x04B3), 0xCC);
    EXPECT_EQ(rig.chip.Register(0x04B2), 0xF1);
    EXPECT_EQ(rig.chip.Writes().Entries().back(), (RegisterWrite{0x04B2, 0xF1}));
    struct Case {
        ULONG mode;
        uint8_t b2;
        int b1; // -1: not written
    } cases[] = {{0, 0xF1, 0x00}, {1, 0xF1, 0x40}, {2, 0xF5, -1}, {3, 0xFD, -1}};
    // 0x04B2 is not reset between the rounds, so the values build on each other: mode 2 adds bit
    // 2, 0xF1 | 0x04 = 0xF5, and mode 3 adds bit 3, 0xF5 | 0x08 = 0xFD.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        rig.chip.SetRegister(0x04B1, 0);
        const size_t mark = rig.WriteCount();
        ASSERT_EQ(DecoderOutput_SetOutputMode(&rig.busTable, 14, c.mode), RES_OK);
        EXPECT_EQ(rig.chip.Register(0x04B2), c.b2);
        const std::vector<RegisterWrite> writes = rig.WritesSince(mark);
        // A mode that leaves 0x04B1 alone ends with a write to another register; the table marks
        // it with -1.
        const bool wroteB1 = writes.back().reg == 0x04B1;
        EXPECT_EQ(wroteB1, c.b1 >= 0);
        if (wroteB1) {
            EXPECT_EQ(writes.back().value, c.b1);
        }
    }
    // 14 was accepted above, so 15 is the first index refused; in the same way mode 3 passes and
    // mode 4 does not.
    EXPECT_EQ(DecoderOutput_SetOutputMode(&rig.busTable, 15, 0), RES_INVALID_ARG);
    EXPECT_EQ(DecoderOutput_SetOutputMode(&rig.busTable, 0, 4), RES_INVALID_ARG);
    EXPECT_EQ(DecoderOutput_ResetOutputs(&rig.busTable, 15), RES_INVALID_ARG);
}

} // namespace
