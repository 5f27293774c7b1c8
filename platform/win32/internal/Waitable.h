// Kernel32 objects that WaitForSingleObject waits on, and the signal they
// are built from.
#pragma once

#include "platform/win32/internal/Handles.h"
#include "platform/win32/types.h"

namespace ocq::win32 {

// A manual-reset signal on the platform's dispatcher: waits are platform waits
// (virtual time moves on, and a wait nothing can end is reported as a hang).
class Signal {
public:
    Signal(); // not signalled
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void Set();
    // True when it was set within the milliseconds of clock time (INFINITE:
    // no limit).
    bool Wait(DWORD milliseconds);

private:
    void* event_;
};

class WaitableObject : public HandleObject {
public:
    // WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

} // namespace ocq::win32
