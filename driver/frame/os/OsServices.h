// The OS services of one card: built during Start from the card's physical
// device object and DMA adapter, deleted after every component. Owns the DMA
// buffer pool; every CDmaBuffer must be deleted before the services.
#pragma once

#include "platform/nt.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsFileLoader.h"
#include "driver/frame/os/OsTimer.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/OsThread.h"
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/DmaBufferPool.h"
#include "driver/frame/registry/Registry.h"

class COsServices : public COsServicesBase {
public:
    COsServices(PDEVICE_OBJECT physicalDeviceObject, PDMA_ADAPTER adapter);
    // Shuts the pool down (every block back to the adapter) and drops it.
    ~COsServices() override;

    COsDelay* CreateDelay() override;
    COsFileLoader* CreateFileLoader() override;
    COsTimer* CreateTimer() override;
    COsSpinLock* CreateSpinLock() override;
    COsThread* CreateThread() override;
    COsEvent* CreateEvent() override;
    CDmaBuffer* AllocDmaBuffer() override;
    CRegistry* CreateRegistry(PDEVICE_OBJECT physicalDeviceObject) override;

    PDEVICE_OBJECT PhysicalDeviceObject() const { return m_pdo; }
    CDmaBufferPool* Pool() const { return m_pool; }

private:
    PDEVICE_OBJECT m_pdo;
    [[maybe_unused]] PDMA_ADAPTER m_adapter;
    CDmaBufferPool* m_pool = nullptr;
};
