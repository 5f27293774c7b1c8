/*
 * Finds the device and path behind a kernel-streaming object and asks the path manager about
 * ownership. The look-ups feed one another: a pin or IRP leads to its filter, the filter to the
 * KSDEVICE context and to the index in its reference GUID, and the device turns that index into a
 * path record. Ownership calls need both device and path resolved first.
 */
#include "driver/streaming/KsContext.h"

#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/StreamingDevice.h"

// Resource class of the tuning owner.
static constexpr ULONG OWNER_KIND_TUNING = RESOURCE_TUNING;

CKsContext::~CKsContext() {
    // Only the references are cleared; the device and path are not freed here.
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_device), nullptr);
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_path), nullptr);
}

CStreamingDevice* CKsContext::CachedDevice() const {
    return static_cast<CStreamingDevice*>(ReadPointerAcquire(reinterpret_cast<PVOID const volatile*>(&m_device)));
}

PathRecord* CKsContext::CachedPath() const {
    return static_cast<PathRecord*>(ReadPointerAcquire(reinterpret_cast<PVOID const volatile*>(&m_path)));
}

CStreamingDevice* CKsContext::GetDevice(PVOID ksObject) {
    CStreamingDevice* device = CachedDevice();
    if (device) return device;
    if (!ksObject) return nullptr;
    PKSDEVICE ksDevice = KsGetDevice(ksObject);
    if (!ksDevice || !ksDevice->Context) return nullptr;
    device = static_cast<CStreamingDevice*>(ksDevice->Context);
    // Stores only over null, and the result is read back from the cache, so a thread that loses
    // the race returns the pointer the winner stored.
    InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&m_device), device, nullptr);
    return CachedDevice();
}

CStreamingDevice* CKsContext::GetDeviceFromIrp(PIRP irp) {
    CStreamingDevice* device = CachedDevice();
    if (device) return device;
    if (!irp) return nullptr;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter ? GetDevice(filter) : nullptr;
}

ULONG PathIndexOfFilter(PKSFILTER filter) {
    if (!filter || !filter->Descriptor || !filter->Descriptor->ReferenceGuid) return KS_CONTEXT_NO_PATH;
    // The last byte of the GUID is the index: 2 there means path 2, while 255 equals
    // KS_CONTEXT_NO_PATH and so can't name a path.
    return filter->Descriptor->ReferenceGuid->Data4[7];
}

PathRecord* CKsContext::GetPathFromFilter(PKSFILTER filter) {
    PathRecord* path = CachedPath();
    if (path) return path;
    if (!filter) return nullptr;
    CStreamingDevice* device = GetDevice(filter);
    if (!device) return nullptr;
    const ULONG index = PathIndexOfFilter(filter);
    if (index == KS_CONTEXT_NO_PATH) return nullptr;
    path = device->GetPath(index);
    if (!path) return nullptr;
    InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&m_path), path, nullptr);
    return CachedPath();
}

PathRecord* CKsContext::GetPathFromPin(PKSPIN pin) {
    PathRecord* path = CachedPath();
    if (path) return path;
    if (!pin) return nullptr;
    return GetPathFromFilter(KsPinGetParentFilter(pin));
}

PathRecord* CKsContext::GetPathFromIrp(PIRP irp) {
    // Unlike GetDeviceFromIrp, this needs an IRP even when the path is already cached.
    if (!irp) return nullptr;
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter ? GetPathFromFilter(filter) : nullptr;
}

ULONG CKsContext::IsPathOwnedByCaller(PIRP irp, ULONG kind) {
    PathRecord* path = GetPathFromIrp(irp);
    CStreamingDevice* device = GetDeviceFromIrp(irp);
    if (!path || !device) return 0;
    CPathManager* manager = device->GetPathManager();
    if (!manager) return 0;
    // The process is that of the running thread, so this has to be called in the requesting
    // process's context.
    return manager->IsOwner(IoGetCurrentProcess(), kind, path->pathIndex) ? 1 : 0;
}

ULONG CKsContext::ClaimPathForCaller(PIRP irp, ULONG ignored, ULONG release) {
    UNREFERENCED_PARAMETER(ignored);
    PathRecord* path = GetPathFromIrp(irp);
    CStreamingDevice* device = GetDeviceFromIrp(irp);
    if (!path || !device) return 0;
    CPathManager* manager = device->GetPathManager();
    if (!manager) return 0;
    manager->SetOwner(IoGetCurrentProcess(), OWNER_KIND_TUNING, release, path->pathIndex);
    return 1;
}
