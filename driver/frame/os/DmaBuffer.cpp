/*
 * Lends out one pool block by its aligned addresses, which the getters give out if the entry was
 * usable at construction.
 */
#include "driver/frame/os/DmaBuffer.h"

#include "driver/frame/os/DmaBufferPool.h"

CDmaBuffer::CDmaBuffer(CDmaBufferPool* pool, const DmaBlockEntry& entry)
    : m_pool(pool), m_entry(entry) {
    if (m_pool) m_pool->AddRef();
    // One zero half is valid: a block at exactly 4 GB has low 0 and high 1.
    if (m_entry.alignedVirtual && (m_entry.alignedBusLow || m_entry.alignedBusHigh))
        m_status = RES_OK;
}

CDmaBuffer::~CDmaBuffer() {
    if (!m_pool) return;
    m_pool->FreeBlock(m_entry.alignedBusLow, m_entry.alignedBusHigh);
    // Comes after FreeBlock, since dropping the last reference deletes the pool.
    m_pool->Release();
}

RESULT CDmaBuffer::GetPhysicalAddress(ULONG* low, ULONG* high) {
    if (!low || !high) return RES_INVALID_ARG;
    if (m_status != RES_OK) {
        *low = 0;
        *high = 0;
        return m_status;
    }
    *low = m_entry.alignedBusLow;
    *high = m_entry.alignedBusHigh;
    return RES_OK;
}

RESULT CDmaBuffer::GetVirtualAddress(PVOID* out) {
    if (!out) return RES_INVALID_ARG;
    if (m_status != RES_OK) {
        *out = nullptr;
        return m_status;
    }
    *out = m_entry.alignedVirtual;
    return RES_OK;
}
