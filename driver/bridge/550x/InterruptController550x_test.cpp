/*
 * Runs the interrupt controller against a simulated bridge, reached through a mapped BAR 0, and
 * checks both return codes and the model's registers. The fixture covers a controller that
 * initialised correctly; the two build tests at the end construct their own objects to reach the
 * failure statuses.
 */
#include "driver/bridge/550x/InterruptController550x.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/CountingHandler.h"
#include "sim/bridge/550x/Bridge550x.h"

namespace {

using namespace ocq;
using bridge_test::CountingHandler;

class Controller550xTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        window = std::make_unique<bridge_test::MappedBar0>(model.Function());
        regs = new CInterruptRegisters550x(window->Bus());
        controller = new CInterruptController550x(regs, &os);
        ASSERT_EQ(controller->Status(), RES_OK);
    }
    void TearDown() override {
        // The controller uses the register file and that uses the window's bus, so they are
        // destroyed in reverse order of creation.
        delete controller;
        delete regs;
        window.reset();
        PoolCheckedTest::TearDown();
    }

    sim::Bridge550x model;
    std::unique_ptr<bridge_test::MappedBar0> window;
    bridge_test::TestOsServices os;
    CInterruptRegisters550x* regs = nullptr;
    CInterruptController550x* controller = nullptr;
};

TEST_F(Controller550xTest, InitialisationWritesTheControlWordsAndVectorFields) {
    EXPECT_EQ(model.Function().MemoryRead(0, 0xA004, sim::AccessWidth::Dword), 1u);
    // Vector 48 is the last one the initialisation loop writes, so its default field shows that
    // the loop covers the whole range.
    EXPECT_EQ(model.Interrupts().VectorConfig(48), 0x1000000u);
}

TEST_F(Controller550xTest, VectorsBeyond48AreRefused) {
    CountingHandler h;
    EXPECT_EQ(controller->RegisterHandler(48, 1, &h), RES_OK);
    EXPECT_EQ(controller->RegisterHandler(49, 1, &h), RES_INVALID_ARG);
    EXPECT_EQ(controller->RegisterHandler(50, 1, &h), RES_INVALID_ARG);
    controller->UnregisterHandler(49, &h); // nothing happens
    // Only the registration of vector 48 counts; the refused ones and the unregister of 49 leave
    // the table as it was.
    EXPECT_EQ(controller->Table().Count(), 1u);
}

TEST_F(Controller550xTest, OnlyVectors33To48GetTheirModeField) {
    CountingHandler h;
    controller->RegisterHandler(10, 2, &h);
    controller->RegisterHandler(40, 2, &h);
    // Both vectors asked for mode 2, but vector 10 keeps the default while vector 40 gets
    // 0x3000000.
    EXPECT_EQ(model.Interrupts().VectorConfig(10), 0x1000000u);
    EXPECT_EQ(model.Interrupts().VectorConfig(40), 0x3000000u);
}

TEST_F(Controller550xTest, ServiceDeliversBothGroupsInOnePass) {
    CountingHandler low, high;
    controller->RegisterHandler(3, 1, &low);
    controller->RegisterHandler(48, 1, &high);
    // Nothing is raised yet, so both status words are zero and the interrupt is declined.
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_NOT_MINE);
    // Vector 3 is bit 3 of group 0 and vector 48 is bit 16 of group 1, so one pass has to read
    // both groups.
    model.Interrupts().Raise(3);
    model.Interrupts().Raise(48);
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_QUEUE_DPC);
    EXPECT_EQ(low.services.load(), 1);
    EXPECT_EQ(high.services.load(), 1);
    // The line has dropped because Service acknowledged both sources.
    EXPECT_FALSE(model.Function().Interrupt().Level());
    // Called by hand in place of the DPC that the return code asks for.
    controller->Deferred(nullptr, 0);
    EXPECT_EQ(high.deferreds.load(), 1);
    EXPECT_EQ(high.lastVector.load(), 48u);
}

TEST_F(Controller550xTest, AllOnesIsRefusedWithoutMarking) {
    // Register reads now return all ones in both groups.
    model.Function().SetSurpriseRemoved(true);
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_NOT_MINE);
}

TEST_F(Controller550xTest, FullTableRefusesTheFiftiethEntry) {
    CountingHandler h;
    for (ULONG i = 0; i < 49; ++i) ASSERT_EQ(controller->RegisterHandler(i, 1, &h), RES_OK);
    // Vector 0 is in range, so the range check cannot be what refuses this; the 49 reserved
    // entries are used up.
    EXPECT_EQ(controller->RegisterHandler(0, 1, &h), RES_INVALID_ARG);
}

TEST_F(Controller550xTest, PowerDownFromD1SavesAndD1Restores) {
    CountingHandler h;
    controller->RegisterHandler(40, 0, &h);
    controller->SetPowerState(1);
    controller->SetPowerState(2);
    // Going to state 2 switches off the enables of group 1, and going back to 1 must restore them.
    EXPECT_EQ(model.Interrupts().Enables(1), 0u);
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_NOT_MINE);
    controller->SetPowerState(1);
    // Vector 40 is bit 40 - 32 = 8 of the second group.
    EXPECT_EQ(model.Interrupts().Enables(1), 1u << 8);
    EXPECT_EQ(model.Interrupts().VectorConfig(40), 0x2000000u);
    EXPECT_EQ(controller->SetPowerState(7), RES_NOT_SUPPORTED);
}

TEST(Controller550xBuild, WithoutRegistersOrServices) {
    bridge_test::TestOsServices os;
    CInterruptRegisters550x noBus(nullptr);
    EXPECT_EQ(noBus.FileStatus(), RES_INVALID_ARG);
    CInterruptController550x a(nullptr, &os);
    EXPECT_EQ(a.Status(), RES_INVALID_ARG);
    // The register file exists here, though without a bus; the missing services alone stop the
    // constructor before it touches a register.
    CInterruptController550x b(&noBus, nullptr);
    EXPECT_EQ(b.Status(), RES_INVALID_ARG);
}

TEST(Controller550xBuild, SourcesThatWillNotClearGive24) {
    sim::Bridge550x model;
    bridge_test::MappedBar0 window(model.Function());
    // 0xAFE8 is the enable-set word of group 0, so this enables vector 0. It is done before the
    // controller is built because the constructor itself does the clearing.
    model.Function().MemoryWrite(0, 0xAFE8, sim::AccessWidth::Dword, 1);
    model.Interrupts().Raise(0);
    // The status bit never goes away, so quieting the sources fails and that result becomes the
    // controller's status.
    model.Interrupts().StatusRegister(0).SetNeverSettles(true);
    bridge_test::TestOsServices os;
    CInterruptRegisters550x regs(window.Bus());
    CInterruptController550x controller(&regs, &os);
    EXPECT_EQ(controller.Status(), RES_WRITE_FAILED);
}

} // namespace
