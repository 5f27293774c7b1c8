// Private objects of the kernel-streaming stand-in.
//
// Each public object (KSDEVICE, KSFILTERFACTORY, KSFILTER, KSPIN) is the first
// member of a private one, so the framework finds its state from the pointer
// it handed out. Every object has an object bag and a header that its file
// object's FsContext points to.
#pragma once

#include "platform/bda.h"
#include "platform/ks.h"
#include "platform/ks/io_extras.h"
#include "platform/internal/ObjectManager.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ocq::platform::ks {

struct Device;
struct FilterFactory;
struct Filter;
struct Pin;

// --- small helpers -------------------------------------------------------------
inline void ListInit(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline bool ListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline void ListInsertTail(PLIST_ENTRY head, PLIST_ENTRY entry) {
    entry->Flink = head;
    entry->Blink = head->Blink;
    head->Blink->Flink = entry;
    head->Blink = entry;
}
// Unlinks the entry and leaves it linked to itself, so a second unlink (by a
// remove handler) changes nothing.
inline void ListUnlinkSelf(PLIST_ENTRY entry) {
    entry->Blink->Flink = entry->Flink;
    entry->Flink->Blink = entry->Blink;
    ListInit(entry);
}

// A mutex that waits through the platform (a synchronization event), so that
// holding it across driver code that sleeps keeps virtual time moving.
// A kernel mutex: its owner may acquire it again (each Acquire needs its
// Release), as a driver that takes the control mutex inside a dispatch the
// framework already runs under it expects. A release from another thread
// frees it whole, as before.
class PlatformMutex {
public:
    PlatformMutex();
    void Acquire();
    void Release();

private:
    KEVENT event_;
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0; // changed by the owner only
};

// --- object bag ----------------------------------------------------------------
// Items an object owns, freed when the object goes. One item may sit in several
// bags; it is freed when it leaves the last of them (or by FreeItem, which
// takes it out of every bag). All bags share one lock.
class ObjectBag {
public:
    ~ObjectBag();
    NTSTATUS Add(PVOID item, PFNKSFREE free);
    bool Contains(PVOID item);
    // Takes the item out of this bag; frees it (when asked) if no other bag
    // holds it. Returns the bags still holding it, or 0 when it was not here.
    ULONG Remove(PVOID item, bool free);
    // Takes the item out of every bag and frees it; false when this bag does
    // not hold it.
    bool FreeItem(PVOID item);

private:
    std::vector<PVOID> items_; // in the order they came
};

// --- object header (FsContext of the object's file object) ---------------------
struct ObjectHeader {
    KSOBJECTTYPE type;
    PVOID object; // the public KS object
};

// --- events --------------------------------------------------------------------
// An enabled event as the framework keeps it: the public entry, the caller's
// event data (kernel copy) and what identifies it on disable.
struct EventEntry {
    KSEVENT_ENTRY entry; // must be first: handlers get &entry
    std::vector<UCHAR> data; // the caller's event data (kernel copy)
    const void* userData = nullptr; // the caller's KSEVENTDATA address (disable key)
    PKEVENT target = nullptr;       // the event to set
    KernelObjectBase* targetObject = nullptr; // reference on the handle's object
    bool spent = false;             // one-shot entry already signalled
    std::vector<UCHAR> extra;       // the item's ExtraEntryData bytes
};

// The event object behind the handles that applications pass with
// KSEVENTF_EVENT_HANDLE.
class EventObject : public KernelObjectBase {
public:
    EventObject() : KernelObjectBase(ObjectKind::Other) { KeInitializeEvent(&event, NotificationEvent, FALSE); }
    void* Body() override { return &event; }
    KEVENT event;
};

// --- automation owner ----------------------------------------------------------
// Filters and pins both carry automation tables and event lists. Every event
// list is guarded by the one event lock (EventLock()).
struct AutomationObject {
    explicit AutomationObject(KSOBJECTTYPE objectType) : type(objectType) {
        events.Flink = &events; // an empty list points at itself
        events.Blink = &events;
    }
    AutomationObject(const AutomationObject&) = delete;
    AutomationObject& operator=(const AutomationObject&) = delete;
    KSOBJECTTYPE type;
    LIST_ENTRY events;
    std::vector<EventEntry*> enabled; // entries enabled through this object
};
std::recursive_mutex& EventLock();
void RegisterAutomation(PVOID object, AutomationObject* automation);
void UnregisterAutomation(PVOID object);

// --- device ----------------------------------------------------------------------
struct Device {
    KSDEVICE pub; // first
    ObjectHeader header{};
    ObjectBag bag;
    PlatformMutex mutex;
    PDRIVER_OBJECT driver = nullptr;
    std::vector<FilterFactory*> factories;
    // The DMA adapter that generated mappings go through (registered at
    // start, read while streaming).
    std::atomic<PADAPTER_OBJECT> adapter{nullptr};
    std::atomic<ULONG> maxMappingBytes{0};
    std::atomic<ULONG> mappingStride{0};
    class OuterUnknown* unknown = nullptr;
};

// --- filter factory --------------------------------------------------------------
struct FilterFactory {
    KSFILTERFACTORY pub; // first
    ObjectHeader header{};
    ObjectBag bag;
    Device* device = nullptr;
    std::u16string referenceString;
    std::vector<std::u16string> symbolicLinks; // one per category
    const BDA_FILTER_TEMPLATE* bdaTemplate = nullptr;
    std::vector<Filter*> filters;
    bool active = true;
    bool deleted = false; // deleted while filters were open: freed with the last
};

// --- filter ------------------------------------------------------------------------
struct Filter {
    KSFILTER pub; // first
    AutomationObject automation{KsObjectTypeFilter};
    ObjectHeader header{};
    ObjectBag bag;
    FilterFactory* factory = nullptr;
    PFILE_OBJECT fileObject = nullptr;
    PlatformMutex control;
    PlatformMutex processing;
    KSGATE andGate{1, nullptr};
    std::mutex pinsLock;
    std::vector<std::vector<Pin*>> pins; // by pin id, in creation order
    struct BdaState* bda = nullptr;
};

// --- streaming ---------------------------------------------------------------------
// One application buffer queued on a pin.
struct Frame {
    PIRP irp = nullptr;
    PKSSTREAM_HEADER userHeader = nullptr; // where the header goes back
    std::vector<UCHAR> header;             // kernel copy (StreamHeaderSize bytes)
    PMDL mdl = nullptr;
    std::vector<KSMAPPING> mappings;
    int references = 0; // stream pointers that point at it
    bool passed = false; // the leading edge has left it
    size_t index = 0;    // frame index within its IRP
};

// A request of IOCTL_KS_READ_STREAM / WRITE_STREAM: one or more frames.
struct StreamRequest {
    PIRP irp = nullptr;
    size_t framesLeft = 0;
    ULONG headerBytes = 0;
    NTSTATUS status = STATUS_SUCCESS;
};

struct StreamPointer {
    KSSTREAM_POINTER pub; // first
    Pin* pin = nullptr;
    Frame* frame = nullptr;
    bool locked = false;
    bool isLeadingEdge = false;
    PFNKSSTREAMPOINTER cancel = nullptr;
    // Context bytes of a clone follow.
};

class ReferenceClock;

struct Pin {
    KSPIN pub; // first
    AutomationObject automation{KsObjectTypePin};
    ObjectHeader header{};
    ObjectBag bag;
    Filter* filter = nullptr;
    PFILE_OBJECT fileObject = nullptr;
    KSGATE andGate{1, nullptr};
    std::vector<UCHAR> format; // ConnectionFormat storage

    // Queue and stream pointers; guarded by queueLock.
    std::recursive_mutex queueLock;
    std::deque<Frame*> frames;
    std::vector<StreamRequest*> requests;
    StreamPointer leading{};
    std::vector<StreamPointer*> clones;

    // Processing.
    std::mutex processLock;
    bool processing = false;
    bool processAgain = false;
    PlatformMutex processingMutex;
    KSPIN_LOCK processingSpinLock = 0;
    KIRQL processingOldIrql = PASSIVE_LEVEL; // of the holder of processingSpinLock
    HANDLE worker = nullptr;
    PKTHREAD workerThread = nullptr;
    KEVENT workerWake;
    std::atomic<bool> workerStop{false};
    // Attempts in progress on their callers' threads (a synchronous one runs
    // Process there), under processLock; the close waits for the last one to
    // end (attemptsDone, set by it once workerStop is set).
    ULONG attemptsInProgress = 0;
    KEVENT attemptsDone;

    ReferenceClock* clock = nullptr;

    // The device state for the readers that do not hold the filter's control
    // mutex (the processing worker, the clock, buffer queueing, the state
    // property): written together with pub.DeviceState, under that mutex, by
    // SetPinDeviceState.
    std::atomic<KSSTATE> deviceState{KSSTATE_STOP};
};

inline KSSTATE PinDeviceState(const Pin* pin) { return pin->deviceState.load(std::memory_order_acquire); }
inline void SetPinDeviceState(Pin* pin, KSSTATE state) {
    pin->pub.DeviceState = state;
    pin->deviceState.store(state, std::memory_order_release);
}

// --- BDA -----------------------------------------------------------------------
struct BdaState {
    const BDA_FILTER_TEMPLATE* filterTemplate = nullptr;
    // Requests of several applications may meet here.
    std::atomic<bool> changeSetOpen{false};
    std::atomic<ULONG> pendingChanges{0};
};

// --- look-ups ------------------------------------------------------------------------
Device* DeviceFromFdo(PDEVICE_OBJECT fdo);
inline Device* AsDevice(PKSDEVICE d) { return reinterpret_cast<Device*>(d); }
inline FilterFactory* AsFactory(PKSFILTERFACTORY f) { return reinterpret_cast<FilterFactory*>(f); }
inline Filter* AsFilter(PKSFILTER f) { return reinterpret_cast<Filter*>(f); }
inline Pin* AsPin(PKSPIN p) { return reinterpret_cast<Pin*>(p); }
ObjectHeader* HeaderOf(PFILE_OBJECT fileObject);
// Objects are tracked by their bag (every public object starts with its
// descriptor and bag) with their device, type and parent, so that KsGetDevice,
// KsGetParent and KsAcquireControl answer from one table under one lock
// rather than walking object lists that another thread may be changing.
struct ObjectRecord {
    Device* device = nullptr;
    KSOBJECTTYPE type = KsObjectTypeDevice;
    PVOID object = nullptr;
    PVOID parent = nullptr;
};
void TrackObject(void* bag, Device* device, KSOBJECTTYPE type, PVOID object, PVOID parent);
void UntrackObject(void* bag);
bool LookupObject(PVOID object, ObjectRecord* record);
// Object header of the file object of the IRP's current stack location.
ObjectHeader* HeaderOfIrp(PIRP irp);

// --- dispatch pieces (between the source files) -------------------------------------
NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp);

NTSTATUS CreateFactory(Device* device, const KSFILTER_DESCRIPTOR* descriptor, PCWSTR refString,
                       const BDA_FILTER_TEMPLATE* bdaTemplate, PKSFILTERFACTORY* out);
void DeleteFactory(FilterFactory* factory);

NTSTATUS FilterCreate(FilterFactory* factory, PIRP irp, PFILE_OBJECT fileObject);
NTSTATUS FilterClose(Filter* filter, PIRP irp);
NTSTATUS PinCreate(Filter* filter, PIRP irp, PFILE_OBJECT fileObject, const void* connect,
                   ULONG connectLength);
NTSTATUS PinClose(Pin* pin, PIRP irp);
NTSTATUS PinSetState(Pin* pin, KSSTATE target);
NTSTATUS PinSetFormat(Pin* pin, const KSDATAFORMAT* format, ULONG length);
void PinStopProcessingWorker(Pin* pin);

// Automation: property, method and event requests of a filter or pin; the
// request and data buffers are kernel copies. *information receives the bytes
// to copy back (or the size needed).
NTSTATUS AutomationProperty(PIRP irp, PVOID object, KSOBJECTTYPE type, PUCHAR request,
                            ULONG requestLength, PUCHAR data, ULONG dataLength,
                            ULONG_PTR* information);
NTSTATUS AutomationMethod(PIRP irp, PVOID object, KSOBJECTTYPE type, PUCHAR request,
                          ULONG requestLength, PUCHAR data, ULONG dataLength,
                          ULONG_PTR* information);
NTSTATUS AutomationEnableEvent(PIRP irp, PVOID object, KSOBJECTTYPE type, PUCHAR request,
                               ULONG requestLength, const void* userEventData,
                               const KSEVENTDATA* eventData, ULONG eventDataLength);
NTSTATUS AutomationDisableEvent(PVOID object, KSOBJECTTYPE type, PFILE_OBJECT fileObject,
                                const void* userEventData);
// Frees every event of the file object (on close).
void DisableAllEvents(AutomationObject* automation, PFILE_OBJECT fileObject);

// Streaming.
NTSTATUS StreamQueue(Pin* pin, PIRP irp, bool read);
// Gives every queued frame back (stop, close): DataUsed as it stands.
void StreamFlush(Pin* pin, NTSTATUS status);
void StreamInitialize(Pin* pin);
void StreamRelease(Pin* pin);
bool StreamHasData(Pin* pin);
ReferenceClock* CreateReferenceClock(Pin* pin);
void DeleteReferenceClock(ReferenceClock* clock);

// Device-interface table.
NTSTATUS InterfaceRegister(PDEVICE_OBJECT pdo, const GUID& category, const std::u16string& reference,
                           std::u16string* link);
void InterfaceSetState(const std::u16string& link, bool enabled);
void InterfaceRemove(const std::u16string& link);
struct InterfaceRecord {
    std::u16string link;
    GUID category;
    PDEVICE_OBJECT pdo;
    std::u16string reference;
    bool enabled;
};
bool InterfaceLookup(const std::u16string& link, InterfaceRecord* record);
std::vector<InterfaceRecord> InterfaceList(const GUID& category, PDEVICE_OBJECT pdo);

// Shared constants.
constexpr ULONG kPoolTag = 0x734B634F; // "OcKs"
// Name that introduces a pin-create request under a filter (KSNAME_Pin).
inline constexpr char16_t kPinCreateName[] = u"{146F1A80-4791-11D0-A5D6-28DB04C10000}";

} // namespace ocq::platform::ks
