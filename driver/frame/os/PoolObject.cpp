/*
 * Routes new and delete of driver objects to the pool routines, so a refused or failed allocation
 * yields a null pointer.
 */
#include "driver/frame/os/PoolObject.h"

#include "driver/frame/os/PoolMemory.h"

void* CPoolObject::operator new(decltype(sizeof(0)) size) noexcept { return AllocZeroed(size); }
void* CPoolObject::operator new[](decltype(sizeof(0)) size) noexcept { return AllocZeroed(size); }
void CPoolObject::operator delete(void* block) noexcept { FreeMemory(block); }
void CPoolObject::operator delete[](void* block) noexcept { FreeMemory(block); }
