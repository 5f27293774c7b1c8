// The stream port of the variant-1 chip: two 32-bit configuration registers
// (0x0570, 0x0578) from the board's eight port bytes, a mode bit (0x0018
// bit 0) and a flag bit (0x051b bit 1). One record per open video decoder
// in a driver-wide table of 15, found by instance number; Restore writes it
// all again after a power-down.
//
// Results: 0; 0x88161005 no record; 0x88161009 bad mode or flag; 0x8816100a
// no free record; 0x88161018 a configuration write failed; the bus's own code
// for the mode and flag updates; 0x881b1005 and 0x881b1009 at create for a
// bad instance and a null argument.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;

enum : ULONG {
    VIDEO_PORT1_NOT_FOUND = 0x88161005,
    VIDEO_PORT1_BAD_MODE = 0x88161009,
    VIDEO_PORT1_NO_RECORD = 0x8816100a,
    VIDEO_PORT1_BUS_FAILED = 0x88161018,
};

constexpr ULONG VIDEO_PORT1_CONFIG_BYTES = 8;

// Port modes.
enum : ULONG {
    VIDEO_PORT1_MODE_NONE = 0, // never set
    VIDEO_PORT1_MODE_1 = 1,
    VIDEO_PORT1_MODE_2 = 2,
};

struct VideoPort1Record {
    ULONG Instance;
    ULONG InUse;
    UCHAR Config[VIDEO_PORT1_CONFIG_BYTES];
    HalBusFunctionTable* Bus;
    ULONG Mode;
    ULONG Flag;
};

// Takes a record for the instance (the one it holds already, made afresh)
// and writes the configuration.
RESULT VideoPort1_Create(ULONG instance, HalBusFunctionTable* bus, const UCHAR* config);
RESULT VideoPort1_Release(ULONG instance);
VideoPort1Record* VideoPort1_Find(ULONG instance);
void VideoPort1_ResetRecords();
// The configuration again, then a mode that was set and the flag.
RESULT VideoPort1_Restore(ULONG instance);
RESULT VideoPort1_SetMode(ULONG instance, ULONG mode);
RESULT VideoPort1_SetFlag(ULONG instance, ULONG flag);
