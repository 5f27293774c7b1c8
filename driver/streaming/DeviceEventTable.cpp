/*
 * Turns bridge interrupts into kernel streaming events on a filter. Each source index has one slot
 * for a sink, which is the handler registered with the interrupt controller, and a list of the
 * event entries sharing it. Add maps the index to a vector, registers the sink when needed and
 * then lists the entry; Remove unlists it and deletes the sink once its list is empty.
 * ForgetController detaches the sinks from the controller while leaving the lists in place.
 */
#include "driver/streaming/DeviceEventTable.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/MainDeviceFilter.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

constexpr ULONG FIRST_VECTOR_550X = 33;
constexpr ULONG SOURCES_550X = 16; // GPIO lines 0..15: vectors 33..48
constexpr ULONG FIRST_VECTOR_5631 = 118;
constexpr ULONG VECTORS_5631 = 128; // so indexes 0..9 only
constexpr ULONG BRIDGE_5631 = 0x5631;

bool Is550x(ULONG deviceId) { return deviceId >= 0x5500 && deviceId <= 0x5502; }

const BridgeInterruptEventData* DataOf(const KSEVENTDATA* eventData) {
    return reinterpret_cast<const BridgeInterruptEventData*>(eventData);
}

// On the 550x a source index is a GPIO line, and only an input line can
// raise its vector.
bool LineIsInput(CBridgeDevice* bridge, ULONG index) {
    CGpio* gpio = nullptr;
    if (bridge->GetGpio(&gpio) != RES_OK || !gpio) return false;
    ULONG direction = 0;
    const bool input = gpio->ReadDirection(&direction, index / 32) == RES_OK && (direction & (1u << (index % 32)));
    bridge->ReleaseGpio(gpio);
    return input;
}

} // namespace

// --- sink ------------------------------------------------------------------------------

CDeviceEventSink::CDeviceEventSink(PKSFILTER filter, CInterruptController* controller, ULONG vector)
    : m_filter(filter), m_controller(controller), m_vector(vector) {
    if (m_controller) m_status = RES_OK;
}

CDeviceEventSink::~CDeviceEventSink() {
    // The controller holds a pointer to this sink, so it must be unregistered before the object
    // goes away.
    Unregister();
    m_status = RES_NOT_INITIALIZED;
}

// Does no work of its own; the event is generated in Deferred.
RESULT CDeviceEventSink::Service(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    return RES_OK;
}

RESULT CDeviceEventSink::Deferred(PVOID data, ULONG size) {
    if (m_status != RES_OK || !IsRegistered() || !m_filter) return RES_OK;
    // The source index serves as the event id. With no callback given, every entry on the filter
    // matching the set and id is signalled.
    KsGenerateEvents(m_filter, &EVENTSETID_BRIDGE_INTERRUPT, m_sourceIndex, size, data, nullptr, nullptr);
    return RES_OK;
}

// The index is recorded before the controller can call the sink, so the
// first interrupt after the registration already generates its event.
RESULT CDeviceEventSink::Register(ULONG sourceIndex, ULONG mode) {
    if (m_status != RES_OK) return m_status;
    m_sourceIndex = sourceIndex;
    m_mode = mode;
    const RESULT result = m_controller->RegisterHandler(m_vector, mode, this);
    // Undoes the early index so that Unregister does not later remove a handler the controller
    // refused.
    if (result != RES_OK) m_sourceIndex = NOT_REGISTERED;
    return result;
}

// Once UnregisterHandler returns, the controller calls the sink no more.
void CDeviceEventSink::Unregister() {
    if (!IsRegistered() || !m_controller) return;
    m_controller->UnregisterHandler(m_vector, this);
    m_sourceIndex = NOT_REGISTERED;
}

void CDeviceEventSink::ForgetController() {
    // Must come before the pointer is cleared, because Unregister returns early without a
    // controller. The new status then makes Register fail and Deferred generate nothing.
    Unregister();
    m_controller = nullptr;
    m_status = RES_DEVICE_REMOVED;
}

// --- table -----------------------------------------------------------------------------

CDeviceEventTable::CDeviceEventTable(COsServicesBase* services) : m_services(services) {
    if (!m_services) return;
    m_lock = m_services->CreateSpinLock();
    // Without services or a lock the status never becomes RES_OK, and both Add and Remove do
    // nothing.
    if (m_lock) m_status = RES_OK;
}

CDeviceEventTable::~CDeviceEventTable() {
    m_status = RES_NOT_INITIALIZED;
    for (ULONG i = 0; i < BRIDGE_INTERRUPT_SOURCES; ++i) {
        // The sink goes before its entries, so no interrupt is delivered for an index whose list
        // is being freed.
        delete m_sinks[i];
        m_sinks[i] = nullptr;
        while (EntryNode* node = m_entries[i]) {
            m_entries[i] = node->next;
            FreeMemory(node);
        }
    }
    delete m_lock;
    m_lock = nullptr;
}

// The sinks stay in their slots: Remove ignores an index without one, so entries can still be
// unlinked afterwards.
void CDeviceEventTable::ForgetController() {
    for (CDeviceEventSink* sink : m_sinks)
        if (sink) sink->ForgetController();
}

CDeviceEventSink* CDeviceEventTable::Sink(ULONG index) const {
    return index < BRIDGE_INTERRUPT_SOURCES ? m_sinks[index] : nullptr;
}

bool CDeviceEventTable::VectorOf(ULONG index, ULONG* vector) const {
    if (Is550x(m_deviceId)) {
        if (index >= SOURCES_550X) return false;
        *vector = index + FIRST_VECTOR_550X;
        return true;
    }
    if (m_deviceId == BRIDGE_5631) {
        // Index 9 gives vector 127 and passes; index 10 gives 128 and is refused.
        if (index + FIRST_VECTOR_5631 >= VECTORS_5631) return false;
        *vector = index + FIRST_VECTOR_5631;
        return true;
    }
    return false;
}

bool CDeviceEventTable::InList(ULONG index, PKSEVENT_ENTRY entry) const {
    for (const EntryNode* node = m_entries[index]; node; node = node->next)
        if (node->entry == entry) return true;
    return false;
}

NTSTATUS CDeviceEventTable::Append(ULONG index, PKSEVENT_ENTRY entry) {
    // Allocated before the spin lock is taken, so the lock covers only the list walk.
    auto* node = static_cast<EntryNode*>(AllocZeroed(sizeof(EntryNode)));
    if (!node) return STATUS_INSUFFICIENT_RESOURCES;
    node->entry = entry;
    m_lock->Acquire();
    // Walking the links rather than the nodes lets an empty list and a filled one be extended the
    // same way.
    EntryNode** tail = &m_entries[index];
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    m_lock->Release();
    return STATUS_SUCCESS;
}

bool CDeviceEventTable::Unlink(ULONG index, PKSEVENT_ENTRY entry) {
    EntryNode* found = nullptr;
    m_lock->Acquire();
    for (EntryNode** link = &m_entries[index]; *link; link = &(*link)->next) {
        if ((*link)->entry != entry) continue;
        // The node is only detached under the lock and is freed after the release. The result
        // tells Remove whether the entry was listed at this index.
        found = *link;
        *link = found->next;
        break;
    }
    m_lock->Release();
    FreeMemory(found);
    return found != nullptr;
}

void CDeviceEventTable::DropIdleSink(ULONG index) {
    // With two entries on one index, removing the first leaves the sink registered; removing the
    // second deletes it.
    if (m_entries[index] || !m_sinks[index]) return;
    delete m_sinks[index]; // unregisters first
    m_sinks[index] = nullptr;
}

NTSTATUS CDeviceEventTable::Add(PIRP irp, const KSEVENTDATA* eventData, PKSEVENT_ENTRY entry) {
    if (m_status != RES_OK || !irp || !eventData || !entry) return STATUS_UNSUCCESSFUL;
    CStreamingDevice* device = GetDeviceFromIrp(irp);
    if (!device) return STATUS_UNSUCCESSFUL;
    // Comes before the path change is signalled and before the table is touched, so a refused
    // caller alters neither.
    if (!CallerMayAccessHardware(irp)) return STATUS_ACCESS_DENIED;
    SignalPathChange(irp, COMPONENT_DECODER_CHIP | COMPONENT_TUNER);
    CBridgeDevice* bridge = device->GetBridge();
    CInterruptController* controller = nullptr;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (!bridge || bridge->GetInterruptController(&controller) != RES_OK || !controller || !filter)
        return STATUS_UNSUCCESSFUL;

    const ULONG index = DataOf(eventData)->SourceIndex;
    const ULONG mode = DataOf(eventData)->Mode;
    // VectorOf depends on this value, so it is stored before the call; Remove later maps its index
    // with the same stored id.
    m_deviceId = device->GetBridgeDeviceId();
    ULONG vector = 0;
    if (!VectorOf(index, &vector)) return STATUS_UNSUCCESSFUL;

    if (!m_sinks[index]) {
        // Tested only when a sink is created; later entries on the index share that sink without
        // reading the direction again.
        if (Is550x(m_deviceId) && !LineIsInput(bridge, index)) return STATUS_UNSUCCESSFUL;
        auto* sink = new CDeviceEventSink(filter, controller, vector);
        if (!sink) return STATUS_INSUFFICIENT_RESOURCES;
        m_sinks[index] = sink;
    }
    // Adding an entry twice succeeds without a second node, so one Remove is enough.
    if (InList(index, entry)) return STATUS_SUCCESS;

    CDeviceEventSink* sink = m_sinks[index];
    NTSTATUS status = STATUS_SUCCESS;
    if (sink->IsRegistered()) {
        // A sink has a single mode. If it was registered with mode 1, an entry asking for mode 2
        // fails, and the entries already listed keep the sink.
        if (sink->SourceIndex() != index || sink->Mode() != mode) status = STATUS_UNSUCCESSFUL;
    } else if (sink->Register(index, mode) != RES_OK) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        status = KsDefaultAddEventHandler(irp, const_cast<PKSEVENTDATA>(eventData), entry);
        if (NT_SUCCESS(status)) {
            status = Append(index, entry);
            if (!NT_SUCCESS(status)) {
                // KsDefaultAddEventHandler has already linked the entry into the filter's event
                // list, so a failed Append must take it out again. Reinitialising leaves the entry
                // linked to itself, with no stale neighbours.
                RemoveEntryList(&entry->ListEntry);
                InitializeListHead(&entry->ListEntry);
            }
        }
    }
    // A sink made for this failed call has an empty list and is deleted; one that serves other
    // entries stays.
    if (!NT_SUCCESS(status)) DropIdleSink(index);
    return status;
}

void CDeviceEventTable::Remove(PKSEVENT_ENTRY entry) {
    if (m_status != RES_OK || !entry || !entry->EventData) return;
    const ULONG index = DataOf(entry->EventData)->SourceIndex;
    ULONG vector = 0;
    if (!VectorOf(index, &vector) || !m_sinks[index]) return;
    // An entry not listed here is left alone, so its links are not removed a second time.
    if (!Unlink(index, entry)) return;
    RemoveEntryList(&entry->ListEntry);
    InitializeListHead(&entry->ListEntry);
    DropIdleSink(index);
}

// The table belongs to the filter the request was sent to; a request that leads to no such filter
// or table fails.
NTSTATUS BridgeInterruptEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry) {
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    CDeviceEventTable* table = filter ? filter->EventTable() : nullptr;
    return table ? table->Add(irp, eventData, entry) : STATUS_UNSUCCESSFUL;
}

void BridgeInterruptEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry) {
    if (!fileObject || !entry) return;
    // Removal brings a file object instead of a request, so the filter is reached through the
    // object behind that file.
    CMainDeviceFilter* filter = MainDeviceFilterOf(static_cast<PKSFILTER>(KsGetObjectFromFileObject(fileObject)));
    if (CDeviceEventTable* table = filter ? filter->EventTable() : nullptr) table->Remove(entry);
}
