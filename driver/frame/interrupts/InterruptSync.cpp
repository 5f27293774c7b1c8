/*
 * Wraps a connected interrupt so that a routine, or a scope of the caller's, runs under its lock.
 * CInterruptSync tests a status settled at construction, while CInterruptGuard tests its current
 * pointer on each call.
 */
#include "driver/frame/interrupts/InterruptSync.h"

CInterruptSync::CInterruptSync(PKINTERRUPT interrupt)
    : m_interrupt(interrupt), m_status(interrupt ? RES_OK : RES_INVALID_ARG) {}

CInterruptSync::~CInterruptSync() {
    m_status = RES_NOT_INITIALIZED;
    m_interrupt = nullptr;
}

RESULT CInterruptSync::Synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!routine || !context) return RES_INVALID_ARG;
    return KeSynchronizeExecution(m_interrupt, routine, context) ? RES_OK : RES_SYNC_FALSE;
}

bool CInterruptSync::AcquireLock(KIRQL* previous) {
    if (m_status != RES_OK || !previous) return false;
    *previous = KeAcquireInterruptSpinLock(m_interrupt);
    return true;
}

// Call this after AcquireLock returned true, with the level it stored; the status is not tested
// here.
void CInterruptSync::ReleaseLock(KIRQL previous) { KeReleaseInterruptSpinLock(m_interrupt, previous); }

BOOLEAN CInterruptGuard::Synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    if (!routine || !context || !m_interrupt) return FALSE;
    return KeSynchronizeExecution(m_interrupt, routine, context);
}
