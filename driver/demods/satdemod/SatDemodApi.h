// The interface between the satellite front ends and the two satellite
// demodulator libraries (A in a/, B in b/). Each library drives one chip
// family whose firmware it downloads; it talks to the firmware through a
// 33-byte command mailbox in the chip's register space and reads status
// registers directly. The libraries know none of the driver's classes: the
// front end hands them a record of serial-bus callbacks (the handle, first
// argument of every entry) and calls them through a table of nine entries.
//
// Every entry returns 1 for success and 0 for failure.
//
// Per-chip state: each callback record ends with a pointer to the library's
// state for that chip (SatDemodAState / SatDemodBState, zeroed and owned
// with the record by the front end). The libraries keep no mutable data of
// their own, so several cards can share a library; an entry called while
// another entry of the same library runs on the same chip returns 0 without
// touching the chip.
#pragma once

#include "platform/nt.h"

struct SatDemodAState;
struct SatDemodBState;
struct SatDemodAConfig;
struct SatDemodAOutputConfig;
struct SatDemodATuneRequest;
struct SatDemodALockFlags;
struct SatDemodBConfig;
struct SatDemodBPathConfig;
struct SatDemodBTuneRequest;
struct SatDemodBLockFlags;
struct SatDemodBSearchParams;

// Serial-bus callbacks. A non-zero status is a bus failure.
// Delivers count bytes to the one sub-address (the firmware data port).
typedef VOID (*SbioWriteBlockFn)(PVOID context, ULONG count, UCHAR subAddress, const UCHAR* data,
                                 ULONG* status);
// Reads count bytes starting at the sub-address; returns the bus result.
typedef ULONG (*SbioReadBlockFn)(PVOID context, ULONG count, UCHAR subAddress, UCHAR* out,
                                 ULONG* status);
// One 8-bit register write; returns the bus result.
typedef ULONG (*SbioWriteRegisterFn)(PVOID context, UCHAR subAddress, UCHAR value, ULONG* status);
// One 8-bit register read; returns the byte (0 when nothing was read).
typedef UCHAR (*SbioReadRegisterFn)(PVOID context, UCHAR subAddress, ULONG* status);
// Sleeps; non-zero on success. Library A's takes no context.
typedef ULONG (*SbioDelayFn)(ULONG milliseconds);
typedef ULONG (*SbioDelayBFn)(PVOID context, ULONG milliseconds);

// Library A's record. WriteBlock may be null (the library then writes the
// firmware byte by byte).
struct SbioCallbacks {
    PVOID Context;
    SbioWriteBlockFn WriteBlock;
    SbioWriteRegisterFn WriteRegister;
    SbioReadRegisterFn ReadRegister;
    SbioDelayFn Delay;
    SatDemodAState* State;
};

// Library B's record. Library B never calls ReadBlock.
struct SbioCallbacksB {
    PVOID Context;
    SbioWriteBlockFn WriteBlock;
    SbioReadBlockFn ReadBlock;
    SbioWriteRegisterFn WriteRegister;
    SbioReadRegisterFn ReadRegister;
    SbioDelayBFn Delay;
    SatDemodBState* State;
};

constexpr ULONG SAT_DEMOD_MAILBOX_DATA = 30;

// The mailbox packet. The reply overwrites the data from byte 1 on.
struct SatDemodCommand {
    UCHAR Opcode;
    UCHAR Data[SAT_DEMOD_MAILBOX_DATA];
    UCHAR ArgumentCount;   // above 30 is lowered to 30
    UCHAR ReplyCount;      // lowered to 30 minus the argument count
};
static_assert(sizeof(SatDemodCommand) == 33);

// A firmware image: the last byte is the 8-bit sum of the others, the
// checksum the chip must report; it is not sent.
struct SatDemodImage {
    ULONG Length;
    const UCHAR* Data;
};

// Register field access modes.
enum : UCHAR {
    SAT_DEMOD_READ_ONLY = 2,
    SAT_DEMOD_WRITE_ONLY = 4,
    SAT_DEMOD_READ_WRITE = 6,
};

// The entry table: slot i holds library A's or library B's entry i, as the
// front end that fills it chooses.
typedef ULONG (*SatDemodAInitFn)(SbioCallbacks*, const SatDemodAConfig*, const SatDemodAOutputConfig*);
typedef ULONG (*SatDemodBInitFn)(SbioCallbacksB*, const SatDemodBConfig*, const SatDemodBPathConfig*);
typedef ULONG (*SatDemodATuneFn)(SbioCallbacks*, LONG, const SatDemodATuneRequest*);
typedef ULONG (*SatDemodBTuneFn)(SbioCallbacksB*, LONG, const SatDemodBTuneRequest*);
typedef ULONG (*SatDemodALockFn)(SbioCallbacks*, LONG, ULONG*, SatDemodALockFlags*);
typedef ULONG (*SatDemodBLockFn)(SbioCallbacksB*, LONG, ULONG*, SatDemodBLockFlags*);
typedef ULONG (*SatDemodALevelFn)(SbioCallbacks*, LONG, USHORT*);
typedef ULONG (*SatDemodBLevelFn)(SbioCallbacksB*, LONG, USHORT*);
typedef ULONG (*SatDemodASearchFn)(SbioCallbacks*, ULONG, UCHAR, UCHAR, UCHAR, UCHAR, UCHAR, UCHAR,
                                   UCHAR, UCHAR, UCHAR, UCHAR);
typedef ULONG (*SatDemodBSearchFn)(SbioCallbacksB*, UCHAR, const SatDemodBSearchParams*);
typedef ULONG (*SatDemodADiseqcFn)(SbioCallbacks*, ULONG, const UCHAR*, UCHAR, LONG, ULONG, LONG);
typedef ULONG (*SatDemodBDiseqcFn)(SbioCallbacksB*, ULONG, const UCHAR*, UCHAR, LONG, UCHAR, LONG);
typedef ULONG (*SatDemodACounterFn)(SbioCallbacks*, UCHAR, UCHAR, UCHAR);
typedef ULONG (*SatDemodBCounterFn)(SbioCallbacksB*, UCHAR, UCHAR, UCHAR);
typedef ULONG (*SatDemodAResultFn)(SbioCallbacks*, LONG, ULONG*, USHORT*, USHORT*, ULONG*);
typedef ULONG (*SatDemodBResultFn)(SbioCallbacksB*, LONG, ULONG*, USHORT*, USHORT*, ULONG*);
typedef ULONG (*SatDemodACountersFn)(SbioCallbacks*, UCHAR, UCHAR, ULONG*, ULONG*);
typedef ULONG (*SatDemodBCountersFn)(SbioCallbacksB*, UCHAR, UCHAR, ULONG*, ULONG*);

struct SatDemodApi {
    union { SatDemodAInitFn A; SatDemodBInitFn B; } Init;
    union { SatDemodATuneFn A; SatDemodBTuneFn B; } Tune;
    union { SatDemodALockFn A; SatDemodBLockFn B; } GetLockStatus;
    union { SatDemodALevelFn A; SatDemodBLevelFn B; } GetSignalLevel;
    union { SatDemodASearchFn A; SatDemodBSearchFn B; } ConfigureSearch;
    union { SatDemodADiseqcFn A; SatDemodBDiseqcFn B; } SendDiseqcMessage;
    union { SatDemodACounterFn A; SatDemodBCounterFn B; } ConfigureErrorCounter;
    union { SatDemodAResultFn A; SatDemodBResultFn B; } GetSearchResult;
    union { SatDemodACountersFn A; SatDemodBCountersFn B; } ReadErrorCounters;
};
static_assert(sizeof(SatDemodApi) == 9 * sizeof(PVOID));

// The lock state GetLockStatus reports.
enum : ULONG {
    SAT_DEMOD_STATE_NOT_LOCKED = 2,
    SAT_DEMOD_STATE_LOCKED = 3,
};

constexpr USHORT SAT_DEMOD_MAX_LEVEL = 300;
