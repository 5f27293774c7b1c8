// The wake detector's register values for a protocol, payload and address:
// protocol 1 (RC6) rows for addresses 1 to 8, the second protocol's rows for
// addresses 1 to 16. Other addresses have no row and are refused.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct IrWakeWords {
    ULONG Configuration; // 0x10D000
    ULONG Timing;        // 0x10D004
    ULONG Pattern[4];    // 0x10D020..0x10D02C
    ULONG Mask[4];       // 0x10D030..0x10D03C
};

// The values armed when no pattern was set.
IrWakeWords IrDefaultWakeWords();
// 0 with the words; RES_INVALID_ARG for an address without a row.
RESULT IrWakeWordsFor(ULONG protocol, ULONG payload, UCHAR address, IrWakeWords* words);
