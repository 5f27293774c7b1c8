// How the tuning chips read a bus result: a status of 9 or more is a
// failure; 1 to 8 are warnings of the bus that count as success. Steps that
// fail on any non-zero status say so with a plain "!= RES_OK".
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

// The first bus status that is a failure.
constexpr RESULT BUS_FAILURE_FIRST = RES_INVALID_ARG;

inline bool IsBusFailure(RESULT result) { return result >= BUS_FAILURE_FIRST; }

// The QPSK satellite demodulators count 9 as success as well: only a status
// above 9 is a failure there.
inline bool IsBusFailureAboveNine(RESULT result) { return result > BUS_FAILURE_FIRST; }
