// The stand-in's object manager: kernel objects that handles refer to.
//
// Threads, registry keys and files are reached by the driver through HANDLEs.
// Every such object derives from KernelObjectBase; the handle table maps a
// HANDLE to a reference on it. ZwClose drops the handle's reference,
// ObReferenceObjectByHandle takes another, ObDereferenceObject drops one; the
// object is deleted when the last reference goes.
#pragma once

#include "platform/nt/types.h"

#include <atomic>

namespace ocq::platform {

enum class ObjectKind { Thread, Key, File, Other };

class KernelObjectBase {
public:
    explicit KernelObjectBase(ObjectKind kind) : kind_(kind) {}
    virtual ~KernelObjectBase() = default;
    ObjectKind Kind() const { return kind_; }

    // The address handed to the driver by ObReferenceObjectByHandle (for a
    // thread, the KTHREAD the driver waits on). Defaults to the object itself.
    virtual void* Body() { return this; }

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops a reference; the last one removes the object from the table of
    // live objects and deletes it.
    void Release();

private:
    ObjectKind kind_;
    std::atomic<long> refs_{1};
};

// Inserts an object into the handle table. The handle owns the caller's
// initial reference.
HANDLE ObInsertHandle(KernelObjectBase* object);
// Looks a handle up and returns the object with a new reference, or null.
KernelObjectBase* ObLookupHandle(HANDLE handle);
// Finds a live object (with or without open handles) whose Body() is the
// given address, adding a reference.
KernelObjectBase* ObLookupBody(void* body);
// Removes the handle and drops its reference. False for an unknown handle.
bool ObCloseHandle(HANDLE handle);
// Number of open handles (tests assert that nothing is left open).
size_t ObOpenHandleCount();

} // namespace ocq::platform
