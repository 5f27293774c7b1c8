// BDA support library stand-in: BDA filter factories, filter initialisation
// from a template, and the change-set protocol.
//
// A change set opens with BdaStartChanges; topology changes made through the
// library (BdaCreatePin, BdaCreateTopology, BdaDeletePin) while it is open are
// pending until BdaCommitChanges; BdaGetChangeState reports whether any are.
#include "platform/src/ks/KsInternal.h"

using namespace ocq::platform::ks;

namespace {

// Yields null both for a null filter and for a filter without BDA state, which is the case before
// BdaInitFilter and after BdaUninitFilter. Callers test this one result instead of checking the
// two cases apart.
BdaState* StateOf(PKSFILTER filter) { return filter ? AsFilter(filter)->bda : nullptr; }
BdaState* StateOfIrp(PIRP irp) { return StateOf(KsGetFilterFromIrp(irp)); }

// The result is the pointer held in the filter's state, not a copy, so it must not be used after
// BdaUninitFilter has deleted that state on the assumption that a new lookup would still find it.
const BDA_FILTER_TEMPLATE* TemplateOf(PKSFILTER filter) {
    BdaState* state = StateOf(filter);
    return state ? state->filterTemplate : nullptr;
}

// Records one topology change. Outside an open change set the call still succeeds but counts
// nothing, so such a change never shows up as pending. Example: start, create a pin, create a
// topology gives a count of 2, and commit takes it back to 0.
NTSTATUS NoteChange(PKSFILTER filter) {
    BdaState* state = StateOf(filter);
    if (!state) return STATUS_INVALID_DEVICE_STATE;
    if (state->changeSetOpen) state->pendingChanges++;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                  PKSFILTERFACTORY* ppKSFilterFactory) {
    if (!pKSDevice || !pInitialFilterDescriptor || !pBdaFilterTemplate) return STATUS_INVALID_PARAMETER;
    // The template is handed over with the factory because BdaInitFilter falls back on the
    // factory's bdaTemplate when its caller passes none.
    return CreateFactory(AsDevice(pKSDevice), pInitialFilterDescriptor, nullptr, pBdaFilterTemplate,
                         ppKSFilterFactory);
}

NTSTATUS BdaCreateFilterFactory(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                const BDA_FILTER_TEMPLATE* pBdaFilterTemplate) {
    // The null last argument means the caller gets no factory pointer back; the parameter checks
    // are left to the Ex variant.
    return BdaCreateFilterFactoryEx(pKSDevice, pInitialFilterDescriptor, pBdaFilterTemplate, nullptr);
}

NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory, const KSFILTER_DESCRIPTOR* pFilterDescriptor) {
    return KsFilterFactoryUpdateCacheData(pFilterFactory, pFilterDescriptor);
}

// Attaches BDA state to a filter, which the other calls here need before they can succeed. Only
// the template pointer is stored, so the template must stay alive as long as the state refers to
// it.
NTSTATUS BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate) {
    if (!pKSFilter) return STATUS_INVALID_PARAMETER;
    Filter* filter = AsFilter(pKSFilter);
    const BDA_FILTER_TEMPLATE* filterTemplate =
        pBdaFilterTemplate ? pBdaFilterTemplate : filter->factory->bdaTemplate;
    if (!filterTemplate) return STATUS_INVALID_PARAMETER;
    // A repeated call reuses the existing state, so nothing leaks. The lines below then replace
    // the template and drop any open change set along with its count.
    if (!filter->bda) filter->bda = new BdaState;
    filter->bda->filterTemplate = filterTemplate;
    filter->bda->changeSetOpen = false;
    filter->bda->pendingChanges = 0;
    return STATUS_SUCCESS;
}

NTSTATUS BdaUninitFilter(PKSFILTER pKSFilter) {
    if (!pKSFilter) return STATUS_INVALID_PARAMETER;
    Filter* filter = AsFilter(pKSFilter);
    // Deleting a null pointer does nothing, so a second call also succeeds. Clearing the field
    // afterwards makes StateOf report the filter as uninitialised instead of returning a dangling
    // pointer.
    delete filter->bda;
    filter->bda = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS BdaCreatePin(PKSFILTER pKSFilter, ULONG ulPinType, PULONG pulPinId) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(pKSFilter);
    if (!t || !pulPinId) return STATUS_INVALID_PARAMETER;
    // Pin types are indexes into the template's pin descriptors: with a count of 2, types 0 and 1
    // pass and 2 is rejected. The output is written only after this check.
    if (!t->pFilterDescriptor || ulPinType >= t->pFilterDescriptor->PinDescriptorsCount)
        return STATUS_INVALID_PARAMETER;
    *pulPinId = ulPinType; // one pin id per pin type here
    return NoteChange(pKSFilter);
}

NTSTATUS BdaDeletePin(PKSFILTER pKSFilter, PULONG pulPinId) {
    if (!pulPinId) return STATUS_INVALID_PARAMETER;
    return NoteChange(pKSFilter);
}

// Accepts only a pin pair listed in the template, matched in the order input, output; the reversed
// pair is refused unless it is listed too. Because BdaCreatePin returns the type as the id, ids
// can be compared directly with the template's entries.
NTSTATUS BdaCreateTopology(PKSFILTER pKSFilter, ULONG InputPinId, ULONG OutputPinId) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(pKSFilter);
    if (!t) return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < t->ulcPinPairs; ++i)
        if (t->pPinPairs[i].ulInputPin == InputPinId && t->pPinPairs[i].ulOutputPin == OutputPinId)
            return NoteChange(pKSFilter);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS BdaStartChanges(PIRP pIrp) {
    BdaState* state = StateOfIrp(pIrp);
    if (!state) return STATUS_INVALID_DEVICE_STATE;
    state->changeSetOpen = true;
    // Starting again while a change set is open restarts the count at zero instead of nesting.
    state->pendingChanges = 0;
    return STATUS_SUCCESS;
}

NTSTATUS BdaCheckChanges(PIRP pIrp) {
    BdaState* state = StateOfIrp(pIrp);
    if (!state) return STATUS_INVALID_DEVICE_STATE;
    return STATUS_SUCCESS;
}

NTSTATUS BdaCommitChanges(PIRP pIrp) {
    BdaState* state = StateOfIrp(pIrp);
    if (!state) return STATUS_INVALID_DEVICE_STATE;
    state->changeSetOpen = false;
    // The count must be cleared together with the flag, since BdaGetChangeState looks at the count
    // alone.
    state->pendingChanges = 0;
    return STATUS_SUCCESS;
}

NTSTATUS BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState) {
    BdaState* state = StateOfIrp(pIrp);
    if (!state) return STATUS_INVALID_DEVICE_STATE;
    if (!pChangeState) return STATUS_INVALID_PARAMETER;
    *pChangeState = state->pendingChanges ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    return STATUS_SUCCESS;
}

namespace {

NTSTATUS ReturnUlongs(PIRP irp, const ULONG* values, ULONG count, ULONG* out, ULONG outBytes) {
    // The needed size is set before the length checks so that a caller can ask for it first. Three
    // values need 12 bytes: an output length of 0 gives STATUS_BUFFER_OVERFLOW, 8 gives
    // STATUS_BUFFER_TOO_SMALL, and 12 or more gets the data. In each case Information is 12.
    irp->IoStatus.Information = count * sizeof(ULONG);
    if (!out || outBytes == 0) return STATUS_BUFFER_OVERFLOW;
    if (outBytes < count * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    for (ULONG i = 0; i < count; ++i) out[i] = values[i];
    return STATUS_SUCCESS;
}

ULONG OutputLength(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength; }

} // namespace

namespace {

const KSFILTER_DESCRIPTOR* TemplateDescriptor(PIRP irp) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(KsGetFilterFromIrp(irp));
    return t ? t->pFilterDescriptor : nullptr;
}

// Returns null for a missing descriptor, a missing node array or a type past its end, so callers
// can pass a requested node id unchecked.
const KSNODE_DESCRIPTOR* TemplateNode(const KSFILTER_DESCRIPTOR* d, ULONG type) {
    if (!d || !d->NodeDescriptors || type >= d->NodeDescriptorsCount) return nullptr;
    // Steps by the descriptor's own NodeDescriptorSize, because entries may be larger than
    // KSNODE_DESCRIPTOR and plain array indexing would then land inside the wrong entry. With a
    // size of 48, type 2 starts at byte 96.
    return reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->NodeDescriptors) +
                                                      size_t(type) * d->NodeDescriptorSize);
}

// Follows the same size query protocol as ReturnUlongs for blocks of any type, but takes the
// output length from the request itself. An empty block with no buffer counts as success, not as
// an overflow.
NTSTATUS ReturnBytes(PIRP irp, const void* block, ULONG bytes, void* out) {
    irp->IoStatus.Information = bytes;
    const ULONG length = OutputLength(irp);
    if (!out || length == 0) return bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    if (length < bytes) return STATUS_BUFFER_TOO_SMALL;
    // The test keeps memcpy from being called with the null pointer an empty vector may return
    // from data().
    if (bytes) std::memcpy(out, block, bytes);
    return STATUS_SUCCESS;
}

// The set GUIDs of one kind (0 properties, 1 methods, 2 events) of a node
// type's automation table.
NTSTATUS NodeSets(PIRP irp, PKSP_NODE request, GUID* out, int kind) {
    const KSFILTER_DESCRIPTOR* d = TemplateDescriptor(irp);
    if (!d) return STATUS_INVALID_DEVICE_STATE;
    if (!request) return STATUS_INVALID_PARAMETER;
    const KSNODE_DESCRIPTOR* node = TemplateNode(d, request->NodeId);
    if (!node) return STATUS_INVALID_PARAMETER;
    std::vector<GUID> sets;
    // A node without an automation table leaves the list empty, so the request succeeds with zero
    // bytes if the rest is valid. Two sets would return 32 bytes.
    if (const KSAUTOMATION_TABLE* table = node->AutomationTable) {
        if (kind == 0)
            for (ULONG i = 0; i < table->PropertySetsCount; ++i) sets.push_back(*table->PropertySets[i].Set);
        if (kind == 1)
            for (ULONG i = 0; i < table->MethodSetsCount; ++i) sets.push_back(*table->MethodSets[i].Set);
        if (kind == 2)
            for (ULONG i = 0; i < table->EventSetsCount; ++i) sets.push_back(*table->EventSets[i].Set);
    }
    // The vector is local, so its GUIDs are copied to the output before it goes away.
    return ReturnBytes(irp, sets.data(), static_cast<ULONG>(sets.size() * sizeof(GUID)), out);
}

} // namespace

NTSTATUS BdaPropertyNodeTypes(PIRP pIrp, PKSPROPERTY, ULONG* pulProperty) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(KsGetFilterFromIrp(pIrp));
    if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
    std::vector<ULONG> types;
    // A node type is its index in the template's descriptor array, so three descriptors report 0,
    // 1 and 2. TemplateNode resolves the same numbers back to descriptors.
    for (ULONG i = 0; i < t->pFilterDescriptor->NodeDescriptorsCount; ++i) types.push_back(i);
    return ReturnUlongs(pIrp, types.data(), static_cast<ULONG>(types.size()), pulProperty, OutputLength(pIrp));
}

NTSTATUS BdaPropertyPinTypes(PIRP pIrp, PKSPROPERTY, ULONG* pulProperty) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(KsGetFilterFromIrp(pIrp));
    if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
    std::vector<ULONG> types;
    // The values reported are exactly those BdaCreatePin accepts as ulPinType.
    for (ULONG i = 0; i < t->pFilterDescriptor->PinDescriptorsCount; ++i) types.push_back(i);
    return ReturnUlongs(pIrp, types.data(), static_cast<ULONG>(types.size()), pulProperty, OutputLength(pIrp));
}

NTSTATUS BdaPropertyTemplateConnections(PIRP pIrp, PKSPROPERTY, KSTOPOLOGY_CONNECTION* pConnectionProperty) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(KsGetFilterFromIrp(pIrp));
    if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
    const ULONG count = t->pFilterDescriptor->ConnectionsCount;
    const ULONG bytes = count * sizeof(KSTOPOLOGY_CONNECTION);
    // Set ahead of the length checks, so a call without a buffer learns the size of the whole
    // connection array.
    pIrp->IoStatus.Information = bytes;
    if (!pConnectionProperty || OutputLength(pIrp) == 0) return STATUS_BUFFER_OVERFLOW;
    if (OutputLength(pIrp) < bytes) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(pConnectionProperty, t->pFilterDescriptor->Connections, bytes);
    return STATUS_SUCCESS;
}

NTSTATUS BdaPropertyNodeDescriptors(PIRP pIrp, PKSPROPERTY, BDANODE_DESCRIPTOR* pNodeDescriptorProperty) {
    const KSFILTER_DESCRIPTOR* d = TemplateDescriptor(pIrp);
    if (!d) return STATUS_INVALID_DEVICE_STATE;
    std::vector<BDANODE_DESCRIPTOR> nodes;
    for (ULONG i = 0; i < d->NodeDescriptorsCount; ++i) {
        const KSNODE_DESCRIPTOR* node = TemplateNode(d, i);
        // The index is within the count here, so this stops the loop only when the descriptor has
        // no node array; the result is then an empty list.
        if (!node) break;
        // The index is stored as the node type, and a missing type or name becomes GUID_NULL, so
        // no null pointer is dereferenced.
        nodes.push_back({i, node->Type ? *node->Type : GUID_NULL, node->Name ? *node->Name : GUID_NULL});
    }
    return ReturnBytes(pIrp, nodes.data(), static_cast<ULONG>(nodes.size() * sizeof(BDANODE_DESCRIPTOR)),
                       pNodeDescriptorProperty);
}

NTSTATUS BdaPropertyNodeProperties(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty) {
    return NodeSets(pIrp, pKSProperty, pguidProperty, 0);
}
NTSTATUS BdaPropertyNodeMethods(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty) {
    return NodeSets(pIrp, pKSProperty, pguidProperty, 1);
}
NTSTATUS BdaPropertyNodeEvents(PIRP pIrp, PKSP_NODE pKSProperty, GUID* pguidProperty) {
    return NodeSets(pIrp, pKSProperty, pguidProperty, 2);
}

// Finds which pin of a pair controls a node type by following the template's connections from the
// input pin. Nodes reached before a topology joint belong to the input pin, those reached at or
// after one to the output pin.
NTSTATUS BdaPropertyGetControllingPinId(PIRP Irp, PKSP_BDA_NODE_PIN pProperty, PULONG pulControllingPinId) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(KsGetFilterFromIrp(Irp));
    if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
    if (!pProperty || !pulControllingPinId) return STATUS_INVALID_PARAMETER;
    Irp->IoStatus.Information = sizeof(ULONG);
    // Pin ids stand for their pin types here (one pin per type).
    const ULONG input = pProperty->ulInputPinId;
    const ULONG output = pProperty->ulOutputPinId;
    const BDA_PIN_PAIRING* pairing = nullptr;
    // There is no early exit, so if the template lists the same pair twice, the last entry
    // supplies the joints.
    for (ULONG i = 0; i < t->ulcPinPairs; ++i)
        if (t->pPinPairs[i].ulInputPin == input && t->pPinPairs[i].ulOutputPin == output) pairing = &t->pPinPairs[i];
    if (!pairing) return STATUS_NOT_FOUND;
    const KSFILTER_DESCRIPTOR* d = t->pFilterDescriptor;
    // Walk the template connections from the input pin towards the output
    // pin; the pairing's joints are indexes of connections on that path.
    ULONG fromNode = KSFILTER_NODE, fromPin = input;
    bool pastJoint = false;
    // The step limit ends the walk even when the connections form a loop that never reaches the
    // wanted node.
    for (ULONG steps = 0; steps <= d->ConnectionsCount; ++steps) {
        ULONG c = 0;
        // Out of the filter at the input pin, out of a node at any of its pins.
        while (c < d->ConnectionsCount &&
               !(d->Connections[c].FromNode == fromNode &&
                 (fromNode != KSFILTER_NODE || d->Connections[c].FromNodePin == fromPin)))
            ++c;
        if (c == d->ConnectionsCount) break;
        // The joint test comes before the node test, so a node reached through the joint
        // connection itself already counts as past it. Example: connections 0 (input pin 0 to node
        // 0), 1 (node 0 to node 1) and 2 (node 1 to output pin 1), with joint 1: node 0 yields pin
        // 0 and node 1 yields pin 1.
        for (ULONG j = 0; j < pairing->ulcTopologyJoints; ++j)
            if (pairing->pTopologyJoints && pairing->pTopologyJoints[j] == c) pastJoint = true;
        const KSTOPOLOGY_CONNECTION& connection = d->Connections[c];
        if (connection.ToNode == KSFILTER_NODE) break;
        if (connection.ToNode == pProperty->ulNodeType) {
            *pulControllingPinId = pastJoint ? output : input;
            return STATUS_SUCCESS;
        }
        // fromPin can stay as it is, because it is compared only while the walk leaves the filter
        // itself, which happens on the first step alone.
        fromNode = connection.ToNode;
    }
    return STATUS_NOT_FOUND;
}

NTSTATUS BdaMethodCreatePin(PIRP pIrp, PKSMETHOD pKSMethod, PULONG pulPinFactoryID) {
    if (!pIrp || !pKSMethod || !pulPinFactoryID) return STATUS_INVALID_PARAMETER;
    // The KSMETHOD must be the start of a full KSM_BDA_PIN, since PinType lies beyond the common
    // header.
    const auto* request = reinterpret_cast<const KSM_BDA_PIN*>(pKSMethod);
    NTSTATUS status = BdaCreatePin(KsGetFilterFromIrp(pIrp), request->PinType, pulPinFactoryID);
    // The new pin id is the only output, so a failed call reports zero bytes.
    pIrp->IoStatus.Information = NT_SUCCESS(status) ? sizeof(ULONG) : 0;
    return status;
}

NTSTATUS BdaMethodDeletePin(PIRP pIrp, PKSMETHOD pKSMethod, PVOID) {
    if (!pIrp || !pKSMethod) return STATUS_INVALID_PARAMETER;
    // Copied to a local because BdaDeletePin takes a pointer and the request is read as const.
    ULONG pinId = reinterpret_cast<const KSM_BDA_PIN*>(pKSMethod)->PinId;
    pIrp->IoStatus.Information = 0;
    return BdaDeletePin(KsGetFilterFromIrp(pIrp), &pinId);
}

NTSTATUS BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID) {
    if (!pIrp || !pKSMethod) return STATUS_INVALID_PARAMETER;
    const auto* request = reinterpret_cast<const KSM_BDA_PIN_PAIR*>(pKSMethod);
    // The result is the status alone, which comes from BdaCreateTopology, so no output bytes are
    // reported whether or not the pair is accepted.
    pIrp->IoStatus.Information = 0;
    return BdaCreateTopology(KsGetFilterFromIrp(pIrp), request->InputPinId, request->OutputPinId);
}
