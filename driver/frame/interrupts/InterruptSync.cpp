#include "driver/frame/interrupts/InterruptSync.h"

CInterruptSync::CInterruptSync(PKINTERRUPT interrupt)
    : interrupt_(interrupt), status_(interrupt ? RES_OK : RES_INVALID_ARG) {}

CInterruptSync::~CInterruptSync() {
    status_ = RES_NOT_INITIALIZED;
    interrupt_ = nullptr;
}

RESULT CInterruptSync::Synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    if (status_ != RES_OK) return RES_NOT_INITIALIZED;
    if (!routine || !context) return RES_INVALID_ARG;
    return KeSynchronizeExecution(interrupt_, routine, context) ? RES_OK : RES_SYNC_FALSE;
}

bool CInterruptSync::AcquireLock(KIRQL* previous) {
    if (status_ != RES_OK || !previous) return false;
    *previous = KeAcquireInterruptSpinLock(interrupt_);
    return true;
}

void CInterruptSync::ReleaseLock(KIRQL previous) { KeReleaseInterruptSpinLock(interrupt_, previous); }

BOOLEAN CInterruptGuard::Synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    if (!routine || !context || !interrupt_) return FALSE;
    return KeSynchronizeExecution(interrupt_, routine, context);
}
