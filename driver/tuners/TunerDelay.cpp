/*
 * Sleeps through short waits and stalls through longer ones: 4 ms is one sleep, 5 ms is 100
 * stalls.
 */
#include "driver/tuners/TunerDelay.h"

#include "driver/frame/os/OsDelay.h"

namespace {
constexpr ULONG STALLS_PER_MS = 1000 / TUNER_BUSY_WAIT_STEP_US;
} // namespace

void Tuner_DelayMs(COsDelay* delay, ULONG ms) {
    if (!delay) return;
    if (ms < TUNER_BUSY_WAIT_FROM_MS) {
        delay->SleepMs((LONG)ms);
        return;
    }
    for (ULONG i = 0; i < ms * STALLS_PER_MS; ++i) delay->StallUs(TUNER_BUSY_WAIT_STEP_US);
}
