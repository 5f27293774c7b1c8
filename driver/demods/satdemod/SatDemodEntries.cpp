/*
 * Claims a chip's busy word without waiting and frees it on destruction.
 */
#include "driver/demods/satdemod/SatDemodEntries.h"

SatDemodEntryGuard::SatDemodEntryGuard(LONG volatile* busy) : busy_(nullptr) {
    if (busy && InterlockedCompareExchange(busy, 1, 0) == 0) busy_ = busy;
}

SatDemodEntryGuard::~SatDemodEntryGuard() {
    // A guard that lost the swap must not clear the holder's word.
    if (busy_) InterlockedExchange(busy_, 0);
}
