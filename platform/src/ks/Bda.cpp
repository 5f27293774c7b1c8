// BDA support library stand-in: BDA filter factories, filter initialisation
// from a template, and the change-set protocol.
//
// A change set opens with BdaStartChanges; topology changes made through the
// library (BdaCreatePin, BdaCreateTopology, BdaDeletePin) while it is open are
// pending until BdaCommitChanges; BdaGetChangeState reports whether any are.
#include "platform/src/ks/KsInternal.h"

using namespace ocq::platform::ks;

namespace {

BdaState* StateOf(PKSFILTER filter) { return filter ? AsFilter(filter)->bda : nullptr; }
BdaState* StateOfIrp(PIRP irp) { return StateOf(KsGetFilterFromIrp(irp)); }

const BDA_FILTER_TEMPLATE* TemplateOf(PKSFILTER filter) {
    BdaState* state = StateOf(filter);
    return state ? state->filterTemplate : nullptr;
}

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
    return CreateFactory(AsDevice(pKSDevice), pInitialFilterDescriptor, nullptr, pBdaFilterTemplate,
                         ppKSFilterFactory);
}

NTSTATUS BdaCreateFilterFactory(PKSDEVICE pKSDevice, const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                const BDA_FILTER_TEMPLATE* pBdaFilterTemplate) {
    return BdaCreateFilterFactoryEx(pKSDevice, pInitialFilterDescriptor, pBdaFilterTemplate, nullptr);
}

NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory, const KSFILTER_DESCRIPTOR* pFilterDescriptor) {
    return KsFilterFactoryUpdateCacheData(pFilterFactory, pFilterDescriptor);
}

NTSTATUS BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate) {
    if (!pKSFilter) return STATUS_INVALID_PARAMETER;
    Filter* filter = AsFilter(pKSFilter);
    const BDA_FILTER_TEMPLATE* filterTemplate =
        pBdaFilterTemplate ? pBdaFilterTemplate : filter->factory->bdaTemplate;
    if (!filterTemplate) return STATUS_INVALID_PARAMETER;
    if (!filter->bda) filter->bda = new BdaState;
    filter->bda->filterTemplate = filterTemplate;
    filter->bda->changeSetOpen = false;
    filter->bda->pendingChanges = 0;
    return STATUS_SUCCESS;
}

NTSTATUS BdaUninitFilter(PKSFILTER pKSFilter) {
    if (!pKSFilter) return STATUS_INVALID_PARAMETER;
    Filter* filter = AsFilter(pKSFilter);
    delete filter->bda;
    filter->bda = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS BdaCreatePin(PKSFILTER pKSFilter, ULONG ulPinType, PULONG pulPinId) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(pKSFilter);
    if (!t || !pulPinId) return STATUS_INVALID_PARAMETER;
    if (!t->pFilterDescriptor || ulPinType >= t->pFilterDescriptor->PinDescriptorsCount)
        return STATUS_INVALID_PARAMETER;
    *pulPinId = ulPinType; // one pin id per pin type here
    return NoteChange(pKSFilter);
}

NTSTATUS BdaDeletePin(PKSFILTER pKSFilter, PULONG pulPinId) {
    if (!pulPinId) return STATUS_INVALID_PARAMETER;
    return NoteChange(pKSFilter);
}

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
    irp->IoStatus.Information = count * sizeof(ULONG);
    if (!out || outBytes == 0) return STATUS_BUFFER_OVERFLOW;
    if (outBytes < count * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    for (ULONG i = 0; i < count; ++i) out[i] = values[i];
    return STATUS_SUCCESS;
}

ULONG OutputLength(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength; }

} // namespace

NTSTATUS BdaPropertyNodeTypes(PIRP pIrp, PKSPROPERTY, ULONG* pulProperty) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(KsGetFilterFromIrp(pIrp));
    if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
    std::vector<ULONG> types;
    for (ULONG i = 0; i < t->pFilterDescriptor->NodeDescriptorsCount; ++i) types.push_back(i);
    return ReturnUlongs(pIrp, types.data(), static_cast<ULONG>(types.size()), pulProperty, OutputLength(pIrp));
}

NTSTATUS BdaPropertyPinTypes(PIRP pIrp, PKSPROPERTY, ULONG* pulProperty) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(KsGetFilterFromIrp(pIrp));
    if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
    std::vector<ULONG> types;
    for (ULONG i = 0; i < t->pFilterDescriptor->PinDescriptorsCount; ++i) types.push_back(i);
    return ReturnUlongs(pIrp, types.data(), static_cast<ULONG>(types.size()), pulProperty, OutputLength(pIrp));
}

NTSTATUS BdaPropertyTemplateConnections(PIRP pIrp, PKSPROPERTY, KSTOPOLOGY_CONNECTION* pConnectionProperty) {
    const BDA_FILTER_TEMPLATE* t = TemplateOf(KsGetFilterFromIrp(pIrp));
    if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
    const ULONG count = t->pFilterDescriptor->ConnectionsCount;
    const ULONG bytes = count * sizeof(KSTOPOLOGY_CONNECTION);
    pIrp->IoStatus.Information = bytes;
    if (!pConnectionProperty || OutputLength(pIrp) == 0) return STATUS_BUFFER_OVERFLOW;
    if (OutputLength(pIrp) < bytes) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(pConnectionProperty, t->pFilterDescriptor->Connections, bytes);
    return STATUS_SUCCESS;
}
