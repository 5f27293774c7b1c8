// What the multi-standard front ends (types 72 and 79) know as data: which
// demodulator class a digital demodulator record builds, how its board block
// is filled from the record's option bytes, and what a tune of each standard
// switches (the bridge's input router, the demodulators' outputs and the
// GPIO lines) when the standard changes.
#pragma once

#include "platform/nt.h"
#include "driver/demods/DemodBoardConfig.h"

// The digital demodulator slots, one per digital standard.
enum : UCHAR {
    MULTI_SLOT_DVBT = 0,
    MULTI_SLOT_DVBC,
    MULTI_SLOT_ATSC,      // serves ATSC and ATSC digital cable
    MULTI_SLOT_ISDBT,
    MULTI_SLOT_DMBTH,
    MULTI_SLOT_COUNT,
    MULTI_SLOT_NONE = 0xFF,
};

// The classes the records build.
enum : UCHAR {
    MULTI_DEMOD_VSB_A = 0,      // with its second register file at address + 2
    MULTI_DEMOD_VSB_C,
    MULTI_DEMOD_TRVX,           // the bridge's channel decoder in DVB-T mode
    MULTI_DEMOD_QAM,
    MULTI_DEMOD_RQD8620S,
    MULTI_DEMOD_MICROCODE,
};

// How the second GPIO line field (the switch pin byte) is taken from
// option byte 1.
enum : UCHAR {
    MULTI_SWITCH_AS_IS = 0,         // byte 1 unchanged
    MULTI_SWITCH_PIN_ONLY,          // byte 1 & 0x7F, 255 unless below 32
    MULTI_SWITCH_AS_IS_OR_NONE,     // byte 1 unchanged, 255 when (byte 1 & 0x7F) is 32 or more
};

// One row per (standard group, type code): the class and the board block.
struct MultiStandardDemodRow {
    ULONG GroupStandards;     // the record's standard bits that select the group
    ULONG TypeCode;
    UCHAR Slot;               // MULTI_SLOT_*
    UCHAR Class;              // MULTI_DEMOD_*
    ULONG SupportedBits;      // the record's bits that enter the supported mask
    UCHAR Flag;
    ULONG OutputMode;
    ULONG FourthWord;
    bool FifthFromSwitchPin;  // fifth word := bit 7 of byte 1 when its pin is below 32 (else 1)
    bool BandwidthFromByte3;
    ULONG DefaultBandwidth;
    UCHAR SwitchRule;         // MULTI_SWITCH_*
    bool PowerDownFromByte3;
};

constexpr ULONG MULTI_DEMOD_ROWS = 6;
extern const MultiStandardDemodRow MULTI_STANDARD_DEMODS[MULTI_DEMOD_ROWS];

// The order in which the groups are tried on a record's standards.
constexpr ULONG MULTI_GROUPS = 5;
extern const ULONG MULTI_STANDARD_GROUP_ORDER[MULTI_GROUPS];

// The row of a record's standards and type code: the first group the
// standards contain decides; null when that group has no row for the code
// or no group matches (*groupFound tells which).
const MultiStandardDemodRow* MultiStandard_FindDemodRow(ULONG standards, ULONG typeCode,
                                                        bool* groupFound);

// Fills a board block from a row and the record's option bytes (count may
// be 0) and TS port value.
void MultiStandard_FillBoard(const MultiStandardDemodRow& row, const UCHAR* options, ULONG count,
                             UCHAR tsPort, DemodBoardConfig* board);

// The pin actions of a route.
enum : UCHAR {
    MULTI_PIN_NONE = 0,
    MULTI_PIN_OWN_SWITCH,          // the standard's own switch pin driven to its bit 7
};

struct MultiStandardRouteStep {
    UCHAR Channel;
    ULONG Source;
};

// What entering a standard switches, in this order: (DMB-TH only) pin 5
// high and its demodulator reset; the two router calls; the outputs of the
// slots in OffSlots off and of OnSlot on (OnSlot first where OnFirst says
// so); the pins left by the previous standard (analog TV and FM); the
// standard's own switch pin.
struct MultiStandardRoute {
    ULONG Standard;
    bool DmbthPrelude;
    MultiStandardRouteStep Steps[2];
    UCHAR OffSlots;               // bit per MULTI_SLOT_*
    UCHAR OnSlot;                 // MULTI_SLOT_NONE for none
    bool OnFirst;                 // OnSlot's output on before the others go off
    bool LowerLeftPins;           // leaving DMB-TH or ATSC lowers their pins
    bool DmbthSwitchPinFirst;     // leaving DMB-TH: its switch pin before pin 5
    UCHAR OwnPin;                 // MULTI_PIN_*
};

constexpr ULONG MULTI_ROUTES = 7;
extern const MultiStandardRoute MULTI_STANDARD_ROUTES[MULTI_ROUTES];

// The route of a standard bit, or null.
const MultiStandardRoute* MultiStandard_FindRoute(ULONG standard);

// The GPIO line that enables the DMB-TH path.
constexpr UCHAR MULTI_DMBTH_ENABLE_PIN = 5;
