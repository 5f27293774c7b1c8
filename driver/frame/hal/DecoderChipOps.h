// The decoder chip's component table as the frame sees it: the frame's I2C
// views use its I2C gate (slots 10 and 11) and the component node asks it for
// its input route table (slot 14). Fifteen operation slots, then the
// chip's private state; the variants fill the slots.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;
struct DecoderOpenParams;

// The chip's I2C gate as a small table: release (frees the table), open (1) or
// close (0) the gate, report whether it is open; then its context.
struct DecoderGateControl {
    RESULT (*Release)(DecoderGateControl* table);
    RESULT (*Set)(DecoderGateControl* table, ULONG open);
    RESULT (*IsOpen)(DecoderGateControl* table, UCHAR* open);
    PVOID Context;
};

struct DecoderChipOps {
    RESULT (*Destroy)(DecoderChipOps* table);
    RESULT (*Open)(DecoderChipOps* table, DecoderOpenParams* params);
    RESULT (*Close)(DecoderChipOps* table);
    RESULT (*GetPowerState)(DecoderChipOps* table, ULONG* state);
    RESULT (*SetPowerState)(DecoderChipOps* table, ULONG state, ULONG requester);
    RESULT (*OpenSubBus)(DecoderChipOps* table, ULONG busKind, const UCHAR* address,
                         ULONG addressLength, HalBusFunctionTable** bus, DecoderChipOps* argument);
    RESULT (*CloseSubBus)(DecoderChipOps* table, HalBusFunctionTable* bus);
    RESULT (*GetBusHandle)(DecoderChipOps* table, HalBusFunctionTable** bus);
    RESULT (*Slot8)(DecoderChipOps* table, PVOID out);
    RESULT (*Slot9)(DecoderChipOps* table);
    RESULT (*GetGateControl)(DecoderChipOps* table, DecoderGateControl** gate);
    RESULT (*ReleaseGateControl)(DecoderChipOps* table, DecoderGateControl* gate);
    RESULT (*GetGate)(DecoderChipOps* table, ULONG selector, PVOID argument1, PVOID argument2,
                      PVOID* gate);
    RESULT (*ReleaseGate)(DecoderChipOps* table, PVOID gate);
    RESULT (*GetInterface)(DecoderChipOps* table, ULONG id, ULONG instance, PVOID* object);
    PVOID State;
};

static_assert(sizeof(DecoderChipOps) == 16 * sizeof(PVOID), "DecoderChipOps has 16 entries");
static_assert(sizeof(DecoderGateControl) == 4 * sizeof(PVOID), "DecoderGateControl has 4 entries");

struct VideoDecoderOps;

// The input route table a decoder chip hands out for interface 3: entry 0
// frees it, entries 1 to 4 claim (Acquire), give back (Release), test
// (Check) and switch (Select) a route of a class of users; the last entry is
// the video decoder through whose context the routes are kept. The bridge's
// clock manager reaches it through CInterface3Adapter.
struct InputRouteOps {
    RESULT (*Destroy)(InputRouteOps* table);
    RESULT (*Acquire)(InputRouteOps* table, ULONG routeClass, ULONG route);
    RESULT (*Release)(InputRouteOps* table, ULONG routeClass, ULONG route);
    RESULT (*Check)(InputRouteOps* table, ULONG routeClass, ULONG route, ULONG value);
    RESULT (*Select)(InputRouteOps* table, ULONG routeClass, ULONG route, ULONG value,
                     UCHAR force);
    VideoDecoderOps* VideoDecoder;
};
