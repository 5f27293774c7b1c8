// The power-up worker of the front ends that re-initialise their tuner on a
// thread of their own (the RQT6021 front ends configured from the tuner
// record, the hybrid front end): the busy and waiting flags, the worker's
// result, the thread object and the delay object that the waits sleep on.
//
// The power-up sets the busy flag and starts the routine; the routine does
// its work and ends with Finish, which stores its result, clears the busy
// flag and ends the thread. The front end's other operations call
// WaitWhileBusy first, so they run after the tuner's re-initialisation.
// Destroy joins the thread before anything the routine touches is deleted,
// so a front end deleted during a slow power-up waits for it instead of
// leaving the routine on freed memory.
//
// An object embedded in its front end; not allocated on its own.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frontends/FrontEndSettings.h"

class COsDelay;
class COsThread;
class COsServicesBase;

class CFrontEndWorker {
public:
    CFrontEndWorker() : m_state{}, m_result(RES_OK), m_thread(nullptr), m_delay(nullptr) {}

    // Makes the delay and the thread object: false when either is missing.
    bool Create(COsServicesBase* osServices);
    // Waits for a started routine to end, then deletes both objects.
    void Destroy();

    // FrontEnd_WaitWhileBusy on the busy flag: 0, 21 after 5 s of waiting,
    // RES_NULL_ARG without a delay object.
    RESULT WaitWhileBusy();
    // Clears the waiting flag and the result, sets the busy flag and starts
    // routine(context) on the thread: true when it runs. False leaves the
    // busy flag clear: the caller does the work itself.
    bool Start(PKSTART_ROUTINE routine, PVOID context);
    // Called by the routine at its end: stores the result, clears the busy
    // flag and ends the thread (it does not return on a started thread).
    void Finish(RESULT result);

    bool Busy() const { return ReadAcquire(const_cast<LONG volatile*>(&m_state.Busy)) != 0; }
    bool Waited() const { return ReadAcquire(const_cast<LONG volatile*>(&m_state.Waiting)) != 0; }
    RESULT Result() const { return (RESULT)ReadAcquire(const_cast<LONG volatile*>(&m_result)); }
    COsDelay* Delay() const { return m_delay; }
    bool HasThread() const { return m_thread != nullptr; }

private:
    FrontEndBusyState m_state;
    LONG volatile m_result;
    COsThread* m_thread;
    COsDelay* m_delay;
};
