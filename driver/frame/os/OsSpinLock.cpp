/*
 * Wraps a kernel spin lock and keeps the level for Release.
 */
#include "driver/frame/os/OsSpinLock.h"

COsSpinLock::COsSpinLock() { KeInitializeSpinLock(&m_lock); }

KIRQL COsSpinLock::Acquire() {
    KIRQL current = KeGetCurrentIrql();
    if (current > DISPATCH_LEVEL) return current;
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_lock);
    // Stored once the lock is held, so waiters cannot overwrite it.
    m_oldIrql = old;
    return old;
}

void COsSpinLock::Release() {
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) return;
    KeReleaseSpinLock(&m_lock, m_oldIrql);
}
