// FM radio status of the front ends whose FM signal is judged by the path's
// audio decoder (the RQT6021 front ends): lock, strength and AFC from the
// decoder's FM carrier offset and carrier level.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CAudioDecoderAdapter;

// The registry value "FmLockLevel" under "Parameters" and its default: a
// carrier level below it (smaller is better) counts as a carrier.
constexpr ULONG FRONT_END_FM_LOCK_LEVEL_DEFAULT = 300000;

// The carrier offsets (in steps) that count as a lock, both ends included.
struct FmLockWindow {
    LONG Low;
    LONG High;
};
constexpr FmLockWindow FRONT_END_FM_LOCK_WINDOW_DEFAULT = {-25, 25};

// Reads the carrier offset (audio status selector 2), the carrier level
// (selector 3) and selector 0; the first failing read's code is returned
// with *out untouched. The offset word is a 24-bit two's-complement value in
// steps of 43,690 (a sign-extended word reads the same). Locked: an offset
// within the lock window (by default +-25 steps) and a level below
// fmLockLevel.
//   FE_STATUS_LOCKED: 1 or 0;
//   FE_STATUS_SIGNAL_STRENGTH: 0 unlocked or beyond +-150 steps, else by
//     level: up to 50,000 5, to 100,000 3, to 150,000 2, to 500,000 1, above
//     1 while not above fmLockLevel, else 0;
//   FE_STATUS_AFC: 0 unlocked, else -2..2 by the offset (100 to 150 steps 2,
//     30 to 99 1, -30 to 29 0, -100 to -31 -1, -150 to -101 -2, beyond 0).
// RES_NULL_ARG for a null output or adapter; RES_WRONG_STATE for another kind.
RESULT FrontEnd_GetFmStatus(CAudioDecoderAdapter* audio, ULONG fmLockLevel, ULONG kind, ULONG* out,
                            FmLockWindow lockWindow = FRONT_END_FM_LOCK_WINDOW_DEFAULT);
