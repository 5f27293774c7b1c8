/*
 * Hands out instance numbers by claiming entries in a fixed array of owner pointers, without a
 * lock. A claim first links its table into a driver-wide list and then takes the first empty
 * entry; the reset detaches that list and empties the tables on it. Shared fields are reached
 * through interlocked or acquire/release operations.
 */
#include "driver/components/decoders/ComponentInstanceTable.h"

namespace {

// Head of the list of tables claimed from since the last reset.
ComponentInstanceTable* volatile g_tables = nullptr;

// Only the caller that turns Listed from 0 to 1 links the table. Linking it twice would overwrite
// Next and could close the list into a loop.
void ListTable(ComponentInstanceTable* table) {
    if (InterlockedCompareExchange(&table->Listed, 1, 0) != 0) return;
    for (;;) {
        PVOID head = ReadPointerAcquire((PVOID const volatile*)&g_tables);
        WritePointerRelease((PVOID volatile*)&table->Next, head);
        // Next is set before the table becomes the head, so a walker finds a usable link. If
        // another table got in first, the loop retries with the new head.
        if (InterlockedCompareExchangePointer((PVOID volatile*)&g_tables, table, head) == head)
            return;
    }
}

} // namespace

RESULT InstanceTable_Claim(ComponentInstanceTable* table, PVOID owner, ULONG* index) {
    if (!table || !owner || !index) return RES_NULL_ARG;
    ULONG existing;
    if (InstanceTable_Find(table, owner, &existing)) return RES_CONFLICT;
    ListTable(table);
    for (ULONG i = 0; i < DECODER_MAX_INSTANCES; ++i) {
        // Succeeds only while the entry is still null, so two owners racing for it cannot share an
        // index; the loser moves on to the next entry.
        if (InterlockedCompareExchangePointer(&table->Owners[i], owner, nullptr) == nullptr) {
            *index = i;
            return RES_OK;
        }
    }
    return RES_NO_MEMORY;
}

RESULT InstanceTable_Release(ComponentInstanceTable* table, ULONG index, PVOID owner) {
    if (!table || !owner || index >= DECODER_MAX_INSTANCES) return RES_INVALID_ARG;
    // Clears the entry only if this owner still holds it, so a repeated release cannot evict a
    // later owner.
    if (InterlockedCompareExchangePointer(&table->Owners[index], nullptr, owner) != owner)
        return RES_INVALID_ARG;
    return RES_OK;
}

PVOID InstanceTable_Owner(ComponentInstanceTable* table, ULONG index) {
    if (!table || index >= DECODER_MAX_INSTANCES) return nullptr;
    return ReadPointerAcquire(&table->Owners[index]);
}

bool InstanceTable_Find(ComponentInstanceTable* table, PVOID owner, ULONG* index) {
    // Null marks an empty entry, so a search for it would match the first free one.
    if (!table || !owner) return false;
    for (ULONG i = 0; i < DECODER_MAX_INSTANCES; ++i) {
        if (ReadPointerAcquire(&table->Owners[i]) == owner) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

ULONG InstanceTable_Count(ComponentInstanceTable* table) {
    if (!table) return 0;
    ULONG count = 0;
    for (ULONG i = 0; i < DECODER_MAX_INSTANCES; ++i)
        if (ReadPointerAcquire(&table->Owners[i])) ++count;
    return count;
}

void ComponentInstanceTables_Reset() {
    ComponentInstanceTable* table = (ComponentInstanceTable*)InterlockedExchangePointer(
        (PVOID volatile*)&g_tables, nullptr);
    while (table) {
        ComponentInstanceTable* next =
            (ComponentInstanceTable*)ReadPointerAcquire((PVOID const volatile*)&table->Next);
        for (ULONG i = 0; i < DECODER_MAX_INSTANCES; ++i)
            InterlockedExchangePointer(&table->Owners[i], nullptr);
        WritePointerRelease((PVOID volatile*)&table->Next, nullptr);
        // Listed is cleared last: from then on a new claim may link the table again and write
        // Next.
        InterlockedExchange(&table->Listed, 0);
        table = next;
    }
}
