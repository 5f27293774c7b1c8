// The RQH7790 device library's OS layer: a delay and eight slots of binary
// kernel semaphores (count 1, limit 1) through which the library serialises
// its instance. Results are the library's own codes (RQH7790_LIB_*).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

constexpr ULONG RQH7790_SEMAPHORE_SLOTS = 8;

// ComponentOs_Sleep; 0.
RESULT Rqh7790Os_Delay(ULONG ms);
// The first free slot with a new semaphore: 0x8823C010 for a null output,
// 0x8823C00C when every slot is taken, above APC level, or without memory.
RESULT Rqh7790Os_CreateSemaphore(ULONG* index);
// Waits without time-out; 0x8823C007 for an empty slot or a failed wait.
RESULT Rqh7790Os_WaitSemaphore(ULONG index);
// Releases by one; 0x8823C007 for an empty slot or above APC level.
RESULT Rqh7790Os_ReleaseSemaphore(ULONG index);
// Frees the slot's semaphore; RES_NO_MEMORY when the slot holds none.
RESULT Rqh7790Os_DestroySemaphore(ULONG index);
// Frees every semaphore (driver unload, tests).
void Rqh7790Os_Reset();
