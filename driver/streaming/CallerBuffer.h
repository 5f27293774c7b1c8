// A caller's buffer named inside a private property request: a 32-bit
// address (sign-extended to a pointer, as a 32-bit tool passes it) and a
// length, locked with a CLockedBuffer for exactly that length while one
// request uses it. The lock is undone and its object deleted when the
// CCallerBuffer goes out of scope, on every return path.
#pragma once

#include "platform/nt.h"
#include "driver/frame/os/LockedBuffer.h"

class CCallerBuffer {
public:
    CCallerBuffer() = default;
    ~CCallerBuffer();
    CCallerBuffer(const CCallerBuffer&) = delete;
    CCallerBuffer& operator=(const CCallerBuffer&) = delete;

    // A zero length locks nothing and leaves Address() null (the buffer is
    // never touched). STATUS_INSUFFICIENT_RESOURCES when the lock object
    // cannot be made or the range cannot be locked (an address outside the
    // caller's memory); nothing is locked then.
    NTSTATUS Lock(LONG address32, ULONG length);
    // The kernel's address of the locked range, or null.
    PVOID Address() const { return m_address; }
    ULONG Length() const { return m_length; }

private:
    CLockedBuffer* m_lock = nullptr;
    PVOID m_address = nullptr;
    ULONG m_length = 0;
};

// The pointer a request's 32-bit address stands for.
inline PVOID CallerAddress(LONG address32) { return reinterpret_cast<PVOID>(static_cast<LONG_PTR>(address32)); }
