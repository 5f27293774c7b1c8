// The PBDA methods and event of the DVB-T and DMB-TH filters (name/value,
// conditional access, user activity, eventing, the PBDA event): each finds
// the filter's PBDA service through its context; a filter without a service
// or a call without its request fails with STATUS_UNSUCCESSFUL.
#include "driver/streaming/BdaTunerHandlers.h"

#include "driver/streaming/BdaTunerFilter.h"
#include "driver/streaming/PbdaService.h"

namespace {

// The user-activity service: no activity is tracked. Use reason and
// detected answer a u32 0, the interval 8 zero bytes.
NTSTATUS UserActivity(PIRP irp, ULONG id, PVOID data) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const ULONG needed = id == 1 ? 2 * sizeof(ULONG) : sizeof(ULONG);
    if (!data || outputLength == 0) {
        irp->IoStatus.Information = needed;
        return STATUS_MORE_ENTRIES;
    }
    irp->IoStatus.Information = sizeof(ULONG);
    if (outputLength < needed) return STATUS_BUFFER_OVERFLOW;
    RtlZeroMemory(data, needed);
    irp->IoStatus.Information = needed;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS PbdaServiceMethod(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CPbdaService* service = request ? PbdaServiceOfIrp(irp) : nullptr;
    if (!service) return STATUS_UNSUCCESSFUL;
    const GUID& set = request->Set;
    const ULONG id = request->Id;
    if (IsEqualGUID(set, KSMETHODSETID_BdaNameValue)) {
        switch (id) {
        case KSMETHOD_BDA_GPNV_GETVALUE: return service->GetValue(irp, request, data);
        case KSMETHOD_BDA_GPNV_SETVALUE: return service->SetValue(irp, request, data);
        case KSMETHOD_BDA_GPNV_NAMEFROMINDEX: return service->NameFromIndex(irp, request, data);
        case KSMETHOD_BDA_GPNV_GETVALUEUPDATENAME: return service->GetValueUpdateName(irp, request, data);
        default: return STATUS_NOT_SUPPORTED;
        }
    }
    if (IsEqualGUID(set, KSMETHODSETID_BdaUserActivityService)) return UserActivity(irp, id, data);
    if (IsEqualGUID(set, KSMETHODSETID_BdaEventing)) {
        if (id == KSMETHOD_BDA_EVENT_DATA) return service->GetEventData(irp, request, data);
        if (id == KSMETHOD_BDA_EVENT_COMPLETE) return service->CompleteEvent(irp, request, data);
    }
    // The conditional-access service is not offered.
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS PbdaEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry) {
    CPbdaService* service = eventData && entry ? PbdaServiceOfIrp(irp) : nullptr;
    if (!service) return STATUS_UNSUCCESSFUL;
    return service->AddEvent(irp, eventData, entry);
}

void PbdaEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry) {
    if (!entry) return;
    auto* filter = fileObject ? static_cast<PKSFILTER>(KsGetObjectFromFileObject(fileObject)) : nullptr;
    auto* context = filter ? static_cast<CPbdaTunerFilter*>(filter->Context) : nullptr;
    CPbdaService* service = context ? context->GetPbdaService() : nullptr;
    if (service)
        service->RemoveEvent(fileObject, entry);
    else
        RemoveEntryList(&entry->ListEntry);
}
