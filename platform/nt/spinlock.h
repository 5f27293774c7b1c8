// Spin locks.
//
// Acquiring raises IRQL to DISPATCH_LEVEL. A contended acquire does not spin:
// it blocks in a platform wait until the holder releases (ownership passes in
// arrival order), so a holder that stalls lets virtual time move on.
// Re-acquiring a lock the thread already holds is reported and aborts (it
// would deadlock a real processor).
#pragma once

#include "platform/nt/types.h"

typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

typedef struct _KLOCK_QUEUE_HANDLE {
    PKSPIN_LOCK Lock;
    PVOID Reserved;
    KIRQL OldIrql;
} KLOCK_QUEUE_HANDLE, *PKLOCK_QUEUE_HANDLE;

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL, takes the lock and returns the previous IRQL.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
// Writes the previous IRQL to *OldIrql (the documented macro form).
#define KeAcquireSpinLock(SpinLock, OldIrql) (*(OldIrql) = KeAcquireSpinLockRaiseToDpc(SpinLock))
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// Callers already at DISPATCH_LEVEL; IRQL is left as it is.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
// Queued spin locks: the same lock, with the old IRQL kept in the handle.
void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle);
// TRUE when the lock was free and is now held by the caller (no raise).
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock);

static_assert(sizeof(KSPIN_LOCK) == 8, "KSPIN_LOCK x64 size");
