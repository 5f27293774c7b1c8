/*
 * Keeps event subscriptions in a fixed slot array and calls them without holding the table's lock.
 * A call counts itself into each matching record and links a frame from its own stack into the
 * table, then runs the callbacks one by one. Removal empties the slot at once, but the record's
 * memory is freed only when its call count is zero, either by the remover or by the last call that
 * holds it. The lock guards slots, counts, flags and the frame list alike.
 */
#include "driver/components/decoders/EventSubscribers.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

// One call of an event's subscribers in progress, on its caller's stack:
// the records it holds until it has called them.
struct EventDispatchFrame {
    // Lets a removal tell whether the record is held by its own thread, in which case waiting for
    // the count to drop would never end.
    PKTHREAD Thread;
    EventDispatchFrame* Next;
    ULONG Count;
    EventSubscription* Records[EVENT_SUBSCRIBER_SLOTS];
};

namespace {

// How long a Remove waits between looks at a record a call still holds.
constexpr ULONG REMOVE_WAIT_MS = 1;

bool Lock(EventSubscribers* t) { return ComponentOs_LockAcquire(t->Lock) == RES_OK; }
void Unlock(EventSubscribers* t) { ComponentOs_LockRelease(t->Lock); }

// Under the lock.
ULONG CountOf(const EventSubscribers* t, ULONG eventId) {
    ULONG count = 0;
    for (const EventSubscription* s : t->Slots)
        if (s && s->Base.EventId == eventId) ++count;
    return count;
}

// Under the lock: a call of this thread holds the record.
bool HeldByThisThread(const EventSubscribers* t, const EventSubscription* record) {
    const PKTHREAD self = KeGetCurrentThread();
    for (const EventDispatchFrame* f = t->Frames; f; f = f->Next) {
        // Calls can nest on one thread, so the search goes on through all of its frames.
        if (f->Thread != self) continue;
        for (ULONG k = 0; k < f->Count; ++k)
            if (f->Records[k] == record) return true;
    }
    return false;
}

// Searches the list instead of popping its head, because other threads may have linked newer
// frames in the meantime.
void Unlink(EventSubscribers* t, EventDispatchFrame* frame) {
    for (EventDispatchFrame** link = &t->Frames; *link; link = &(*link)->Next) {
        if (*link == frame) {
            *link = frame->Next;
            return;
        }
    }
}

} // namespace

RESULT EventSubscribers_Init(EventSubscribers* t) {
    if (!t) return RES_NULL_ARG;
    return ComponentOs_LockCreate(&t->Lock) == RES_OK ? (RESULT)RES_OK : (RESULT)RES_NO_MEMORY;
}

void EventSubscribers_Release(EventSubscribers* t) {
    if (!t) return;
    for (EventSubscription*& slot : t->Slots) {
        if (slot) FreeMemory(slot);
        slot = nullptr;
    }
    // Clearing the slots and the lock pointer makes a second release do nothing.
    if (t->Lock) ComponentOs_LockDestroy(t->Lock);
    t->Lock = nullptr;
}

RESULT EventSubscribers_Add(EventSubscribers* t, ULONG eventId, InterruptEventCallback callback,
                            PVOID context, PVOID* handle, ULONG* sameId) {
    if (!t || !handle || !callback) return RES_NULL_ARG;
    PVOID block = nullptr;
    if (AllocateBlock(&block, sizeof(EventSubscription)) != RES_OK) return RES_NO_MEMORY;
    EventSubscription* record = static_cast<EventSubscription*>(block);
    record->Base.EventId = eventId;
    record->Base.Callback = callback;
    record->Base.Context = context;
    if (!Lock(t)) {
        FreeMemory(record);
        return RES_WRONG_STATE;
    }
    ULONG slot = 0;
    while (slot < EVENT_SUBSCRIBER_SLOTS && t->Slots[slot]) ++slot;
    // The scan stopped past the last slot, so the table is full and the new record was never
    // published; it can be freed directly.
    if (slot == EVENT_SUBSCRIBER_SLOTS) {
        Unlock(t);
        FreeMemory(record);
        return RES_NO_MEMORY;
    }
    record->Base.SlotIndex = (UCHAR)slot;
    t->Slots[slot] = record;
    const ULONG count = CountOf(t, eventId);
    Unlock(t);
    *handle = record;
    if (sameId) *sameId = count;
    return RES_OK;
}

RESULT EventSubscribers_Remove(EventSubscribers* t, PVOID handle, ULONG* eventId, ULONG* remaining) {
    if (!t || !handle) return RES_INVALID_ARG;
    // Taken before the lock raises it: the level the caller runs at.
    const bool mayWait = KeGetCurrentIrql() < DISPATCH_LEVEL;
    if (!Lock(t)) return RES_WRONG_STATE;
    ULONG slot = 0;
    while (slot < EVENT_SUBSCRIBER_SLOTS && t->Slots[slot] != handle) ++slot;
    if (slot == EVENT_SUBSCRIBER_SLOTS) {
        Unlock(t);
        return RES_INVALID_ARG;
    }
    EventSubscription* record = t->Slots[slot];
    // Emptying the slot under the lock means no later call can pick the record up, so from here
    // its count can only fall.
    t->Slots[slot] = nullptr;
    record->Removed = 1;
    // Copied while locked: once the lock is released, a call that holds the record may free it.
    const ULONG id = record->Base.EventId;
    const ULONG left = CountOf(t, id);
    bool freeNow = record->Calls == 0;
    bool wait = false;
    if (!freeNow) {
        // Waiting needs a level that allows sleeping and a record this thread does not hold
        // itself. Otherwise the free is handed to the call that drops the count to zero.
        if (mayWait && !HeldByThisThread(t, record)) {
            wait = true;
        } else {
            record->FreeOnReturn = 1;
        }
    }
    Unlock(t);
    if (eventId) *eventId = id;
    if (remaining) *remaining = left;
    // The lock is released during each delay so that the calls can finish and lower the count.
    // This thread stays the one that frees the record, since FreeOnReturn was not set.
    while (wait) {
        ComponentOs_Delay(REMOVE_WAIT_MS);
        if (!Lock(t)) continue;
        wait = record->Calls != 0;
        Unlock(t);
        freeNow = !wait;
    }
    if (freeNow) FreeMemory(record);
    return RES_OK;
}

void EventSubscribers_Clear(EventSubscribers* t) {
    if (!t || !Lock(t)) return;
    // Idle records are gathered here and freed after the lock is released; one entry per slot is
    // enough.
    EventSubscription* idle[EVENT_SUBSCRIBER_SLOTS];
    ULONG count = 0;
    for (EventSubscription*& slot : t->Slots) {
        EventSubscription* record = slot;
        slot = nullptr;
        if (!record) continue;
        record->Removed = 1;
        if (record->Calls == 0) {
            idle[count++] = record;
        } else {
            record->FreeOnReturn = 1;
        }
    }
    Unlock(t);
    for (ULONG k = 0; k < count; ++k) FreeMemory(idle[k]);
}

void EventSubscribers_Call(EventSubscribers* t, ULONG eventId, ULONG value, bool passHandle) {
    if (!t) return;
    EventDispatchFrame frame;
    frame.Thread = KeGetCurrentThread();
    frame.Count = 0;
    if (!Lock(t)) return;
    for (EventSubscription* s : t->Slots) {
        if (!s || s->Removed || s->Base.EventId != eventId) continue;
        // Counted while locked, so the record cannot be freed between this pass and its callback.
        // Records has as many entries as the table has slots and cannot overflow.
        ++s->Calls;
        frame.Records[frame.Count++] = s;
    }
    if (frame.Count == 0) {
        Unlock(t);
        return;
    }
    frame.Next = t->Frames;
    t->Frames = &frame;
    Unlock(t);

    for (ULONG k = 0; k < frame.Count; ++k) {
        EventSubscription* record = frame.Records[k];
        InterruptEventCallback callback = nullptr;
        PVOID context = nullptr;
        // Checked again right before each callback, because an earlier callback or another thread
        // may have removed the record since it was collected.
        Lock(t);
        if (!record->Removed) {
            callback = record->Base.Callback;
            context = record->Base.Context;
        }
        Unlock(t);
        if (callback) callback(eventId, context, value, passHandle ? record : nullptr);
        // The first Lock succeeded at this level, and callbacks return at
        // the level they were called at: these succeed too.
        Lock(t);
        // With two calls holding a removed record, the first lowers the count from 2 to 1 and
        // leaves it; the second reaches 0 and frees it if FreeOnReturn is set.
        --record->Calls;
        const bool release = record->Calls == 0 && record->FreeOnReturn;
        // Ends this frame's claim, so a later callback of the same call is not mistaken for a
        // holder of this record.
        frame.Records[k] = nullptr;
        Unlock(t);
        if (release) FreeMemory(record);
    }
    // The frame lives on this stack and must leave the list before the function returns.
    Lock(t);
    Unlink(t, &frame);
    Unlock(t);
}

ULONG EventSubscribers_Count(EventSubscribers* t) {
    if (!t || !Lock(t)) return 0;
    ULONG count = 0;
    for (const EventSubscription* s : t->Slots)
        if (s) ++count;
    Unlock(t);
    return count;
}
