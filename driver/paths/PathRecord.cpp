/*
 * Keeps path records in a pointer array that doubles when full, while every record has its own
 * zeroed allocation. Clear frees the records but keeps the array for reuse; the destructor frees
 * both.
 */
#include "driver/paths/PathRecord.h"
#include "driver/frame/os/PoolMemory.h"

CPathRecordTable::~CPathRecordTable() {
    Clear();
    FreeMemory(m_records);
    m_records = nullptr;
    m_capacity = 0;
}

PathRecord* CPathRecordTable::Append(ULONG pathIndex) {
    if (m_count == m_capacity) {
        // Capacity goes 4, 8, 16. The old array is freed only after copying, so a failed
        // allocation loses nothing.
        ULONG capacity = m_capacity ? m_capacity * 2 : 4;
        auto** grown = (PathRecord**)AllocZeroed(capacity * sizeof(PathRecord*));
        if (!grown) return nullptr;
        for (ULONG i = 0; i < m_count; ++i) grown[i] = m_records[i];
        FreeMemory(m_records);
        m_records = grown;
        m_capacity = capacity;
    }
    auto* record = (PathRecord*)AllocZeroed(sizeof(PathRecord));
    if (!record) return nullptr;
    record->pathIndex = pathIndex;
    m_records[m_count++] = record;
    return record;
}

PathRecord* CPathRecordTable::Get(ULONG index) const {
    return index < m_count ? m_records[index] : nullptr;
}

void CPathRecordTable::Clear() {
    for (ULONG i = 0; i < m_count; ++i) {
        FreeMemory(m_records[i]);
        m_records[i] = nullptr;
    }
    m_count = 0;
}
