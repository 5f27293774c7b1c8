// Pins a caller's buffer in memory for the duration of one operation.
//
// Used for buffer addresses carried inside private property requests and
// infrared control requests. Lock builds an MDL over the range, probes and
// locks its pages for write access in the requesting thread's context (the
// access mode is the thread's previous mode, so an application's pointer is
// checked against the application's address space) and returns the kernel's
// own mapping of the pages: the driver never dereferences the caller's bare
// user address, which another thread of the application could remap.
//
// Order of use: create; Lock when the length is non-zero; on null fail the
// request; use the returned address; Unlock; delete.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CLockedBuffer : public CPoolObject {
public:
    CLockedBuffer() = default;
    ~CLockedBuffer() override;

    // Returns the system-mapped address of the locked range, or null: for a
    // null address or zero length, above DISPATCH_LEVEL, while an MDL is
    // already held, when no MDL can be had, when the probe faults (the buffer
    // is not touched), or when no system mapping can be made.
    virtual PVOID Lock(PVOID address, ULONG length);
    // Unlocks and frees the MDL when one is held (at most DISPATCH_LEVEL).
    virtual void Unlock();
    // Resets the object: status 17, copy buffer freed, count cleared; a held
    // MDL is unlocked and freed.
    virtual void Release();

    // Hands the object a block (from AllocZeroed) that Release frees.
    void AttachCopyBuffer(PVOID block);
    PVOID CopyBuffer() const { return m_copyBuffer; }
    ULONG LockedBytes() const { return m_lockedBytes; }
    ULONG Status() const { return m_status; }
    bool IsLocked() const { return m_mdl != nullptr; }

private:
    ULONG m_lockedBytes = 0;
    PVOID m_copyBuffer = nullptr;
    PMDL m_mdl = nullptr;
    ULONG m_status = 0;
};
