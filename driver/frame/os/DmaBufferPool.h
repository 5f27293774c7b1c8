// The pool of DMA common buffers of one card.
//
// 250 blocks of 8192 bytes are made in advance; a request takes the first free
// one under the pool lock. When every block is in use one more block is made,
// so the pool grows by one block per miss and never shrinks. Freed buffers go
// back to the pool, not to the adapter; every block returns to the adapter
// when the owner shuts the pool down (COsServices destruction).
//
// The pool object itself is reference counted: its owner holds one reference
// and every CDmaBuffer another, so a buffer deleted after the shut-down finds
// a pool that is no longer ready instead of freed memory.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/DmaBlock.h"
#include "driver/frame/os/PoolObject.h"

class COsServicesBase;
class COsSpinLock;
class CDmaBuffer;

class CDmaBufferPool : public CPoolObject {
public:
    // Status RES_NOT_INITIALIZED when the adapter or the services are missing or no spin lock
    // can be made; otherwise 0 and up to 250 blocks made at once (the first
    // failure ends the loop; the pool stays ready with what it has).
    CDmaBufferPool(PDMA_ADAPTER adapter, COsServicesBase* services);

    // A buffer on a free block, or null when the pool is not ready or no block
    // can be had.
    CDmaBuffer* AllocDmaBuffer();

    // Marks the pool not ready and hands every block back to the adapter.
    // Called once by the owner, at PASSIVE_LEVEL, after every buffer is gone.
    void Shutdown();

    void AddRef();
    // Drops a reference; the last one deletes the pool and its lock.
    void Release();

    // Called by CDmaBuffer's destructor: marks the entry with this aligned
    // bus address free again (nothing once the pool is shut down).
    void FreeBlock(ULONG busLow, ULONG busHigh);

    ULONG Status() const { return m_status; }
    ULONG BlockCount() const;
    ULONG InUseCount() const;

private:
    ~CDmaBufferPool() override;
    RESULT MakeBlock(DmaBlockEntry* entry);
    // Appends under the lock; false when the array cannot grow.
    bool AppendLocked(const DmaBlockEntry& entry);

    volatile LONG m_refs = 1;
    ULONG m_status = RES_NOT_INITIALIZED; // changes only under the lock after construction
    [[maybe_unused]] COsServicesBase* m_services;
    COsSpinLock* m_lock = nullptr;
    PDMA_ADAPTER m_adapter;
    DmaBlockEntry* m_entries = nullptr;
    ULONG m_count = 0;
    ULONG m_capacity = 0;
};
