// kernel32's thread-local storage slots.
#include "platform/win32/threadlocal.h"

#include <bitset>
#include <mutex>
#include <vector>

namespace {

// Hands out process-wide slot numbers from a locked table, while each thread keeps its values in
// its own vector. TlsAlloc raises a slot's generation, TlsSetValue stores that generation beside
// the value, and TlsGetValue returns the value only if the two still agree.
constexpr DWORD kSlots = 1088; // 64 plus the 1024 of the expansion slots

struct SlotTable {
    std::mutex lock;
    std::bitset<kSlots> used;
    std::vector<unsigned> generation = std::vector<unsigned>(kSlots, 0);
};
SlotTable& Table() {
    // Never deleted, so threads still running while statics are destroyed can use it.
    static auto* table = new SlotTable;
    return *table;
}

// A thread's values, tagged with the slot's generation so that a slot freed
// and allocated again reads null in every thread.
struct Value {
    LPVOID value = nullptr;
    unsigned generation = 0;
};
thread_local std::vector<Value> t_values;

bool Valid(DWORD index, unsigned* generation) {
    if (index >= kSlots) return false;
    SlotTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.used[index]) return false;
    *generation = t.generation[index];
    return true;
}

} // namespace

DWORD TlsAlloc() {
    SlotTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (DWORD i = 0; i < kSlots; ++i) {
        if (!t.used[i]) {
            t.used[i] = true;
            // Raised before first use, so a live slot starts at 1 and does not match the 0 of an
            // entry that was never set.
            ++t.generation[i];
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    SlotTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (index >= kSlots || !t.used[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t.used[index] = false;
    return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
    unsigned generation = 0;
    if (!Valid(index, &generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Null is also a valid stored value; the cleared error tells it from a failure.
    SetLastError(ERROR_SUCCESS);
    if (index >= t_values.size() || t_values[index].generation != generation) return nullptr;
    return t_values[index].value;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    unsigned generation = 0;
    if (!Valid(index, &generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Grows only as far as this thread needs.
    if (index >= t_values.size()) t_values.resize(index + 1);
    t_values[index] = Value{value, generation};
    return TRUE;
}
