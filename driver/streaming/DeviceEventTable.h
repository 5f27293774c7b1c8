// The main device filter's bridge-interrupt events: a tool enables the event
// of a bridge interrupt source index and is signalled each time the source
// fires.
//
// CDeviceEventSink is the interrupt handler of one source index: registered
// with the bridge's interrupt controller while at least one event of the
// index is enabled, it generates the index's event from the controller's
// deferred path. CDeviceEventTable keeps one sink and one list of enabled
// event entries per index.
//
// Source indexes: on bridge family 550x a GPIO line 0..15 (vector line + 33)
// that is an input; on the 5631 index 0..9 (vector index + 118; the
// controller has vectors 0..127 only).
#pragma once

#include "platform/ks.h"
#include "driver/bridge/InterruptController.h"
#include "driver/streaming/KsContext.h"

class COsServicesBase;
class COsSpinLock;

class CDeviceEventSink : public CInterruptHandler {
public:
    static constexpr ULONG NOT_REGISTERED = 255;

    // Status RES_NOT_INITIALIZED without a controller.
    CDeviceEventSink(PKSFILTER filter, CInterruptController* controller, ULONG vector);
    // Unregisters from the controller while registered.
    ~CDeviceEventSink() override;

    RESULT Service(PVOID data, ULONG size) override;
    // Generates the source index's event on the filter.
    RESULT Deferred(PVOID data, ULONG size) override;

    // Registers with the controller for the vector in the mode and records
    // the index; the controller's result.
    RESULT Register(ULONG sourceIndex, ULONG mode);
    void Unregister();
    // The controller goes (the card's hardware is released while the filter
    // is open): unregisters and forgets it; the sink stays, registered with
    // nothing and refusing registrations, until its events are removed.
    void ForgetController();

    ULONG Status() const { return m_status; }
    bool IsRegistered() const { return m_sourceIndex != NOT_REGISTERED; }
    ULONG SourceIndex() const { return m_sourceIndex; }
    ULONG Mode() const { return m_mode; }

private:
    ULONG m_status = RES_NOT_INITIALIZED;
    PKSFILTER m_filter;
    CInterruptController* m_controller;
    ULONG m_sourceIndex = NOT_REGISTERED;
    ULONG m_vector;
    ULONG m_mode = 0;
};

class CDeviceEventTable : public CKsContext {
public:
    // Status 0 once the services and the lock exist, else RES_NOT_INITIALIZED.
    explicit CDeviceEventTable(COsServicesBase* services);
    // Deletes every sink (unregistered first) and frees the entry lists.
    ~CDeviceEventTable() override;

    ULONG Status() const { return m_status; }

    // The add and remove of EVENTSETID_BRIDGE_INTERRUPT.
    NTSTATUS Add(PIRP irp, const KSEVENTDATA* eventData, PKSEVENT_ENTRY entry);
    void Remove(PKSEVENT_ENTRY entry);

    // Every sink forgets the bridge's interrupt controller (unregistered
    // first): the card's hardware is released while the filter is open.
    void ForgetController();

    // For diagnostics and tests: the sink of an index (null when none).
    CDeviceEventSink* Sink(ULONG index) const;

private:
    // One enabled event of an index.
    struct EntryNode {
        EntryNode* next;
        PKSEVENT_ENTRY entry;
    };

    bool InList(ULONG index, PKSEVENT_ENTRY entry) const;
    NTSTATUS Append(ULONG index, PKSEVENT_ENTRY entry);
    bool Unlink(ULONG index, PKSEVENT_ENTRY entry);
    // Deletes the index's sink when no event of the index is left.
    void DropIdleSink(ULONG index);
    // The source index's vector for the remembered bridge, or false when the
    // bridge does not offer the index.
    bool VectorOf(ULONG index, ULONG* vector) const;

    ULONG m_status = RES_NOT_INITIALIZED;
    COsServicesBase* m_services;
    COsSpinLock* m_lock = nullptr;
    CDeviceEventSink* m_sinks[128] = {};
    EntryNode* m_entries[128] = {};
    ULONG m_deviceId = 0;
};
