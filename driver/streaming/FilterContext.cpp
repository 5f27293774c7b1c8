/*
 * Gives a filter's context its path operations: each checks that the status is still RES_OK, gets
 * the path manager through a cache filled on first use, and hands it the path index. AcquirePath
 * has to come first, because it stores the index that AddPathUser and RemovePathUser read back.
 * The free functions start from an IRP, find its filter and work on that filter or its context.
 */
#include "driver/streaming/FilterContext.h"

#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/StreamingDevice.h"

CFilterContext::CFilterContext() { SetPathIndex(KS_CONTEXT_NO_PATH); }

CFilterContext::~CFilterContext() {
    // The status goes first: if the pointer were cleared while the status was still RES_OK, a path
    // call could fetch the manager from the device again.
    InterlockedExchange(&m_status, (LONG)RES_NOT_INITIALIZED);
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pathManager), nullptr);
}

CPathManager* CFilterContext::PathManager() {
    auto* manager =
        static_cast<CPathManager*>(ReadPointerAcquire(reinterpret_cast<PVOID const volatile*>(&m_pathManager)));
    if (manager) return manager;
    CStreamingDevice* device = CachedDevice();
    if (!device) return nullptr;
    manager = device->GetPathManager();
    if (!manager) return nullptr;
    // Stores only into an empty cache, so when two threads get here together the later one leaves
    // the first one's pointer in place; each returns what it read from the device itself.
    InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pathManager), manager, nullptr);
    return manager;
}

NTSTATUS CFilterContext::AcquirePath(ULONG componentTypes, PKSFILTER filter) {
    if (Status() != RES_OK || !filter) return STATUS_UNSUCCESSFUL;
    PathRecord* path = GetPathFromFilter(filter);
    if (!path || !GetDevice(filter)) return STATUS_UNSUCCESSFUL;
    CPathManager* manager = PathManager();
    if (!manager) return STATUS_UNSUCCESSFUL;
    SetPathIndex(path->pathIndex);
    return manager->Configure(componentTypes, PATH_POWER_UP, path->pathIndex, FALSE);
}

NTSTATUS CFilterContext::AddPathUser(ULONG componentTypes) {
    if (Status() != RES_OK) return STATUS_UNSUCCESSFUL;
    CPathManager* manager = PathManager();
    if (!manager) return STATUS_UNSUCCESSFUL;
    manager->AddUser(componentTypes, PathIndex());
    return STATUS_SUCCESS;
}

NTSTATUS CFilterContext::RemovePathUser(ULONG componentTypes) {
    if (Status() != RES_OK) return STATUS_UNSUCCESSFUL;
    CPathManager* manager = PathManager();
    if (!manager) return STATUS_UNSUCCESSFUL;
    manager->RemoveUser(componentTypes, PathIndex());
    return STATUS_SUCCESS;
}

PKSPIN GetFirstChildPin(PIRP irp) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    // Pin type 0 has to exist in the descriptor before its open pins can be counted.
    if (!filter || !filter->Descriptor || filter->Descriptor->PinDescriptorsCount == 0) return nullptr;
    if (KsFilterGetChildPinCount(filter, 0) == 0) return nullptr;
    return KsFilterGetFirstChildPin(filter, 0);
}

NTSTATUS CallUnderFilterControl(PIRP irp, PKSIDENTIFIER request, PVOID data, PFNKSHANDLER handler) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    if (!filter || !handler) return STATUS_UNSUCCESSFUL;
    KsFilterAcquireControl(filter);
    const NTSTATUS status = handler(irp, request, data);
    KsFilterReleaseControl(filter);
    return status;
}

void SignalPathChange(PIRP irp, ULONG componentTypes) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    if (!filter || !filter->Context) return;
    static_cast<CFilterContext*>(filter->Context)->AcquirePath(componentTypes, filter);
}
