/*
 * Switches the parts of each capture path on and off as pins come and go, and records which
 * process holds which resource of a path. AddUser raises the counts and reaches PowerUp through
 * Configure; RemoveUser lowers them and leaves the classes to IdlePass, which runs on the
 * manager's thread and reaches PowerDown the same way. Class switching runs under m_busy, a
 * sleeping flag that its holder must not take again, while the linked owner, the path owner and
 * the hold counts belong to m_ownerLock, which is let go before power work begins. SetPowerState
 * moves the whole device and raises m_transition so that Configure does nothing meanwhile.
 * Construction publishes m_status once all the tables exist, and Shutdown withdraws it before they
 * are freed.
 */
#include "driver/paths/PathManager.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/components/infrared/IrClassPort.h"
#include "driver/paths/AudioTimer.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/paths/InterruptDispatcher.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/components/infrared/IrTransceiver.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/paths/PathCrossbar.h"

namespace {

// Serves both as a full part mask and as the requester value of a device-wide change.
constexpr ULONG kAllParts = 0xFFFFFFFF;
constexpr ULONG kDecoderPowerRequester = 1;
constexpr ULONG kBridgeWakePath = 2;
// Bridge domain bits of a 5631 power-down: decoders idle, digital idle.
constexpr ULONG kDomainDecoder = 0x1;
constexpr ULONG kDomainDigital = 0x2;

// Tells whether a class has its own entry in Ownership::slots, and so also bounds the index: a
// value of 13 or more is refused. Classes 7, 9 and 10 are left out because they are answered
// without a slot, 9 from pathOwner and 10 from linkedOwner.
bool IsOwnedClass(ULONG resourceClass) {
    return (resourceClass >= 1 && resourceClass <= 6) || resourceClass == RESOURCE_TS_OUTPUT ||
           resourceClass == RESOURCE_TS_INPUT || resourceClass == RESOURCE_CAM_TS;
}

// Slots change through interlocked operations and IsOwner reads them without the lock, hence the
// acquire read.
PVOID ReadSlot(PVOID const volatile* slot) { return ReadPointerAcquire(slot); }

} // namespace

// Each early return leaves the status at RES_NOT_INITIALIZED, which makes the public calls refuse
// to work; the destructor releases whatever was created up to then.
CPathManager::CPathManager(ULONG powerSaveMode, COsServicesBase* services, CBridgeDevice* bridge,
                           CIrClassPort* irPort, PathRecord* const* paths, ULONG pathCount,
                           ULONG deviceId)
    : m_services(services), m_powerSave(powerSaveMode), m_bridge(bridge), m_irPort(irPort),
      m_deviceId(deviceId) {
    // Notification events stay signaled until cleared, so the thread and StartThread clear them by
    // hand.
    KeInitializeEvent(&m_stopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_wakeEvent, NotificationEvent, FALSE);
    if (!services || !paths || pathCount == 0) return;

    m_paths = (PathRecord**)AllocZeroed(pathCount * sizeof(PathRecord*));
    m_power = (PathPowerRecord*)AllocZeroed(pathCount * sizeof(PathPowerRecord));
    m_owners = (Ownership*)AllocZeroed(pathCount * sizeof(Ownership));
    m_ownerLock = services->CreateSpinLock();
    if (!m_paths || !m_power || !m_owners || !m_ownerLock) return;
    // Set only after all tables exist: after a failed allocation the count stays 0 and PowerRecord
    // returns null for any path.
    m_pathCount = pathCount;
    for (ULONG i = 0; i < pathCount; ++i) {
        m_paths[i] = paths[i];
        PathPowerRecord& power = m_power[i];
        // A null path record gets no classes. Otherwise foreign bits are dropped: a mask of 0x483
        // becomes 0x481.
        power.configuredClasses = paths[i] ? paths[i]->componentMask & POWER_CLASS_ALL : 0;
        // The configured classes count as powered from the start, so the idle pass can switch off
        // a path that nobody has used yet.
        power.activeClasses = (LONG)power.configuredClasses;
        power.audioTimer = paths[i] ? paths[i]->audioTimer : nullptr;
    }

    m_delay = services->CreateDelay();
    if (!m_delay) return;
    if (m_powerSave) {
        m_thread = services->CreateThread();
        if (!m_thread) return;
    }
    CRegistry* registry = services->CreateRegistry(nullptr);
    // Without a registry object m_ownershipChecks keeps its initial 1 and the checks stay on.
    if (registry) {
        ULONG enabled = 1;
        registry->ReadDword("Syncronization disabled", &enabled, "Parameters", 1);
        m_ownershipChecks = enabled != 0;
        delete registry;
    }
    // Must come before the thread starts, because SyncThread ends as soon as it wakes and finds
    // another status.
    WriteRelease(&m_status, RES_OK);
    if (m_powerSave) StartThread();
}

CPathManager::~CPathManager() {
    // Joins the thread first, since IdlePass uses the lock and the tables freed below.
    Shutdown();
    delete m_thread;
    m_thread = nullptr;
    delete m_delay;
    m_delay = nullptr;
    delete m_ownerLock;
    m_ownerLock = nullptr;
    FreeMemory(m_paths);
    FreeMemory(m_power);
    FreeMemory(m_owners);
    m_paths = nullptr;
    m_power = nullptr;
    m_owners = nullptr;
    m_pathCount = 0;
}

// The order matters: the withdrawn status turns new callers away, then the wait lets the current
// holder of the busy flag finish, and only then is the thread told to stop and joined.
void CPathManager::Shutdown() {
    WriteRelease(&m_status, RES_NOT_INITIALIZED);
    while (ReadAcquire(&m_busy)) {
        if (m_delay) m_delay->SleepMs(PATH_MANAGER_BUSY_WAIT_MS);
    }
    if (m_thread) {
        KeSetEvent(&m_stopEvent, IO_NO_INCREMENT, FALSE);
        m_thread->Join();
        WriteRelease(&m_threadStarted, 0);
    }
}

// --- busy flag ---------------------------------------------------------------

bool CPathManager::TryAcquireBusy() { return InterlockedCompareExchange(&m_busy, 1, 0) == 0; }

// Sleeps between tries, so it must not be called with a spin lock held. The flag does not count
// its holder's claims: a second call by the holder would wait forever.
void CPathManager::AcquireBusy() {
    while (!TryAcquireBusy()) {
        if (m_delay) m_delay->SleepMs(PATH_MANAGER_BUSY_WAIT_MS);
    }
}

void CPathManager::ReleaseBusy() { InterlockedExchange(&m_busy, 0); }

// --- power of one path -------------------------------------------------------

NTSTATUS CPathManager::Configure(ULONG classes, ULONG operation, ULONG path, BOOLEAN busyHeld) {
    if (Status() != RES_OK || path >= m_pathCount) return STATUS_UNSUCCESSFUL;
    // Checked before the flag is taken, so a call made during a device transition returns at once
    // instead of waiting for it to end. With power saving off, parts are switched by SetPowerState
    // but not here.
    if (classes == 0xFFFFFFFF || ReadAcquire(&m_transition) || !m_powerSave) return STATUS_SUCCESS;
    // AddUser and IdlePass already hold the flag and pass TRUE; taking it again here would never
    // succeed.
    if (!busyHeld) AcquireBusy();
    if (operation == PATH_POWER_UP) PowerUp(path, classes);
    else if (operation == PATH_POWER_DOWN) PowerDown(path, classes);
    if (!busyHeld) ReleaseBusy();
    return STATUS_SUCCESS;
}

// Called before the components are switched, on the way down as well as up. A bridge already in
// state 0, or one whose state cannot be read, is left alone.
void CPathManager::PowerUpBridge() {
    if (!m_bridge) return;
    ULONG state = 0;
    if (m_bridge->GetPowerState(&state) == RES_OK && state != 0)
        m_bridge->SetPowerState(0, kBridgeWakePath);
}

void CPathManager::SetDispatcherPower(PathRecord* record, ULONG state) {
    CInterruptDispatcher* dispatcher = record->dispatcher;
    // Other device ids keep their dispatcher's power state untouched, as does a dispatcher that
    // did not build.
    if (Is5631() && dispatcher && dispatcher->Status() == RES_OK) dispatcher->SetPowerState(state);
}

// The caller holds the busy flag and has checked the path index. Setting m_activity first makes
// the idle thread grant the path another period.
void CPathManager::PowerUp(ULONG path, ULONG classes) {
    PathRecord* record = m_paths[path];
    PathPowerRecord& power = m_power[path];
    WriteRelease(&m_activity, 1);
    PowerUpBridge();
    WriteRelease(&power.powerState, 0);

    ULONG active = (ULONG)ReadAcquire(&power.activeClasses);
    // Only classes not yet powered are switched: asked for 0x81 with 0x1 active, wanted is 0x80
    // and just the analog part is touched.
    ULONG wanted = classes & ~active;
    InterlockedOr(&power.activeClasses, (LONG)(wanted & POWER_CLASS_ALL));
    if (!record) return;
    if (wanted & POWER_CLASS_DECODER) {
        // The chip comes up before its dispatcher and audio timer; PowerDown takes the three down
        // with the chip last.
        DecoderChipOps* chip = record->decoder.DecoderChip;
        if (chip) chip->SetPowerState(chip, 0, kDecoderPowerRequester);
        SetDispatcherPower(record, 0);
        if (power.audioTimer) power.audioTimer->SetPowerState(0);
    }
    if ((wanted & POWER_CLASS_ENCODER) && record->encoder) record->encoder->SetPowerState(0);
    if ((wanted & POWER_CLASS_ANALOG) && record->frontEnd)
        record->frontEnd->SetPowerState(0, FE_PART_ANALOG);
    if ((wanted & POWER_CLASS_DIGITAL) && record->frontEnd)
        record->frontEnd->SetPowerState(0, FE_PART_DIGITAL);
}

// The caller holds the busy flag. Unlike PowerUp it leaves m_activity alone, so switching parts
// off does not count as use.
void CPathManager::PowerDown(ULONG path, ULONG classes) {
    PathRecord* record = m_paths[path];
    PathPowerRecord& power = m_power[path];
    PowerUpBridge();

    ULONG active = (ULONG)ReadAcquire(&power.activeClasses);
    // Classes already off are not switched again: asked for 0x181 with 0x480 active, going is 0x80
    // and 0x400 remains.
    ULONG going = classes & active & POWER_CLASS_ALL;
    InterlockedAnd(&power.activeClasses, ~(LONG)going);
    if (record) {
        if ((going & POWER_CLASS_ANALOG) && record->frontEnd)
            record->frontEnd->SetPowerState(3, FE_PART_ANALOG);
        if ((going & POWER_CLASS_DIGITAL) && record->frontEnd)
            record->frontEnd->SetPowerState(3, FE_PART_DIGITAL);
        if ((going & POWER_CLASS_ENCODER) && record->encoder) record->encoder->SetPowerState(3);
        if (going & POWER_CLASS_DECODER) {
            SetDispatcherPower(record, 3);
            if (power.audioTimer) power.audioTimer->SetPowerState(3);
            DecoderChipOps* chip = record->decoder.DecoderChip;
            // The chip is put in state 3 on a 5631 and in state 1 on other devices.
            if (chip) chip->SetPowerState(chip, Is5631() ? 3 : 1, kDecoderPowerRequester);
        }
    }

    if (!m_bridge) return;
    if (Is5631()) {
        // A nonzero state makes IdlePass skip this path until PowerUp sets it back to 0.
        if (ReadAcquire(&power.activeClasses) == 0) WriteRelease(&power.powerState, 3);
        // The bridge is shared, so the users of all paths decide, not only those of the path going
        // down. With two paths, a decoder user on either one and no digital users, 0x3 shrinks to
        // 0x2 and only the digital domain is reported idle.
        ULONG domains = kDomainDecoder | kDomainDigital;
        for (ULONG i = 0; i < m_pathCount; ++i) {
            if (ReadAcquire(&m_power[i].decoderUsers)) domains &= ~kDomainDecoder;
            if (ReadAcquire(&m_power[i].digitalUsers)) domains &= ~kDomainDigital;
        }
        m_bridge->SetPowerState(1, domains);
    } else if (m_deviceId == 0x5500 && m_pathCount == 1 &&
               ReadAcquire(&power.activeClasses) == 0 && ReadAcquire(&power.powerState) == 0) {
        // A single-path 0x5500 card with nothing powered lets the bridge rest.
        m_bridge->SetPowerState(1, kAllParts);
    }
}

// --- users -------------------------------------------------------------------

void CPathManager::AddUser(ULONG classes, ULONG path) {
    if (Status() != RES_OK || path >= m_pathCount) return;
    PathPowerRecord& power = m_power[path];
    // The audio timer follows its listeners even with power saving off, which is why this stands
    // before the m_powerSave test. The first listener powers it; if that fails the listener is
    // taken back, so the next user counts as first and tries again.
    if ((classes & POWER_CLASS_ANALOG) && power.audioTimer) {
        if (power.audioTimer->AddListener() == 1 && power.audioTimer->SetPowerState(0) != RES_OK)
            power.audioTimer->RemoveListener();
    }
    if (!m_powerSave) return;
    AcquireBusy();
    // Collects the classes whose count goes from 0 to 1; later users find them powered already.
    // Counting and switching happen under one hold of the flag, so the idle pass cannot act
    // between them.
    ULONG first = 0;
    if ((classes & POWER_CLASS_DIGITAL) && InterlockedIncrement(&power.digitalUsers) == 1)
        first |= POWER_CLASS_DIGITAL;
    if ((classes & POWER_CLASS_ANALOG) && InterlockedIncrement(&power.analogUsers) == 1)
        first |= POWER_CLASS_ANALOG;
    if ((classes & POWER_CLASS_DECODER) && InterlockedIncrement(&power.decoderUsers) == 1)
        first |= POWER_CLASS_DECODER;
    if (first) Configure(first, PATH_POWER_UP, path, TRUE);
    ReleaseBusy();
}

namespace {
// Decrements a count that is above zero; an unpaired removal leaves 0.
void DecrementUsers(volatile LONG* count) {
    LONG seen = ReadAcquire(count);
    // Retries with the value that beat it and stops at 0. A count of -1 would be raised to 0 by
    // the next AddUser, which looks for 1, and the class would stay off.
    while (seen > 0) {
        LONG previous = InterlockedCompareExchange(count, seen - 1, seen);
        if (previous == seen) return;
        seen = previous;
    }
}
} // namespace

void CPathManager::RemoveUser(ULONG classes, ULONG path) {
    if (Status() != RES_OK || path >= m_pathCount) return;
    PathPowerRecord& power = m_power[path];
    // The last listener puts the timer in state 3. If that fails the listener is restored, so a
    // later removal reaches 0 and tries again.
    if ((classes & POWER_CLASS_ANALOG) && power.audioTimer && power.audioTimer->Listeners() > 0) {
        if (power.audioTimer->RemoveListener() == 0 &&
            power.audioTimer->SetPowerState(3) != RES_OK)
            power.audioTimer->AddListener();
    }
    if (!m_powerSave) return;
    AcquireBusy();
    if (classes & POWER_CLASS_DIGITAL) DecrementUsers(&power.digitalUsers);
    if (classes & POWER_CLASS_ANALOG) DecrementUsers(&power.analogUsers);
    if (classes & POWER_CLASS_DECODER) DecrementUsers(&power.decoderUsers);
    // Starts a fresh idle period, so the classes just given up stay powered for a while and a
    // quick restart finds them on.
    WriteRelease(&m_activity, 1);
    ReleaseBusy();
}

// --- ownership ---------------------------------------------------------------

bool CPathManager::IsTunerRouted(PathRecord* record) {
    // True only when the input routed to the video output is a tuner pin; a missing crossbar, an
    // output without a route or a failed pin lookup all give false.
    CPathCrossbar* crossbar = record ? record->crossbar : nullptr;
    if (!crossbar) return false;
    ULONG input = crossbar->GetRoute(0);
    if (input == CROSSBAR_NO_ROUTE) return false;
    CrossbarPinInfo info = {};
    ULONG connectorType = 0;
    return crossbar->GetPinInfo(input, &info, &connectorType) == RES_OK && info.pinType == CROSSBAR_CONNECTOR_TUNER;
}

// Takes one of four courses by class: slots that a new claim takes over, the transport output, the
// tuning link, and the counted pin classes. Nothing is returned, so a caller learns through
// IsOwner whether its claim held.
void CPathManager::SetOwner(PEPROCESS owner, ULONG resourceClass, ULONG release, ULONG path) {
    if (Status() != RES_OK || !m_ownershipChecks || path >= m_pathCount) return;
    Ownership& owners = m_owners[path];
    // Stays null for classes without a slot; those leave through the tuning branch or the range
    // test before the slot is used.
    PVOID volatile* slot = IsOwnedClass(resourceClass) ? &owners.slots[resourceClass] : nullptr;

    if (resourceClass == RESOURCE_TS_INPUT || resourceClass == RESOURCE_CAM_TS) {
        // A release clears the slot only while it still names the caller, so a process that was
        // displaced cannot drop its successor. Claims are ignored while any process holds the
        // custom stream class.
        if (release) InterlockedCompareExchangePointer(slot, nullptr, owner);
        else if (!ReadSlot(&owners.slots[RESOURCE_CUSTOM_STREAM]))
            InterlockedExchangePointer(slot, owner); // a new owner takes over
        return;
    }

    if (resourceClass == RESOURCE_TS_OUTPUT) {
        // Here a claim wins only an empty slot, unlike the two classes above.
        if (release) InterlockedCompareExchangePointer(slot, nullptr, owner);
        else InterlockedCompareExchangePointer(slot, owner, nullptr);
        m_ownerLock->Acquire();
        if (!release && !owners.linkedOwner && owner) {
            owners.linkedOwner = owner;
            // A link made through this class does not keep the analog part powered: IdlePass
            // treats that part as idle.
            owners.linkedClass = RESOURCE_TS_OUTPUT;
        } else if (owners.linkedOwner == owner && owners.linkedClass == RESOURCE_TS_OUTPUT) {
            owners.linkedOwner = nullptr;
            owners.linkedClass = 0;
        }
        m_ownerLock->Release();
        return;
    }

    if (resourceClass == RESOURCE_TUNING) {
        m_ownerLock->Acquire();
        if (release) {
            if (owners.linkedOwner == owner) {
                owners.linkedOwner = nullptr;
                owners.linkedClass = 0;
            }
        } else if (!owners.linkedOwner && owner) {
            owners.linkedOwner = owner;
            owners.linkedClass = 0;
            // The link needs a pin class the process already holds, and takes the lowest: holding
            // 3 and 5 gives 3. With none held it is withdrawn below, and since readers take the
            // lock nobody sees it in between.
            for (ULONG c = 1; c <= 6; ++c) {
                if (ReadSlot(&owners.slots[c]) == owner) {
                    owners.linkedClass = c;
                    break;
                }
            }
            if (!owners.linkedClass) owners.linkedOwner = nullptr;
        }
        m_ownerLock->Release();
        return;
    }

    if (resourceClass < 1 || resourceClass > 6) return;

    if (release) {
        // Asked before the lock is taken, so no crossbar call runs under a spin lock.
        const bool tunerRouted = IsTunerRouted(m_paths[path]);
        m_ownerLock->Acquire();
        // The owner's last hold frees the class; an earlier one only counts.
        if (ReadSlot(slot) != owner || owners.holds[resourceClass] > 1) {
            if (ReadSlot(slot) == owner) --owners.holds[resourceClass];
            m_ownerLock->Release();
            return;
        }
        owners.holds[resourceClass] = 0;
        InterlockedExchangePointer(slot, nullptr);
        // The link follows the class only while the tuner feeds the path; with another input
        // routed it stays as it is.
        if (tunerRouted && owners.linkedOwner == owner) {
            if (owners.linkedClass == resourceClass) {
                owners.linkedOwner = nullptr;
                owners.linkedClass = 0;
            } else if (owners.linkedClass == 0) {
                owners.linkedClass = resourceClass;
            }
        }
        // The path owner is tied to the class that made it one: after claims of 3 and then 4,
        // releasing 4 leaves it and releasing 3 clears it.
        if (owners.pathOwner == owner && owners.pathOwnerClass == resourceClass) {
            owners.pathOwner = nullptr;
            owners.pathOwnerClass = 0;
        }
        m_ownerLock->Release();
        return;
    }

    // A claim that finds the class held by another process changes nothing.
    m_ownerLock->Acquire();
    // The exchange returns the earlier holder: null means just claimed, the caller itself means
    // one more hold. The lock keeps slot and count in step.
    PVOID holder = InterlockedCompareExchangePointer(slot, owner, nullptr);
    const bool held = !holder || holder == owner;
    if (held) ++owners.holds[resourceClass];
    m_ownerLock->Release();
    if (!held) return;
    // Called with the lock released, because it takes the lock itself and may sleep for the busy
    // flag.
    LinkAfterClaim(owner, resourceClass, path);
    m_ownerLock->Acquire();
    if (!owners.pathOwner) {
        owners.pathOwner = owner;
        owners.pathOwnerClass = resourceClass;
    }
    m_ownerLock->Release();
}

// Gives a claiming process the tuning link if the tuner is routed and the link is free. Only a
// newly made link goes on to power the path.
void CPathManager::LinkAfterClaim(PEPROCESS owner, ULONG resourceClass, ULONG path) {
    PathRecord* record = m_paths[path];
    if (!IsTunerRouted(record)) return;
    Ownership& owners = m_owners[path];
    bool linked = false;
    m_ownerLock->Acquire();
    if (!owners.linkedOwner && owner) {
        owners.linkedOwner = owner;
        owners.linkedClass = resourceClass;
        linked = true;
    } else if (owners.linkedOwner == owner && owners.linkedClass == 0) {
        owners.linkedClass = resourceClass;
    }
    m_ownerLock->Release();
    if (!linked) return;

    // The tuner is this path's video source: its analog part comes up now.
    PathPowerRecord& power = m_power[path];
    // Repeats the tests of Configure, since PowerUp is called directly here.
    if ((ReadAcquire(&power.activeClasses) & POWER_CLASS_ANALOG) || Status() != RES_OK ||
        ReadAcquire(&m_transition) || !m_powerSave)
        return;
    AcquireBusy();
    PowerUp(path, POWER_CLASS_DECODER | POWER_CLASS_ANALOG);
    ReleaseBusy();
}

// A free resource answers 1 for any process, so 1 means "not held by another" and is no claim. A
// manager that is not ready answers 0, even with the checks switched off.
ULONG CPathManager::IsOwner(PEPROCESS owner, ULONG resourceClass, ULONG path) {
    if (Status() != RES_OK || path >= m_pathCount) return 0;
    if (!m_ownershipChecks) return 1;
    if (resourceClass == RESOURCE_CONTROL) return 1;
    Ownership& owners = m_owners[path];
    PVOID holder = nullptr;
    if (IsOwnedClass(resourceClass)) {
        holder = ReadSlot(&owners.slots[resourceClass]);
    } else if (resourceClass == RESOURCE_SETTINGS || resourceClass == RESOURCE_TUNING) {
        // These two owners are plain fields, not interlocked slots, so they are read under the
        // lock.
        m_ownerLock->Acquire();
        holder = resourceClass == RESOURCE_SETTINGS ? owners.pathOwner : owners.linkedOwner;
        m_ownerLock->Release();
    } else {
        return 0;
    }
    return !holder || holder == owner;
}

// --- device power ------------------------------------------------------------

RESULT CPathManager::SetPowerState(ULONG state, ULONG previous) {
    if (state > 3) return RES_INVALID_ARG;
    // Raised before waiting for the flag, so that Configure calls arriving from now on return
    // without switching anything.
    InterlockedExchange(&m_transition, 1);
    AcquireBusy();

    bool lowPower = state >= 1;
    if (lowPower) {
        if (m_irPort && m_irPort->IsWorkerRunning()) m_irPort->StopWorker();
        // Only signals the thread. The join is left to StartThread or Shutdown, so this does not
        // wait with the busy flag held.
        StopThread();
    }
    ULONG bridgeState = 0;
    // The bridge is brought to state 0 before the components are touched, even on the way to a
    // lower state; it gets its final state after the loop.
    if (m_bridge && (state == 0 || (m_bridge->GetPowerState(&bridgeState) == RES_OK &&
                                    bridgeState != 0)))
        m_bridge->SetPowerState(0, kAllParts);
    if (lowPower && m_irPort) m_irPort->SetPowerState(state, kAllParts);

    // Only crossing between states 0-1 and 2-3 counts: 0 to 3 is down and 3 to 1 is up, while 0 to
    // 1 or 2 to 3 is neither. In those cases the chip, front end and encoder still get the new
    // state, but records, dispatcher and audio timer are left alone.
    bool goingDown = state >= 2 && previous <= 1;
    bool comingUp = state <= 1 && previous >= 2;
    for (ULONG i = 0; i < m_pathCount; ++i) {
        PathRecord* record = m_paths[i];
        PathPowerRecord& power = m_power[i];
        if (!record) continue;
        if (goingDown) {
            WriteRelease(&power.activeClasses,
                         state == 2 ? 0 : (LONG)power.configuredClasses);
            WriteRelease(&m_activity, 1);
            WriteRelease(&power.powerState, (LONG)state);
            if (record->dispatcher) {
                SetDispatcherPower(record, state);
                record->dispatcher->Stop();
            }
            if (power.audioTimer) power.audioTimer->SetPowerState(state);
            if (record->hdmi.receiver) record->hdmi.receiver->Stop(record->hdmi.receiver);
        }
        // Stands between the two halves on purpose: the dispatcher is stopped before the chip goes
        // down and started after it is up.
        if (DecoderChipOps* chip = record->decoder.DecoderChip)
            chip->SetPowerState(chip, state, kAllParts);
        if (comingUp) {
            if (state == 1) {
                WriteRelease(&power.activeClasses, 0);
                WriteRelease(&m_activity, 1);
                WriteRelease(&power.powerState, 1);
            } else {
                // Back in D0 every part of the path is powered below (chip,
                // front end, encoder): the record says so, and the idle pass
                // may power the path down again a full period from now. The
                // record of the way down (no class active after D2, the path
                // marked low-power after D3) would keep it powered for good.
                WriteRelease(&power.activeClasses, (LONG)power.configuredClasses);
                WriteRelease(&m_activity, 1);
                WriteRelease(&power.powerState, 0);
            }
            if (CInterruptDispatcher* dispatcher = record->dispatcher) {
                SetDispatcherPower(record, state);
                if (record->decoder.InterruptUnit) dispatcher->Start(record->decoder.InterruptUnit);
                if (record->hdmi.eventSource) dispatcher->StartHdmi(record->hdmi.eventSource);
                HdmiReceiverOps* receiver = record->hdmi.receiver;
                if (receiver && receiver->Start(receiver, &record->hdmi) != RES_OK) {
                    // The early exit must give back both the flag and the transition mark;
                    // otherwise later callers would wait forever and Configure would stay without
                    // effect.
                    ReleaseBusy();
                    InterlockedExchange(&m_transition, 0);
                    return (RESULT)STATUS_UNSUCCESSFUL;
                }
            }
            if (power.audioTimer) power.audioTimer->SetPowerState(state);
        }
        if (record->frontEnd) record->frontEnd->SetPowerState(state, kAllParts);
        if (record->encoder) record->encoder->SetPowerState(state);
    }

    if (state == 0) {
        if (m_irPort) m_irPort->SetPowerState(0, kAllParts);
        // The idle thread comes back only in state 0; after a move to state 1 it stays stopped.
        if (m_powerSave && Status() == RES_OK && !IsThreadRunning()) StartThread();
        if (m_irPort) {
            if (!m_irPort->IsWorkerRunning()) m_irPort->StartWorker();
            CIrTransceiver* transceiver = m_irPort->GetTransceiver();
            if (m_irPort->GetStatus() == RES_OK && transceiver && transceiver->IsStarted())
                transceiver->ResumeReceive();
        }
    }
    // Last, after the components have been switched. State 1 leaves the bridge in state 0.
    if (state >= 2 && m_bridge) m_bridge->SetPowerState(state, kAllParts);

    ReleaseBusy();
    InterlockedExchange(&m_transition, 0);
    return RES_OK;
}

// --- idle thread -------------------------------------------------------------

RESULT CPathManager::StartThread() {
    if (!m_thread) return RES_NOT_INITIALIZED;
    // A thread told to stop is joined before its events are reset and the
    // object is started again.
    RESULT result = m_thread->Join();
    if (result) return result;
    KeClearEvent(&m_stopEvent);
    KeClearEvent(&m_wakeEvent);
    result = m_thread->Start(ThreadRoutine, this);
    if (result == RES_OK) WriteRelease(&m_threadStarted, 1);
    return result;
}

void CPathManager::StopThread() {
    // The exchange lets only one caller signal a running thread, and IsThreadRunning is false from
    // here on even if the thread has not ended yet.
    if (!m_thread || !InterlockedExchange(&m_threadStarted, 0)) return;
    KeSetEvent(&m_stopEvent, IO_NO_INCREMENT, FALSE);
}

void CPathManager::ThreadRoutine(PVOID context) { static_cast<CPathManager*>(context)->SyncThread(); }

void CPathManager::SyncThread() {
    for (;;) {
        PVOID objects[2] = {&m_stopEvent, &m_wakeEvent};
        LARGE_INTEGER timeout;
        // A negative timeout is relative, in units of 100 ns: 15000 ms gives -150000000, which is
        // 15 seconds.
        timeout.QuadPart = -(LONGLONG)m_idleMs * 10000;
        NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode,
                                                   FALSE, &timeout, nullptr);
        // If both events are set the wait reports the lower index, so stopping wins over waking.
        if (status == STATUS_WAIT_0) {
            KeClearEvent(&m_stopEvent);
            break;
        }
        if (Status() != RES_OK) break;
        if (status == STATUS_WAIT_0 + 1) {
            KeClearEvent(&m_wakeEvent);
            continue;
        }
        if (status != STATUS_TIMEOUT) break;
        // Use within a period costs a whole further one: a path last used 5 s into a period is
        // noted at 15 s and powered down at 30 s, so 25 s after its use.
        if (InterlockedExchange(&m_activity, 0)) continue; // used during this period
        if (m_bridge && m_bridge->IsSurpriseRemoved()) break;
        IdlePass();
    }
}

// Looks at each working path and powers down the classes without users, holding the busy flag for
// one path at a time so that pins can start in between.
void CPathManager::IdlePass() {
    for (ULONG i = 0; i < m_pathCount; ++i) {
        PathPowerRecord& power = m_power[i];
        if (ReadAcquire(&power.powerState) != 0) continue;
        // Never waits for the busy flag: a busy path is tried next period.
        if (!TryAcquireBusy()) continue;
        ULONG active = (ULONG)ReadAcquire(&power.activeClasses);
        // Tested again under the flag, because a pin may have started or stopped since SyncThread
        // looked.
        if (!active || InterlockedExchange(&m_activity, 0)) {
            ReleaseBusy();
            continue;
        }
        // Owner and class are copied under one hold of the lock so that they belong together.
        m_ownerLock->Acquire();
        PVOID linked = m_owners[i].linkedOwner;
        ULONG linkedClass = m_owners[i].linkedClass;
        m_ownerLock->Release();
        ULONG idle = 0;
        if ((active & POWER_CLASS_DIGITAL) && !ReadAcquire(&power.digitalUsers))
            idle |= POWER_CLASS_DIGITAL;
        // The analog part is judged by the tuning link, not by analogUsers: a process linked
        // through class 3 keeps it on, and one linked through the transport output does not.
        if ((active & POWER_CLASS_ANALOG) && (!linked || linkedClass == RESOURCE_TS_OUTPUT))
            idle |= POWER_CLASS_ANALOG;
        if ((active & POWER_CLASS_DECODER) && !ReadAcquire(&power.decoderUsers))
            idle |= POWER_CLASS_DECODER;
        // The encoder has no user count of its own and goes by the decoder's.
        if ((active & POWER_CLASS_ENCODER) && !ReadAcquire(&power.decoderUsers))
            idle |= POWER_CLASS_ENCODER;
        if (idle) Configure(idle, PATH_POWER_DOWN, i, TRUE);
        WriteRelease(&m_activity, 0);
        ReleaseBusy();
    }
}
