/*
 * Sets up and tears down the context object of a network tuner filter. A Create entry hands
 * GenericFilterCreate a pair of functions, one that makes the context and one that initialises it;
 * the initialiser calls BdaInitFilter, claims the path's demodulator and stores a tuning state as
 * the context's owned object. The order of these steps differs between the standards, and so does
 * what has already happened when one fails. Property and method handlers later get from an IRP
 * back to the state or the PBDA service through filter->Context. Close deletes the context and
 * clears that pointer.
 */
#include "driver/streaming/BdaTunerFilter.h"

#include "platform/bda.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/BdaTuningState.h"
#include "driver/streaming/PbdaServiceFactory.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

CStreamingDevice* DeviceContextOf(PKSFILTER filter) {
    PKSDEVICE device = filter ? KsGetDevice(filter) : nullptr;
    return device ? static_cast<CStreamingDevice*>(device->Context) : nullptr;
}

// The path the filter's descriptor names; KS_CONTEXT_NO_PATH for a factory
// not bound to a path.
bool BoundPath(PKSFILTER filter, ULONG* path) {
    *path = PathIndexOfFilter(filter);
    // An index at or above KS_CONTEXT_NO_PATH means unbound. *path is written in that case too, so
    // use it only after a true result.
    return *path < KS_CONTEXT_NO_PATH;
}

// Stores a new state as the context's owned object;
// STATUS_INSUFFICIENT_RESOURCES when it could not be made.
NTSTATUS Keep(CGenericFilterContext* context, CTuningState* state) {
    // A null state leaves the context's owned object as it was.
    if (!state) return STATUS_INSUFFICIENT_RESOURCES;
    context->SetOwnedObject(state);
    return STATUS_SUCCESS;
}

// DVB-C and DVB-S: the claim comes last.
template <typename State>
NTSTATUS InitClaimingLast(CGenericFilterContext* context, PKSFILTER filter) {
    if (!context || !NT_SUCCESS(BdaInitFilter(filter, nullptr))) return STATUS_UNSUCCESSFUL;
    ULONG path = 0;
    // The OwnedObject test comes before the allocation, so a second initialisation fails here and
    // the existing state stays in place.
    if (!DeviceContextOf(filter) || context->OwnedObject() || !BoundPath(filter, &path)) return STATUS_UNSUCCESSFUL;
    NTSTATUS status = Keep(context, new State(path));
    if (!NT_SUCCESS(status)) return status;
    // When the claim is refused, the state already belongs to the context, so it must not be
    // deleted here.
    return NT_SUCCESS(context->AcquirePath(BDA_TUNER_COMPONENTS, filter)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

template <typename Context>
CGenericFilterContext* Make() {
    return new Context();
}

NTSTATUS InitAtsc(CGenericFilterContext* context, PKSFILTER filter) {
    // The downcast holds only because AtscTunerFilterCreate pairs this function with
    // Make<CAtscTunerFilter>. Keep such pairs together.
    return static_cast<CAtscTunerFilter*>(context)->Init(filter);
}
NTSTATUS InitDvbt(CGenericFilterContext* context, PKSFILTER filter) {
    return static_cast<CPbdaTunerFilter*>(context)->InitDvbt(filter);
}
NTSTATUS InitDmbth(CGenericFilterContext* context, PKSFILTER filter) {
    return static_cast<CPbdaTunerFilter*>(context)->InitDmbth(filter);
}

// What every tuner Close does; a close that needs the device context fails
// without one after the deletions all the same.
NTSTATUS CloseTuner(PKSFILTER filter, PIRP irp, bool needsDeviceContext) {
    if (!filter || !irp || !filter->Context) return STATUS_UNSUCCESSFUL;
    // The destructor is virtual, so deleting through the base type also runs ~CPbdaTunerFilter and
    // frees the PBDA service.
    delete static_cast<CGenericFilterContext*>(filter->Context);
    // With the pointer cleared, a repeated close fails the check above and the IRP lookups below
    // return null.
    filter->Context = nullptr;
    if (needsDeviceContext && !DeviceContextOf(filter)) return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS CAtscTunerFilter::Init(PKSFILTER filter) {
    if (!NT_SUCCESS(BdaInitFilter(filter, nullptr))) return STATUS_UNSUCCESSFUL;
    if (!DeviceContextOf(filter) || !NT_SUCCESS(AcquirePath(BDA_TUNER_COMPONENTS, filter)))
        return STATUS_UNSUCCESSFUL;
    ULONG path = 0;
    // The claim precedes this test, so a second initialisation is refused only after BdaInitFilter
    // and AcquirePath have run again.
    if (OwnedObject() || !BoundPath(filter, &path)) return STATUS_UNSUCCESSFUL;
    return Keep(this, new CAtscTuningState(path));
}

CPbdaTunerFilter::~CPbdaTunerFilter() {
    // m_service is null here if the open failed early or no service could be made.
    DeletePbdaService(m_service);
    m_service = nullptr;
}

NTSTATUS CPbdaTunerFilter::InitDvbt(PKSFILTER filter) { return InitPbda(filter, TUNER_STANDARD_DVBT); }

NTSTATUS CPbdaTunerFilter::InitDmbth(PKSFILTER filter) { return InitPbda(filter, TUNER_STANDARD_DMBTH); }

NTSTATUS CPbdaTunerFilter::InitPbda(PKSFILTER filter, ULONG standard) {
    CStreamingDevice* device = DeviceContextOf(filter);
    COsServicesBase* os = device ? device->GetOsServices() : nullptr;
    // Unlike the other initialisers, this one claims the path before BdaInitFilter.
    if (!os || !NT_SUCCESS(AcquirePath(BDA_TUNER_COMPONENTS, filter))) return STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(BdaInitFilter(filter, nullptr))) return STATUS_UNSUCCESSFUL;
    ULONG path = 0;
    if (OwnedObject() || !BoundPath(filter, &path)) return STATUS_UNSUCCESSFUL;
    if (standard == TUNER_STANDARD_DMBTH) {
        auto* state = new CDmbthTuningState(path);
        // A DMB-TH state without its Delay() object counts as out of memory. The context does not
        // own it yet, so it is deleted here, and the null makes Keep return
        // STATUS_INSUFFICIENT_RESOURCES.
        if (state && !state->Delay()) {
            delete state;
            state = nullptr;
        }
        NTSTATUS status = Keep(this, state);
        if (!NT_SUCCESS(status)) return status;
    } else {
        NTSTATUS status = Keep(this, new CDvbtTuningState(path, standard));
        if (!NT_SUCCESS(status)) return status;
    }
    // Made last, so the failures above return without creating a service.
    if (!m_service) m_service = CreatePbdaService(PathIndexOfFilter(filter), os, standard);
    return STATUS_SUCCESS;
}

NTSTATUS InitDvbcTunerFilter(CGenericFilterContext* context, PKSFILTER filter) {
    return InitClaimingLast<CDvbcTuningState>(context, filter);
}

NTSTATUS InitDvbsTunerFilter(CGenericFilterContext* context, PKSFILTER filter) {
    return InitClaimingLast<CDvbsTuningState>(context, filter);
}

NTSTATUS InitIsdbtTunerFilter(CGenericFilterContext* context, PKSFILTER filter) {
    if (!context || !NT_SUCCESS(BdaInitFilter(filter, nullptr))) return STATUS_UNSUCCESSFUL;
    if (!DeviceContextOf(filter) || !NT_SUCCESS(context->AcquirePath(BDA_TUNER_COMPONENTS, filter)))
        return STATUS_UNSUCCESSFUL;
    ULONG path = 0;
    if (context->OwnedObject() || !BoundPath(filter, &path)) return STATUS_UNSUCCESSFUL;
    // ISDB-T shares the DVB-T state class; only the standard passed in differs.
    return Keep(context, new CDvbtTuningState(path, TUNER_STANDARD_ISDBT));
}

NTSTATUS AtscTunerFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, Make<CAtscTunerFilter>, InitAtsc);
}

NTSTATUS DvbtTunerFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, Make<CPbdaTunerFilter>, InitDvbt);
}

NTSTATUS DmbthTunerFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, Make<CPbdaTunerFilter>, InitDmbth);
}

NTSTATUS DvbcTunerFilterCreate(PKSFILTER filter, PIRP irp) {
    // The plain context is enough here: DVB-C, DVB-S and ISDB-T add no members, and their
    // initialisers need no downcast.
    return GenericFilterCreate(filter, irp, Make<CGenericFilterContext>, InitDvbcTunerFilter);
}

NTSTATUS DvbsTunerFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, Make<CGenericFilterContext>, InitDvbsTunerFilter);
}

NTSTATUS IsdbtTunerFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(filter, irp, Make<CGenericFilterContext>, InitIsdbtTunerFilter);
}

NTSTATUS BdaTunerFilterClose(PKSFILTER filter, PIRP irp) { return CloseTuner(filter, irp, false); }

NTSTATUS IsdbtTunerFilterClose(PKSFILTER filter, PIRP irp) { return CloseTuner(filter, irp, true); }

NTSTATUS PbdaTunerFilterClose(PKSFILTER filter, PIRP irp) { return CloseTuner(filter, irp, true); }

CTuningState* TuningStateOfIrp(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    auto* context = filter ? static_cast<CGenericFilterContext*>(filter->Context) : nullptr;
    // The cast relies on the initialisers storing nothing but a CTuningState as the owned object.
    return context ? static_cast<CTuningState*>(context->OwnedObject()) : nullptr;
}

CPbdaService* PbdaServiceOfIrp(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    // Call this only for DVB-T and DMB-TH filters: the cast is unchecked, and the other tuner
    // contexts have no m_service to read.
    auto* context = filter ? static_cast<CPbdaTunerFilter*>(filter->Context) : nullptr;
    return context ? context->GetPbdaService() : nullptr;
}
