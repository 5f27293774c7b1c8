// Interrupt vectors, their interrupt threads, IoConnectInterrupt and
// KeSynchronizeExecution.
//
// Each vector with a connected service routine has an interrupt thread (a
// system thread of the platform, registered with the clock). The line
// listener only records the level and wakes that thread; the thread then
// calls the service routines at their device IRQL, each holding its
// interrupt lock (a platform lock: a waiter blocks and virtual time moves).
// The DPCs the routines queue run on the same thread right after the pass.
#include "platform/device/InterruptLines.h"
#include "platform/internal/Scheduler.h"
#include "platform/internal/SeamMeterHooks.h"
#include "platform/nt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

struct _KINTERRUPT {
    PKSERVICE_ROUTINE routine;
    PVOID context;
    KSPIN_LOCK ownLock;
    PKSPIN_LOCK lock; // ownLock, or the spin lock given at connection
    ULONG vector;
    KIRQL irql;
    KIRQL syncIrql;
    KINTERRUPT_MODE mode;
    bool shared;
};

namespace ocq::platform {
namespace {

struct Vector {
    uint32_t number = 0;
    std::atomic<bool> asserted{false};
    std::atomic<uint64_t> edges{0}; // rising edges not yet delivered
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> unclaimed{0};
    std::mutex sourceLock;       // held only to update the set below
    std::set<uintptr_t> sources; // sources that drive the line high

    // Guarded by Table::lock.
    std::vector<PKINTERRUPT> connections; // in connection order
    HANDLE threadHandle = nullptr;
    PKTHREAD thread = nullptr;
    bool stop = false;

    KEVENT wake; // synchronization event: the line changed, or stop
    KEVENT idle; // notification event: no service pass is running
};

struct Table {
    std::mutex lock; // never held across a platform wait or a driver routine
    std::map<uint32_t, std::shared_ptr<Vector>> vectors; // shared: a flush may still wait on one
    uint32_t nextVector = 0x60;
    std::atomic<unsigned> threads{0};
};

Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

[[noreturn]] void InterruptBugCheck(const char* what) {
    std::fprintf(stderr, "interrupt bug check: %s\n", what);
    std::abort();
}

Vector* FindVector(uint32_t number) {
    auto& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.vectors.find(number);
    return it == t.vectors.end() ? nullptr : it->second.get();
}

// Runs one interrupt's service routine under its lock at its device IRQL.
BOOLEAN ServiceOne(PKINTERRUPT interrupt) {
    KIRQL old;
    KeRaiseIrql(interrupt->syncIrql, &old);
    PlatformLockAcquire(interrupt->lock);
    BOOLEAN claimed;
    {
        meter::DriverCall call(meter::DriverRoutine::Interrupt);
        claimed = interrupt->routine(interrupt, interrupt->context);
    }
    PlatformLockRelease(interrupt->lock);
    KeLowerIrql(old);
    return claimed;
}

// One delivery: the routines of the vector in connection order until one
// claims the interrupt, then the DPCs they queued. A disconnect and a DPC
// flush wait for the pass (the idle event).
bool ServicePass(Vector* v) {
    auto& t = TheTable();
    KeClearEvent(&v->idle);
    BeginLocalDpcs();
    std::vector<PKINTERRUPT> snapshot;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        snapshot = v->connections;
    }
    bool claimed = false;
    for (PKINTERRUPT interrupt : snapshot) {
        v->delivered++;
        if (ServiceOne(interrupt)) {
            claimed = true;
            break;
        }
    }
    RunLocalDpcs();
    KeSetEvent(&v->idle, IO_NO_INCREMENT, FALSE);
    return claimed;
}

bool VectorIsLatched(Vector* v) {
    auto& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return !v->connections.empty() && v->connections.front()->mode == Latched;
}

void InterruptThread(PVOID context) {
    auto* v = static_cast<Vector*>(context);
    auto& t = TheTable();
    for (;;) {
        KeWaitForSingleObject(&v->wake, Executive, KernelMode, FALSE, nullptr);
        {
            std::lock_guard<std::mutex> guard(t.lock);
            if (v->stop) break;
        }
        if (VectorIsLatched(v)) {
            // One delivery per batch of rising edges.
            if (v->edges.exchange(0) != 0 && !ServicePass(v)) v->unclaimed++;
            continue;
        }
        // Level-sensitive: deliver while the line stays asserted and a routine
        // claims it. A line nobody claims waits for its next change.
        v->edges.store(0);
        unsigned run = 0;
        while (v->asserted.load()) {
            if (!ServicePass(v)) {
                v->unclaimed++;
                break;
            }
            // A source that stays asserted although it was claimed (cleared
            // later by the DPC, or by a device event) must not stop the
            // clock: now and then let a moment of platform time pass.
            if (++run % 64 == 0) KeStallExecutionProcessor(1);
        }
    }
    t.threads--;
}

// Starts the vector's interrupt thread (table lock not held).
bool StartThread(Vector* v) {
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                           InterruptThread, v);
    if (!NT_SUCCESS(status)) return false;
    PVOID object = nullptr;
    ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
    auto& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    v->threadHandle = handle;
    v->thread = static_cast<PKTHREAD>(object);
    t.threads++;
    return true;
}

} // namespace

uint32_t InterruptAllocateVector() {
    auto& t = TheTable();
    uint32_t number;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        while (t.vectors.count(t.nextVector)) t.nextVector++;
        number = t.nextVector++;
    }
    InterruptCreateVector(number);
    return number;
}

void InterruptCreateVector(uint32_t vector) {
    auto& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.vectors.count(vector)) return;
    auto v = std::make_shared<Vector>();
    v->number = vector;
    KeInitializeEvent(&v->wake, SynchronizationEvent, FALSE);
    KeInitializeEvent(&v->idle, NotificationEvent, TRUE);
    t.vectors[vector] = std::move(v);
}

void InterruptDeleteVector(uint32_t vector) {
    auto& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.vectors.find(vector);
    if (it == t.vectors.end()) return;
    if (!it->second->connections.empty() || it->second->thread)
        InterruptBugCheck("vector deleted while a service routine is connected");
    t.vectors.erase(it);
}

void InterruptSetLine(uint32_t vector, bool asserted, uintptr_t source) {
    Vector* v = FindVector(vector);
    if (!v) return;
    bool level;
    {
        std::lock_guard<std::mutex> guard(v->sourceLock);
        if (asserted)
            v->sources.insert(source);
        else
            v->sources.erase(source);
        level = !v->sources.empty();
    }
    bool was = v->asserted.exchange(level);
    if (level && !was) v->edges++;
    if (level) KeSetEvent(&v->wake, IO_NO_INCREMENT, FALSE);
}

uint64_t InterruptDeliveredCount(uint32_t vector) {
    Vector* v = FindVector(vector);
    return v ? v->delivered.load() : 0;
}

uint64_t InterruptUnclaimedCount(uint32_t vector) {
    Vector* v = FindVector(vector);
    return v ? v->unclaimed.load() : 0;
}

unsigned InterruptThreadCount() { return TheTable().threads.load(); }

void InterruptWaitServicePasses() {
    auto& t = TheTable();
    std::vector<std::shared_ptr<Vector>> vectors;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        for (auto& [number, v] : t.vectors) vectors.push_back(v);
    }
    for (auto& v : vectors) KeWaitForSingleObject(&v->idle, Executive, KernelMode, FALSE, nullptr);
}

} // namespace ocq::platform

using namespace ocq::platform;

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                            PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector,
                            KIRQL Irql, KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode,
                            BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave) {
    (void)ProcessorEnableMask;
    (void)FloatingSave;
    if (!InterruptObject || !ServiceRoutine) return STATUS_INVALID_PARAMETER;
    *InterruptObject = nullptr;
    if (Irql <= DISPATCH_LEVEL || Irql > HIGH_LEVEL || SynchronizeIrql < Irql ||
        SynchronizeIrql > HIGH_LEVEL)
        return STATUS_INVALID_PARAMETER;
    struct ocq::platform::Vector* v = FindVector(Vector);
    if (!v) return STATUS_INVALID_PARAMETER;

    auto* interrupt = new _KINTERRUPT{};
    interrupt->routine = ServiceRoutine;
    interrupt->context = ServiceContext;
    interrupt->ownLock = 0;
    interrupt->lock = SpinLock ? SpinLock : &interrupt->ownLock;
    interrupt->vector = Vector;
    interrupt->irql = Irql;
    interrupt->syncIrql = SynchronizeIrql;
    interrupt->mode = InterruptMode;
    interrupt->shared = ShareVector != FALSE;

    bool needThread;
    {
        auto& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        if (!v->connections.empty()) {
            bool allShared = interrupt->shared;
            for (PKINTERRUPT other : v->connections) allShared = allShared && other->shared;
            if (!allShared || v->connections.front()->mode != InterruptMode) {
                delete interrupt;
                return STATUS_INVALID_PARAMETER;
            }
        }
        v->connections.push_back(interrupt);
        needThread = v->thread == nullptr;
        v->stop = false;
    }
    if (needThread && !StartThread(v)) {
        auto& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        v->connections.pop_back();
        delete interrupt;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A line that is already asserted is delivered at once.
    if (v->asserted.load()) {
        v->edges++;
        KeSetEvent(&v->wake, IO_NO_INCREMENT, FALSE);
    }
    *InterruptObject = interrupt;
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT InterruptObject) {
    if (!InterruptObject) return;
    struct ocq::platform::Vector* v = FindVector(InterruptObject->vector);
    if (!v) InterruptBugCheck("IoDisconnectInterrupt of an unknown interrupt");
    auto& t = TheTable();
    bool last;
    PKTHREAD thread = nullptr;
    HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto& list = v->connections;
        auto it = list.begin();
        while (it != list.end() && *it != InterruptObject) ++it;
        if (it == list.end()) InterruptBugCheck("IoDisconnectInterrupt of an interrupt not connected");
        list.erase(it);
        last = list.empty();
        if (last) {
            v->stop = true;
            thread = v->thread;
            handle = v->threadHandle;
            v->thread = nullptr;
            v->threadHandle = nullptr;
        }
    }
    // A service pass that may still call this interrupt ends first.
    KeWaitForSingleObject(&v->idle, Executive, KernelMode, FALSE, nullptr);
    if (last && thread) {
        KeSetEvent(&v->wake, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
        ZwClose(handle);
    }
    delete InterruptObject;
}

KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt) {
    KIRQL old;
    KeRaiseIrql(Interrupt->syncIrql, &old);
    PlatformLockAcquire(Interrupt->lock);
    return old;
}

void KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql) {
    PlatformLockRelease(Interrupt->lock);
    KeLowerIrql(OldIrql);
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext) {
    if (!Interrupt || !SynchronizeRoutine) InterruptBugCheck("KeSynchronizeExecution without interrupt");
    KIRQL old = KeAcquireInterruptSpinLock(Interrupt);
    BOOLEAN result = SynchronizeRoutine(SynchronizeContext);
    KeReleaseInterruptSpinLock(Interrupt, old);
    return result;
}
