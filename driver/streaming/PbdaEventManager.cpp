/*
 * Queues event records under the owner's spin lock and turns an arrival into a signal. QueueEvent
 * appends to the pending list and calls the subclass's Fire: CPbdaEventQueue moves the oldest
 * record to the fired list and generates the registered event, while CPbdaUpdateQueue leaves its
 * record pending and posts a notification through the owner's event queue. Complete later unlinks
 * and frees a record, and Close empties a queue and detaches it from its owner.
 */
#include "driver/streaming/PbdaEventManager.h"

// {FF75C68C-F416-4E7E-BF17-6D55C5DF1575}
const GUID PBDA_UPDATE_EVENT_ID = {0xFF75C68C, 0xF416, 0x4E7E, {0xBF, 0x17, 0x6D, 0x55, 0xC5, 0xDF, 0x15, 0x75}};

PbdaEventRecord* CreateEventRecord(const GUID& eventId, ULONG payloadLength, const void* payload) {
    const SIZE_T size = sizeof(PbdaEventRecord) + (SIZE_T)payloadLength;
    // Zeroed memory leaves sequence at 0, which marks a record not fetched yet.
    auto* record = static_cast<PbdaEventRecord*>(AllocZeroed(size, PBDA_POOL_TAG));
    if (!record) return nullptr;
    InitializeListHead(&record->links);
    record->eventId = eventId;
    record->payloadLength = payloadLength;
    // A null payload with a nonzero length still gives payloadLength bytes, all zero.
    if (payload && payloadLength) RtlCopyMemory(record->Payload(), payload, payloadLength);
    return record;
}

void FreeEventRecord(PbdaEventRecord* record) { FreeMemory(record, PBDA_POOL_TAG); }

// --- owner --------------------------------------------------------------------------

CPbdaEventOwner::CPbdaEventOwner() {
    KeInitializeSpinLock(&m_lock);
    KeInitializeEvent(&m_generationFinished, NotificationEvent, FALSE);
}

void CPbdaEventOwner::Lock() {
    KIRQL old;
    KeAcquireSpinLock(&m_lock, &old);
    // Stored after the acquire, because m_oldIrql belongs to the current holder, who still needs
    // it for Unlock.
    m_oldIrql = old;
}

void CPbdaEventOwner::Unlock() { KeReleaseSpinLock(&m_lock, m_oldIrql); }

// --- the shared queue ---------------------------------------------------------------

CEventManager::CEventManager() {
    InitializeListHead(&m_pending);
    InitializeListHead(&m_fired);
}

PbdaEventRecord* CEventManager::FindIn(CEventManager* self, PLIST_ENTRY list, PbdaEventRecord* key, ULONG number) {
    for (PLIST_ENTRY entry = list->Flink; entry != list; entry = entry->Flink)
        if (self->Match(RecordOf(entry), key, number)) return RecordOf(entry);
    return nullptr;
}

void CEventManager::Complete(PbdaEventRecord* keyRecord, ULONG keyNumber, ULONG flags) {
    PbdaEventRecord* record = FindIn(this, &m_fired, keyRecord, keyNumber);
    if (!record) record = FindIn(this, &m_pending, keyRecord, keyNumber);
    if (record) {
        RemoveEntryList(&record->links);
        FreeRecord(record, flags);
    }
    // Looks at the pending list alone. Event records leave it in Fire, so that queue's flag can
    // clear while fired records remain; updates stay on it, so their flag lasts until the last one
    // is completed.
    if (IsListEmpty(&m_pending)) m_firedFlag = 0;
}

void CEventManager::FreeRecord(PbdaEventRecord* record, ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    FreeEventRecord(record);
}

NTSTATUS CEventManager::QueueEvent(PbdaEventRecord* record) {
    if (!m_owner || !m_enabled || !record) {
        DbgPrint("CEventManager::QueueEvent  this %p failed\n", (void*)this);
        return STATUS_UNSUCCESSFUL;
    }
    InsertTailList(&m_pending, &record->links);
    DbgPrint("CEventManager::QueueEvent  Queued this %p\n", (void*)this);
    DbgPrint("CEventManager::QueueEvent Firing Event this %p\n", (void*)this);
    const NTSTATUS status = Fire();
    if (!NT_SUCCESS(status)) {
        // Nothing was signalled for this record: a fired flag set now would
        // hold back the notification of every later update.
        RemoveEntryList(&record->links);
        return status;
    }
    // Set after Fire, because CPbdaUpdateQueue::Fire reads the flag: set earlier, the first update
    // would post no notification.
    m_firedFlag = 1;
    return status;
}

void CEventManager::DrainPending() {
    if (m_enabled) m_enabled = 0;
    LIST_ENTRY drained;
    InitializeListHead(&drained);
    while (!IsListEmpty(&m_pending)) InsertTailList(&drained, RemoveHeadList(&m_pending));
    while (!IsListEmpty(&drained)) FreeRecord(RecordOf(RemoveHeadList(&drained)), 0);
}

void CEventManager::Clear() {
    DrainPending();
    while (!IsListEmpty(&m_fired)) FreeRecord(RecordOf(RemoveHeadList(&m_fired)), 0);
    // Nothing is outstanding any more: the next record fires again.
    m_firedFlag = 0;
}

void CEventManager::Close() {
    CPbdaEventOwner* owner = m_owner;
    if (owner) owner->Lock();
    Clear();
    if (owner) owner->Unlock();
    m_owner = nullptr;
}

// --- the application's event queue -----------------------------------------------------

NTSTATUS CPbdaEventQueue::Fire() {
    if (IsListEmpty(&m_pending)) return STATUS_SUCCESS;
    // Moved before the lock is dropped, so a second Fire in that window takes the next record and
    // not this one.
    InsertTailList(&m_fired, RemoveHeadList(&m_pending));
    CPbdaEventOwner* owner = m_owner;
    // KsGenerateEvent runs outside the lock; the mark lets a removal of the
    // registration wait until the entry is no longer used.
    owner->SetGenerating(true);
    PKSEVENT_ENTRY entry = owner->RegisteredEntry();
    owner->Unlock();
    if (entry) KsGenerateEvent(entry);
    owner->Lock();
    owner->SetGenerating(false);
    CEventManager* queue = owner->EventQueue();
    // A queue that is gone or disabled by now may have someone waiting for this call to end. The
    // generating mark is already cleared, so the woken waiter sees Generating() false.
    if (!queue || !queue->IsEnabled()) KeSetEvent(owner->GenerationFinished(), 0, FALSE);
    return STATUS_SUCCESS;
}

bool CPbdaEventQueue::Match(PbdaEventRecord* record, PbdaEventRecord* keyRecord, ULONG keyNumber) {
    UNREFERENCED_PARAMETER(keyRecord);
    // Numbers handed out are never 0: a record not fetched yet (sequence 0)
    // cannot be completed by a caller that never saw it.
    return keyNumber != 0 && record->sequence == keyNumber;
}

// --- value updates --------------------------------------------------------------------

NTSTATUS CPbdaUpdateQueue::Fire() {
    // Allocated before the flag is tested, so an exhausted pool refuses the update even while a
    // notification is outstanding.
    PbdaEventRecord* notification = CreateEventRecord(PBDA_UPDATE_EVENT_ID, 0, nullptr);
    if (!notification) return STATUS_NO_MEMORY;
    if (m_firedFlag) {
        // A notification is still outstanding: the application fetches every
        // pending update name with it.
        FreeEventRecord(notification);
        return STATUS_SUCCESS;
    }
    CEventManager* queue = m_owner->EventQueue();
    // Runs under the lock the caller already holds, since both queues share the owner. A refusal
    // leaves the notification to be freed here, and the returned status makes the outer QueueEvent
    // unlink the update.
    const NTSTATUS status = queue ? queue->QueueEvent(notification) : STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) FreeEventRecord(notification);
    return status;
}

bool CPbdaUpdateQueue::Match(PbdaEventRecord* record, PbdaEventRecord* keyRecord, ULONG keyNumber) {
    UNREFERENCED_PARAMETER(keyNumber);
    return record == keyRecord;
}
