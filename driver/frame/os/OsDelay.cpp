/*
 * Checks each request against its limits, then hands it to the kernel's thread delay or processor
 * stall.
 */
#include "driver/frame/os/OsDelay.h"

RESULT COsDelay::SleepMs(LONG ms) {
    if (ms < 1 || ms > OS_DELAY_MAX_SLEEP_MS) return RES_INVALID_ARG;
    if (KeGetCurrentIrql() > APC_LEVEL) return RES_IRQL_TOO_HIGH;
    LARGE_INTEGER interval;
    // Widened before the multiply; 4000 ms becomes -40,000,000.
    interval.QuadPart = -(LONGLONG)ms * 10000; // relative, in 100 ns units
    NTSTATUS status = KeDelayExecutionThread(KernelMode, FALSE, &interval);
    return status == STATUS_SUCCESS ? RES_OK : RES_DELAY_FAILED;
}

void COsDelay::StallUs(USHORT us) {
    if (us < 1 || us > OS_DELAY_MAX_STALL_US) return;
    KeStallExecutionProcessor(us);
}
