// Holds the lock of a video input block's control register for a scope.
//
// The video and VBI ports of one input share the control register 0x000:
// each path has its own run bits, but both read-modify-write the one word,
// and the video port's worker thread restarts the video path from its own
// thread. Every read-modify-write of the word, and the worker's check of the
// running flag, happen under this lock so that no writer loses the other
// path's bits and no restart slips in after Stop.
#pragma once

#include "driver/frame/os/OsSpinLock.h"

class CInputControlGuard550x {
public:
    explicit CInputControlGuard550x(COsSpinLock* lock) : m_lock(lock) { m_lock->Acquire(); }
    ~CInputControlGuard550x() { m_lock->Release(); }
    CInputControlGuard550x(const CInputControlGuard550x&) = delete;
    CInputControlGuard550x& operator=(const CInputControlGuard550x&) = delete;

private:
    COsSpinLock* m_lock;
};
