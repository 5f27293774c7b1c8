// A card's interrupt from the device model through the platform's interrupt
// delivery to the ISR and DPC, which call the 5631 controller as the driver's
// interrupt routines do.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "driver/bridge/5631/InterruptController5631.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/CountingHandler.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace {

using namespace ocq;

// Used as both the interrupt level and the synchronisation level when the interrupt is connected.
constexpr KIRQL kDeviceIrql = 9;
// The two source ids keep the drivers of the shared line apart, so a test can raise it for the
// other device without touching the card's own level.
constexpr uintptr_t kCardSource = 1;
constexpr uintptr_t kOtherDevice = 2;

// Shared by the ISR, the DPC and the test body. The counters are atomic because the test polls
// them while the routines may be running.
struct InterruptContext {
    CInterruptHandler* handler = nullptr;
    KDPC dpc{};
    std::atomic<int> claimed{0};
    std::atomic<int> refused{0};
    std::atomic<int> dpcs{0};
};

// The driver's interrupt routines: 62 is not ours, 83 queues the DPC with
// the handler as its argument.
BOOLEAN ServiceRoutine(PKINTERRUPT, PVOID context) {
    auto* c = static_cast<InterruptContext*>(context);
    const RESULT result = c->handler->Service(nullptr, 0);
    if (result == INTERRUPT_NOT_MINE) {
        ++c->refused;
        return FALSE;
    }
    // The handler travels as the DPC's first system argument and arrives as DeferredRoutine's
    // third parameter. A DPC that is already queued is not queued again, so the DPC count may be
    // lower than the claimed count.
    if (result == INTERRUPT_QUEUE_DPC) KeInsertQueueDpc(&c->dpc, c->handler, nullptr);
    // Every result except INTERRUPT_NOT_MINE counts as claimed, whether or not a DPC was queued.
    ++c->claimed;
    return TRUE;
}

void DeferredRoutine(PKDPC, PVOID context, PVOID handler, PVOID) {
    auto* c = static_cast<InterruptContext*>(context);
    ++c->dpcs;
    if (handler) static_cast<CInterruptHandler*>(handler)->Deferred(nullptr, 0);
}

class InterruptDeliveryTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        window = std::make_unique<bridge_test::MappedBar0>(model.Function());
        regs = new CInterruptRegisters5631(window->Bus());
        sys = new CSystemControlRegisters(window->Bus(), CSystemControlRegisters::BASE_5631);
        controller = new CInterruptController5631(regs, sys, &os, &bridge);
        ASSERT_EQ(controller->Status(), RES_OK);

        vector = platform::InterruptAllocateVector();
        model.Function().Interrupt().SetListener(
            [v = vector](bool level) { platform::InterruptSetLine(v, level, kCardSource); });
        context.handler = controller;
        // The DPC and the handler pointer must be ready before the interrupt is connected, because
        // the ISR may run from that moment on.
        KeInitializeDpc(&context.dpc, DeferredRoutine, &context);
        ASSERT_EQ(IoConnectInterrupt(&interrupt, ServiceRoutine, &context, nullptr, vector, kDeviceIrql,
                                     kDeviceIrql, LevelSensitive, TRUE, 1, FALSE),
                  STATUS_SUCCESS);
        // The synchronisation object wraps the connected interrupt, so it can only be made and
        // handed to the controller after the connect succeeded.
        sync = new CInterruptSync(interrupt);
        controller->SetInterruptSync(sync);
    }
    // Undoes the setup from the interrupt inwards. Once disconnected, the ISR can queue no further
    // DPC, and the flush waits for one already queued, so neither routine can reach the controller
    // when it is deleted.
    void TearDown() override {
        controller->SetInterruptSync(nullptr);
        IoDisconnectInterrupt(interrupt);
        KeFlushQueuedDpcs();
        // The listener holds the vector number, so it is removed before the vector is deleted.
        model.Function().Interrupt().SetListener({});
        platform::InterruptDeleteVector(vector);
        delete sync;
        delete controller;
        delete sys;
        delete regs;
        window.reset();
        PoolCheckedTest::TearDown();
    }

    sim::Bridge5631 model;
    std::unique_ptr<bridge_test::MappedBar0> window;
    bridge_test::TestOsServices os;
    bridge_test::RemovalFlagBridge bridge;
    CInterruptRegisters5631* regs = nullptr;
    CSystemControlRegisters* sys = nullptr;
    CInterruptController5631* controller = nullptr;
    CInterruptSync* sync = nullptr;
    uint32_t vector = 0;
    PKINTERRUPT interrupt = nullptr;
    InterruptContext context;
};

TEST_F(InterruptDeliveryTest, ACardEventReachesTheHandlerThroughIsrAndDpc) {
    bridge_test::CountingHandler handler;
    // Registered while the interrupt is live: the table change runs
    // synchronised with the ISR.
    ASSERT_EQ(controller->RegisterHandler(37, 1, &handler), RES_OK);
    model.Interrupts().Raise(37);
    // Deferred is the last step of the path and the DPC is counted before calling it, so the wait
    // also covers the DPC count.
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return handler.deferreds.load() == 1; }, 100));
    EXPECT_EQ(handler.services.load(), 1);
    EXPECT_EQ(context.claimed.load(), 1);
    EXPECT_EQ(context.dpcs.load(), 1);
    EXPECT_FALSE(model.Function().Interrupt().Level());
    controller->UnregisterHandler(37, &handler);
    EXPECT_EQ(controller->Table().Count(), 0u);
}

TEST_F(InterruptDeliveryTest, NothingPendingOnTheCardRefusesTheInterruptAndQueuesNoDpc) {
    // Another device on the shared line interrupts.
    platform::InterruptSetLine(vector, true, kOtherDevice);
    // At least one refusal, not exactly one: a level-triggered line that nobody claims can call
    // the ISR again until it is lowered.
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return context.refused.load() >= 1; }, 100));
    platform::InterruptSetLine(vector, false, kOtherDevice);
    EXPECT_GE(platform::InterruptUnclaimedCount(vector), 1u);
    // A DPC queued by mistake would run here and show up in the counts below.
    KeFlushQueuedDpcs();
    EXPECT_EQ(context.claimed.load(), 0);
    EXPECT_EQ(context.dpcs.load(), 0);
}

} // namespace
