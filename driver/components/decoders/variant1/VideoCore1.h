// The video decoding core of the variant-1 chip: register fields by instance
// number, the initialisation sequence, sharpness, peaking, Y/C input and the
// output mux, the lock mode, forcing and detecting standards, lock and signal
// status, and the core registers saved over a power-down.
//
// Plain functions over a driver-wide table of 15 records indexed by the
// variant-1 video decoder's instance number; VideoCore1_Init binds a record
// to the chip's bus and the record stays bound until the driver unloads.
// The chip's bus handle keeps each transfer whole; a field write is a read,
// a change and a write, and the video decoder calls the layer from its
// operations, its event handler and its timers at once, so each record holds
// a lock that makes every field write whole against the others.
//
// Results: 0; 0x88155005 instance above 14 or no bus; 0x88155009 value out
// of range or unknown standard; 0x88155017 status value outside its table;
// 0x88155028 null output; or the register layer's and the bus's own codes.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ComponentOs.h"

struct HalBusFunctionTable;
struct RegisterFieldDescriptor;

enum : ULONG {
    VIDEO_CORE1_BAD_INSTANCE = 0x88155005,
    VIDEO_CORE1_BAD_VALUE = 0x88155009,
    VIDEO_CORE1_BAD_STATUS = 0x88155017,
    VIDEO_CORE1_NULL_OUTPUT = 0x88155028,
};

// Configuration ids the core knows.
constexpr ULONG VIDEO_CORE1_CONFIG_6000 = 24576;
constexpr ULONG VIDEO_CORE1_CONFIG_32110 = 32110;

constexpr ULONG VIDEO_CORE1_SAVED_BYTES = 37;
constexpr UCHAR VIDEO_CORE1_DEFAULT_SHARPNESS = 8;
constexpr ULONG VIDEO_CORE1_SHARPNESS_MAX = 15;

struct VideoCore1Record {
    HalBusFunctionTable* Bus;  // null while never initialised
    UCHAR SavedSharpness;      // the last sharpness given
    ULONG RevisionOne;         // the upper mux field and the timing override are left alone
    UCHAR SavedRegisters[VIDEO_CORE1_SAVED_BYTES];
    ComponentLock FieldLock;   // held over a field's read-modify-write; zeroed is free
};

// What the initialisation needs of the chip.
struct VideoCore1Params {
    ULONG ConfigId;
    UCHAR Revision; // chip revision number 1..4
};

// A standard to force: line family 0 (625 lines) or 1 (525 lines) and the
// chip's standard code.
struct VideoCore1Standard {
    ULONG Family;
    ULONG Code;
};

// Lock modes (0 off; 1 to 3 the lock machine's tries).
constexpr ULONG VIDEO_CORE1_LOCK_MODES = 4;

// The instance's record; null above 14.
VideoCore1Record* VideoCore1_Record(ULONG instance);
// Empties every record (the driver's unload path).
void VideoCore1_ResetRecords();

RESULT VideoCore1_WriteField(ULONG instance, const RegisterFieldDescriptor* field, UCHAR value);
RESULT VideoCore1_ReadField(ULONG instance, const RegisterFieldDescriptor* field, UCHAR* value);
// Raw transfers of count bytes from the register address on.
RESULT VideoCore1_ReadBlock(ULONG instance, USHORT address, ULONG count, UCHAR* buffer);
RESULT VideoCore1_WriteBlock(ULONG instance, USHORT address, ULONG count, const UCHAR* buffer);

RESULT VideoCore1_Init(ULONG instance, HalBusFunctionTable* bus, const VideoCore1Params* params);

RESULT VideoCore1_SetSharpness(ULONG instance, UCHAR sharpness);
RESULT VideoCore1_SetPeaking(ULONG instance, ULONG peaking);
RESULT VideoCore1_SetYcInput(ULONG instance, ULONG on);
// Mask bit 0: the lower field (0x104 bits 2..0); bit 1: the upper field
// (bits 6..4), never written on a chip of revision 1. The results ORed.
RESULT VideoCore1_SetOutputMux(ULONG instance, ULONG mask, ULONG value);
RESULT VideoCore1_SetLockMode(ULONG instance, ULONG mode);
RESULT VideoCore1_ForceStandard(ULONG instance, const VideoCore1Standard* standard);

RESULT VideoCore1_GetLockMode(ULONG instance, ULONG* mode);
// Lock stage 0..3 (2 and 3 locked).
RESULT VideoCore1_GetLockStatus(ULONG instance, ULONG* status);
RESULT VideoCore1_GetSignalStatus(ULONG instance, ULONG* status);
// The field-rate flag (1: 60 fields); in lock mode 0 it also sets the
// formatter's field-rate values.
RESULT VideoCore1_GetFieldRate(ULONG instance, ULONG* rate);
RESULT VideoCore1_GetDetectedStandard(ULONG instance, ULONG* fieldRate, ULONG* code);
RESULT VideoCore1_GetComponentStandard(ULONG instance, ULONG* standard);

// The 37 bytes kept over a power-down: 14 from 0x90, 5 from 0xa0, 2 from
// 0xa8, 1 from 0xb0, 11 from 0xe0 and 4 from 0x101.
RESULT VideoCore1_SaveRegisters(ULONG instance);
RESULT VideoCore1_RestoreRegisters(ULONG instance);
