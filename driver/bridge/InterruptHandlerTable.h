// The registrations of an interrupt controller, in registration order, with
// the pending-event count of each.
//
// Room for every entry is reserved when the table is made, so an append never
// moves entries and nothing is allocated at interrupt level.
//
// Concurrency: Deliver runs in the ISR, DeliverDeferred in the DPC; both
// change the pending counts with interlocked operations only. Append and
// Remove change the table itself: the controller runs them synchronised with
// the ISR (CInterruptSync, once the interrupt is connected) and under the
// controller's spin lock, which DeliverDeferred holds during a pass. Hence a
// handler's Deferred must not register or unregister handlers on the same
// controller.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CInterruptHandler;

constexpr ULONG INTERRUPT_MAX_GROUPS = 4;

struct InterruptHandlerEntry {
    LONG volatile pending;
    ULONG vector;
    ULONG masks[INTERRUPT_MAX_GROUPS]; // the vector's bit in its group, 0 elsewhere
    CInterruptHandler* handler;        // not owned
};

class CInterruptHandlerTable {
public:
    CInterruptHandlerTable() = default;
    ~CInterruptHandlerTable();
    CInterruptHandlerTable(const CInterruptHandlerTable&) = delete;
    CInterruptHandlerTable& operator=(const CInterruptHandlerTable&) = delete;

    // Reserves room for capacity entries of groups status groups; RES_NO_MEMORY when the
    // storage cannot be allocated.
    RESULT Reserve(ULONG capacity, ULONG groups);
    void Release();

    ULONG Count() const { return m_count; }
    ULONG Groups() const { return m_groups; }
    const InterruptHandlerEntry* Entry(ULONG index) const {
        return index < m_count ? &m_entries[index] : nullptr;
    }
    // The vector's masks (its bit in its group).
    void MasksOf(ULONG vector, ULONG* masks) const;

    // Appends an entry with no events pending; RES_INVALID_ARG when the table is full.
    RESULT Append(ULONG vector, CInterruptHandler* handler);
    // Removes the entry at index (later entries move up).
    void RemoveAt(ULONG index);
    // Whether any entry is registered on the vector.
    bool HasVector(ULONG vector) const;

    // ISR: counts an event for, and calls the Service of, every entry whose
    // masks share a bit with the status words (groups of them).
    void Deliver(const ULONG* status);
    // DPC: for each entry with events pending, takes one and calls the
    // handler's Deferred, at most twice per entry.
    void DeliverDeferred();

    LONG Pending(ULONG index) const;

private:
    InterruptHandlerEntry* m_entries = nullptr;
    ULONG m_capacity = 0;
    ULONG m_count = 0;
    ULONG m_groups = 0;
};
