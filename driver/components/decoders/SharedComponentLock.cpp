/*
 * Hands out one lock per shared record and counts its users, with a single spin lock guarding
 * every record's count and pointer. Each successful add must be matched by one removal.
 */
#include "driver/components/decoders/SharedComponentLock.h"
#include "driver/components/decoders/ComponentOs.h"

namespace {

// Guards the users counts and the making and freeing of the shared locks.
// A zeroed spin lock is a released one.
KSPIN_LOCK g_sharedLocksGuard;

} // namespace

RESULT SharedLock_AddUser(SharedComponentLock* shared, ComponentLock** lock) {
    if (!shared || !lock) return RES_NULL_ARG;
    *lock = nullptr;
    KIRQL old;
    KeAcquireSpinLock(&g_sharedLocksGuard, &old);
    RESULT result = RES_OK;
    // Made while the guard is held, so two first users cannot each make a lock.
    if (!shared->Lock) result = ComponentOs_LockCreate(&shared->Lock);
    if (result == RES_OK) {
        ++shared->Users;
        *lock = shared->Lock;
    }
    KeReleaseSpinLock(&g_sharedLocksGuard, old);
    return result;
}

void SharedLock_RemoveUser(SharedComponentLock* shared) {
    if (!shared) return;
    ComponentLock* last = nullptr;
    KIRQL old;
    KeAcquireSpinLock(&g_sharedLocksGuard, &old);
    if (shared->Users > 0 && --shared->Users == 0) {
        // Detached under the guard and destroyed after its release; a user arriving in between
        // finds null and makes a new lock.
        last = shared->Lock;
        shared->Lock = nullptr;
    }
    KeReleaseSpinLock(&g_sharedLocksGuard, old);
    if (last) ComponentOs_LockDestroy(last);
}

ULONG SharedLock_Users(SharedComponentLock* shared) {
    if (!shared) return 0;
    KIRQL old;
    KeAcquireSpinLock(&g_sharedLocksGuard, &old);
    // Only a snapshot: the count may change once the guard is released.
    ULONG users = shared->Users;
    KeReleaseSpinLock(&g_sharedLocksGuard, old);
    return users;
}
