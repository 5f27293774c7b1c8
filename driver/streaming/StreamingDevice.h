// What the streaming side needs of the card's device object.
//
// The KSDEVICE Context of the card holds a CStreamingDevice pointer: the
// device object derives from this class (as its first base, so that the
// Context pointer is the same either way) and answers the look-ups below for
// as long as the device is started.
#pragma once

#include "platform/nt.h"
#include "driver/frame/os/PoolObject.h"

struct PathRecord;
class CPathManager;
class COsServicesBase;
class CInterruptSync;

class CStreamingDevice : public CPoolObject {
public:
    ~CStreamingDevice() override = default;

    // The path record of the index, or null beyond the card's paths.
    virtual PathRecord* GetPath(ULONG index) = 0;
    // The card's path manager, or null before it exists.
    virtual CPathManager* GetPathManager() = 0;
    virtual COsServicesBase* GetOsServices() = 0;
    // The card's interrupt synchronisation, or null while no interrupt is
    // connected.
    virtual CInterruptSync* GetInterruptSync() = 0;
};
