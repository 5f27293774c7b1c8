// A kernel spin lock that remembers the level it raised from.
#pragma once

#include "platform/nt.h"
#include "driver/frame/os/PoolObject.h"

class COsSpinLock : public CPoolObject {
public:
    COsSpinLock();
    ~COsSpinLock() override = default;

    // Above DISPATCH_LEVEL takes nothing and returns the current level;
    // otherwise takes the lock raising to DISPATCH_LEVEL and returns (and
    // keeps) the previous level.
    virtual KIRQL Acquire();
    // Only at DISPATCH_LEVEL: releases the lock and returns to the kept level.
    virtual void Release();

private:
    KSPIN_LOCK m_lock;
    KIRQL m_oldIrql = PASSIVE_LEVEL; // written and read by the holder only
};
