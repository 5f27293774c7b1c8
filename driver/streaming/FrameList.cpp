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
    FreeStorage(storage);
    return RES_OK;
}

void CFrameList::ReleaseStorage() {
    FreeStorage(m_items);
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
}

void CFrameList::SwapStorage(PortFrameRecord** storage, ULONG* capacity) {
    PortFrameRecord* next = *storage;
    const ULONG nextCapacity = *capacity;
    for (ULONG i = 0; i < m_count; ++i) next[i] = m_items[i];
    *storage = m_items;
    *capacity = m_capacity;
    m_items = next;
    m_capacity = nextCapacity;
}

bool CFrameList::Append(const PortFrameRecord& record) {
    if (m_count >= m_capacity) return false;
    m_items[m_count++] = record;
    return true;
}

bool CFrameList::RemoveFirst(PortFrameRecord* out) {
    if (m_count == 0) return false;
    if (out) *out = m_items[0];
    for (ULONG i = 1; i < m_count; ++i) m_items[i - 1] = m_items[i];
    --m_count;
    return true;
}
