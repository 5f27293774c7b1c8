// The context object of a kernel-streaming filter (its KSFILTER Context):
// a CKsContext that also reaches the card's path manager and wraps the path
// operations that the filter and its pins call.
//
// A filter's Create makes the context and calls AcquirePath (a failure fails
// the Create); pins count themselves as users of the path through their
// filter's context (AddPathUser when they first acquire their port,
// RemovePathUser when they release it).
#pragma once

#include "driver/streaming/KsContext.h"

class CPathManager;
class CPinScheduler;
class CFilterEventSource;

class CFilterContext : public CKsContext {
public:
    CFilterContext();
    // Status 17: the path operations fail from here on.
    ~CFilterContext() override;

    // Powers the path's components of the COMPONENT_* set up and remembers
    // the path's index. STATUS_UNSUCCESSFUL when the context is not usable,
    // the filter is null or no path, device or path manager is found.
    NTSTATUS AcquirePath(ULONG componentTypes, PKSFILTER filter);
    // Counts a user of the components; STATUS_UNSUCCESSFUL when the context
    // is not usable or has no path manager.
    NTSTATUS AddPathUser(ULONG componentTypes);
    NTSTATUS RemovePathUser(ULONG componentTypes);

    // The filter's pin scheduler; null for filters without one.
    virtual CPinScheduler* GetPinScheduler() { return nullptr; }
    // The source of the filter's private capture event; null for filters
    // without one (enabling the event there fails).
    virtual CFilterEventSource* GetEventSource() { return nullptr; }

    ULONG Status() const { return (ULONG)ReadAcquire(&m_status); }

protected:
    CPathManager* PathManager();

private:
    CPathManager* volatile m_pathManager = nullptr;
    LONG volatile m_status = RES_OK;
};

// The first open pin of pin type 0 of the IRP's filter, or null.
PKSPIN GetFirstChildPin(PIRP irp);
// Powers the IRP's path components of the set up before a property handler
// touches them (AcquirePath of the IRP's filter context).
void SignalPathChange(PIRP irp, ULONG componentTypes);
// Runs a property handler under the control mutex of the IRP's filter, so
// that two threads' calls on one filter do not interleave (the framework
// does not serialise them). The mutex may be held across waits.
// STATUS_UNSUCCESSFUL without a filter.
NTSTATUS CallUnderFilterControl(PIRP irp, PKSIDENTIFIER request, PVOID data, PFNKSHANDLER handler);
