// Kernel-streaming stand-in: property, method and event requests on filters,
// pins and nodes, the framework's own property sets, and event generation.
//
// Requests are checked before a handler runs: the request must hold the
// item's MinProperty / MinMethod bytes (else STATUS_INVALID_BUFFER_SIZE) and
// the data buffer its MinData bytes; an empty data buffer is a size query
// (STATUS_BUFFER_OVERFLOW with the size), a short one STATUS_BUFFER_TOO_SMALL.
// The returned size defaults to MinData; handlers that return other sizes set
// Irp->IoStatus.Information themselves. Methods flagged for write are handed
// an empty data buffer and report their own sizes.
#include "platform/src/ks/KsInternal.h"
#include "platform/testing/KsHooks.h"

#include <algorithm>
#include <cstddef>
#include <map>

#ifndef STATUS_INVALID_BUFFER_SIZE
#define STATUS_INVALID_BUFFER_SIZE ((NTSTATUS)0xC0000206L)
#endif

namespace ocq::platform::ks {

bool RangeMatchesFormat(const KSDATARANGE& range, const KSDATAFORMAT& format);
bool RangeMatchesType(const KSDATARANGE& range, const KSDATAFORMAT& format);
const KSPIN_DESCRIPTOR_EX* FilterPinDescriptor(Filter* filter, ULONG id);

namespace {

// Maps the public pointer of a filter or pin to its event lists. The map does not own them:
// unregistering erases the pointer and deletes nothing, so an object must be unregistered before
// its AutomationObject goes away.
struct AutomationRegistry {
    std::map<PVOID, AutomationObject*> objects;
};

AutomationRegistry& Automations() {
    // Allocated once and not deleted, so lookups made during static destruction still find a live
    // map.
    static AutomationRegistry* registry = new AutomationRegistry;
    return *registry;
}

// Callers hold EventLock, both for the lookup and for as long as they use the result. An
// unregistered object gives null.
AutomationObject* AutomationOf(PVOID object) {
    auto found = Automations().objects.find(object);
    return found == Automations().objects.end() ? nullptr : found->second;
}

// The automation table a request addresses: the object's own, or that of
// the node named by a topology request.
const KSAUTOMATION_TABLE* TableFor(PVOID object, KSOBJECTTYPE type, const UCHAR* request, ULONG requestLength,
                                   NTSTATUS* status) {
    // The identifier is read before any length is compared, so the caller must supply at least
    // sizeof(KSIDENTIFIER) bytes.
    const auto* id = reinterpret_cast<const KSIDENTIFIER*>(request);
    // Nodes belong to the filter's descriptor, so a topology request sent to a pin is resolved
    // through the filter that owns the pin.
    const KSFILTER_DESCRIPTOR* filterDescriptor =
        type == KsObjectTypeFilter ? static_cast<PKSFILTER>(object)->Descriptor
                                   : AsPin(static_cast<PKSPIN>(object))->filter->pub.Descriptor;
    *status = STATUS_SUCCESS;
    if (id->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (requestLength < sizeof(KSP_NODE)) {
            *status = STATUS_INVALID_BUFFER_SIZE;
            return nullptr;
        }
        ULONG node = reinterpret_cast<const KSP_NODE*>(request)->NodeId;
        // Node ids are zero-based indexes: with three nodes, ids 0 to 2 pass and 3 is refused.
        if (!filterDescriptor || node >= filterDescriptor->NodeDescriptorsCount) {
            *status = STATUS_INVALID_DEVICE_REQUEST;
            return nullptr;
        }
        // Nodes are stepped by the size the descriptor states, not by sizeof, so the array has to
        // be addressed in bytes. A node without a table returns null with STATUS_SUCCESS, which
        // callers then report as an unknown set.
        const auto* nodeDescriptor = reinterpret_cast<const KSNODE_DESCRIPTOR*>(
            reinterpret_cast<const UCHAR*>(filterDescriptor->NodeDescriptors) +
            size_t(node) * filterDescriptor->NodeDescriptorSize);
        return nodeDescriptor->AutomationTable;
    }
    if (type == KsObjectTypeFilter) return filterDescriptor ? filterDescriptor->AutomationTable : nullptr;
    return static_cast<PKSPIN>(object)->Descriptor->AutomationTable;
}

template <typename Item>
const Item* ItemAt(const Item* items, ULONG index, ULONG itemSize) {
    // With an itemSize of 40, index 2 lies 80 bytes in. Widening to size_t first keeps the product
    // from wrapping at 32 bits.
    return reinterpret_cast<const Item*>(reinterpret_cast<const UCHAR*>(items) + size_t(index) * itemSize);
}

// The item of an identifier among a table's sets of one kind, and the last
// set of the identifier's GUID (null when there is none). Items stand
// itemSize apart (0: their own size).
template <typename Set, typename Item>
const Item* FindItem(const Set* sets, ULONG setsCount, ULONG itemSize, ULONG Set::*itemsCount,
                     const Item* Set::*items, ULONG Item::*itemId, const KSIDENTIFIER* id, const Set** setOut) {
    *setOut = nullptr;
    // A set with the right GUID but without the id does not end the search, so a table may spread
    // one GUID over several sets. When an item is found, setOut is the set that holds it.
    for (ULONG s = 0; s < setsCount; ++s) {
        const Set& set = sets[s];
        if (!set.Set || *set.Set != id->Set) continue;
        *setOut = &set;
        for (ULONG i = 0; i < set.*itemsCount; ++i) {
            const Item* item = ItemAt(set.*items, i, itemSize ? itemSize : ULONG(sizeof(Item)));
            if (item->*itemId == id->Id) return item;
        }
    }
    return nullptr;
}

// The two results together pick the caller's error: no item with setFound true means the GUID is
// known but the id is not; with setFound false the GUID itself is unknown. A null table counts as
// unknown.
const KSPROPERTY_ITEM* FindProperty(const KSAUTOMATION_TABLE* table, const KSIDENTIFIER* id, bool* setFound) {
    *setFound = false;
    if (!table) return nullptr;
    const KSPROPERTY_SET* set;
    const KSPROPERTY_ITEM* item = FindItem(table->PropertySets, table->PropertySetsCount, table->PropertyItemSize,
                                           &KSPROPERTY_SET::PropertiesCount, &KSPROPERTY_SET::PropertyItem,
                                           &KSPROPERTY_ITEM::PropertyId, id, &set);
    *setFound = set != nullptr;
    return item;
}

const KSMETHOD_ITEM* FindMethod(const KSAUTOMATION_TABLE* table, const KSIDENTIFIER* id, bool* setFound) {
    *setFound = false;
    if (!table) return nullptr;
    const KSMETHOD_SET* set;
    const KSMETHOD_ITEM* item = FindItem(table->MethodSets, table->MethodSetsCount, table->MethodItemSize,
                                         &KSMETHOD_SET::MethodsCount, &KSMETHOD_SET::MethodItem,
                                         &KSMETHOD_ITEM::MethodId, id, &set);
    *setFound = set != nullptr;
    return item;
}

// Hands back the set itself rather than a flag, because the event entry keeps a pointer to it for
// matching in KsGenerateEvents.
const KSEVENT_ITEM* FindEvent(const KSAUTOMATION_TABLE* table, const KSIDENTIFIER* id, const KSEVENT_SET** setOut) {
    *setOut = nullptr;
    if (!table) return nullptr;
    return FindItem(table->EventSets, table->EventSetsCount, table->EventItemSize, &KSEVENT_SET::EventsCount,
                    &KSEVENT_SET::EventItem, &KSEVENT_ITEM::EventId, id, setOut);
}

// Size checks shared by properties and methods. Returns STATUS_SUCCESS when
// the handler may run.
NTSTATUS CheckSizes(ULONG requestLength, ULONG minRequest, ULONG dataLength, ULONG minData,
                    ULONG_PTR* information) {
    // The request is judged before the data. For a MinData of 16, an empty buffer yields
    // STATUS_BUFFER_OVERFLOW with 16 as the size, 8 bytes yield STATUS_BUFFER_TOO_SMALL, and 16 or
    // more let the handler run. A MinData of 0 lets even an empty buffer through, which leaves the
    // size query to the handler.
    if (requestLength < minRequest) return STATUS_INVALID_BUFFER_SIZE;
    if (dataLength < minData) {
        if (dataLength == 0) {
            *information = minData;
            return STATUS_BUFFER_OVERFLOW;
        }
        return STATUS_BUFFER_TOO_SMALL;
    }
    return STATUS_SUCCESS;
}

// Answers a size query or copies a block into the caller's data buffer.
NTSTATUS ReturnBlock(const void* block, ULONG size, PUCHAR data, ULONG dataLength, ULONG_PTR* information) {
    *information = size;
    // The size is already stored, so both refusals leave the full size in information. An empty
    // buffer counts as a query even when the block itself is empty.
    if (dataLength == 0) return STATUS_BUFFER_OVERFLOW;
    if (dataLength < size) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(data, block, size);
    return STATUS_SUCCESS;
}

// Basic support of an item without a support handler: access flags, then the
// description and the member lists as far as the buffer holds them.
NTSTATUS DefaultBasicSupport(const KSPROPERTY_ITEM* item, PUCHAR data, ULONG dataLength, ULONG_PTR* information) {
    ULONG access = (item->GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                   (item->SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
    // The complete answer is the description plus, for each member list, one header and that
    // list's member bytes. A list with 24 bytes of members adds sizeof(KSPROPERTY_MEMBERSHEADER) +
    // 24.
    ULONG full = sizeof(KSPROPERTY_DESCRIPTION);
    if (item->Values)
        for (ULONG i = 0; i < item->Values->MembersListCount; ++i)
            full += sizeof(KSPROPERTY_MEMBERSHEADER) + item->Values->MembersList[i].MembersSize;
    if (dataLength == 0) {
        *information = full;
        return STATUS_BUFFER_OVERFLOW;
    }
    // A buffer of exactly one ULONG asks for the access flags alone. Other lengths below a full
    // description are refused further down.
    if (dataLength == sizeof(ULONG)) {
        std::memcpy(data, &access, sizeof(ULONG));
        *information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (dataLength < sizeof(KSPROPERTY_DESCRIPTION)) return STATUS_BUFFER_TOO_SMALL;
    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = access;
    // The full size is reported even when the buffer holds just the description, so the caller can
    // see how much to ask for next time.
    description.DescriptionSize = full;
    if (item->Values) {
        description.PropTypeSet = item->Values->PropTypeSet;
        description.MembersListCount = item->Values->MembersListCount;
    }
    std::memcpy(data, &description, sizeof(description));
    *information = sizeof(description);
    // A buffer that cannot hold every list gets none of them: the description alone is a
    // successful answer, and no list is cut short. Past this point the buffer is known to hold all
    // that the loop writes.
    if (dataLength < full || !item->Values) return STATUS_SUCCESS;
    ULONG at = sizeof(description);
    for (ULONG i = 0; i < item->Values->MembersListCount; ++i) {
        const KSPROPERTY_MEMBERSLIST& list = item->Values->MembersList[i];
        KSPROPERTY_MEMBERSHEADER header{list.MembersFlags, list.MembersSize, list.MembersCount, list.Flags};
        std::memcpy(data + at, &header, sizeof(header));
        at += sizeof(header);
        // An empty list may carry a null Members pointer, which memcpy must not be given.
        if (list.MembersSize) std::memcpy(data + at, list.Members, list.MembersSize);
        at += list.MembersSize;
    }
    *information = at;
    return STATUS_SUCCESS;
}

// --- the framework's own property sets ----------------------------------------------
// Built-in sets are ordinary automation tables whose handlers find their
// object through the IRP. An object's own table is searched first (a driver's
// item of a built-in set overrides the framework's); then the built-in table of
// the object type, so a pin's own Connection items and the framework's
// KSPROPERTY_CONNECTION_STATE answer side by side, as do support queries.

ULONG OutputLength(PIRP irp) {
    // Handlers receive no lengths as arguments, so they read them from the current stack location.
    // Those values have to agree with the lengths the dispatcher was given for the same request.
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}
ULONG InputLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
}

// Handler side of the size protocol: Information is the block's size.
NTSTATUS HandlerBlock(PIRP irp, const void* block, ULONG size, PVOID data) {
    ULONG_PTR information = 0;
    // AutomationProperty passes null data for an empty buffer, so null is treated here as length 0
    // and turns the call into a size query.
    NTSTATUS status = ReturnBlock(block, size, static_cast<PUCHAR>(data), data ? OutputLength(irp) : 0, &information);
    irp->IoStatus.Information = information;
    return status;
}

// A KSMULTIPLE_ITEM followed by count items of itemSize bytes (each padded to
// 8 bytes when pad is set).
NTSTATUS HandlerMultiple(PIRP irp, const void* const* items, const ULONG* sizes, ULONG count, bool pad, PVOID data) {
    // Room for the header is taken first and filled in last, because its Size covers the whole
    // block. With padding, items of 20 and 24 bytes after the 8-byte header end at 28, rounded to
    // 32, and then at 56, so Size is 56 and Count is 2.
    std::vector<UCHAR> block(sizeof(KSMULTIPLE_ITEM));
    for (ULONG i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const UCHAR*>(items[i]);
        block.insert(block.end(), bytes, bytes + sizes[i]);
        if (pad) block.resize((block.size() + 7) & ~size_t(7), 0);
    }
    KSMULTIPLE_ITEM header{static_cast<ULONG>(block.size()), count};
    std::memcpy(block.data(), &header, sizeof(header));
    return HandlerBlock(irp, block.data(), static_cast<ULONG>(block.size()), data);
}

Filter* FilterOfIrp(PIRP irp) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter ? AsFilter(filter) : nullptr;
}

// The cast to KSP_PIN needs that many request bytes; the table entries of the handlers that call
// this demand them through MinProperty. Null means either no filter behind the IRP or no such pin
// id, and callers answer both with STATUS_INVALID_PARAMETER.
const KSPIN_DESCRIPTOR_EX* RequestedPin(PIRP irp, PKSIDENTIFIER request, Filter** filter) {
    *filter = FilterOfIrp(irp);
    if (!*filter) return nullptr;
    return FilterPinDescriptor(*filter, reinterpret_cast<PKSP_PIN>(request)->PinId);
}

NTSTATUS PinCTypes(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Filter* filter = FilterOfIrp(irp);
    // Without a filter or descriptor the answer is a count of zero, not an error.
    ULONG count = filter && filter->pub.Descriptor ? filter->pub.Descriptor->PinDescriptorsCount : 0;
    return HandlerBlock(irp, &count, sizeof(count), data);
}

NTSTATUS PinCInstances(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Filter* filter;
    const KSPIN_DESCRIPTOR_EX* pin = RequestedPin(irp, request, &filter);
    if (!pin) return STATUS_INVALID_PARAMETER;
    // The possible count comes from the descriptor, while the current one is counted among the
    // filter's pins at the time of the request.
    KSPIN_CINSTANCES instances{pin->InstancesPossible,
                               KsFilterGetChildPinCount(&filter->pub, reinterpret_cast<PKSP_PIN>(request)->PinId)};
    return HandlerBlock(irp, &instances, sizeof(instances), data);
}

NTSTATUS PinNecessaryInstances(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Filter* filter;
    const KSPIN_DESCRIPTOR_EX* pin = RequestedPin(irp, request, &filter);
    if (!pin) return STATUS_INVALID_PARAMETER;
    return HandlerBlock(irp, &pin->InstancesNecessary, sizeof(ULONG), data);
}

NTSTATUS PinDataFlow(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Filter* filter;
    const KSPIN_DESCRIPTOR_EX* pin = RequestedPin(irp, request, &filter);
    if (!pin) return STATUS_INVALID_PARAMETER;
    return HandlerBlock(irp, &pin->PinDescriptor.DataFlow, sizeof(KSPIN_DATAFLOW), data);
}

NTSTATUS PinCommunication(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Filter* filter;
    const KSPIN_DESCRIPTOR_EX* pin = RequestedPin(irp, request, &filter);
    if (!pin) return STATUS_INVALID_PARAMETER;
    return HandlerBlock(irp, &pin->PinDescriptor.Communication, sizeof(KSPIN_COMMUNICATION), data);
}

NTSTATUS PinCategory(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Filter* filter;
    const KSPIN_DESCRIPTOR_EX* pin = RequestedPin(irp, request, &filter);
    if (!pin) return STATUS_INVALID_PARAMETER;
    // The pin exists but names no category, which is kept apart from the bad pin id refused above.
    if (!pin->PinDescriptor.Category) return STATUS_NOT_FOUND;
    return HandlerBlock(irp, pin->PinDescriptor.Category, sizeof(GUID), data);
}

NTSTATUS PinDataRanges(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Filter* filter;
    const KSPIN_DESCRIPTOR_EX* pin = RequestedPin(irp, request, &filter);
    if (!pin) return STATUS_INVALID_PARAMETER;
    std::vector<const void*> items;
    std::vector<ULONG> sizes;
    for (ULONG i = 0; i < pin->PinDescriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = pin->PinDescriptor.DataRanges[i];
        // Empty slots are skipped, so the Count in the reply may be lower than DataRangesCount.
        if (!range) continue;
        items.push_back(range);
        // FormatSize is the range's own length, so a range structure that extends KSDATARANGE is
        // copied whole. The padding asked for below starts each following range on an 8-byte
        // boundary, the same step PinDataIntersection uses to walk a caller's list.
        sizes.push_back(range->FormatSize);
    }
    return HandlerMultiple(irp, items.data(), sizes.data(), static_cast<ULONG>(items.size()), true, data);
}

// Interfaces and mediums; a pin that lists none has the standard one.
NTSTATUS PinIdentifiers(PIRP irp, PKSIDENTIFIER request, PVOID data, bool mediums) {
    Filter* filter;
    const KSPIN_DESCRIPTOR_EX* pin = RequestedPin(irp, request, &filter);
    if (!pin) return STATUS_INVALID_PARAMETER;
    const KSIDENTIFIER* list = mediums ? pin->PinDescriptor.Mediums : pin->PinDescriptor.Interfaces;
    ULONG count = mediums ? pin->PinDescriptor.MediumsCount : pin->PinDescriptor.InterfacesCount;
    KSIDENTIFIER standard{};
    standard.Set = mediums ? KSMEDIUMSETID_Standard : KSINTERFACESETID_Standard;
    standard.Id = mediums ? KSMEDIUM_TYPE_ANYINSTANCE : KSINTERFACE_STANDARD_STREAMING;
    if (!list || count == 0) {
        list = &standard;
        count = 1;
    }
    std::vector<const void*> items;
    std::vector<ULONG> sizes(count, sizeof(KSIDENTIFIER));
    for (ULONG i = 0; i < count; ++i) items.push_back(&list[i]);
    return HandlerMultiple(irp, items.data(), sizes.data(), count, false, data);
}
NTSTATUS PinInterfaces(PIRP irp, PKSIDENTIFIER request, PVOID data) { return PinIdentifiers(irp, request, data, false); }
NTSTATUS PinMediums(PIRP irp, PKSIDENTIFIER request, PVOID data) { return PinIdentifiers(irp, request, data, true); }

// Walks the caller's ranges in order and, for each, the pin's ranges in order; the first pair that
// yields an answer ends the search, so the caller's order is its preference. The caller's list
// follows the KSP_PIN in the request as a KSMULTIPLE_ITEM and is checked range by range while it
// is walked, so a malformed later range goes unnoticed if an earlier one matches. If no pair
// matches, the result is STATUS_NO_MATCH.
NTSTATUS PinDataIntersection(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Filter* filter = FilterOfIrp(irp);
    if (!filter) return STATUS_INVALID_PARAMETER;
    const ULONG requestLength = InputLength(irp);
    const ULONG dataLength = data ? OutputLength(irp) : 0;
    auto* pinRequest = reinterpret_cast<PKSP_PIN>(request);
    const KSPIN_DESCRIPTOR_EX* descriptor = FilterPinDescriptor(filter, pinRequest->PinId);
    if (!descriptor) return STATUS_INVALID_PARAMETER;
    auto* items = reinterpret_cast<PKSMULTIPLE_ITEM>(pinRequest + 1);
    // The subtraction cannot wrap, because this handler's table entry requires a KSP_PIN plus a
    // KSMULTIPLE_ITEM before it runs. Size counts the list's own header, hence the lower bound.
    if (items->Size < sizeof(KSMULTIPLE_ITEM) || items->Size > requestLength - sizeof(KSP_PIN))
        return STATUS_INVALID_BUFFER_SIZE;
    PUCHAR at = reinterpret_cast<PUCHAR>(items + 1);
    PUCHAR end = reinterpret_cast<PUCHAR>(items) + items->Size;
    for (ULONG n = 0; n < items->Count; ++n) {
        // Compared as signed because rounding can carry the position past the end: a last range of
        // 100 bytes with 100 left steps 104, leaving -4. If Count promises another range, that is
        // refused here.
        if (end - at < static_cast<ptrdiff_t>(sizeof(KSDATARANGE))) return STATUS_INVALID_BUFFER_SIZE;
        auto* callerRange = reinterpret_cast<PKSDATARANGE>(at);
        // The lower bound also guarantees that each step moves forward, and the upper one keeps
        // the range inside the list.
        if (callerRange->FormatSize < sizeof(KSDATARANGE) || callerRange->FormatSize > ULONG(end - at))
            return STATUS_INVALID_BUFFER_SIZE;
        for (ULONG r = 0; r < descriptor->PinDescriptor.DataRangesCount; ++r) {
            PKSDATARANGE pinRange = descriptor->PinDescriptor.DataRanges[r];
            if (!pinRange) continue;
            // A pin's own handler sees every range of the caller's major
            // format and subformat and judges the specifier itself (a
            // VIDEOINFOHEADER2 request against VIDEOINFOHEADER ranges, say);
            // the framework's default intersection wants all three to match.
            if (!descriptor->IntersectHandler) {
                if (!RangeMatchesFormat(*pinRange, *callerRange)) continue;
                return HandlerBlock(irp, pinRange, pinRange->FormatSize, data);
            }
            if (!RangeMatchesType(*pinRange, *callerRange)) continue;
            ULONG size = 0;
            NTSTATUS status = descriptor->IntersectHandler(&filter->pub, irp, pinRequest, callerRange, pinRange,
                                                           dataLength, dataLength ? data : nullptr, &size);
            // STATUS_NO_MATCH moves on to the pin's next range. Any other status, a failure
            // included, is the final answer along with the size the handler reported.
            if (status == STATUS_NO_MATCH) continue;
            irp->IoStatus.Information = size;
            return status;
        }
        // Rounds up to the next multiple of 8: 100 becomes 104, and 104 stays 104.
        at += (callerRange->FormatSize + 7) & ~7u;
    }
    return STATUS_NO_MATCH;
}

NTSTATUS TopologyCategories(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Filter* filter = FilterOfIrp(irp);
    const KSFILTER_DESCRIPTOR* d = filter ? filter->pub.Descriptor : nullptr;
    // A missing array counts as empty whatever the descriptor's count says, so the reply is a bare
    // header with Count 0.
    ULONG count = d && d->Categories ? d->CategoriesCount : 0;
    std::vector<const void*> items;
    std::vector<ULONG> sizes(count, sizeof(GUID));
    for (ULONG i = 0; i < count; ++i) items.push_back(&d->Categories[i]);
    return HandlerMultiple(irp, items.data(), sizes.data(), count, false, data);
}

NTSTATUS TopologyNodes(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Filter* filter = FilterOfIrp(irp);
    const KSFILTER_DESCRIPTOR* d = filter ? filter->pub.Descriptor : nullptr;
    ULONG count = d && d->NodeDescriptors ? d->NodeDescriptorsCount : 0;
    std::vector<const void*> items;
    std::vector<ULONG> sizes(count, sizeof(GUID));
    for (ULONG i = 0; i < count; ++i) {
        const auto* node = reinterpret_cast<const KSNODE_DESCRIPTOR*>(
            reinterpret_cast<const UCHAR*>(d->NodeDescriptors) + size_t(i) * d->NodeDescriptorSize);
        // A node without a type still takes a slot, as GUID_NULL. Dropping it would shift later
        // nodes, and a node's position in this list is its node id.
        items.push_back(node->Type ? node->Type : &GUID_NULL);
    }
    return HandlerMultiple(irp, items.data(), sizes.data(), count, false, data);
}

NTSTATUS TopologyConnections(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Filter* filter = FilterOfIrp(irp);
    const KSFILTER_DESCRIPTOR* d = filter ? filter->pub.Descriptor : nullptr;
    ULONG count = d && d->Connections ? d->ConnectionsCount : 0;
    std::vector<const void*> items;
    std::vector<ULONG> sizes(count, sizeof(KSTOPOLOGY_CONNECTION));
    // Connections have a fixed size and stand side by side, so plain indexing is enough here,
    // unlike the nodes above.
    for (ULONG i = 0; i < count; ++i) items.push_back(&d->Connections[i]);
    return HandlerMultiple(irp, items.data(), sizes.data(), count, false, data);
}

Pin* PinOfIrp(PIRP irp) {
    PKSPIN pin = KsGetPinFromIrp(irp);
    return pin ? AsPin(pin) : nullptr;
}

NTSTATUS ConnectionGetState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Pin* pin = PinOfIrp(irp);
    if (!pin) return STATUS_INVALID_PARAMETER;
    KSSTATE state = PinDeviceState(pin);
    return HandlerBlock(irp, &state, sizeof(state), data);
}

NTSTATUS ConnectionSetState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Pin* pin = PinOfIrp(irp);
    if (!pin) return STATUS_INVALID_PARAMETER;
    // The caller's word is checked before it becomes a KSSTATE: a value
    // outside the enumeration is no state at all.
    ULONG word;
    // The table entry's MinData covers a KSSTATE, so data is present and long enough by the time
    // this runs.
    std::memcpy(&word, data, sizeof(word));
    // A set returns no bytes, so the MinData default placed there by AutomationProperty has to be
    // cleared.
    irp->IoStatus.Information = 0;
    // The word is unsigned, so this one bound also rejects values that would be negative as a
    // signed number.
    if (word > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
    return PinSetState(pin, static_cast<KSSTATE>(word));
}

NTSTATUS ConnectionGetFormat(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Pin* pin = PinOfIrp(irp);
    if (!pin) return STATUS_INVALID_PARAMETER;
    // The format is copied under the filter's control lock and answered from the copy, so a format
    // change cannot alter the bytes halfway and the reply is written without holding the lock.
    pin->filter->control.Acquire();
    std::vector<UCHAR> format = pin->format;
    pin->filter->control.Release();
    return HandlerBlock(irp, format.data(), static_cast<ULONG>(format.size()), data);
}

NTSTATUS ConnectionSetFormat(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Pin* pin = PinOfIrp(irp);
    if (!pin) return STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = 0;
    // This item's MinData is 0, so an empty buffer gets as far as the handler and must be refused
    // here.
    if (!data) return STATUS_BUFFER_TOO_SMALL;
    return PinSetFormat(pin, static_cast<const KSDATAFORMAT*>(data), OutputLength(irp));
}

// The pin's allocator framing as its descriptor holds it now (a pin that
// made its descriptor private may have changed the sizes when its format
// was set): the header and every framing item.
NTSTATUS ConnectionGetFramingEx(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Pin* pin = PinOfIrp(irp);
    if (!pin) return STATUS_INVALID_PARAMETER;
    // The lock covers both the descriptor lookup and the copy, since the framing can change with
    // the format. The reply is built from the copy after the release.
    pin->filter->control.Acquire();
    std::vector<UCHAR> block;
    const KSALLOCATOR_FRAMING_EX* framing = pin->pub.Descriptor ? pin->pub.Descriptor->AllocatorFraming : nullptr;
    if (framing && framing->CountItems) {
        // Counts from the offset of the first item because the structure already declares one;
        // sizeof plus the items would count that one twice. Two items give the header part plus
        // two KS_FRAMING_ITEMs.
        const size_t size = offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) + framing->CountItems * sizeof(KS_FRAMING_ITEM);
        const auto* bytes = reinterpret_cast<const UCHAR*>(framing);
        block.assign(bytes, bytes + size);
    }
    pin->filter->control.Release();
    // An empty block means there is no framing or it has no items, as any framing with an item
    // copies at least that item.
    if (block.empty()) return STATUS_NOT_FOUND;
    return HandlerBlock(irp, block.data(), static_cast<ULONG>(block.size()), data);
}

// The two sizes in an entry are MinProperty and MinData. Replies of fixed size state it in
// MinData, so CheckSizes answers their size queries. Replies of varying size state 0, so the
// handler runs even for an empty buffer and HandlerBlock reports the size. No entry has a set
// handler, so a set request for them ends in STATUS_INVALID_DEVICE_REQUEST.
const KSPROPERTY_ITEM kPinItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_CINSTANCES, PinCInstances, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES),
                           nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_CTYPES, PinCTypes, sizeof(KSPROPERTY), sizeof(ULONG), nullptr, nullptr, 0,
                           nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATAFLOW, PinDataFlow, sizeof(KSP_PIN), sizeof(KSPIN_DATAFLOW), nullptr,
                           nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATARANGES, PinDataRanges, sizeof(KSP_PIN), 0, nullptr, nullptr, 0,
                           nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_DATAINTERSECTION, PinDataIntersection,
                           sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), 0, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_INTERFACES, PinInterfaces, sizeof(KSP_PIN), 0, nullptr, nullptr, 0,
                           nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_MEDIUMS, PinMediums, sizeof(KSP_PIN), 0, nullptr, nullptr, 0, nullptr,
                           nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_COMMUNICATION, PinCommunication, sizeof(KSP_PIN),
                           sizeof(KSPIN_COMMUNICATION), nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_NECESSARYINSTANCES, PinNecessaryInstances, sizeof(KSP_PIN), sizeof(ULONG),
                           nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_PIN_CATEGORY, PinCategory, sizeof(KSP_PIN), sizeof(GUID), nullptr, nullptr, 0,
                           nullptr, nullptr, 0),
};
// These items describe the whole filter, so a bare KSPROPERTY without a pin id is a sufficient
// request.
const KSPROPERTY_ITEM kTopologyItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TOPOLOGY_CATEGORIES, TopologyCategories, sizeof(KSPROPERTY), 0, nullptr,
                           nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TOPOLOGY_NODES, TopologyNodes, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0,
                           nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_TOPOLOGY_CONNECTIONS, TopologyConnections, sizeof(KSPROPERTY), 0, nullptr,
                           nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kFilterBuiltinSets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Pin, SIZEOF_ARRAY(kPinItems), kPinItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Topology, SIZEOF_ARRAY(kTopologyItems), kTopologyItems, 0, nullptr),
};
// AutomationProperty consults this after the filter's own table, and for properties alone: methods
// and events have no built-in fallback.
const KSAUTOMATION_TABLE kFilterBuiltins = {DEFINE_KSAUTOMATION_PROPERTIES(kFilterBuiltinSets),
                                            DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL,
                                            nullptr};

// State and data format can be set as well as read; the framing is read-only. The format's MinData
// is 0 because its length varies, which makes both format handlers responsible for the empty
// buffer.
const KSPROPERTY_ITEM kConnectionItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_STATE, ConnectionGetState, sizeof(KSPROPERTY), sizeof(KSSTATE),
                           ConnectionSetState, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_DATAFORMAT, ConnectionGetFormat, sizeof(KSPROPERTY), 0,
                           ConnectionSetFormat, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, ConnectionGetFramingEx, sizeof(KSPROPERTY), 0,
                           nullptr, nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kPinBuiltinSets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, SIZEOF_ARRAY(kConnectionItems), kConnectionItems, 0, nullptr),
};
const KSAUTOMATION_TABLE kPinBuiltins = {DEFINE_KSAUTOMATION_PROPERTIES(kPinBuiltinSets),
                                         DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};

// Default values of an item without a support handler: the members of its
// list flagged as the default.
NTSTATUS DefaultValues(const KSPROPERTY_ITEM* item, PUCHAR data, ULONG dataLength, ULONG_PTR* information) {
    if (!item->Values) return STATUS_NOT_FOUND;
    for (ULONG i = 0; i < item->Values->MembersListCount; ++i) {
        const KSPROPERTY_MEMBERSLIST& list = item->Values->MembersList[i];
        // The first list that is flagged and has members wins; later ones are not looked at.
        if ((list.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) && list.Members)
            return ReturnBlock(list.Members, list.MembersSize, data, dataLength, information);
    }
    return STATUS_NOT_FOUND;
}

} // namespace

// Guards the registry, the event lists of each AutomationObject and the state of their entries. It
// has to be recursive: KsGenerateEvents holds it while it calls KsGenerateEvent, which takes it
// again, and a callback may call back into the event functions on the same thread. Like the
// registry, it is not destroyed.
std::recursive_mutex& EventLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// Registering a pointer a second time replaces the earlier entry.
void RegisterAutomation(PVOID object, AutomationObject* automation) {
    std::lock_guard<std::recursive_mutex> guard(EventLock());
    Automations().objects[object] = automation;
}

// Removes the lookup only. Entries still enabled on the object are freed by DisableAllEvents,
// which takes the AutomationObject directly and so does not need the registration.
void UnregisterAutomation(PVOID object) {
    std::lock_guard<std::recursive_mutex> guard(EventLock());
    Automations().objects.erase(object);
}

// Resolves the table the request addresses, finds the item there or among the built-ins, then acts
// on the request kind. Support queries go to the item's support handler or to the defaults above;
// get and set requests pass CheckSizes before their handler runs. Handlers report their size
// through the IRP, and this function turns that into information, which stays 0 on failures that
// have no size to report.
NTSTATUS AutomationProperty(PIRP irp, PVOID object, KSOBJECTTYPE type, PUCHAR request, ULONG requestLength,
                            PUCHAR data, ULONG dataLength, ULONG_PTR* information) {
    auto* id = reinterpret_cast<PKSIDENTIFIER>(request);
    *information = 0;
    NTSTATUS status;
    const KSAUTOMATION_TABLE* table = TableFor(object, type, request, requestLength, &status);
    if (!NT_SUCCESS(status)) return status;
    bool setFound = false;
    const KSPROPERTY_ITEM* item = FindProperty(table, id, &setFound);
    // A request aimed at a node does not fall back: the built-in sets describe the filter or pin
    // as a whole.
    if (!item && !(id->Flags & KSPROPERTY_TYPE_TOPOLOGY)) {
        bool builtinSetFound = false;
        item = FindProperty(type == KsObjectTypeFilter ? &kFilterBuiltins : &kPinBuiltins, id, &builtinSetFound);
        // Either table knowing the GUID is enough, so an unknown id in a built-in set gives
        // STATUS_NOT_FOUND even if the object's own table lacks that set.
        setFound = setFound || builtinSetFound;
    }
    // What remains is compared as a whole value, so a combination such as get together with set
    // matches no case and ends in STATUS_INVALID_PARAMETER.
    const ULONG kind = id->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    if (!item) {
        // Set support asks about the GUID alone, so it succeeds even when the id matches no item.
        if (setFound && kind == KSPROPERTY_TYPE_SETSUPPORT) return STATUS_SUCCESS;
        return setFound ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
    }
    switch (kind) {
    case KSPROPERTY_TYPE_SETSUPPORT:
        return STATUS_SUCCESS;
    case KSPROPERTY_TYPE_BASICSUPPORT:
    case KSPROPERTY_TYPE_DEFAULTVALUES:
        if (requestLength < sizeof(KSPROPERTY)) return STATUS_INVALID_BUFFER_SIZE;
        if (item->SupportHandler) {
            // Cleared first, so a support handler that sets no size reports no bytes rather than a
            // leftover value.
            irp->IoStatus.Information = 0;
            status = item->SupportHandler(irp, id, dataLength ? data : nullptr);
            // On STATUS_BUFFER_OVERFLOW the size is what the caller should allocate and may exceed
            // the buffer. On success it counts bytes present, so it is held to the buffer's
            // length.
            if (status == STATUS_BUFFER_OVERFLOW)
                *information = irp->IoStatus.Information;
            else if (NT_SUCCESS(status))
                *information = std::min<ULONG_PTR>(irp->IoStatus.Information, dataLength);
            return status;
        }
        if (kind == KSPROPERTY_TYPE_DEFAULTVALUES) return DefaultValues(item, data, dataLength, information);
        return DefaultBasicSupport(item, data, dataLength, information);
    case KSPROPERTY_TYPE_GET:
    case KSPROPERTY_TYPE_SET: {
        PFNKSHANDLER handler = kind == KSPROPERTY_TYPE_GET ? item->GetPropertyHandler : item->SetPropertyHandler;
        // The item exists but lacks this direction, for example a set request on a read-only
        // property.
        if (!handler) return STATUS_INVALID_DEVICE_REQUEST;
        status = CheckSizes(requestLength, item->MinProperty, dataLength, item->MinData, information);
        if (!NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) return status;
        // The returned size defaults to MinData; a handler that returns
        // another size sets Information itself. It never exceeds the buffer.
        irp->IoStatus.Information = item->MinData;
        status = handler(irp, id, dataLength ? data : nullptr);
        ULONG_PTR size = irp->IoStatus.Information;
        // STATUS_BUFFER_OVERFLOW is a warning code that NT_SUCCESS does not accept, so it needs
        // its own branch to carry the needed size out. For a successful get with MinData 4 and a
        // 64-byte buffer, information is 4 unless the handler changed it.
        if (status == STATUS_BUFFER_OVERFLOW)
            *information = size;
        else if (NT_SUCCESS(status))
            *information = std::min<ULONG_PTR>(size, dataLength);
        return status;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// Follows the same path as AutomationProperty, with two differences: the built-in tables hold no
// methods, so only the addressed table is searched, and methods flagged for write take part in the
// size protocol themselves.
NTSTATUS AutomationMethod(PIRP irp, PVOID object, KSOBJECTTYPE type, PUCHAR request, ULONG requestLength,
                          PUCHAR data, ULONG dataLength, ULONG_PTR* information) {
    auto* id = reinterpret_cast<PKSIDENTIFIER>(request);
    *information = 0;
    NTSTATUS status;
    const KSAUTOMATION_TABLE* table = TableFor(object, type, request, requestLength, &status);
    if (!NT_SUCCESS(status)) return status;
    bool setFound = false;
    const KSMETHOD_ITEM* item = FindMethod(table, id, &setFound);
    if (!item) return setFound ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
    const ULONG kind = id->Flags & ~KSMETHOD_TYPE_TOPOLOGY;
    // Reached only when the method's id was found as well. The kind is tested by bits here, not by
    // equality, so set support wins when both support flags are given.
    if (kind & KSMETHOD_TYPE_SETSUPPORT) return STATUS_SUCCESS;
    if (kind & KSMETHOD_TYPE_BASICSUPPORT) {
        if (item->SupportHandler) {
            irp->IoStatus.Information = 0;
            status = item->SupportHandler(irp, id, data);
            *information = irp->IoStatus.Information;
            return status;
        }
        // Without a support handler, the answer is the item's own Flags, which tell the caller how
        // the method uses its data buffer. The usual size query applies.
        ULONG flags = item->Flags;
        return ReturnBlock(&flags, sizeof(flags), data, dataLength, information);
    }
    if (!item->MethodHandler) return STATUS_INVALID_DEVICE_REQUEST;
    // A method flagged for write reads the caller's data buffer too (it may
    // carry the buffer's size): its handler answers an empty buffer itself,
    // and the size it reports stands even where it exceeds the buffer.
    const bool handlerSizes = (item->Flags & KSMETHOD_TYPE_WRITE) != 0;
    // Take a write-flagged method with MinData 32: an empty buffer skips CheckSizes and reaches
    // the handler, 16 bytes are refused as too small, and 32 pass. The empty case still has to
    // check the request's length, which the branch below does.
    if (!handlerSizes || dataLength != 0) {
        status = CheckSizes(requestLength, item->MinMethod, dataLength, item->MinData, information);
        if (!NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) return status;
    } else if (requestLength < item->MinMethod) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    irp->IoStatus.Information = item->MinData;
    // Unlike the property path, data is passed on unchanged when the buffer is empty, so a method
    // handler has to go by the length in the IRP.
    status = item->MethodHandler(irp, id, data);
    if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW)
        *information = handlerSizes ? irp->IoStatus.Information
                                    : std::min<ULONG_PTR>(irp->IoStatus.Information, dataLength);
    return status;
}

// Builds an entry for one enabled event and puts it in two places. The add handler links it into
// an object's events list, which KsGenerateEvents searches. This function then records it in the
// object's enabled list, which the disable functions search and free from. The notification target
// is resolved before the add handler runs, and each failure before the entry is recorded deletes
// it again.
NTSTATUS AutomationEnableEvent(PIRP irp, PVOID object, KSOBJECTTYPE type, PUCHAR request, ULONG requestLength,
                               const void* userEventData, const KSEVENTDATA* eventData, ULONG eventDataLength) {
    auto* id = reinterpret_cast<PKSIDENTIFIER>(request);
    NTSTATUS status;
    const KSAUTOMATION_TABLE* table = TableFor(object, type, request, requestLength, &status);
    if (!NT_SUCCESS(status)) return status;
    const KSEVENT_SET* set = nullptr;
    const KSEVENT_ITEM* item = FindEvent(table, id, &set);
    // The set pointer doubles as the found flag: a known GUID with an unknown id gives
    // STATUS_NOT_FOUND.
    if (!item) return set ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
    const ULONG kind = id->Flags & ~KSEVENT_TYPE_TOPOLOGY;
    if (kind == KSEVENT_TYPE_SETSUPPORT || kind == KSEVENT_TYPE_BASICSUPPORT) return STATUS_SUCCESS;
    if (kind != KSEVENT_TYPE_ENABLE && kind != KSEVENT_TYPE_ONESHOT) return STATUS_INVALID_PARAMETER;
    // At least a whole KSEVENTDATA is required even if the item's DataInput is smaller, because
    // the notification type and target are read from it below.
    if (eventDataLength < std::max<ULONG>(item->DataInput, sizeof(KSEVENTDATA))) return STATUS_BUFFER_TOO_SMALL;

    auto* entry = new EventEntry;
    entry->entry = {};
    // Initialised before any handler sees the entry, because the failure path unlinks it whether
    // or not a handler linked it.
    ListInit(&entry->entry.ListEntry);
    // Keeps a private copy, so the caller's buffer need not outlive the request. EventData points
    // into this vector, so the vector must not be resized afterwards.
    entry->data.assign(reinterpret_cast<const UCHAR*>(eventData),
                       reinterpret_cast<const UCHAR*>(eventData) + eventDataLength);
    // The caller's original pointer is kept as a key: AutomationDisableEvent compares it to find
    // this entry, and it is not dereferenced there.
    entry->userData = userEventData;
    entry->extra.assign(item->ExtraEntryData, 0);
    switch (eventData->NotificationType) {
    case KSEVENTF_EVENT_HANDLE: {
        KernelObjectBase* handleObject = ObLookupHandle(eventData->EventHandle.Event);
        // The handle may name some other kind of object; the cast then gives null, and the object
        // found by the lookup is released before the request fails.
        auto* eventObject = dynamic_cast<EventObject*>(handleObject);
        if (!eventObject) {
            if (handleObject) handleObject->Release();
            delete entry;
            return STATUS_INVALID_HANDLE;
        }
        // The reference from the lookup stays with the entry, which keeps the event alive after
        // the caller closes its handle. FreeEntry gives it back.
        entry->targetObject = eventObject;
        entry->target = &eventObject->event;
        break;
    }
    case KSEVENTF_EVENT_OBJECT:
        // A raw event pointer is accepted from kernel-mode requestors only, as a user-mode caller
        // could pass any address.
        if (irp->RequestorMode != KernelMode || !eventData->EventObject.Event) {
            delete entry;
            return STATUS_INVALID_PARAMETER;
        }
        // No reference is taken and targetObject is not set, so whoever passed the event must keep
        // it valid until the entry is disabled.
        entry->target = static_cast<PKEVENT>(eventData->EventObject.Event);
        break;
    default:
        delete entry;
        return STATUS_INVALID_PARAMETER;
    }
    KSEVENT_ENTRY& e = entry->entry;
    e.Object = object;
    e.EventData = reinterpret_cast<PKSEVENTDATA>(entry->data.data());
    e.NotificationType = eventData->NotificationType;
    e.EventSet = set;
    e.EventItem = item;
    // Remembered so that closing or disabling through one file object reaches just the entries
    // enabled through it.
    e.FileObject = IoGetCurrentIrpStackLocation(irp)->FileObject;
    e.Flags = kind == KSEVENT_TYPE_ONESHOT ? KSEVENT_ENTRY_ONESHOT : 0;

    // An item's own add handler decides which list the entry joins, typically through KsAddEvent.
    // EventLock is not yet held by this function here; the default handler and KsAddEvent take it
    // themselves.
    status = item->AddHandler ? item->AddHandler(irp, e.EventData, &e)
                              : KsDefaultAddEventHandler(irp, e.EventData, &e);
    std::lock_guard<std::recursive_mutex> guard(EventLock());
    if (!NT_SUCCESS(status)) {
        // A handler may have linked the entry before it failed, so it must leave the list before
        // it is deleted.
        ListUnlinkSelf(&e.ListEntry);
        if (entry->targetObject) entry->targetObject->Release();
        delete entry;
        return status;
    }
    AutomationObject* automation = AutomationOf(object);
    if (automation) automation->enabled.push_back(entry);
    return STATUS_SUCCESS;
}

namespace {

// The entry must already be out of both lists. The item's remove handler runs first because it
// still receives the entry; the target's reference and the entry itself go after it.
void FreeEntry(EventEntry* entry) {
    if (entry->entry.EventItem && entry->entry.EventItem->RemoveHandler)
        entry->entry.EventItem->RemoveHandler(entry->entry.FileObject, &entry->entry);
    if (entry->targetObject) entry->targetObject->Release();
    delete entry;
}

} // namespace

// Works in two phases: matching entries are unlinked and collected under EventLock, then freed
// after it is released. A null userEventData matches every event the file object enabled on this
// object; otherwise the pointer must equal the one given when the event was enabled.
NTSTATUS AutomationDisableEvent(PVOID object, KSOBJECTTYPE, PFILE_OBJECT fileObject, const void* userEventData) {
    std::vector<EventEntry*> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(EventLock());
        AutomationObject* automation = AutomationOf(object);
        if (!automation) return STATUS_INVALID_PARAMETER;
        auto& enabled = automation->enabled;
        for (auto it = enabled.begin(); it != enabled.end();) {
            EventEntry* entry = *it;
            if (entry->entry.FileObject == fileObject && (!userEventData || entry->userData == userEventData)) {
                ListUnlinkSelf(&entry->entry.ListEntry);
                // A thread that still holds this entry between the unlink and the free has its
                // KsGenerateEvent ignored because of this flag.
                entry->entry.Flags |= KSEVENT_ENTRY_DELETED;
                removed.push_back(entry);
                // erase invalidates the iterator and returns the following element, so the loop
                // must not advance as well.
                it = enabled.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Finding nothing is an error only when a particular event was named. Disabling all events of
    // a file that has none succeeds.
    if (userEventData && removed.empty()) return STATUS_NOT_FOUND;
    // The lock's scope has ended, so remove handlers, which are driver code, run without this
    // function holding it.
    for (EventEntry* entry : removed) FreeEntry(entry);
    return STATUS_SUCCESS;
}

// Used with the AutomationObject in hand, so it does not look the object up. A null fileObject
// removes every enabled entry; otherwise only those enabled through that file object go. As in
// AutomationDisableEvent, the freeing waits until the lock is released.
void DisableAllEvents(AutomationObject* automation, PFILE_OBJECT fileObject) {
    std::vector<EventEntry*> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(EventLock());
        auto& enabled = automation->enabled;
        for (auto it = enabled.begin(); it != enabled.end();) {
            if (!fileObject || (*it)->entry.FileObject == fileObject) {
                ListUnlinkSelf(&(*it)->entry.ListEntry);
                (*it)->entry.Flags |= KSEVENT_ENTRY_DELETED;
                removed.push_back(*it);
                it = enabled.erase(it);
            } else {
                ++it;
            }
        }
        // Entries other objects enabled but linked here stop being reachable.
        while (!ListEmpty(&automation->events)) ListUnlinkSelf(automation->events.Flink);
    }
    for (EventEntry* entry : removed) FreeEntry(entry);
}

} // namespace ocq::platform::ks

namespace ocq::platform {

// Exposes the built-in tables for inspection. Any type other than a filter yields the pin table,
// as in AutomationProperty.
const KSAUTOMATION_TABLE* KsTestFrameworkTable(KSOBJECTTYPE type) {
    return type == KsObjectTypeFilter ? &ks::kFilterBuiltins : &ks::kPinBuiltins;
}

} // namespace ocq::platform

using namespace ocq::platform::ks;

NTSTATUS KsDefaultAddEventHandler(PIRP Irp, PKSEVENTDATA, PKSEVENT_ENTRY EventEntry) {
    if (!Irp || !EventEntry) return STATUS_INVALID_PARAMETER;
    // The object is found through the IRP, since the handler's signature carries no object. The
    // entry goes onto the list of the object the request was sent to.
    ObjectHeader* header = HeaderOfIrp(Irp);
    if (!header) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> guard(EventLock());
    AutomationObject* automation = AutomationOf(header->object);
    if (!automation) return STATUS_INVALID_PARAMETER;
    // Unlinking first makes this a move: an entry that is already on a list is not left on two.
    ListUnlinkSelf(&EventEntry->ListEntry);
    ListInsertTail(&automation->events, &EventEntry->ListEntry);
    return STATUS_SUCCESS;
}

// Lets a driver's add handler link the entry to an object of its choice, which may differ from the
// one that received the request. Generating events on that object then reaches the entry. An
// unregistered object is ignored without notice, as there is no status to return.
void KsAddEvent(PVOID Object, PKSEVENT_ENTRY EventEntry) {
    if (!Object || !EventEntry) return;
    std::lock_guard<std::recursive_mutex> guard(EventLock());
    AutomationObject* automation = AutomationOf(Object);
    if (!automation) return;
    ListUnlinkSelf(&EventEntry->ListEntry);
    ListInsertTail(&automation->events, &EventEntry->ListEntry);
}

NTSTATUS KsGenerateEvent(PKSEVENT_ENTRY EntryEvent) {
    if (!EntryEvent) return STATUS_INVALID_PARAMETER;
    // The cast holds only while the public entry is the first member of EventEntry, so that both
    // share one address.
    auto* entry = reinterpret_cast<EventEntry*>(EntryEvent);
    std::lock_guard<std::recursive_mutex> guard(EventLock());
    // A deleted or used-up entry is passed over and still reported as success, so callers need not
    // track its state.
    if ((EntryEvent->Flags & KSEVENT_ENTRY_DELETED) || entry->spent) return STATUS_SUCCESS;
    // Signalled under EventLock. The disable functions need the same lock to unlink an entry
    // before freeing it, so the target keeps its reference through this call.
    if (entry->target) KeSetEvent(entry->target, IO_NO_INCREMENT, FALSE);
    // A one-shot entry is marked, not removed: it stays in its lists until it is disabled, which
    // is when it is freed.
    if (EntryEvent->Flags & KSEVENT_ENTRY_ONESHOT) entry->spent = true;
    return STATUS_SUCCESS;
}

// Signals the entries linked to the object that have the given id and set. A null EventSet matches
// any set, and the callback, when given, has the last word on each entry. The two unnamed data
// parameters are not used.
void KsGenerateEvents(PVOID Object, const GUID* EventSet, ULONG EventId, ULONG, PVOID,
                      PFNKSGENERATEEVENTCALLBACK CallBack, PVOID CallBackContext) {
    if (!Object) return;
    std::lock_guard<std::recursive_mutex> guard(EventLock());
    AutomationObject* automation = AutomationOf(Object);
    if (!automation) return;
    for (PLIST_ENTRY link = automation->events.Flink; link != &automation->events;) {
        // Read before the callback runs, because the callback may unlink the current entry.
        PLIST_ENTRY next = link->Flink;
        auto* entry = CONTAINING_RECORD(link, KSEVENT_ENTRY, ListEntry);
        // GUIDs are compared by value, so the caller may pass its own copy instead of the pointer
        // stored in the set.
        const bool setMatches = !EventSet || (entry->EventSet && entry->EventSet->Set && *entry->EventSet->Set == *EventSet);
        if (setMatches && entry->EventItem && entry->EventItem->EventId == EventId &&
            (!CallBack || CallBack(CallBackContext, entry)))
            KsGenerateEvent(entry);
        link = next;
    }
}

void KsFilterGenerateEvents(PKSFILTER Filter, const GUID* EventSet, ULONG EventId, ULONG DataSize, PVOID Data,
                            PFNKSGENERATEEVENTCALLBACK CallBack, PVOID CallBackContext) {
    // The public filter pointer is the registry key, so it can be passed straight through; the pin
    // version below does the same.
    KsGenerateEvents(Filter, EventSet, EventId, DataSize, Data, CallBack, CallBackContext);
}

void KsPinGenerateEvents(PKSPIN Pin, const GUID* EventSet, ULONG EventId, ULONG DataSize, PVOID Data,
                         PFNKSGENERATEEVENTCALLBACK CallBack, PVOID CallBackContext) {
    KsGenerateEvents(Pin, EventSet, EventId, DataSize, Data, CallBack, CallBackContext);
}

void KsDiscardEvent(PKSEVENT_ENTRY) {
    // Entries belong to the framework, which frees them when the event is
    // disabled or its file object closes.
}
