/*
 * Runs one routine at a time on a thread and publishes its state through interlocked flags, in the
 * order Create, Start, Finish, Destroy.
 */
#include "driver/frontends/FrontEndWorker.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsThread.h"

bool CFrontEndWorker::Create(COsServicesBase* osServices) {
    if (!osServices) return false;
    if (!m_delay) m_delay = osServices->CreateDelay();
    if (!m_delay) return false;
    if (!m_thread) m_thread = osServices->CreateThread();
    return m_thread != nullptr;
}

void CFrontEndWorker::Destroy() {
    if (m_thread) {
        m_thread->Join();
        delete m_thread;
        m_thread = nullptr;
    }
    delete m_delay;
    m_delay = nullptr;
}

RESULT CFrontEndWorker::WaitWhileBusy() { return FrontEnd_WaitWhileBusy(&m_state, m_delay); }

bool CFrontEndWorker::Start(PKSTART_ROUTINE routine, PVOID context) {
    InterlockedExchange(&m_state.Waiting, 0);
    InterlockedExchange(&m_result, RES_OK);
    // Busy is set before the thread starts; set afterwards, it could overwrite the clear of a
    // routine that had already finished.
    FrontEnd_SetBusy(&m_state, true);
    if (m_thread && m_thread->Start(routine, context) == RES_OK) return true;
    FrontEnd_SetBusy(&m_state, false);
    return false;
}

void CFrontEndWorker::Finish(RESULT result) {
    // The result is stored before busy is cleared, so whoever sees busy clear reads the final
    // result.
    InterlockedExchange(&m_result, (LONG)result);
    FrontEnd_SetBusy(&m_state, false);
    if (m_thread) m_thread->Exit();
}
