/*
 * Keeps an array of DMA blocks and lends them out as CDmaBuffer objects. A request scans the array
 * under the lock; on a miss the lock is dropped, a block is made, and the lock is taken again to
 * append it. A deleted buffer comes back through FreeBlock, which finds the entry by bus address.
 * Shutdown detaches the array under the lock and then returns the blocks, while the reference
 * count decides when the pool object itself goes.
 */
#include "driver/frame/os/DmaBufferPool.h"

#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {
// Works because the alignment is a power of two: 4096 - 1 gives the twelve low bits that AlignUp
// clears.
constexpr ULONGLONG ALIGN_MASK = DMA_BLOCK_ALIGNMENT - 1;

// Rounds up within the full 64-bit address, so a block just below a 4 GB
// boundary carries into the high half instead of wrapping to 0.
ULONGLONG AlignUp(ULONGLONG address) { return (address + ALIGN_MASK) & ~ALIGN_MASK; }
} // namespace

CDmaBufferPool::CDmaBufferPool(PDMA_ADAPTER adapter, COsServicesBase* services)
    : m_services(services), m_adapter(adapter) {
    // After an early return from here or below m_lock stays null, which the methods that lock test
    // first.
    if (!adapter || !services || !adapter->DmaOperations) return;
    m_lock = services->CreateSpinLock();
    if (!m_lock) return;
    m_status = RES_OK;
    for (ULONG i = 0; i < DMA_POOL_INITIAL_BLOCKS; ++i) {
        DmaBlockEntry entry;
        if (MakeBlock(&entry) != RES_OK) break;
        m_lock->Acquire();
        bool appended = AppendLocked(entry);
        m_lock->Release();
        if (!appended) {
            // The block is not in the array, so Shutdown would not find it.
            m_adapter->DmaOperations->FreeCommonBuffer(m_adapter, entry.length, entry.rawBus,
                                                       entry.rawVirtual, FALSE);
            break;
        }
    }
}

// Gives no blocks back to the adapter; Shutdown must have done that before the last reference is
// dropped.
CDmaBufferPool::~CDmaBufferPool() {
    FreeMemory(m_entries);
    delete m_lock;
}

void CDmaBufferPool::AddRef() { InterlockedIncrement(&m_refs); }

void CDmaBufferPool::Release() {
    // The decrement returns the new count, so just one caller sees 0 and deletes.
    if (InterlockedDecrement(&m_refs) == 0) delete this;
}

RESULT CDmaBufferPool::MakeBlock(DmaBlockEntry* entry) {
    RtlZeroMemory(entry, sizeof(*entry));
    PHYSICAL_ADDRESS bus;
    bus.QuadPart = 0;
    PVOID virt =
        m_adapter->DmaOperations->AllocateCommonBuffer(m_adapter, DMA_BLOCK_LENGTH, &bus, FALSE);
    if (!virt) return RES_NO_MEMORY;
    // Rounding up skips at most 4095 of the 8192 bytes, so a whole aligned page is left. For
    // example 0x10000010 becomes 0x10001000, which skips 4080 bytes and leaves 4112.
    ULONGLONG alignedBus = AlignUp((ULONGLONG)bus.QuadPart);
    entry->length = DMA_BLOCK_LENGTH;
    entry->alignedVirtual = (PVOID)(ULONG_PTR)AlignUp((ULONGLONG)(ULONG_PTR)virt);
    entry->alignedBusLow = (ULONG)alignedBus;
    entry->alignedBusHigh = (ULONG)(alignedBus >> 32);
    // The raw pair is kept because FreeCommonBuffer must get the addresses that the allocation
    // returned.
    entry->rawVirtual = virt;
    entry->rawBus = bus;
    entry->inUse = FALSE;
    return RES_OK;
}

bool CDmaBufferPool::AppendLocked(const DmaBlockEntry& entry) {
    if (m_count == m_capacity) {
        // The first append makes room for 250 entries, and the 251st doubles that to 500.
        ULONG capacity = m_capacity ? m_capacity * 2 : DMA_POOL_INITIAL_BLOCKS;
        DmaBlockEntry* grown = (DmaBlockEntry*)AllocZeroed((SIZE_T)capacity * sizeof(DmaBlockEntry));
        if (!grown) return false;
        // Moving the entries is harmless to live buffers, as they hold copies and no pointers into
        // the array.
        if (m_entries) RtlCopyMemory(grown, m_entries, (SIZE_T)m_count * sizeof(DmaBlockEntry));
        FreeMemory(m_entries);
        m_entries = grown;
        m_capacity = capacity;
    }
    m_entries[m_count++] = entry;
    return true;
}

CDmaBuffer* CDmaBufferPool::AllocDmaBuffer() {
    if (!m_lock) return nullptr;
    m_lock->Acquire();
    if (m_status != RES_OK) {
        m_lock->Release();
        return nullptr;
    }
    for (ULONG i = 0; i < m_count; ++i) {
        if (m_entries[i].inUse) continue;
        m_entries[i].inUse = TRUE;
        // Built with the lock held: the constructor takes its pool reference with an interlocked
        // increment and does not need the lock.
        CDmaBuffer* buffer = new CDmaBuffer(this, m_entries[i]);
        if (!buffer) m_entries[i].inUse = FALSE;
        m_lock->Release();
        return buffer;
    }
    m_lock->Release();

    // Every block is in use: make one more.
    DmaBlockEntry entry;
    if (MakeBlock(&entry) != RES_OK) return nullptr;
    CDmaBuffer* buffer = new CDmaBuffer(this, entry);
    // If the object could not be made the block is still appended, marked free. The caller gets
    // null, but a later request can use the block.
    entry.inUse = buffer ? TRUE : FALSE;
    m_lock->Acquire();
    // The status is read again because Shutdown may have run while the lock was free.
    bool appended = m_status == RES_OK && AppendLocked(entry);
    m_lock->Release();
    if (!appended) {
        // Shut down meanwhile, or no room in the entry array: the block cannot
        // be tracked, so it goes straight back to the adapter.
        if (buffer) {
            // Must run without the lock, which the destructor takes in FreeBlock. No entry matches
            // this block, so just the reference is dropped.
            delete buffer;
        }
        m_adapter->DmaOperations->FreeCommonBuffer(m_adapter, entry.length, entry.rawBus,
                                                   entry.rawVirtual, FALSE);
        return nullptr;
    }
    return buffer;
}

void CDmaBufferPool::FreeBlock(ULONG busLow, ULONG busHigh) {
    if (!m_lock) return;
    m_lock->Acquire();
    if (m_status == RES_OK) {
        for (ULONG i = 0; i < m_count; ++i) {
            // Both halves must match, as blocks 4 GB apart share the same low half.
            if (m_entries[i].alignedBusLow == busLow && m_entries[i].alignedBusHigh == busHigh) {
                m_entries[i].inUse = FALSE;
                break;
            }
        }
    }
    m_lock->Release();
}

void CDmaBufferPool::Shutdown() {
    if (!m_lock) return;
    m_lock->Acquire();
    m_status = RES_NOT_INITIALIZED;
    // Once the array is detached, a concurrent call finds a pool that is not ready and has no
    // entries, so the loop below needs no lock.
    DmaBlockEntry* entries = m_entries;
    ULONG count = m_count;
    m_entries = nullptr;
    m_count = 0;
    m_capacity = 0;
    m_lock->Release();
    // The adapter is called at PASSIVE_LEVEL, outside the lock.
    for (ULONG i = 0; i < count; ++i)
        m_adapter->DmaOperations->FreeCommonBuffer(m_adapter, entries[i].length, entries[i].rawBus,
                                                   entries[i].rawVirtual, FALSE);
    FreeMemory(entries);
}

ULONG CDmaBufferPool::BlockCount() const {
    if (!m_lock) return 0;
    m_lock->Acquire();
    ULONG count = m_count;
    m_lock->Release();
    return count;
}

ULONG CDmaBufferPool::InUseCount() const {
    if (!m_lock) return 0;
    m_lock->Acquire();
    ULONG used = 0;
    for (ULONG i = 0; i < m_count; ++i)
        if (m_entries[i].inUse) ++used;
    m_lock->Release();
    return used;
}
