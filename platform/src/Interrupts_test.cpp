// Interrupt delivery: the interrupt thread, device IRQL, level and latched
// lines, shared vectors, synchronised execution and disconnection.
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "platform/nt.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using namespace ocq::platform;

// Checks interrupt delivery from the outside: a test connects a service routine to a vector,
// drives the vector's line, then watches counters that the routine updates on the interrupt
// thread. The device structure is passed as the routine's context and doubles as the shared
// record, so its counters and flags are atomic and the tests poll them with bounded waits. The
// fixture allocates a vector before each test and deletes it afterwards, so a test disconnects its
// routines before it returns. The value 9 lies above DISPATCH_LEVEL, as a device IRQL must.
constexpr KIRQL kDeviceIrql = 9;

// A device: a line that the service routine clears when it claims it.
struct Device {
    uint32_t vector = 0;
    // The device's own record that it wants service. On a shared vector this is how the routine
    // tells its interrupt from a neighbour's.
    std::atomic<bool> pending{false};
    std::atomic<bool> mine{true}; // the routine answers TRUE for its own interrupts
    // Counts each entry to the routine, including those answered FALSE; claimed counts just the
    // entries that found the interrupt to be their own.
    std::atomic<int> calls{0};
    std::atomic<int> claimed{0};
    std::atomic<KIRQL> seenIrql{0};
    std::atomic<PKTHREAD> seenThread{nullptr};
    std::atomic<int> clearAfter{1}; // claimed calls before the line drops
    // Names this device among those driving the same vector. Devices sharing a vector need
    // different values, or one would release the other's assertion.
    uintptr_t source = 0;

    // The flag is set before the line because the routine may run as soon as the line goes up. In
    // the other order it could find pending false and refuse its own interrupt.
    void Raise() {
        pending = true;
        InterruptSetLine(vector, true, source);
    }
};

// Records where it runs before deciding whether to claim, so a refused call still leaves its IRQL
// and thread behind.
BOOLEAN Isr(PKINTERRUPT, PVOID context) {
    auto* d = static_cast<Device*>(context);
    d->calls++;
    d->seenIrql = KeGetCurrentIrql();
    d->seenThread = KeGetCurrentThread();
    if (!d->pending || !d->mine) return FALSE;
    // With clearAfter at 3, claims 1 and 2 leave the line asserted and claim 3 drops it. The count
    // rises before pending is cleared, so a test that waits for pending to fall can then read the
    // final count.
    if (++d->claimed >= d->clearAfter) {
        d->pending = false;
        InterruptSetLine(d->vector, false, d->source);
    }
    return TRUE;
}

// Passes the device as context, no external spin lock, and the same IRQL for service and
// synchronisation. The vector must be set beforehand, and the device must outlive the connection.
NTSTATUS Connect(Device& d, PKINTERRUPT* out, KINTERRUPT_MODE mode = LevelSensitive, BOOLEAN shared = TRUE) {
    return IoConnectInterrupt(out, Isr, &d, nullptr, d.vector, kDeviceIrql, kDeviceIrql, mode, shared, 1, FALSE);
}

class InterruptTest : public ::testing::Test {
protected:
    void SetUp() override { a.vector = InterruptAllocateVector(); }
    void TearDown() override { InterruptDeleteVector(a.vector); }
    Device a;
};

TEST_F(InterruptTest, ServiceRoutineRunsOnTheInterruptThreadAtDeviceIrql) {
    PKINTERRUPT interrupt;
    ASSERT_EQ(STATUS_SUCCESS, Connect(a, &interrupt));
    EXPECT_EQ(1u, InterruptThreadCount());
    a.Raise();
    ASSERT_TRUE(PlatformWaitFor([&] { return a.claimed.load() == 1; }, 100));
    // The routine stores the IRQL and thread before it raises claimed, so both are in place once
    // the wait above succeeds.
    EXPECT_EQ(kDeviceIrql, a.seenIrql.load());
    EXPECT_NE(KeGetCurrentThread(), a.seenThread.load());
    IoDisconnectInterrupt(interrupt);
    EXPECT_EQ(0u, InterruptThreadCount());
}

TEST_F(InterruptTest, LevelLineIsDeliveredAgainWhileItStaysAsserted) {
    a.clearAfter = 3;
    PKINTERRUPT interrupt;
    ASSERT_EQ(STATUS_SUCCESS, Connect(a, &interrupt));
    a.Raise();
    ASSERT_TRUE(PlatformWaitFor([&] { return !a.pending.load(); }, 100));
    // A single Raise produced three claims: the line, not the act of raising it, drives level
    // delivery.
    EXPECT_EQ(3, a.claimed.load());
    IoDisconnectInterrupt(interrupt);
}

TEST_F(InterruptTest, UnclaimedLevelLineWaitsForItsNextChange) {
    // The routine now answers FALSE although the device is pending, so nothing lowers the line.
    a.mine = false;
    PKINTERRUPT interrupt;
    ASSERT_EQ(STATUS_SUCCESS, Connect(a, &interrupt));
    a.Raise();
    ASSERT_TRUE(PlatformWaitFor([&] { return InterruptUnclaimedCount(a.vector) == 1; }, 100));
    // Leaves time for a repeated delivery to show itself. A level line that was retried without a
    // claim would push calls past 1.
    PlatformSleepMs(5);
    EXPECT_EQ(1, a.calls.load());
    // The routine never dropped the line here, so the test does it before disconnecting.
    InterruptSetLine(a.vector, false, a.source);
    IoDisconnectInterrupt(interrupt);
}

TEST_F(InterruptTest, AssertedLineIsDeliveredWhenTheRoutineConnects) {
    // The line goes up while no routine is connected; making the connection has to start the
    // delivery.
    a.Raise();
    PKINTERRUPT interrupt;
    ASSERT_EQ(STATUS_SUCCESS, Connect(a, &interrupt));
    ASSERT_TRUE(PlatformWaitFor([&] { return a.claimed.load() == 1; }, 100));
    IoDisconnectInterrupt(interrupt);
}

TEST_F(InterruptTest, SharedLineOffersTheInterruptUntilARoutineClaimsIt) {
    Device b;
    b.vector = a.vector;
    b.source = 1;
    PKINTERRUPT ia, ib;
    // Connection order matters: a is connected first and is therefore asked first, which the calls
    // check below relies on.
    ASSERT_EQ(STATUS_SUCCESS, Connect(a, &ia));
    ASSERT_EQ(STATUS_SUCCESS, Connect(b, &ib));
    EXPECT_EQ(1u, InterruptThreadCount()); // one thread per vector
    b.Raise();
    ASSERT_TRUE(PlatformWaitFor([&] { return b.claimed.load() == 1; }, 100));
    EXPECT_EQ(0, a.claimed.load());
    EXPECT_EQ(1, a.calls.load()); // asked first, said no
    // Both devices drive the line: it stays asserted until both let go.
    a.Raise();
    b.Raise();
    // The counts are cumulative: b had one claim from the first round and gains one more, while a
    // gains its first.
    ASSERT_TRUE(PlatformWaitFor([&] { return a.claimed.load() == 1 && b.claimed.load() == 2; }, 100));
    IoDisconnectInterrupt(ia);
    IoDisconnectInterrupt(ib);
    EXPECT_EQ(0u, InterruptThreadCount());
}

TEST_F(InterruptTest, ExclusiveVectorRefusesASecondConnection) {
    Device b;
    b.vector = a.vector;
    PKINTERRUPT ia, ib = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Connect(a, &ia, LevelSensitive, FALSE));
    // This request offers to share, yet it is refused because the connection already in place does
    // not.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Connect(b, &ib));
    EXPECT_EQ(nullptr, ib);
    IoDisconnectInterrupt(ia);
}

TEST_F(InterruptTest, BadConnectionParametersAreRefused) {
    PKINTERRUPT i = nullptr;
    // Each of the three calls spoils one thing. This one uses a vector that the test never
    // allocated.
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              IoConnectInterrupt(&i, Isr, &a, nullptr, 0x5FF, kDeviceIrql, kDeviceIrql, LevelSensitive, TRUE, 1, FALSE));
    // DISPATCH_LEVEL is a software level, so it cannot serve as a device's IRQL.
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              IoConnectInterrupt(&i, Isr, &a, nullptr, a.vector, DISPATCH_LEVEL, DISPATCH_LEVEL, LevelSensitive, TRUE, 1, FALSE));
    // The synchronisation IRQL, 8, is below the interrupt's own 9; at 8 the interrupt could still
    // come in while the lock is held.
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              IoConnectInterrupt(&i, Isr, &a, nullptr, a.vector, 9, 8, LevelSensitive, TRUE, 1, FALSE));
    EXPECT_EQ(0u, InterruptThreadCount());
}

TEST_F(InterruptTest, LatchedLineIsDeliveredOncePerAssertion) {
    a.mine = true;
    PKINTERRUPT interrupt;
    ASSERT_EQ(STATUS_SUCCESS, Connect(a, &interrupt, Latched));
    // The routine lowers the line on each claim, which makes the next Raise a new assertion. As
    // claimed is cumulative, round i waits for exactly i, and a lost assertion ends in a timeout.
    for (int i = 1; i <= 3; ++i) {
        a.Raise();
        ASSERT_TRUE(PlatformWaitFor([&] { return a.claimed.load() == i; }, 100));
    }
    IoDisconnectInterrupt(interrupt);
}

// The routine and the ISR both run a non-atomic read-modify-write of a
// shared word with a pause in the middle; without the common lock, updates
// would be lost and the overlap flag set.
struct Shared {
    Device device;
    // Number of threads now in the critical section; anything but 0 on entry is an overlap.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int counter = 0; // guarded by the interrupt lock
};

// The caller must hold the interrupt lock. If two callers overlapped, both could read 5 and both
// write 6, losing one update.
void CriticalSection(Shared* s) {
    if (s->inside.fetch_add(1) != 0) s->overlapped = true;
    int v = s->counter;
    KeStallExecutionProcessor(3); // virtual time passes; other threads run
    s->counter = v + 1;
    s->inside.fetch_sub(1);
}

BOOLEAN SharedIsr(PKINTERRUPT, PVOID context) {
    auto* s = static_cast<Shared*>(context);
    if (!s->device.pending) return FALSE;
    CriticalSection(s);
    // The claim is counted before pending falls, since the device thread takes that fall as the
    // end of its round.
    s->device.claimed++;
    s->device.pending = false;
    InterruptSetLine(s->device.vector, false, 0);
    return TRUE;
}

BOOLEAN SyncRoutine(PVOID context) {
    auto* s = static_cast<Shared*>(context);
    // KeSynchronizeExecution calls this at the synchronisation IRQL given at connection, with the
    // interrupt lock held.
    EXPECT_EQ(kDeviceIrql, KeGetCurrentIrql());
    CriticalSection(s);
    return TRUE;
}

TEST_F(InterruptTest, SynchronizedRoutineNeverOverlapsTheServiceRoutine) {
    Shared s;
    s.device.vector = a.vector;
    PKINTERRUPT interrupt;
    ASSERT_EQ(STATUS_SUCCESS, IoConnectInterrupt(&interrupt, SharedIsr, &s, nullptr, a.vector, kDeviceIrql,
                                                 kDeviceIrql, LevelSensitive, TRUE, 1, FALSE));
    constexpr int kRounds = 40;
    // A device thread raising interrupts while the test thread synchronises.
    TestThread device("device", [&] {
        for (int i = 0; i < kRounds; ++i) {
            s.device.Raise();
            // Waiting for service before the next Raise keeps the rounds apart; otherwise several
            // could merge into one interrupt and the final counts would fall short.
            PlatformWaitFor([&] { return !s.device.pending.load(); }, 1000, 1);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(KeSynchronizeExecution(interrupt, SyncRoutine, &s));
        KeStallExecutionProcessor(1);
    }
    device.Join();
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    EXPECT_FALSE(s.overlapped.load());
    // Forty interrupts plus forty synchronised calls make 80; a smaller number would mean lost
    // updates.
    EXPECT_EQ(2 * kRounds, s.counter);
    EXPECT_EQ(kRounds, s.device.claimed.load());
    IoDisconnectInterrupt(interrupt);
}

TEST_F(InterruptTest, DisconnectWaitsForARunningServiceRoutine) {
    // Static because a lambda used as a plain function pointer cannot capture. They are reset
    // below since statics keep their values when the test is repeated.
    static std::atomic<bool> running, finished;
    running = false;
    finished = false;
    PKINTERRUPT interrupt;
    ASSERT_EQ(STATUS_SUCCESS,
              IoConnectInterrupt(&interrupt,
                                 [](PKINTERRUPT, PVOID context) -> BOOLEAN {
                                     auto* d = static_cast<Device*>(context);
                                     running = true;
                                     // Keeps the routine in progress long enough for the
                                     // disconnect to be issued in the middle of it.
                                     KeStallExecutionProcessor(5000);
                                     InterruptSetLine(d->vector, false, 0);
                                     finished = true;
                                     return TRUE;
                                 },
                                 &a, nullptr, a.vector, kDeviceIrql, kDeviceIrql, LevelSensitive, TRUE, 1, FALSE));
    a.Raise();
    ASSERT_TRUE(PlatformWaitFor([&] { return running.load(); }, 100, 1));
    IoDisconnectInterrupt(interrupt);
    // Checked without polling: the routine must have finished by the time the disconnect returned.
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(0u, InterruptThreadCount());
}

// A device whose ISR leaves the line asserted and queues a DPC that clears
// it, as a card whose deferred work acknowledges the interrupt.
struct DeferredDevice {
    Device device;
    KDPC dpc{};
    std::atomic<PKTHREAD> isrThread{nullptr}, dpcThread{nullptr};
    std::atomic<KIRQL> dpcIrql{0};
    std::atomic<int> isrCalls{0}, dpcCalls{0};
    // slowDpc stretches the DPC for the flush check; dpcDone is its last store, so the other
    // results are ready when it turns true.
    std::atomic<bool> slowDpc{false}, dpcDone{false};
};

BOOLEAN DeferringIsr(PKINTERRUPT, PVOID context) {
    auto* d = static_cast<DeferredDevice*>(context);
    if (!d->device.pending) return FALSE;
    d->isrCalls++;
    d->isrThread = KeGetCurrentThread();
    // The DPC is just queued here. It cannot run until the IRQL drops from device level, after
    // this routine has returned.
    KeInsertQueueDpc(&d->dpc, nullptr, nullptr);
    return TRUE;
}

void ClearingDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* d = static_cast<DeferredDevice*>(context);
    d->dpcThread = KeGetCurrentThread();
    d->dpcIrql = KeGetCurrentIrql();
    // The pause comes before the line is cleared and dpcDone is set, so a flush that returned
    // early would be noticed.
    if (d->slowDpc) KeStallExecutionProcessor(5000);
    d->dpcCalls++;
    d->device.pending = false;
    InterruptSetLine(d->device.vector, false, d->device.source);
    d->dpcDone = true;
}

TEST_F(InterruptTest, ADpcTheServiceRoutineQueuesRunsOnItsThreadRightAfterIt) {
    DeferredDevice d;
    d.device.vector = a.vector;
    KeInitializeDpc(&d.dpc, ClearingDpc, &d);
    PKINTERRUPT interrupt;
    ASSERT_EQ(STATUS_SUCCESS, IoConnectInterrupt(&interrupt, DeferringIsr, &d, nullptr, a.vector, kDeviceIrql,
                                                 kDeviceIrql, LevelSensitive, TRUE, 1, FALSE));
    d.device.Raise();
    ASSERT_TRUE(PlatformWaitFor([&] { return d.dpcDone.load(); }, 100));
    // The line stayed asserted until the DPC cleared it, yet the ISR ran once:
    // the DPC ran before the next service pass, on the interrupt thread.
    EXPECT_EQ(1, d.isrCalls.load());
    EXPECT_EQ(1, d.dpcCalls.load());
    EXPECT_EQ(d.isrThread.load(), d.dpcThread.load());
    EXPECT_EQ(DISPATCH_LEVEL, d.dpcIrql.load());

    // A flush waits for a DPC still running on the interrupt thread.
    d.dpcDone = false;
    d.slowDpc = true;
    d.device.Raise();
    ASSERT_TRUE(PlatformWaitFor([&] { return d.isrCalls.load() == 2; }, 100, 1));
    KeFlushQueuedDpcs();
    // No wait stands before this check, so the flush itself must have outlasted the DPC's pause.
    EXPECT_TRUE(d.dpcDone.load());
    EXPECT_EQ(2, d.dpcCalls.load());
    IoDisconnectInterrupt(interrupt);
}

} // namespace
