// Sleeps and short stalls of the calling thread.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class COsDelay : public CPoolObject {
public:
    COsDelay() = default;
    ~COsDelay() override = default;

    // Sleeps 1 to 4000 ms: 9 (no sleep) outside that range, 78 above
    // APC_LEVEL, RES_DELAY_FAILED when the kernel wait does not succeed, else 0.
    virtual RESULT SleepMs(LONG ms);
    // Busy-waits 1 to 50 us; other values return at once.
    virtual void StallUs(USHORT us);
};

constexpr LONG OS_DELAY_MAX_SLEEP_MS = 4000;
constexpr USHORT OS_DELAY_MAX_STALL_US = 50;
