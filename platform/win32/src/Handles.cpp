// The kernel32 handle table.
#include "platform/win32/internal/Files.h"
#include "platform/win32/internal/Handles.h"
#include "platform/win32/internal/Sim.h"

#include <map>

namespace ocq::win32 {

namespace {

// Maps handle numbers to shared objects, so whoever looked an object up keeps it alive even if its
// handle is removed meanwhile. The simulator's lock covers every access to the table, while
// removed objects are let go outside it.
struct HandleTable {
    std::map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    // Only ever counts up (0x40, 0x44, 0x48), also across CloseAllHandles, so a stale handle does
    // not come to name a newer object.
    uintptr_t next = 0x40;
};
HandleTable& Handles() {
    static HandleTable* table = new HandleTable;
    return *table;
}

} // namespace

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    SimGuard guard(Sim().lock);
    HandleTable& t = Handles();
    const uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    SimGuard guard(Sim().lock);
    auto it = Handles().objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == Handles().objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    // Declared outside the locked block so that a destructor run by the last reference does not
    // run under the lock.
    std::shared_ptr<HandleObject> object;
    {
        SimGuard guard(Sim().lock);
        auto it = Handles().objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == Handles().objects.end()) return false;
        object = std::move(it->second);
        Handles().objects.erase(it);
    }
    return true; // the object goes when its last user lets it go
}

size_t HandleCount() {
    SimGuard guard(Sim().lock);
    return Handles().objects.size();
}

void CloseAllHandles() {
    std::map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    {
        SimGuard guard(Sim().lock);
        // Swapping empties the table in one step; the objects are then destroyed without the lock.
        objects.swap(Handles().objects);
    }
    objects.clear();
    CloseAllCrt();
}

} // namespace ocq::win32
