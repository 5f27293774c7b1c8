// The small operation tables the device object builds over a path's interrupt
// dispatcher for the table components: InterruptSourceOps for a decoder
// interrupt unit and HdmiSourceOps for an HDMI event source. Table and
// context are two pool blocks; the dispatcher is not owned.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/InterruptSourceOps.h"
#include "driver/components/hdmi/HdmiSourceOps.h"

class CInterruptDispatcher;

// 0; RES_NULL_ARG for a null output or dispatcher; otherwise the allocation's failure
// (nothing kept).
RESULT CreateInterruptSourceOps(InterruptSourceOps** out, CInterruptDispatcher* dispatcher);
RESULT CreateHdmiSourceOps(HdmiSourceOps** out, CInterruptDispatcher* dispatcher);
// Frees context and table; null is ignored.
void ReleaseInterruptSourceOps(InterruptSourceOps* table);
void ReleaseHdmiSourceOps(HdmiSourceOps* table);

// The operations: RES_NULL_ARG for a missing table, context or dispatcher, else the
// dispatcher's answer.
RESULT InterruptSource_Enable(InterruptSourceOps* table, InterruptUnitOps* unit, ULONG mode,
                              ULONG source);
RESULT InterruptSource_Disable(InterruptSourceOps* table, ULONG source);
RESULT HdmiSource_SetMode(HdmiSourceOps* table, ULONG unused1, ULONG unused2, ULONG value);
RESULT HdmiSource_Disable(HdmiSourceOps* table, ULONG source);
