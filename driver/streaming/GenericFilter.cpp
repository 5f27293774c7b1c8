/*
 * Builds and tears down contexts for filters that own one object; a context reaches
 * filter->Context only once its initialisation has succeeded.
 */
#include "driver/streaming/GenericFilter.h"

CGenericFilterContext::~CGenericFilterContext() {
    delete m_owned;
    m_owned = nullptr;
}

NTSTATUS GenericFilterCreate(PKSFILTER filter, PIRP irp, FilterContextMaker make, FilterContextInit init) {
    if (!filter || !irp || !make || !init) return STATUS_UNSUCCESSFUL;
    CGenericFilterContext* context = make();
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(init(context, filter))) {
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS GenericFilterClose(PKSFILTER filter, PIRP irp) {
    UNREFERENCED_PARAMETER(irp);
    if (!filter || !filter->Context) return STATUS_SUCCESS;
    // Context is a void pointer, so the cast relies on its having been stored as a
    // CGenericFilterContext, as GenericFilterCreate does.
    delete static_cast<CGenericFilterContext*>(filter->Context);
    filter->Context = nullptr;
    return STATUS_SUCCESS;
}
