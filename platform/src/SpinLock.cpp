// Spin locks and the blocking lock word under them.
//
// Each lock is its own word: a free lock is taken and an unwaited lock given
// back with one atomic operation on the word, touching nothing shared with
// other locks. A contended acquire blocks in a platform wait instead of
// spinning, so that a holder that stalls or sleeps lets virtual time move on:
// the waiter marks the word (kWaitersBit) and queues under the dispatcher
// lock, and the release of a marked word hands the lock straight to the
// longest waiter under the same lock.
#include "platform/internal/Scheduler.h"

#include <cstdio>
#include <deque>
#include <unordered_map>

namespace ocq::platform {
namespace {

// Set in the word while threads wait for the lock (thread objects are aligned,
// so the owner's address leaves the low bit free).
constexpr ULONG_PTR kWaitersBit = 1;

// Waiters per lock word; guarded by the dispatcher lock.
std::unordered_map<const volatile ULONG_PTR*, std::deque<PKTHREAD>>& Waiters() {
    static auto* waiters = new std::unordered_map<const volatile ULONG_PTR*, std::deque<PKTHREAD>>;
    return *waiters;
}

ULONG_PTR Owner(PKTHREAD thread) { return reinterpret_cast<ULONG_PTR>(thread); }

ULONG_PTR Load(const volatile ULONG_PTR* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

bool Exchange(volatile ULONG_PTR* word, ULONG_PTR expected, ULONG_PTR desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// what: "acquires" or "releases"; how: why that is wrong.
[[noreturn]] void LockBugCheck(PKTHREAD self, const char* what, volatile ULONG_PTR* word, const char* how,
                               ULONG code) {
    std::fprintf(stderr, "thread '%s' %s spin lock %p %s\n", self->name.c_str(), what,
                 static_cast<void*>(const_cast<ULONG_PTR*>(word)), how);
    KeBugCheckEx(code, reinterpret_cast<ULONG_PTR>(word), 0, 0, 0);
}

} // namespace

void PlatformLockAcquire(volatile ULONG_PTR* word) {
    PKTHREAD self = CurrentThread();
    if (Exchange(word, 0, Owner(self))) return;
    DispatcherGuard guard(DispatcherLock());
    for (;;) {
        const ULONG_PTR seen = Load(word);
        if (seen == 0) {
            if (Exchange(word, 0, Owner(self))) return;
            continue;
        }
        if ((seen & ~kWaitersBit) == Owner(self)) {
            guard.unlock();
            LockBugCheck(self, "acquires", word, "it already holds", SPIN_LOCK_ALREADY_OWNED);
        }
        // The mark makes the holder's release come here, under the dispatcher
        // lock, where it finds this thread queued.
        if ((seen & kWaitersBit) || Exchange(word, seen, seen | kWaitersBit)) break;
    }
    Waiters()[word].push_back(self);
    self->waitObject = const_cast<const ULONG_PTR*>(word);
    BlockLocked(guard, self, WaitKind::SpinLock, false, 0);
    // The releaser handed the lock over: the word names us now.
}

bool PlatformLockTryAcquire(volatile ULONG_PTR* word) { return Exchange(word, 0, Owner(CurrentThread())); }

void PlatformLockRelease(volatile ULONG_PTR* word) {
    PKTHREAD self = CurrentThread();
    if (Exchange(word, Owner(self), 0)) return;
    DispatcherGuard guard(DispatcherLock());
    if (Load(word) != (Owner(self) | kWaitersBit)) {
        guard.unlock();
        LockBugCheck(self, "releases", word, "it does not hold", SPIN_LOCK_NOT_OWNED);
    }
    auto& waiters = Waiters();
    auto it = waiters.find(word);
    PKTHREAD next = it->second.front();
    it->second.pop_front();
    const bool more = !it->second.empty();
    if (!more) waiters.erase(it);
    __atomic_store_n(word, Owner(next) | (more ? kWaitersBit : 0), __ATOMIC_RELEASE);
    ReadyLocked(next, STATUS_SUCCESS);
}

bool PlatformLockHeld(const volatile ULONG_PTR* word) { return Load(word) != 0; }

} // namespace ocq::platform

using namespace ocq::platform;

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PlatformLockAcquire(SpinLock);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    PlatformLockRelease(SpinLock);
    KeLowerIrql(NewIrql);
}

// The caller is at DISPATCH_LEVEL or above already (a DPC, or a holder of
// another spin lock); below it the lock would not keep out a thread of its
// own processor.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql < DISPATCH_LEVEL) {
        std::fprintf(stderr, "KeAcquireSpinLockAtDpcLevel of spin lock %p at IRQL %u, below DISPATCH_LEVEL\n",
                     static_cast<void*>(SpinLock), irql);
        KeBugCheckEx(IRQL_NOT_GREATER_OR_EQUAL, reinterpret_cast<ULONG_PTR>(SpinLock), irql, 0, 0);
    }
    PlatformLockAcquire(SpinLock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) { PlatformLockRelease(SpinLock); }

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    LockHandle->Lock = SpinLock;
    LockHandle->Reserved = nullptr;
    LockHandle->OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
    KeReleaseSpinLock(LockHandle->Lock, LockHandle->OldIrql);
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    return PlatformLockTryAcquire(SpinLock) ? TRUE : FALSE;
}

BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock) { return PlatformLockHeld(SpinLock) ? FALSE : TRUE; }
