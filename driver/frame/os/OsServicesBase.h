// The factory of OS service objects handed to every component.
//
// Components never call the kernel directly for time, threads, events,
// locks, files, registry or DMA memory; they ask this interface for small
// service objects. Each Create returns a new object that the caller owns and
// deletes, or null when memory runs out. Tests hand components a fake derived
// from this class.
#pragma once

#include "platform/nt.h"
#include "driver/frame/os/PoolObject.h"

class COsDelay;
class COsFileLoader;
class COsTimer;
class COsSpinLock;
class COsThread;
class COsEvent;
class CDmaBuffer;
class CRegistry;

class COsServicesBase : public CPoolObject {
public:
    ~COsServicesBase() override = default;

    virtual COsDelay* CreateDelay() = 0;
    virtual COsFileLoader* CreateFileLoader() = 0;
    virtual COsTimer* CreateTimer() = 0;
    virtual COsSpinLock* CreateSpinLock() = 0;
    virtual COsThread* CreateThread() = 0;
    virtual COsEvent* CreateEvent() = 0;
    // A DMA-visible page from the card's pool, or null.
    virtual CDmaBuffer* AllocDmaBuffer() = 0;
    // A registry object bound to the given physical device object, or to the
    // card's own when null is passed.
    virtual CRegistry* CreateRegistry(PDEVICE_OBJECT physicalDeviceObject) = 0;
};
