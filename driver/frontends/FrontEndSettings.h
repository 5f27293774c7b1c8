// Routines shared by the front ends: one registry setting with its default
// written back, and the wait for a power-up worker thread.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CRegistrySettings;
class COsDelay;

// Front-end settings live under the driver key's "Parameters" subkey.
#define FRONT_END_SETTINGS_SUBKEY "Parameters"

// Reads one DWORD setting of a front end into *out. *out is the default
// first; when the value cannot be read the default is written back. 0 with
// the value or the default; RES_WRITE_FAILED when the write-back fails (*out keeps the
// default); RES_NULL_ARG for a null name, output or registry (nothing touched).
RESULT FrontEnd_ReadSetting(CRegistrySettings* registry, ULONG* out, PCSTR name, ULONG def);

// The registry value "ForceTunerConfig" under "Parameters", 0 when it
// cannot be read; non-zero replaces option byte 0 (the standards) of the
// front ends that honour it. Nothing is written back.
ULONG FrontEnd_ForcedStandardsOption(CRegistrySettings* registry);

// The busy word of a front end that powers its tuner up on a worker thread:
// the power-up sets Busy before starting the thread, the thread clears it
// when done. Waiting is set by a caller that had to wait. Both go through
// the interlocked routines.
struct FrontEndBusyState {
    LONG volatile Busy;
    LONG volatile Waiting;
};

constexpr ULONG FRONT_END_BUSY_POLL_MS = 10;
constexpr ULONG FRONT_END_BUSY_POLLS = 500;   // 5 s in all

// Sets the busy word (the power-up's side).
void FrontEnd_SetBusy(FrontEndBusyState* state, bool busy);

// Waits while the busy word is set: 0 at once when it is clear; otherwise
// sets Waiting and polls every 10 ms through the delay object, returning 0 as
// soon as the word is clear and 21 after the 500th sleep. The busy word
// belongs to the worker thread and is never cleared here, so a worker that is
// merely slow cannot have its flag taken away. 40 without a delay object or
// state.
RESULT FrontEnd_WaitWhileBusy(FrontEndBusyState* state, COsDelay* delay);
