// A growable array of frame records, copied by value, oldest first. It is
// kept as a ring over its storage, so that taking the oldest record moves
// none of the others.
//
// Storage is allocated only by Reserve and AllocateStorage, which the port
// stream calls outside the interrupt lock; Append never allocates (it fails
// when the array is full), so the interrupt path never touches the pool.
// A list is not locked: its owner keeps it under the interrupt lock.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/bridge/PortRecords.h"

class CFrameList : public CPoolObject {
public:
    CFrameList() = default;
    ~CFrameList() override;

    // Storage for at least capacity records; RES_NO_MEMORY when it cannot be had. The
    // entries are kept. Only outside the interrupt lock.
    RESULT Reserve(ULONG capacity);
    // Frees the storage; the list is empty afterwards.
    void ReleaseStorage();

    // New storage of the given capacity, for SwapStorage (null on failure).
    static PortFrameRecord* AllocateStorage(ULONG capacity);
    static void FreeStorage(PortFrameRecord* storage);
    // Moves the entries into storage (capacity records, at least Count()),
    // which the list adopts; storage and capacity receive the old storage,
    // to be freed by the caller outside the interrupt lock.
    void SwapStorage(PortFrameRecord** storage, ULONG* capacity);

    ULONG Count() const { return m_count; }
    ULONG Capacity() const { return m_capacity; }
    bool Empty() const { return m_count == 0; }
    // The record `index` places after the oldest (index below Count()).
    PortFrameRecord& At(ULONG index) { return m_items[Slot(index)]; }
    const PortFrameRecord& At(ULONG index) const { return m_items[Slot(index)]; }

    // false when the list is full.
    bool Append(const PortFrameRecord& record);
    // Copies the first record out (when out is not null) and removes it;
    // false when empty.
    bool RemoveFirst(PortFrameRecord* out);
    void Clear() {
        m_count = 0;
        m_first = 0;
    }

private:
    // The storage slot of the record `index` places after the oldest.
    ULONG Slot(ULONG index) const {
        const ULONG slot = m_first + index;
        return slot < m_capacity ? slot : slot - m_capacity;
    }

    PortFrameRecord* m_items = nullptr;
    ULONG m_first = 0; // storage slot of the oldest record
    ULONG m_count = 0;
    ULONG m_capacity = 0;
};
