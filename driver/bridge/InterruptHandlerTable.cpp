/*
 * Holds the registrations in a fixed array and passes interrupts on in two stages. Deliver matches
 * the status words against each entry's vector, adds to its pending count and calls Service;
 * DeliverDeferred later takes those counts down and calls Deferred. Reserve must succeed before
 * Append can, and the array never grows.
 */
#include "driver/bridge/InterruptHandlerTable.h"

#include "driver/bridge/InterruptController.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// Takes one pending event when there is one: test and decrement in one step,
// since the ISR may add events at the same time on another processor.
bool TakePending(LONG volatile* pending) {
    for (;;) {
        LONG seen = ReadAcquire(pending);
        if (seen <= 0) return false;
        // If the ISR raises the count from 1 to 2 after the read, the exchange fails and the loop
        // retries with 2, leaving 1.
        if (InterlockedCompareExchange(pending, seen - 1, seen) == seen) return true;
    }
}

} // namespace

CInterruptHandlerTable::~CInterruptHandlerTable() { Release(); }

RESULT CInterruptHandlerTable::Reserve(ULONG capacity, ULONG groups) {
    // Any earlier registrations are dropped even when the new reservation then fails.
    Release();
    if (groups > INTERRUPT_MAX_GROUPS) return RES_INVALID_ARG;
    m_entries = static_cast<InterruptHandlerEntry*>(AllocZeroed(sizeof(InterruptHandlerEntry) * capacity));
    if (!m_entries) return RES_NO_MEMORY;
    m_capacity = capacity;
    m_groups = groups;
    m_count = 0;
    return RES_OK;
}

void CInterruptHandlerTable::Release() {
    if (m_entries) FreeMemory(m_entries);
    m_entries = nullptr;
    m_capacity = 0;
    m_count = 0;
}

void CInterruptHandlerTable::MasksOf(ULONG vector, ULONG* masks) const {
    // Vector 70 is bit 6 of group 2, mask 0x40. Only m_groups words are written, which is why
    // Append zeroes the rest itself.
    for (ULONG g = 0; g < m_groups; ++g) masks[g] = (vector / 32 == g) ? (1u << (vector % 32)) : 0;
}

RESULT CInterruptHandlerTable::Append(ULONG vector, CInterruptHandler* handler) {
    if (!m_entries || m_count >= m_capacity) return RES_INVALID_ARG;
    InterruptHandlerEntry* e = &m_entries[m_count];
    e->pending = 0;
    e->vector = vector;
    for (ULONG g = 0; g < INTERRUPT_MAX_GROUPS; ++g) e->masks[g] = 0;
    MasksOf(vector, e->masks);
    e->handler = handler;
    ++m_count;
    return RES_OK;
}

void CInterruptHandlerTable::RemoveAt(ULONG index) {
    if (index >= m_count) return;
    for (ULONG i = index; i + 1 < m_count; ++i) {
        InterruptHandlerEntry& to = m_entries[i];
        const InterruptHandlerEntry& from = m_entries[i + 1];
        // Pending events move with their handler. The copy is not atomic, so neither ISR nor DPC
        // may walk the table meanwhile.
        to.pending = from.pending;
        to.vector = from.vector;
        for (ULONG g = 0; g < INTERRUPT_MAX_GROUPS; ++g) to.masks[g] = from.masks[g];
        to.handler = from.handler;
    }
    --m_count;
}

bool CInterruptHandlerTable::HasVector(ULONG vector) const {
    for (ULONG i = 0; i < m_count; ++i) {
        if (m_entries[i].vector == vector) return true;
    }
    return false;
}

void CInterruptHandlerTable::Deliver(const ULONG* status) {
    for (ULONG i = 0; i < m_count; ++i) {
        InterruptHandlerEntry& e = m_entries[i];
        // An entry's masks hold the vector's one bit in its group (MasksOf):
        // only that group's word is looked at.
        const ULONG group = e.vector / 32;
        // The group test comes first because status holds only m_groups words.
        if (group >= m_groups || (status[group] & (1u << (e.vector % 32))) == 0) continue;
        InterlockedIncrement(&e.pending);
        // The handler gets the address of a copy, so it cannot alter the entry.
        ULONG vector = e.vector;
        e.handler->Service(&vector, sizeof vector);
    }
}

void CInterruptHandlerTable::DeliverDeferred() {
    for (ULONG i = 0; i < m_count; ++i) {
        InterruptHandlerEntry& e = m_entries[i];
        // With three events pending, this pass delivers two and leaves one for a later pass.
        for (int call = 0; call < 2; ++call) {
            if (!TakePending(&e.pending)) break;
            ULONG vector = e.vector;
            e.handler->Deferred(&vector, sizeof vector);
        }
    }
}

LONG CInterruptHandlerTable::Pending(ULONG index) const {
    return index < m_count ? ReadAcquire(&m_entries[index].pending) : 0;
}
