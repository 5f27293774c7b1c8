/*
 * Keeps frame records in a ring: Append writes behind the newest, RemoveFirst moves the start
 * forward, and Reserve grows the ring by moving the records into larger storage. Append fails
 * until storage has been provided.
 */
#include "driver/streaming/FrameList.h"

#include "driver/frame/os/PoolMemory.h"

CFrameList::~CFrameList() { ReleaseStorage(); }

PortFrameRecord* CFrameList::AllocateStorage(ULONG capacity) {
    if (capacity == 0) return nullptr;
    return static_cast<PortFrameRecord*>(AllocZeroed((SIZE_T)capacity * sizeof(PortFrameRecord)));
}

void CFrameList::FreeStorage(PortFrameRecord* storage) {
    if (storage) FreeMemory(storage);
}

RESULT CFrameList::Reserve(ULONG capacity) {
    if (capacity <= m_capacity) return RES_OK;
    PortFrameRecord* storage = AllocateStorage(capacity);
    if (!storage) return RES_NO_MEMORY;
    SwapStorage(&storage, &capacity);
    // After the swap this is the old array, or null on the first Reserve.
    FreeStorage(storage);
    return RES_OK;
}

void CFrameList::ReleaseStorage() {
    FreeStorage(m_items);
    m_items = nullptr;
    m_first = 0;
    m_count = 0;
    m_capacity = 0;
}

void CFrameList::SwapStorage(PortFrameRecord** storage, ULONG* capacity) {
    PortFrameRecord* next = *storage;
    const ULONG nextCapacity = *capacity;
    // Unrolls the ring, oldest first: with capacity 4, m_first 3 and m_count 2, slots 3 and 0 go
    // to 0 and 1. It must run before the members change, since At reads them.
    for (ULONG i = 0; i < m_count; ++i) next[i] = At(i);
    *storage = m_items;
    *capacity = m_capacity;
    m_items = next;
    m_first = 0;
    m_capacity = nextCapacity;
}

bool CFrameList::Append(const PortFrameRecord& record) {
    if (m_count >= m_capacity) return false;
    m_items[Slot(m_count)] = record;
    ++m_count;
    return true;
}

bool CFrameList::RemoveFirst(PortFrameRecord* out) {
    if (m_count == 0) return false;
    if (out) *out = m_items[m_first];
    m_first = Slot(1);
    --m_count;
    if (m_count == 0) m_first = 0;
    return true;
}
