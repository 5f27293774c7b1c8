// The clock records of variant-1 decoder chips: one record per chip
// instance (0..14) in a driver-wide table. A record holds the chip's clock
// settings block (one of four fixed 38-byte blocks, chosen by configuration
// id and chip revision), writes it to the chip's clock registers and switches
// the chip's clock enables (0x0518..0x051B) per power state.
//
// States: 60 shut down (and 0 before first use) -> Register -> 195 ->
// Take -> 90 -> Load -> 165 -> Apply -> 150 -> ShutDown -> 60. A chip's Open
// walks its record to 150, its Close back to 60.
//
// Transfers go to the chip's own bus handle (kept in the record). Results
// are the record layer's 32-bit codes (DECODER_CLOCK_*) or a bus failure's
// own code.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/DecoderConstants.h"

struct HalBusFunctionTable;

constexpr ULONG DECODER_CLOCK_SETTINGS_SIZE = 38;

enum : ULONG {
    DECODER_CLOCK_STATE_SHUT_DOWN = 60,
    DECODER_CLOCK_STATE_REGISTERED = 195,
    DECODER_CLOCK_STATE_TAKEN = 90,
    DECODER_CLOCK_STATE_LOADED = 165,
    DECODER_CLOCK_STATE_APPLIED = 150,
};

// Result codes of the record layer.
enum : ULONG {
    DECODER_CLOCK_BAD_INSTANCE = 0x10010005,
    DECODER_CLOCK_NOT_A_RECORD = 0x10010006,
    DECODER_CLOCK_UNKNOWN_REVISION = 0x10010009,
    DECODER_CLOCK_BAD_POWER_STATE = 0x10010013,
    DECODER_CLOCK_BAD_ARGUMENT = 0x10010028,
    DECODER_CLOCK_WRONG_STATE = 0x10010C08,
};

// Clock operations the chip object uses (each with selector 1).
enum : ULONG {
    DECODER_CLOCK_OP_REWRITE = 1,  // the settings groups and 0x051B again
    DECODER_CLOCK_OP_ENABLE = 5,   // 0x051A = 0xFF, 0x051B = shadow | 1
    DECODER_CLOCK_OP_DISABLE = 6,  // 0x051A = 0, 0x051B = shadow
    DECODER_CLOCK_SELECTOR = 1,
};

struct DecoderClockRecord {
    UCHAR Settings[DECODER_CLOCK_SETTINGS_SIZE];
    UCHAR Instance;
    ULONG ConfigId;
    UCHAR Registered;
    HalBusFunctionTable* Bus;
    ULONG ClockPowerState; // last state set by SetPower, 3 after shut-down
    ULONG State;
    UCHAR Shadow0518;
    UCHAR Shadow0519;
    UCHAR Shadow051A;
    UCHAR Shadow051B;
    ULONG Revision; // 1, 2 or 4
};

// Fills the instance's record for a chip: 0x10010005 instance above 14;
// 0x10010028 null bus or an unknown configuration id; 0x10010C08 a record in
// use (taken, registered, loaded or applied); 0x10010009 revision 0.
RESULT DecoderClock_Register(ULONG instance, HalBusFunctionTable* bus, ULONG configId,
                             ULONG revision);
// Takes a registered record: 0x10010005, 0x10010028 null output, 0x10010C08
// not registered; state 90 with the enable shadows 0xFF, 0x0F, 0, 0.
RESULT DecoderClock_Take(ULONG instance, DecoderClockRecord** out);
// Copies the settings block of the record's configuration id and revision
// into it: 0x10010C08 unless taken.
RESULT DecoderClock_Load(DecoderClockRecord* record);
// Writes the settings groups, 0x051B = 0xFF, then 0x0518 = 0xFF and
// 0x0519 = 0x0F: 0x10010006 not a record of the table (0x10010005 for an
// instance above 14); 0x10010C08 unless loaded.
RESULT DecoderClock_Apply(DecoderClockRecord* record);
// Operations 1, 5 and 6 with selector 1 on an applied record (0x10010C08
// otherwise; 0x10010028 for other operations or selectors).
RESULT DecoderClock_Operation(DecoderClockRecord* record, ULONG operation, ULONG selector);
// Switches the clock enables to a power state 0..3 (0x10010013 otherwise);
// flag: the power-down form of state 1.
RESULT DecoderClock_SetPower(DecoderClockRecord* record, ULONG state, ULONG flag);
// Clears the clock enables of a taken, loaded or applied record (0x10010C08
// otherwise): state 60, clock power state 3.
RESULT DecoderClock_ShutDown(DecoderClockRecord* record);

// Gives up a record that a failed chip Open took: shut down as above, and
// when the chip cannot be reached, marked shut down all the same so that the
// instance can be registered again.
void DecoderClock_Abandon(DecoderClockRecord* record);

// The record of an instance (tests and the chip object); null above 14.
DecoderClockRecord* DecoderClock_Record(ULONG instance);
// Empties every record (driver unload, tests).
void DecoderClockRecords_Reset();
