// A DMA-visible page handed out by the CDmaBufferPool.
//
// The object keeps a copy of its pool entry; deleting it marks the entry free
// again (the memory stays in the pool for the next request).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/DmaBlock.h"
#include "driver/frame/os/PoolObject.h"

class CDmaBufferPool;

class CDmaBuffer : public CPoolObject {
public:
    // Takes a reference on the pool. Status RES_NOT_INITIALIZED until the entry holds a
    // non-zero aligned virtual and bus address, then 0.
    CDmaBuffer(CDmaBufferPool* pool, const DmaBlockEntry& entry);
    ~CDmaBuffer() override;

    // RES_INVALID_ARG for a null output; with a non-zero status both halves are set to 0
    // and the status is returned; else the aligned bus address, 0.
    virtual RESULT GetPhysicalAddress(ULONG* low, ULONG* high);
    // RES_INVALID_ARG for null; with a non-zero status stores null and returns the status;
    // else the aligned virtual address, 0.
    virtual RESULT GetVirtualAddress(PVOID* out);

    ULONG Status() const { return m_status; }

private:
    ULONG m_status = RES_NOT_INITIALIZED;
    CDmaBufferPool* m_pool;
    DmaBlockEntry m_entry;
};
