// Raw transfers to the external decoder chip's byte registers over a
// HalBusFunctionTable: the register address travels as two address bytes,
// low byte first (the bus object puts them on the wire high byte first), and
// several bytes go to consecutive registers. Used where the chip object and
// its bus services move whole blocks (clock groups, mailbox words, master
// messages); single fields go through the register layer.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;

// The bus's result; RES_NULL_ARG for a missing bus or slot; RES_INVALID_ARG for a register above
// 0xFFFF.
RESULT DecoderIo_Write(HalBusFunctionTable* bus, ULONG reg, const void* data, ULONG length);
RESULT DecoderIo_Read(HalBusFunctionTable* bus, ULONG reg, void* data, ULONG length);
RESULT DecoderIo_WriteByte(HalBusFunctionTable* bus, ULONG reg, UCHAR value);
RESULT DecoderIo_ReadByte(HalBusFunctionTable* bus, ULONG reg, UCHAR* value);
// Registers of 2 or 4 bytes, least significant byte first.
RESULT DecoderIo_ReadU16(HalBusFunctionTable* bus, ULONG reg, ULONG* value);
RESULT DecoderIo_ReadU32(HalBusFunctionTable* bus, ULONG reg, ULONG* value);
RESULT DecoderIo_WriteU32(HalBusFunctionTable* bus, ULONG reg, ULONG value);
