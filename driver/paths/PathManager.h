// Decides which parts of each capture path are powered and which
// application may use which resource of a path.
//
// Power: pins report when they start and stop using a path (AddUser,
// RemoveUser). The first user of a power class powers it up at once; with
// power saving on, the manager's thread powers unused classes down after the
// path has been idle for a full period. Device power changes reach the
// components, the interrupt dispatchers, the infrared port and the bridge
// through SetPowerState. Every power change runs under the manager's busy
// flag (interlocked; waiters sleep 75 ms between tries).
//
// Ownership: filters and pins claim and test resource classes per process
// (SetOwner, IsOwner). A class's owner slot is claimed with a compare-and-
// exchange, so two processes cannot both win it. For the pin classes 1-6
// every claim of the owner is a hold and every release of the owner ends
// one: two pins of one application on a path (two instances of a filter)
// hold the class twice, and it is free again only when both let go.
//
// The manager works on the device's path records (which never move) and keeps
// its power and ownership state per path itself. Shutdown (also run by the
// destructor) stops the thread and must come before the path components are
// destroyed.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/paths/PathRecord.h"

class COsServicesBase;
class COsDelay;
class COsThread;
class COsSpinLock;
class CAudioTimer;
class CIrClassPort;

// Power classes: the COMPONENT_* bits a path can switch.
enum : ULONG {
    POWER_CLASS_DECODER = 0x1,     // decoder chip, its dispatcher and the audio timer
    POWER_CLASS_ANALOG = 0x80,     // the front end's analog part
    POWER_CLASS_DIGITAL = 0x100,   // the front end's digital part
    POWER_CLASS_ENCODER = 0x400,
    POWER_CLASS_ALL = 0x581,
};

// Resource classes claimed by filters and pins.
enum : ULONG {
    RESOURCE_VBI = 1,
    RESOURCE_VIDEO = 3,
    RESOURCE_AUDIO = 4,
    RESOURCE_MPEG = 5,
    RESOURCE_CUSTOM_STREAM = 6,
    RESOURCE_CONTROL = 7,          // never owned
    RESOURCE_TS_OUTPUT = 8,
    RESOURCE_SETTINGS = 9,         // tests the path owner
    RESOURCE_TUNING = 10,          // the linked owner
    RESOURCE_TS_INPUT = 11,
    RESOURCE_CAM_TS = 12,
    RESOURCE_CLASS_COUNT = 13,
};

// The pin classes 1-6: each claim of the owner is a hold that one release
// gives back.
constexpr bool IsHeldPerClaim(ULONG resourceClass) {
    return resourceClass >= RESOURCE_VBI && resourceClass <= RESOURCE_CUSTOM_STREAM;
}

enum : ULONG { PATH_POWER_UP = 0, PATH_POWER_DOWN = 3 };

constexpr ULONG PATH_MANAGER_IDLE_MS = 15000;
constexpr LONG PATH_MANAGER_BUSY_WAIT_MS = 75;

struct PathPowerRecord {
    volatile LONG decoderUsers;
    volatile LONG digitalUsers;
    volatile LONG analogUsers;
    volatile LONG activeClasses;   // classes now powered
    ULONG configuredClasses;       // the path's component mask AND 0x581
    volatile LONG powerState;      // 0 working, 1 to 3 low power
    CAudioTimer* audioTimer;
};

class CPathManager : public CPoolObject {
public:
    // Status RES_NOT_INITIALIZED until built: needs its path tables and a delay object, and
    // with power saving the thread object; then reads "Syncronization
    // disabled" under "Parameters" (default 1; 0 turns the ownership checks
    // off) and, with power saving, starts its thread. paths holds pathCount
    // records of the device.
    CPathManager(ULONG powerSaveMode, COsServicesBase* services, CBridgeDevice* bridge,
                 CIrClassPort* irPort, PathRecord* const* paths, ULONG pathCount,
                 ULONG deviceId);
    ~CPathManager() override;

    // Status 17, waits until no power change runs, stops and joins the thread.
    void Shutdown();

    // Powers classes up (PATH_POWER_UP) or down (PATH_POWER_DOWN) on a path.
    // STATUS_UNSUCCESSFUL when not ready or for a path beyond the card's;
    // otherwise 0, also when nothing is done.
    virtual NTSTATUS Configure(ULONG classes, ULONG operation, ULONG path, BOOLEAN busyHeld);
    virtual void AddUser(ULONG classes, ULONG path);
    virtual void RemoveUser(ULONG classes, ULONG path);
    virtual void SetOwner(PEPROCESS owner, ULONG resourceClass, ULONG release, ULONG path);
    virtual ULONG IsOwner(PEPROCESS owner, ULONG resourceClass, ULONG path);
    // 0; 9 above state 3; STATUS_UNSUCCESSFUL when an HDMI receiver fails to
    // restart.
    virtual RESULT SetPowerState(ULONG state, ULONG previous);

    RESULT Status() const { return (RESULT)ReadAcquire(&m_status); }
    bool IsBusy() const { return ReadAcquire(&m_busy) != 0; }
    ULONG PathCount() const { return m_pathCount; }
    const PathPowerRecord* PowerRecord(ULONG path) const {
        return path < m_pathCount ? &m_power[path] : nullptr;
    }
    bool IsThreadRunning() const { return ReadAcquire(&m_threadStarted) != 0; }

private:
    struct Ownership {
        PVOID volatile slots[RESOURCE_CLASS_COUNT];
        ULONG holds[RESOURCE_CLASS_COUNT]; // the owner's claims, classes 1-6; under m_ownerLock
        PVOID pathOwner;        // under m_ownerLock
        ULONG pathOwnerClass;
        PVOID linkedOwner;      // under m_ownerLock
        ULONG linkedClass;
    };

    void AcquireBusy();
    bool TryAcquireBusy();
    void ReleaseBusy();
    void PowerUp(ULONG path, ULONG classes);
    void PowerDown(ULONG path, ULONG classes);
    void PowerUpBridge();
    void SetDispatcherPower(PathRecord* record, ULONG state);
    bool IsTunerRouted(PathRecord* record);
    void LinkAfterClaim(PEPROCESS owner, ULONG resourceClass, ULONG path);
    bool Is5631() const { return m_deviceId == 0x5631; }

    RESULT StartThread();
    void StopThread();
    static void ThreadRoutine(PVOID context);
    void SyncThread();
    void IdlePass();

    volatile LONG m_status = RES_NOT_INITIALIZED;
    [[maybe_unused]] COsServicesBase* m_services = nullptr;
    ULONG m_ownershipChecks = 1;
    ULONG m_powerSave = 0;
    COsDelay* m_delay = nullptr;
    ULONG m_idleMs = PATH_MANAGER_IDLE_MS;
    COsThread* m_thread = nullptr;
    KEVENT m_stopEvent;
    KEVENT m_wakeEvent;
    PathRecord** m_paths = nullptr;
    PathPowerRecord* m_power = nullptr;
    Ownership* m_owners = nullptr;
    COsSpinLock* m_ownerLock = nullptr;
    ULONG m_pathCount = 0;
    CBridgeDevice* m_bridge = nullptr;
    CIrClassPort* m_irPort = nullptr;
    volatile LONG m_activity = 0;
    volatile LONG m_busy = 0;
    ULONG m_deviceId = 0;
    volatile LONG m_transition = 0;
    volatile LONG m_threadStarted = 0;
};
