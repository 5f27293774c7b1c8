// The variant-1 decoder chip object: the external decoder chip on I2C with
// its mailbox-reached audio page, clock records and own I2C master.
//
// DecoderChip1_Create takes an entry of DECODER_CHIP_TABLE (its index is the
// chip's instance number, 0..14, which also picks its clock record), builds
// the serialised bus handle over the chip's bus and the I2C gate over that
// handle. Open identifies the chip, registers, loads and applies its clock
// record; Close shuts the record down. Power changes switch the chip's
// clocks and pass the state on to the path's interrupt unit, video and audio
// decoders and, going up, the infrared decoder.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ComponentInstanceTable.h"
#include "driver/components/decoders/DecoderChipState.h"

struct DecoderChipOps;
struct HalBusFunctionTable;
struct ComponentLock;
struct DecoderI2cGate;
struct DecoderGateControl;
struct DecoderClockRecord;

struct DecoderChip1State {
    DecoderChipState Common;
    ULONG Instance;
    ULONG ConfigId;
    HalBusFunctionTable* Bus;       // the chip's own bus handle (not owned)
    HalBusFunctionTable* SerialBus; // handed to the path's decoders
    ComponentLock* SerialLock;
    DecoderI2cGate* Gate;
    DecoderGateControl* GateControl; // prepared once over the gate, handed out by slot 10
    DecoderClockRecord* Clock;      // while open
    DecoderChipOps* Table;
};

// The variant-1 chips of the driver, by instance number.
extern ComponentInstanceTable DECODER_CHIP_TABLE;

// Fills a zeroed chip table: RES_NULL_ARG for a null table, block or bus or a block
// shorter than 4 bytes; RES_NOT_SUPPORTED when all 15 instances are taken; the allocator's
// code; the gate's failure when it cannot be closed. A failure keeps
// nothing.
RESULT DecoderChip1_Create(DecoderChipOps* table, const UCHAR* block, ULONG blockLength,
                           HalBusFunctionTable* bus);

// The variant's private state; null for a missing table or state.
DecoderChip1State* DecoderChip1_State(DecoderChipOps* table);
