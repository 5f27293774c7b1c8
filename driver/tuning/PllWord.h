// The four-byte word of the PLL tuners: divider bits 14-8 (bit 7 of the
// first byte is 0), divider bits 7-0, the control byte and the band byte.
// Each tuner chip has its own band plan: three band bytes and the two upper
// edges (inclusive) of its low and mid bands, in the unit its caller
// measures the frequency in.
#pragma once

#include "platform/nt.h"

struct PllBandPlan {
    ULONG LowUpTo;
    ULONG MidUpTo;
    UCHAR Low;
    UCHAR Mid;
    UCHAR High;
};

constexpr UCHAR PllBand(const PllBandPlan& plan, ULONG frequency) {
    return frequency <= plan.LowUpTo ? plan.Low : frequency <= plan.MidUpTo ? plan.Mid : plan.High;
}

constexpr ULONG PLL_WORD_BYTES = 4;

inline void PllWord(ULONG divider, UCHAR control, UCHAR band, UCHAR word[PLL_WORD_BYTES]) {
    word[0] = (UCHAR)((divider >> 8) & 0x7F);
    word[1] = (UCHAR)(divider & 0xFF);
    word[2] = control;
    word[3] = band;
}
