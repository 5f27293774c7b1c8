// The base of every object the streaming side hangs on a kernel-streaming
// filter or pin: it binds the object to the card (its CStreamingDevice, the
// KSDEVICE Context) and to the capture path its filter serves (the path
// index is byte 15 of the filter descriptor's reference GUID).
//
// Every look-up returns its cached value first; only a missing value is
// computed, and a computed non-null value is stored, so a context binds to
// the first device and path it resolves and never changes them. The caches
// are written once, from null, with interlocked exchanges: every thread that
// resolves computes the same value.
#pragma once

#include "platform/nt.h"
#include "platform/ks.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

struct PathRecord;
class CStreamingDevice;

// Path index of a filter context before its filter resolved one.
constexpr ULONG KS_CONTEXT_NO_PATH = 255;

class CKsContext : public CPoolObject {
public:
    CKsContext() = default;
    ~CKsContext() override;

    // The device of any KS object (device, filter factory, filter, pin);
    // null when a step yields null.
    CStreamingDevice* GetDevice(PVOID ksObject);
    CStreamingDevice* GetDeviceFromIrp(PIRP irp);
    // The filter's path record; null when the descriptor's path index is
    // beyond the card's paths.
    PathRecord* GetPathFromFilter(PKSFILTER filter);
    PathRecord* GetPathFromPin(PKSPIN pin);
    PathRecord* GetPathFromIrp(PIRP irp);

    // 1 when the calling process may use the owner kind of the IRP's path,
    // else 0 (also without a path, device or path manager).
    ULONG IsPathOwnedByCaller(PIRP irp, ULONG kind);
    // Claims (release 0) or releases the tuning class for the calling
    // process; 1 when the path manager was asked, 0 without a path, device or
    // path manager.
    ULONG ClaimPathForCaller(PIRP irp, ULONG ignored, ULONG release);

    ULONG PathIndex() const { return (ULONG)ReadAcquire(&m_pathIndex); }

protected:
    CStreamingDevice* CachedDevice() const;
    PathRecord* CachedPath() const;
    void SetPathIndex(ULONG index) { InterlockedExchange(&m_pathIndex, (LONG)index); }

private:
    CStreamingDevice* volatile m_device = nullptr;
    LONG volatile m_pathIndex = 0;
    PathRecord* volatile m_path = nullptr;
};

// The path index a filter descriptor's reference GUID carries, or
// KS_CONTEXT_NO_PATH without a descriptor or GUID.
ULONG PathIndexOfFilter(PKSFILTER filter);
