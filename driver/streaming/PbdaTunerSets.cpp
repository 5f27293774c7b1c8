// The PBDA methods and event of the DVB-T and DMB-TH filters (name/value,
// conditional access, user activity, eventing, the PBDA event): each finds
// the filter's PBDA service through its context; a filter without a service
// (none is made yet, PbdaServiceFactory.h) or a call without its request
// fails with STATUS_UNSUCCESSFUL.
#include "driver/streaming/BdaTunerHandlers.h"

#include "driver/streaming/BdaTunerFilter.h"

NTSTATUS PbdaServiceMethod(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    if (!request || !PbdaServiceOfIrp(irp)) return STATUS_UNSUCCESSFUL;
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS PbdaEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry) {
    if (!eventData || !entry || !PbdaServiceOfIrp(irp)) return STATUS_UNSUCCESSFUL;
    return STATUS_NOT_SUPPORTED;
}

void PbdaEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry) {
    UNREFERENCED_PARAMETER(fileObject);
    UNREFERENCED_PARAMETER(entry);
}
