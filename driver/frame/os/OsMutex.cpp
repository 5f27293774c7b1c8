/*
 * Builds the lock from an auto-reset event that starts signalled, meaning free.
 */
#include "driver/frame/os/OsMutex.h"

COsMutex::COsMutex() { KeInitializeEvent(&m_free, SynchronizationEvent, TRUE); }

void COsMutex::Acquire() { KeWaitForSingleObject(&m_free, Executive, KernelMode, FALSE, nullptr); }

void COsMutex::Release() { KeSetEvent(&m_free, IO_NO_INCREMENT, FALSE); }
