/*
 * Registry helpers and a busy-flag handshake for the front ends: one side sets and clears the
 * flag, the other polls it with a bounded number of sleeps.
 */
#include "driver/frontends/FrontEndSettings.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/registry/RegistryInterfaces.h"

ULONG FrontEnd_ForcedStandardsOption(CRegistrySettings* registry) {
    ULONG forced = 0;
    // The result is ignored because 0 serves as the answer for a missing value. The registry must
    // not be null.
    registry->ReadDword("ForceTunerConfig", &forced, FRONT_END_SETTINGS_SUBKEY, 0);
    return forced;
}

RESULT FrontEnd_ReadSetting(CRegistrySettings* registry, ULONG* out, PCSTR name, ULONG def) {
    if (!registry || !out || !name) return RES_NULL_ARG;
    *out = def;
    // Reading into a local keeps whatever a failed read leaves behind out of *out.
    ULONG value = def;
    if (registry->ReadDword(name, &value, FRONT_END_SETTINGS_SUBKEY, def) == RES_OK) {
        *out = value;
        return RES_OK;
    }
    if (registry->WriteDword(name, def, FRONT_END_SETTINGS_SUBKEY) != RES_OK) {
        *out = def;
        return RES_WRITE_FAILED;
    }
    *out = def;
    return RES_OK;
}

void FrontEnd_SetBusy(FrontEndBusyState* state, bool busy) {
    if (state) InterlockedExchange(&state->Busy, busy ? 1 : 0);
}

RESULT FrontEnd_WaitWhileBusy(FrontEndBusyState* state, COsDelay* delay) {
    if (!state || !delay) return RES_NULL_ARG;
    // The acquire read pairs with the interlocked clear: once 0 is seen, what the worker wrote
    // before it is visible too.
    if (ReadAcquire(&state->Busy) == 0) return RES_OK;
    InterlockedExchange(&state->Waiting, 1);
    for (ULONG sleeps = 1;; ++sleeps) {
        delay->SleepMs((LONG)FRONT_END_BUSY_POLL_MS);
        // The count is tested before the flag, so the wait is bounded at 500 sleeps of 10 ms.
        if (sleeps >= FRONT_END_BUSY_POLLS) return RES_TIMEOUT;
        if (ReadAcquire(&state->Busy) == 0) return RES_OK;
    }
}
