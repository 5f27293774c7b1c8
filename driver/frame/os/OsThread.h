// A system thread run by a driver object.
//
// Start creates the thread and keeps a reference to its thread object; the
// routine ends itself with Exit (or by returning); the owner waits for it with
// Join. Starting an object that still holds a thread first waits for that
// thread to end, so one object never loses track of a running thread.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class COsThread : public CPoolObject {
public:
    COsThread() = default;
    // Drops a thread reference that is still held, without waiting.
    ~COsThread() override;

    // RES_INVALID_ARG for a null routine or context; 78 above PASSIVE_LEVEL; 13 when called
    // from the object's own thread; otherwise joins a thread still held, then
    // creates a system thread running routine(context): RES_NO_RESOURCE when that fails,
    // RES_NO_MEMORY when its object cannot be referenced; 0.
    virtual RESULT Start(PKSTART_ROUTINE routine, PVOID context);
    // Called by the thread itself: 78 above PASSIVE_LEVEL; with a started
    // thread counted, uncounts it and ends the calling thread (no return);
    // else 0.
    virtual RESULT Exit();
    // 62 above DISPATCH_LEVEL; 0 when no thread is held; otherwise waits
    // without time-out for the thread to end (RES_WRONG_STATE when the wait fails), drops
    // the reference and forgets the thread; 0. Blocks: call at PASSIVE_LEVEL.
    virtual RESULT Join();
    // 78 above PASSIVE_LEVEL; RES_WRONG_STATE when no thread is held; gives the object's
    // thread priority 31 (the argument is not used); 0.
    virtual RESULT RaisePriority(ULONG unused);

    bool HasThread() const { return ReadThread() != nullptr; }

private:
    PKTHREAD ReadThread() const;

    // Started threads not yet ended by Exit or Join (0 or 1).
    volatile LONG m_startedCount = 0;
    // The referenced thread object; written by the owner, read by the thread.
    PKTHREAD volatile m_thread = nullptr;
};

constexpr KPRIORITY OS_THREAD_RAISED_PRIORITY = 31;
