/*
 * Runs the interrupt controller against a simulated 5631 bridge. Each test prepares the model,
 * calls Build, then raises vectors in the model and calls Service and, where needed, Deferred by
 * hand, so nothing depends on a real interrupt. Results are checked from both sides: in the
 * counting handlers and the handler table, and in the model's registers. Vector 37 is the usual
 * test source; it shares group 1 with vector 52, so the group's enables often show both bits.
 */
#include "driver/bridge/5631/InterruptController5631.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/CountingHandler.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace {

using namespace ocq;
using bridge_test::CountingHandler;

constexpr ULONG kStatusGroup1 = 0x108F84;
constexpr ULONG kEnablesGroup1 = 0x108FB4;
constexpr ULONG kVector37Bit = 1u << 5; // vector 37: group 1, bit 5

class Controller5631Test : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        window = std::make_unique<bridge_test::MappedBar0>(model.Function());
        regs = new CInterruptRegisters5631(window->Bus());
        sys = new CSystemControlRegisters(window->Bus(), CSystemControlRegisters::BASE_5631);
    }
    // The controller goes first because its destructor still writes to the register file; the
    // register files go before the window whose bus they use. All of it is freed before the base
    // class's own teardown.
    void TearDown() override {
        delete controller;
        delete sys;
        delete regs;
        window.reset();
        PoolCheckedTest::TearDown();
    }
    // Kept out of SetUp because the constructor already talks to the block, so a test must be able
    // to change the model or the services first.
    void Build() { controller = new CInterruptController5631(regs, sys, &os, &bridge); }
    // Reads a register straight from the simulated function, without going through the driver's
    // register classes.
    uint32_t Bar0(uint32_t offset) { return model.Function().MemoryRead(0, offset, sim::AccessWidth::Dword); }

    sim::Bridge5631 model;
    std::unique_ptr<bridge_test::MappedBar0> window;
    bridge_test::TestOsServices os;
    bridge_test::RemovalFlagBridge bridge;
    CInterruptRegisters5631* regs = nullptr;
    CSystemControlRegisters* sys = nullptr;
    CInterruptController5631* controller = nullptr;
};

struct ModuleIdCase {
    uint32_t id;
    ULONG status;
};

class Controller5631ModuleIdTest : public Controller5631Test,
                                   public ::testing::WithParamInterface<ModuleIdCase> {};

TEST_P(Controller5631ModuleIdTest, OnlyBits8To11MayDiffer) {
    model.Interrupts().SetModuleId(GetParam().id);
    Build();
    EXPECT_EQ(controller->Status(), GetParam().status);
}

// The first two IDs are equal once bits 8 to 11 are cleared. The other two differ from the
// expected ID in bit 20 and in bit 12, the bit just above the ignored ones.
INSTANTIATE_TEST_SUITE_P(Ids, Controller5631ModuleIdTest,
                         ::testing::Values(ModuleIdCase{0xA1090F00, RES_OK}, ModuleIdCase{0xA1090000, RES_OK},
                                           ModuleIdCase{0xA1190000, RES_NOT_SUPPORTED},
                                           ModuleIdCase{0xA1091000, RES_NOT_SUPPORTED}));

TEST_F(Controller5631Test, InitialisationProgramsTheBlockAndEnablesVector52) {
    Build();
    ASSERT_EQ(controller->Status(), RES_OK);
    // The first and the last vector stand for the whole loop over 128.
    EXPECT_EQ(model.Interrupts().VectorConfig(0), 0x1000000u);
    EXPECT_EQ(model.Interrupts().VectorConfig(127), 0x1000000u);
    // Group 1 holds vector 52's bit and nothing else, as no handler is registered yet.
    EXPECT_EQ(model.Interrupts().Enables(1), 0x100000u);
    EXPECT_EQ(model.SystemControl().Enables(), 3u);
}

TEST_F(Controller5631Test, SourcesThatWillNotClearGive24) {
    model.Function().MemoryWrite(0, 0x108FD4, sim::AccessWidth::Dword, kVector37Bit);
    model.Interrupts().Raise(37);
    // The status keeps its bit however often it is cleared, so the clearing rounds run out and the
    // constructor's status reports the failure.
    model.Interrupts().StatusRegister(1).SetNeverSettles(true);
    Build();
    EXPECT_EQ(controller->Status(), RES_WRITE_FAILED);
}

TEST_F(Controller5631Test, TwoHandlersOnOneVectorAreBothServiced) {
    Build();
    CountingHandler a, b;
    ASSERT_EQ(controller->RegisterHandler(37, 1, &a), RES_OK);
    ASSERT_EQ(controller->RegisterHandler(37, 1, &b), RES_OK);
    EXPECT_EQ(Bar0(kEnablesGroup1) & kVector37Bit, kVector37Bit);

    model.Interrupts().Raise(37);
    // Cleared after the raise, so the log holds just what Service does.
    model.Interrupts().Log().Clear();
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_QUEUE_DPC);
    // Every group's word goes to its status clear register, zeros included.
    std::vector<uint32_t> clears;
    // Offsets in the log count from the start of the interrupt block; 0xF90 to 0xF9C are the
    // status clear registers of groups 0 to 3.
    for (const sim::MmioAccess& access : model.Interrupts().Log().Entries())
        if (access.direction == sim::AccessDirection::Write && access.offset >= 0xF90 && access.offset < 0xFA0)
            clears.push_back(static_cast<uint32_t>(access.offset));
    EXPECT_EQ((std::vector<uint32_t>{0xF90, 0xF94, 0xF98, 0xF9C}), clears);
    EXPECT_EQ(a.services.load(), 1);
    EXPECT_EQ(b.services.load(), 1);
    EXPECT_EQ(a.lastVector.load(), 37u);
    EXPECT_EQ(Bar0(kStatusGroup1), 0u);
    // Pending takes a table slot, not a vector: the two handlers sit in slots 0 and 1 in the order
    // they registered. Service leaves one event in each for Deferred.
    EXPECT_EQ(controller->Table().Pending(0), 1);
    EXPECT_EQ(controller->Table().Pending(1), 1);
    EXPECT_EQ(controller->Deferred(nullptr, 0), RES_OK);
    EXPECT_EQ(a.deferreds.load(), 1);
    EXPECT_EQ(b.deferreds.load(), 1);
}

TEST_F(Controller5631Test, ADeferredPassDeliversAtMostTwoEventsPerHandler) {
    Build();
    CountingHandler h;
    ASSERT_EQ(controller->RegisterHandler(37, 1, &h), RES_OK);
    // Each Service call acknowledges the vector, so the next raise counts as a new event and five
    // are left waiting.
    for (int i = 0; i < 5; ++i) {
        model.Interrupts().Raise(37);
        ASSERT_EQ(controller->Service(nullptr, 0), INTERRUPT_QUEUE_DPC);
    }
    EXPECT_EQ(controller->Table().Pending(0), 5);
    // Three passes deliver 2, 2 and 1 events, so the pending count goes 5, 3, 1, 0.
    controller->Deferred(nullptr, 0);
    EXPECT_EQ(h.deferreds.load(), 2);
    EXPECT_EQ(controller->Table().Pending(0), 3);
    controller->Deferred(nullptr, 0);
    controller->Deferred(nullptr, 0);
    EXPECT_EQ(h.deferreds.load(), 5);
    EXPECT_EQ(controller->Table().Pending(0), 0);
}

TEST_F(Controller5631Test, NothingPendingIsNotOurs) {
    Build();
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_NOT_MINE);
    // A data pointer is refused before any register is read; which pointer it is does not matter.
    EXPECT_EQ(controller->Service(&bridge, 0), RES_NOT_SUPPORTED);
}

TEST_F(Controller5631Test, AllOnesMarksTheBridgeRemovedOnce) {
    Build();
    model.Function().SetSurpriseRemoved(true);
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_NOT_MINE);
    EXPECT_EQ(bridge.marks.load(), 1);
    // This call returns on the removed flag before it reads the status, so the mark count stays at
    // 1.
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_NOT_MINE);
    EXPECT_EQ(bridge.marks.load(), 1);
}

TEST_F(Controller5631Test, SystemControlInterruptIsAcknowledgedNotDelivered) {
    Build();
    CountingHandler h;
    controller->RegisterHandler(37, 1, &h);
    // The interrupt line stays up until the system control block's own status is cleared as well
    // as vector 52, which the two checks at the end confirm.
    model.SystemControl().Signal(1);
    EXPECT_TRUE(model.Function().Interrupt().Level());
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_QUEUE_DPC);
    EXPECT_EQ(h.services.load(), 0);
    EXPECT_EQ(model.SystemControl().Status(), 0u);
    EXPECT_FALSE(model.Function().Interrupt().Level());
}

TEST_F(Controller5631Test, ASourceThatStaysPendingEndsAfterThreePasses) {
    Build();
    CountingHandler h;
    controller->RegisterHandler(37, 1, &h);
    model.Interrupts().Raise(37);
    model.Interrupts().StatusRegister(1).SetNeverSettles(true);
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_QUEUE_DPC);
    // The vector was raised once, but its status never clears, so each of the three passes
    // delivers it again.
    EXPECT_EQ(h.services.load(), 3);
}

TEST_F(Controller5631Test, UnregisteringTheLastHandlerDisablesTheVector) {
    Build();
    CountingHandler a, b;
    controller->RegisterHandler(37, 1, &a);
    controller->RegisterHandler(37, 1, &b);
    controller->UnregisterHandler(37, &a);
    // One handler still uses the vector, so its enable must stay on.
    EXPECT_EQ(Bar0(kEnablesGroup1) & kVector37Bit, kVector37Bit);
    EXPECT_EQ(controller->Table().Count(), 1u);
    controller->UnregisterHandler(37, &b);
    EXPECT_EQ(Bar0(kEnablesGroup1) & kVector37Bit, 0u);
    EXPECT_EQ(Bar0(kEnablesGroup1) & 0x100000u, 0x100000u); // vector 52 stays
}

TEST_F(Controller5631Test, RegistrationRefusals) {
    Build();
    CountingHandler h;
    EXPECT_EQ(controller->RegisterHandler(128, 1, &h), RES_INVALID_ARG);
    EXPECT_EQ(controller->RegisterHandler(5, 1, nullptr), RES_INVALID_ARG);
    // Fills all 128 table entries, one per vector. The refusal after the loop therefore comes from
    // the full table, since vector 3 itself is valid.
    for (ULONG i = 0; i < 128; ++i) ASSERT_EQ(controller->RegisterHandler(i % 128, 1, &h), RES_OK);
    EXPECT_EQ(controller->RegisterHandler(3, 1, &h), RES_INVALID_ARG);
}

struct ModeCase {
    ULONG mode;
    uint32_t field;
};

class Controller5631ModeTest : public Controller5631Test, public ::testing::WithParamInterface<ModeCase> {};

// The register starts with both mode bits set and 0x55 in the low bits. Mode 1 must then give
// 0x1000055: the field is replaced, not ORed in, and the other bits survive.
TEST_P(Controller5631ModeTest, ModeSetsBits24To25AndKeepsTheRest) {
    Build();
    model.Function().MemoryWrite(0, 0x108008 + 4 * 41, sim::AccessWidth::Dword, 0x3000055);
    CountingHandler h;
    controller->RegisterHandler(41, GetParam().mode, &h);
    EXPECT_EQ(model.Interrupts().VectorConfig(41), GetParam().field | 0x55u);
}

// Mode 7 gives the same field as mode 1.
INSTANTIATE_TEST_SUITE_P(Modes, Controller5631ModeTest,
                         ::testing::Values(ModeCase{0, 0x2000000}, ModeCase{1, 0x1000000},
                                           ModeCase{2, 0x3000000}, ModeCase{7, 0x1000000}));

TEST_F(Controller5631Test, PowerDownSavesOnceAndPowerUpRestores) {
    Build();
    CountingHandler h;
    controller->RegisterHandler(37, 2, &h);
    // State 1 comes before the save: the enables are checked as cleared after state 2.
    EXPECT_EQ(controller->SetPowerState(1), RES_OK);
    EXPECT_EQ(controller->SetPowerState(2), RES_OK);
    EXPECT_EQ(model.Interrupts().Enables(1), 0u);
    // A second step down must not save the cleared enables over the first save.
    EXPECT_EQ(controller->SetPowerState(3), RES_OK);
    model.Interrupts().Raise(37);
    // The raised vector is declined because of the power state, not because the status is empty.
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_NOT_MINE);
    model.Interrupts().ResetRegister().SetNeverSettles(true); // the restore's poll gives up quietly
    EXPECT_EQ(controller->SetPowerState(0), RES_OK);
    // Both enables come back, vector 52's included, although no handler was ever registered for
    // that one.
    EXPECT_EQ(model.Interrupts().Enables(1), kVector37Bit | 0x100000u);
    EXPECT_EQ(model.Interrupts().VectorConfig(37), 0x3000000u);
    EXPECT_EQ(controller->SetPowerState(4), RES_NOT_SUPPORTED);
}

// Registrations made while the bridge is powered down survive the power-up:
// the handler added meanwhile gets its vector with its mode, the vector of
// the handler removed meanwhile stays off.
TEST_F(Controller5631Test, RegistrationsWhilePoweredDownHoldAfterThePowerUp) {
    Build();
    CountingHandler kept, removed, added;
    controller->RegisterHandler(37, 1, &kept);
    controller->RegisterHandler(39, 1, &removed);
    // From state 1 to 2 is the step that saves, and from 2 back to 1 the one that restores.
    ASSERT_EQ(controller->SetPowerState(1), RES_OK);
    ASSERT_EQ(controller->SetPowerState(2), RES_OK);
    controller->UnregisterHandler(39, &removed);
    ASSERT_EQ(controller->RegisterHandler(41, 2, &added), RES_OK);
    ASSERT_EQ(controller->SetPowerState(1), RES_OK);
    // Both vectors are in group 1: 39 - 32 = 7 and 41 - 32 = 9.
    const uint32_t vector39Bit = 1u << 7, vector41Bit = 1u << 9;
    // Writing back the saved enables alone would turn vector 39 on again and leave vector 41 off.
    EXPECT_EQ(model.Interrupts().Enables(1), kVector37Bit | vector41Bit | 0x100000u);
    EXPECT_EQ(model.Interrupts().VectorConfig(41), 0x3000000u);
    model.Interrupts().Raise(41);
    // Vector 39 is raised as well, to show that its former handler is no longer called.
    model.Interrupts().Raise(39);
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_QUEUE_DPC);
    EXPECT_EQ(added.services.load(), 1);
    EXPECT_EQ(removed.services.load(), 0);
    EXPECT_EQ(model.Interrupts().Enables(1) & vector39Bit, 0u);
}

TEST_F(Controller5631Test, MissingPartsGive9AndRefuseEverything) {
    // The missing delay object makes the constructor fail before it touches the block. The status
    // keeps the reason, RES_INVALID_ARG, while the calls answer with RES_NOT_INITIALIZED.
    os.failDelay = true;
    Build();
    EXPECT_EQ(controller->Status(), RES_INVALID_ARG);
    CountingHandler h;
    EXPECT_EQ(controller->RegisterHandler(37, 1, &h), RES_NOT_INITIALIZED);
    EXPECT_EQ(controller->Service(nullptr, 0), RES_NOT_INITIALIZED);
    EXPECT_EQ(controller->Deferred(nullptr, 0), RES_NOT_INITIALIZED);
}

} // namespace
