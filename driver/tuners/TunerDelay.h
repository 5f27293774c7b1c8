// The wait of the tuner drivers of the multi-standard front ends, which
// hold the processor for every wait of 5 ms or more rather than sleep.
#pragma once

#include "platform/nt.h"

class COsDelay;

constexpr ULONG TUNER_BUSY_WAIT_FROM_MS = 5;
constexpr USHORT TUNER_BUSY_WAIT_STEP_US = 50;

// Nothing without a delay object; below 5 ms one sleep of ms; from 5 ms on
// a busy wait of ms x 20 stalls of 50 us.
void Tuner_DelayMs(COsDelay* delay, ULONG ms);
