// A lock for passive-level code whose holder may wait while it holds it (a
// bus transfer, a delay): a kernel synchronization event, signalled while
// the lock is free. A waiter blocks until the holder releases; one waiter
// gets the lock at each release. Not recursive. Where the holder never
// waits, COsSpinLock is the lock to take.
#pragma once

#include "platform/nt.h"
#include "driver/frame/os/PoolObject.h"

class COsMutex : public CPoolObject {
public:
    COsMutex();
    ~COsMutex() override = default;

    // Below DISPATCH_LEVEL only: waits until the lock is free and takes it.
    void Acquire();
    void Release();

private:
    KEVENT m_free;
};
