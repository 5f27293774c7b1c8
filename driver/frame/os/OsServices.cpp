/*
 * Creates the service objects of one card; DMA pages come from a pool it owns, while the other
 * objects are plain allocations.
 */
#include "driver/frame/os/OsServices.h"

COsServices::COsServices(PDEVICE_OBJECT physicalDeviceObject, PDMA_ADAPTER adapter)
    : m_pdo(physicalDeviceObject), m_adapter(adapter) {
    // May be null when memory runs out; AllocDmaBuffer and the destructor both check for that.
    m_pool = new CDmaBufferPool(adapter, this);
}

COsServices::~COsServices() {
    if (!m_pool) return;
    m_pool->Shutdown();
    m_pool->Release();
    m_pool = nullptr;
}

COsDelay* COsServices::CreateDelay() { return new COsDelay(); }
COsFileLoader* COsServices::CreateFileLoader() { return new COsFileLoader(); }
COsTimer* COsServices::CreateTimer() { return new COsTimer(); }
COsSpinLock* COsServices::CreateSpinLock() { return new COsSpinLock(); }
COsThread* COsServices::CreateThread() { return new COsThread(); }
COsEvent* COsServices::CreateEvent() { return new COsEvent(); }

CDmaBuffer* COsServices::AllocDmaBuffer() {
    // The pool answers null itself when it is not ready.
    return m_pool ? m_pool->AllocDmaBuffer() : nullptr;
}

CRegistry* COsServices::CreateRegistry(PDEVICE_OBJECT physicalDeviceObject) {
    // A null argument falls back to the device object given at construction.
    return new CRegistry(physicalDeviceObject ? physicalDeviceObject : m_pdo);
}
