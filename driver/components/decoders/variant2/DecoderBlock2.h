// Register access of the variant-2 decoder block, the analog decoder inside
// the 5631 bridge. The block's registers are 32 bits wide; the chip object's
// bus handle reaches the bridge's register space with 4-byte little-endian
// addresses and 4 data bytes. Every block register lies at
// DECODER_BLOCK2_BASE plus the address its component names (the front end
// from 0x000, the video core from 0x1000, the audio block and interrupt
// registers from 0x80000); a few bridge registers outside the block are
// reached without the offset.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/RegisterField.h"

struct HalBusFunctionTable;

// Where the decoder block starts in the bridge's register space.
constexpr ULONG DECODER_BLOCK2_BASE = 0x200000;

// Flags of the block's descriptors: four bytes at a 32-bit address.
constexpr UCHAR BLOCK2_RW = REGISTER_FIELD_ADDRESS_32 | 4;
constexpr UCHAR BLOCK2_RO = BLOCK2_RW | REGISTER_FIELD_READ_ONLY;
constexpr UCHAR BLOCK2_WO = BLOCK2_RW | REGISTER_FIELD_WRITE_ONLY;

// A field of a block register (address relative to the block).
constexpr RegisterFieldDescriptor Block2Field(ULONG address, UCHAR shift, UCHAR width,
                                              UCHAR flags = BLOCK2_RW) {
    return {address, shift, width, flags};
}
// A whole block register.
constexpr RegisterFieldDescriptor Block2Register(ULONG address, UCHAR flags = BLOCK2_RW) {
    return {address, 0, 32, flags};
}

// One field of a block register through the register bit-field layer, with
// the block's offset. 6 for a missing bus; else the layer's result.
RESULT Block2_ReadField(HalBusFunctionTable* bus, const RegisterFieldDescriptor* field,
                        ULONG* value);
RESULT Block2_WriteField(HalBusFunctionTable* bus, const RegisterFieldDescriptor* field,
                         ULONG value);
// A field of a bridge register outside the block (no offset).
RESULT Bridge2_ReadField(HalBusFunctionTable* bus, const RegisterFieldDescriptor* field,
                         ULONG* value);
RESULT Bridge2_WriteField(HalBusFunctionTable* bus, const RegisterFieldDescriptor* field,
                          ULONG value);

// A whole block register straight through the bus table's Read and Write
// (4-byte address, 4 data bytes): the bus's own result; 6 for a missing bus
// or slot.
RESULT Block2_ReadWord(HalBusFunctionTable* bus, ULONG address, ULONG* value);
RESULT Block2_WriteWord(HalBusFunctionTable* bus, ULONG address, ULONG value);
// Read-modify-write of the bits in mask (a mask of all ones writes the whole
// register without reading it).
RESULT Block2_WriteMasked(HalBusFunctionTable* bus, ULONG address, ULONG value, ULONG mask);
