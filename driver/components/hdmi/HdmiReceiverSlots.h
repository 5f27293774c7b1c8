// What the receiver models share: the slot implementations that several
// models put into their tables, the fill of those defaults, and the closing
// of the bus tables a receiver keeps.
//
// Every model's private state starts with its first bus table (the one
// GetBusDevice hands out), so the shared slots find it without knowing the
// model.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"

struct HalBusFunctionTable;

struct HdmiReceiverStateHead {
    HalBusFunctionTable* Bus; // the first bus table of the receiver
};

// The private state of a table, or null for a null table.
inline PVOID HdmiReceiver_State(HdmiReceiverOps* table) { return table ? table->State : nullptr; }

// Puts the shared slots into a table: 3 HdmiReceiver_ReservedQuery, 4 the
// shared "nothing to do" stub, 5 HdmiReceiver_GetBusDevice, 11 and 12
// HdmiReceiver_Stub40, 13 HdmiReceiver_ZeroPictureControl, 14
// HdmiReceiver_ConstantRange. A model's filler calls it first and then puts
// its own operations over the slots it implements.
void HdmiReceiver_FillShared(HdmiReceiverOps* table);

// Slot 3: RES_INVALID_ARG for a missing table or output, else 0 (nothing written).
RESULT HdmiReceiver_ReservedQuery(HdmiReceiverOps* table, ULONG* out);
// Slot 5: the first bus table of the private state; RES_NULL_ARG when the table, the
// state, the table in it or the output is missing.
RESULT HdmiReceiver_GetBusDevice(HdmiReceiverOps* table, HalBusFunctionTable** out);
// Slots 11 and 12 of the models without a hot-plug line or picture controls:
// RES_NULL_ARG for a null table, else 0.
RESULT HdmiReceiver_Stub40(HdmiReceiverOps* table);
RESULT HdmiReceiver_Stub40(HdmiReceiverOps* table, UCHAR control, UCHAR value);
// Slot 13 of the models without picture controls: writes 0 for brightness
// and contrast, leaves the output alone for other controls; 0 (RES_NULL_ARG for a null
// table, or a null output for the two controls).
RESULT HdmiReceiver_ZeroPictureControl(HdmiReceiverOps* table, UCHAR control, UCHAR* value);
// Slot 14 of the models without picture controls: valid and step 1, then
// minimum, maximum and default 0 for brightness and contrast (0), RES_NOT_SUPPORTED for
// other controls; RES_NULL_ARG for a null table or range.
RESULT HdmiReceiver_ConstantRange(HdmiReceiverOps* table, UCHAR control,
                                  HdmiPictureControlRange* range);
// The first step of every slot 14: valid = 1, step = 1.
void HdmiReceiver_BeginRange(HdmiPictureControlRange* range);

// Closes the bus tables a receiver keeps (through the bridge's close-bus
// routine) and clears the array; null entries are skipped.
void HdmiReceiver_CloseBuses(HalBusFunctionTable** buses, ULONG count);

// One register of a chip behind a bus table with a one-byte sub-address,
// each transfer followed by a 10 ms wait: the access of models 2 and 3.
// RES_NULL_ARG for a missing bus (or output), else the bus result.
RESULT HdmiReceiver_WriteByte(HalBusFunctionTable* bus, UCHAR reg, UCHAR value);
RESULT HdmiReceiver_ReadByte(HalBusFunctionTable* bus, UCHAR reg, UCHAR* value);

// The wait after every register transfer, in ms.
constexpr LONG HDMI_REGISTER_WAIT_MS = 10;
