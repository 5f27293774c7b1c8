/*
 * Keeps entries in one zero-filled heap array that Set enlarges through Reserve and Get indexes
 * with a bounds check; the array never shrinks except when Clear drops it whole.
 */
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/frame/os/PoolMemory.h"

CComponentDirectory::CComponentDirectory() : m_entries(nullptr), m_count(0) {}

CComponentDirectory::~CComponentDirectory() { Clear(); }

void CComponentDirectory::Clear() {
    FreeMemory(m_entries);
    m_entries = nullptr;
    m_count = 0;
}

RESULT CComponentDirectory::Reserve(ULONG count) {
    if (count <= m_count) return RES_OK;
    if (count > 0x10000) return RES_INVALID_ARG;
    ComponentDirectoryEntry* grown =
        static_cast<ComponentDirectoryEntry*>(AllocZeroed(sizeof(ComponentDirectoryEntry) * count));
    if (!grown) return RES_NO_MEMORY;
    for (ULONG i = 0; i < m_count; ++i) grown[i] = m_entries[i];
    // Growing moves the array, so entry pointers obtained from Get earlier are invalid from here
    // on.
    FreeMemory(m_entries);
    m_entries = grown;
    m_count = count;
    return RES_OK;
}

RESULT CComponentDirectory::Get(ULONG id, ComponentDirectoryEntry** entry) {
    if (!entry) return RES_INVALID_ARG;
    *entry = nullptr;
    // Ids skipped by Set are below the count, so they return a zeroed entry with RES_OK.
    if (id >= m_count) return RES_TOO_LONG;
    *entry = &m_entries[id];
    return RES_OK;
}

RESULT CComponentDirectory::Set(ULONG id, const ComponentDirectoryEntry& entry) {
    RESULT result = Reserve(id + 1);
    if (result != RES_OK) return result;
    m_entries[id] = entry;
    return RES_OK;
}
