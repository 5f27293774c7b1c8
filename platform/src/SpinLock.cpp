// Spin locks and the blocking lock word under them.
//
// A contended acquire blocks in a platform wait instead of spinning, so that a
// holder that stalls or sleeps lets virtual time move on. Release hands the
// lock straight to the longest waiter.
#include "platform/internal/Scheduler.h"

#include <cstdio>
#include <deque>
#include <unordered_map>

namespace ocq::platform {
namespace {

// Waiters per lock word; guarded by the dispatcher lock.
std::unordered_map<const volatile ULONG_PTR*, std::deque<PKTHREAD>>& Waiters() {
    static auto* waiters = new std::unordered_map<const volatile ULONG_PTR*, std::deque<PKTHREAD>>;
    return *waiters;
}

ULONG_PTR Owner(PKTHREAD thread) { return reinterpret_cast<ULONG_PTR>(thread); }

} // namespace

void PlatformLockAcquire(volatile ULONG_PTR* word) {
    PKTHREAD self = CurrentThread();
    DispatcherGuard guard(DispatcherLock());
    if (*word == 0) {
        *word = Owner(self);
        return;
    }
    if (*word == Owner(self)) {
        guard.unlock();
        std::fprintf(stderr, "thread '%s' acquires spin lock %p it already holds\n",
                     self->name.c_str(), static_cast<void*>(const_cast<ULONG_PTR*>(word)));
        KeBugCheckEx(SPIN_LOCK_ALREADY_OWNED, reinterpret_cast<ULONG_PTR>(word), 0, 0, 0);
    }
    Waiters()[word].push_back(self);
    self->waitObject = const_cast<const ULONG_PTR*>(word);
    BlockLocked(guard, self, WaitKind::SpinLock, false, 0);
    // The releaser handed the lock over: *word is ours now.
}

bool PlatformLockTryAcquire(volatile ULONG_PTR* word) {
    PKTHREAD self = CurrentThread();
    DispatcherGuard guard(DispatcherLock());
    if (*word != 0) return false;
    *word = Owner(self);
    return true;
}

void PlatformLockRelease(volatile ULONG_PTR* word) {
    PKTHREAD self = CurrentThread();
    DispatcherGuard guard(DispatcherLock());
    if (*word != Owner(self)) {
        guard.unlock();
        std::fprintf(stderr, "thread '%s' releases spin lock %p it does not hold\n",
                     self->name.c_str(), static_cast<void*>(const_cast<ULONG_PTR*>(word)));
        KeBugCheckEx(SPIN_LOCK_NOT_OWNED, reinterpret_cast<ULONG_PTR>(word), 0, 0, 0);
    }
    auto& waiters = Waiters();
    auto it = waiters.find(word);
    if (it == waiters.end()) {
        *word = 0;
        return;
    }
    PKTHREAD next = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) waiters.erase(it);
    *word = Owner(next);
    ReadyLocked(next, STATUS_SUCCESS);
}

bool PlatformLockHeld(const volatile ULONG_PTR* word) {
    DispatcherGuard guard(DispatcherLock());
    return *word != 0;
}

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
