// The queues through which a PBDA service hands events to the application.
//
// An event is a PbdaEventRecord: a GUID that names its kind and a payload.
// Queueing one signals the application's registered kernel-streaming event;
// the application then fetches the event data (which numbers the record) and
// completes it by that number. CPbdaEventQueue signals the application;
// CPbdaUpdateQueue holds value-update records and, when one arrives, posts a
// notification record to its owner's event queue.
//
// Both queues work under their owner's spin lock (CPbdaEventOwner): the owner
// takes it around QueueEvent, Complete and the drains. CEventManager has no
// virtual destructor: the owner empties each queue with Close before it goes.
#pragma once

#include "platform/nt.h"
#include "platform/ks.h"
#include "driver/frame/os/PoolMemory.h"

// Pool tag of the PBDA service's variables, page files and event records.
constexpr ULONG PBDA_POOL_TAG = MakePoolTag('B', 'd', 'a', 'T');

// One allocation (tag "BdaT"): these fields, then payloadLength bytes.
struct PbdaEventRecord {
    LIST_ENTRY links;
    GUID eventId;
    // 0 until the application fetches the event; then the number it
    // completes it with.
    ULONG sequence;
    ULONG payloadLength;

    PUCHAR Payload() { return reinterpret_cast<PUCHAR>(this + 1); }
};

// A zero-filled record holding a copy of the payload (none for length 0 or a
// null payload); null when the pool is exhausted.
PbdaEventRecord* CreateEventRecord(const GUID& eventId, ULONG payloadLength, const void* payload);
// Returns a record to the pool.
void FreeEventRecord(PbdaEventRecord* record);

class CEventManager;

// What the queues use of the service that owns them: its spin lock, the
// application's registered event entry, the generating mark with the
// generation-finished event that a remover waits for, and the event queue
// that update notifications go to.
class CPbdaEventOwner {
public:
    CPbdaEventOwner();

    void Lock();
    void Unlock();

    PKSEVENT_ENTRY RegisteredEntry() const { return m_entry; }
    CEventManager* EventQueue() const { return m_eventQueue; }
    // Whether a KsGenerateEvent runs outside the lock right now.
    bool Generating() const { return ReadAcquire(&m_generating) != 0; }
    PKEVENT GenerationFinished() { return &m_generationFinished; }

protected:
    friend class CPbdaEventQueue;
    void SetEventQueue(CEventManager* queue) { m_eventQueue = queue; }
    void SetRegisteredEntry(PKSEVENT_ENTRY entry) { m_entry = entry; }
    void SetGenerating(bool on) { WriteRelease(&m_generating, on ? 1 : 0); }

private:
    KSPIN_LOCK m_lock = 0;
    KIRQL m_oldIrql = PASSIVE_LEVEL;
    PKSEVENT_ENTRY m_entry = nullptr;
    LONG volatile m_generating = 0;
    KEVENT m_generationFinished;
    CEventManager* m_eventQueue = nullptr;
};

class CEventManager {
public:
    // Frees the first record that matches the key, looked for in the fired
    // list, then in the pending list; a key that matches nothing frees
    // nothing. The fired flag is cleared whenever the pending list is empty
    // afterwards.
    virtual void Complete(PbdaEventRecord* keyRecord, ULONG keyNumber, ULONG flags);
    // Returns the record to the pool (flags ignored).
    virtual void FreeRecord(PbdaEventRecord* record, ULONG flags);
    // Tells the application (or the owner's event queue) about the pending
    // records; called by QueueEvent with the owner's lock held.
    virtual NTSTATUS Fire() = 0;
    // Whether the record is the one a completion names.
    virtual bool Match(PbdaEventRecord* record, PbdaEventRecord* keyRecord, ULONG keyNumber) = 0;

    // Appends the record and fires. STATUS_UNSUCCESSFUL without an owner or
    // while the application has not enabled the event (the record stays the
    // caller's); a failed Fire takes the record out again and returns its
    // status (the caller frees it).
    NTSTATUS QueueEvent(PbdaEventRecord* record);
    // Clears the enabled flag and frees every pending record.
    void DrainPending();
    // DrainPending, then frees every fired record.
    void Clear();
    // Clear under the owner's lock; then forgets the owner.
    void Close();

    void SetOwner(CPbdaEventOwner* owner) { m_owner = owner; }
    CPbdaEventOwner* Owner() const { return m_owner; }
    void SetEnabled(bool on) { m_enabled = on ? 1 : 0; }
    bool IsEnabled() const { return m_enabled != 0; }
    bool IsFired() const { return m_firedFlag != 0; }
    PLIST_ENTRY PendingList() { return &m_pending; }
    PLIST_ENTRY FiredList() { return &m_fired; }

protected:
    CEventManager();
    ~CEventManager() = default;

    static PbdaEventRecord* RecordOf(PLIST_ENTRY entry) { return CONTAINING_RECORD(entry, PbdaEventRecord, links); }
    static PbdaEventRecord* FindIn(CEventManager* self, PLIST_ENTRY list, PbdaEventRecord* key, ULONG number);

    LIST_ENTRY m_pending;
    LIST_ENTRY m_fired;
    ULONG m_firedFlag = 0;
    CPbdaEventOwner* m_owner = nullptr;
    ULONG m_enabled = 0;
};

// Signals the application: moves the first pending record to the fired list
// and generates the registered event (outside the lock, marked so that a
// removal of the registration waits for it).
class CPbdaEventQueue final : public CEventManager {
public:
    CPbdaEventQueue() = default;
    ~CPbdaEventQueue() = default;
    NTSTATUS Fire() override;
    // The record's number equals the key number.
    bool Match(PbdaEventRecord* record, PbdaEventRecord* keyRecord, ULONG keyNumber) override;
};

// Value updates: an arriving record posts one notification (event id
// FF75C68C-F416-4E7E-BF17-6D55C5DF1575, no payload) to the owner's event
// queue, unless a notification is still outstanding.
class CPbdaUpdateQueue final : public CEventManager {
public:
    CPbdaUpdateQueue() = default;
    ~CPbdaUpdateQueue() = default;
    NTSTATUS Fire() override;
    // The record is the key record.
    bool Match(PbdaEventRecord* record, PbdaEventRecord* keyRecord, ULONG keyNumber) override;
};

// Event id of the update notification.
extern const GUID PBDA_UPDATE_EVENT_ID;
