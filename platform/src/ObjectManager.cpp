// Handle table of the kernel stand-in.
#include "platform/internal/ObjectManager.h"
#include "platform/nt.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ocq::platform {
namespace {

// One lock guards both maps and the counter. An entry in handles owns a reference; an entry in
// live owns none and is removed by the last Release.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, KernelObjectBase*> handles;
    std::unordered_map<void*, KernelObjectBase*> live; // by Body()
    uintptr_t next = 0x104; // handles are multiples of 4, never 0
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable; // outlives every static destructor
    return *table;
}

} // namespace

// The count drops under the table lock, so a lookup cannot find an object in live and add a
// reference after the count has reached zero. The delete comes after the lock is let go, since the
// mutex is not recursive and a destructor may use the table again.
void KernelObjectBase::Release() {
    auto& t = Table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        auto it = t.live.find(Body());
        // Only the object's own entry is erased; a later insert with the same body address may
        // have replaced it.
        if (it != t.live.end() && it->second == this) t.live.erase(it);
    }
    delete this;
}

// The handle takes over the reference the object came with, as no AddRef is made here. Values run
// 0x104, 0x108 and so on, and a closed one is not handed out again.
HANDLE ObInsertHandle(KernelObjectBase* object) {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t h = t.next;
    t.next += 4;
    t.handles[h] = object;
    t.live[object->Body()] = object;
    return reinterpret_cast<HANDLE>(h);
}

// The reference is added before the lock is released, so a concurrent close cannot delete the
// object first. The caller must Release it.
KernelObjectBase* ObLookupHandle(HANDLE handle) {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.handles.end()) return nullptr;
    it->second->AddRef();
    return it->second;
}

KernelObjectBase* ObLookupBody(void* body) {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.live.find(body);
    if (it == t.live.end()) return nullptr;
    it->second->AddRef();
    return it->second;
}

bool ObCloseHandle(HANDLE handle) {
    KernelObjectBase* obj = nullptr;
    {
        auto& t = Table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.handles.end()) return false;
        obj = it->second;
        t.handles.erase(it);
    }
    // Release takes the table lock itself, so calling it inside the block above would deadlock.
    obj->Release();
    return true;
}

size_t ObOpenHandleCount() {
    auto& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.handles.size();
}

} // namespace ocq::platform

namespace {
// These values only serve as distinct identities to compare; they do not point to an object and
// must not be dereferenced.
OBJECT_TYPE* g_threadType = reinterpret_cast<OBJECT_TYPE*>(0x1);
OBJECT_TYPE* g_fileType = reinterpret_cast<OBJECT_TYPE*>(0x2);
} // namespace
POBJECT_TYPE* PsThreadType = &g_threadType;
POBJECT_TYPE* IoFileObjectType = &g_fileType;

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION) {
    using namespace ocq::platform;
    if (!Object) return STATUS_INVALID_PARAMETER;
    KernelObjectBase* obj = ObLookupHandle(Handle);
    if (!obj) return STATUS_INVALID_HANDLE;
    // Only the thread type is enforced; null or another type accepts an object of whatever kind. A
    // refused object gives back the lookup's reference, while on success that reference passes to
    // the caller.
    if (ObjectType == *PsThreadType && obj->Kind() != ObjectKind::Thread) {
        obj->Release();
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    *Object = obj->Body();
    return STATUS_SUCCESS;
}

LONG_PTR ObDereferenceObject(PVOID Object) {
    using namespace ocq::platform;
    // The reference being dropped is the one ObReferenceObjectByHandle took;
    // the object may have no handle left (ZwClose usually comes first).
    KernelObjectBase* obj = ObLookupBody(Object);
    if (!obj) return 0;
    obj->Release(); // the lookup's reference
    obj->Release(); // the caller's reference
    return 0;
}

NTSTATUS ZwClose(HANDLE Handle) {
    return ocq::platform::ObCloseHandle(Handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}
