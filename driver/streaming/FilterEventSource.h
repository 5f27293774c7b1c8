// The capture filters' private event: a decoder interrupt event of the path
// reaches the applications that enabled the event set of the capture filter.
//
// The capture filter's context creates a CFilterEventSource at its
// initialisation and hands it out through CFilterContext::GetEventSource;
// its automation table lists the set as
//     DEFINE_KSEVENT_SET(&EVENTSETID_CAPTURE_FILTER, CAPTURE_FILTER_EVENT_COUNT,
//                        CaptureFilterEventItems) The first enable of the
// event subscribes decoder event 6 at the path's decoder interrupt unit; the
// subscription ends at the first removal (whatever other enables remain) or
// when the source is deleted.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/KsContext.h"

// The decoder event the capture filters pass on, and the one event id of
// their set (the id applications enable).
constexpr ULONG CAPTURE_DECODER_EVENT = 6;
constexpr ULONG CAPTURE_FILTER_EVENT_ID = 0;
// Decoder interrupt event numbers a source can hold subscriptions for.
constexpr ULONG CAPTURE_DECODER_EVENTS = 75;

OCQ_DEFINE_GUID(EVENTSETID_CAPTURE_FILTER, 0x5B1FA1FB, 0x4023, 0x4950, 0x81, 0x8E, 0x7B, 0x4B, 0xC8, 0x83, 0x42,
                0x58);

class CFilterEventSource : public CKsContext {
public:
    explicit CFilterEventSource(PKSFILTER filter);
    // Unsubscribes every event still subscribed.
    ~CFilterEventSource() override;

    // Subscribes decoder event 6 unless it is already; 0 or the unit's
    // failure (RES_NULL_ARG without a path or decoder interrupt unit).
    RESULT Subscribe();
    // Ends the subscription of decoder event 6, if any.
    void Unsubscribe();
    bool IsSubscribed() const;

    // The decoder interrupt unit's callback (its dispatching thread): raises
    // the filter's event for decoder event 6.
    static void OnDecoderEvent(ULONG eventId, PVOID context, ULONG value, PVOID handle);

private:
    PKSFILTER m_filter;
    PVOID volatile m_handles[CAPTURE_DECODER_EVENTS] = {};
};

// The events of the capture filters' set: id 0 with a KSEVENTDATA.
constexpr ULONG CAPTURE_FILTER_EVENT_COUNT = 1;
extern const KSEVENT_ITEM CaptureFilterEventItems[CAPTURE_FILTER_EVENT_COUNT];
NTSTATUS CaptureFilterEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry);
void CaptureFilterEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry);
