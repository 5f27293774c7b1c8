/*
 * Sends property requests through an open filter or pin and brings the answers back as plain
 * values. Request and data buffers come from the owning Application's Allocate. PinDataFlow builds
 * on PinProperty, which asks once for the size and once for the data, whereas PinCount and
 * FramingFrameSize ask once per property with a buffer of fixed size.
 */
#include "tools/ocqsim/FilterPins.h"

#include "platform/ks/client/KsClient.h"

#include <cstring>

namespace ocq::tools {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

NTSTATUS PinProperty(KsFilter& filter, ULONG pin, ULONG id, std::vector<UCHAR>* result) {
    Application& app = filter.Owner();
    auto* request = static_cast<KSP_PIN*>(app.Allocate(sizeof(KSP_PIN)));
    request->Property.Set = KSPROPSETID_Pin;
    request->Property.Id = id;
    request->Property.Flags = KSPROPERTY_TYPE_GET;
    request->PinId = pin;
    ULONG needed = 0;
    NTSTATUS status = filter.Property(request, sizeof(KSP_PIN), nullptr, 0, &needed);
    // STATUS_BUFFER_OVERFLOW is a warning that NT_SUCCESS rejects, yet it is a normal answer to a
    // size query without a buffer, so it is let through by name.
    if (status != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(status)) return status;
    // A filter that succeeds without naming a size still gets room for one ULONG.
    if (needed == 0) needed = sizeof(ULONG);
    void* data = app.Allocate(needed);
    ULONG returned = 0;
    status = filter.Property(request, sizeof(KSP_PIN), data, needed, &returned);
    // Only the bytes returned are copied, which may be fewer than needed; on failure *result keeps
    // its old content.
    if (NT_SUCCESS(status)) result->assign(static_cast<UCHAR*>(data), static_cast<UCHAR*>(data) + returned);
    return status;
}

NTSTATUS PinCount(KsFilter& filter, ULONG* count) {
    auto* data = static_cast<ULONG*>(filter.Owner().Allocate(sizeof(ULONG)));
    const NTSTATUS status =
        filter.GetProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, data, sizeof(ULONG));
    *count = *data;
    return status;
}

ULONG PinDataFlow(KsFilter& filter, ULONG pin) {
    std::vector<UCHAR> flow;
    ULONG direction = 0;
    // A reply shorter than a ULONG counts as no answer, which keeps the copy within the vector.
    if (NT_SUCCESS(PinProperty(filter, pin, KSPROPERTY_PIN_DATAFLOW, &flow)) && flow.size() >= sizeof(ULONG))
        std::memcpy(&direction, flow.data(), sizeof(ULONG));
    return direction;
}

ULONG FramingFrameSize(KsPin& pin) {
    Application& app = pin.Owner();
    // Room for one framing item, the only one read below. A zero item count or a zero MaxFrameSize
    // falls through to the plain framing.
    auto* framingEx = static_cast<KSALLOCATOR_FRAMING_EX*>(app.Allocate(sizeof(KSALLOCATOR_FRAMING_EX)));
    if (NT_SUCCESS(pin.GetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, framingEx,
                                   sizeof(KSALLOCATOR_FRAMING_EX))) &&
        framingEx->CountItems && framingEx->FramingItem[0].FramingRange.Range.MaxFrameSize)
        return framingEx->FramingItem[0].FramingRange.Range.MaxFrameSize;
    auto* framing = static_cast<KSALLOCATOR_FRAMING*>(app.Allocate(sizeof(KSALLOCATOR_FRAMING)));
    if (NT_SUCCESS(pin.GetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, framing,
                                   sizeof(KSALLOCATOR_FRAMING))))
        return framing->FrameSize;
    return 0;
}

} // namespace ocq::tools
