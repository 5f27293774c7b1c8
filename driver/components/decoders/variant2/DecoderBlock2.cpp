/*
 * Reaches the variant-2 registers in two ways: bit fields go through the register bit-field layer,
 * whole 32-bit words go straight over the bus table. The Block2 functions add DECODER_BLOCK2_BASE
 * to the caller's address, while the Bridge2 pair passes a base of 0. Nothing is remembered
 * between calls.
 */
#include "driver/components/decoders/variant2/DecoderBlock2.h"
#include "driver/frame/hal/HalTables.h"

namespace {

// Least significant byte first: 0x201000 becomes 00 10 20 00. Block2_WriteWord lays out its data
// with it too, matching the order in which Block2_ReadWord joins the bytes.
void AddressBytes(ULONG address, UCHAR bytes[4]) {
    for (ULONG i = 0; i < 4; ++i) bytes[i] = (UCHAR)(address >> (8 * i));
}

} // namespace

RESULT Block2_ReadField(HalBusFunctionTable* bus, const RegisterFieldDescriptor* field,
                        ULONG* value) {
    if (!bus) return RES_NO_BUS_HANDLE;
    return RegisterField_Read(bus, DECODER_BLOCK2_BASE, field, value);
}

RESULT Block2_WriteField(HalBusFunctionTable* bus, const RegisterFieldDescriptor* field,
                         ULONG value) {
    if (!bus) return RES_NO_BUS_HANDLE;
    return RegisterField_Write(bus, DECODER_BLOCK2_BASE, field, &value);
}

RESULT Bridge2_ReadField(HalBusFunctionTable* bus, const RegisterFieldDescriptor* field,
                         ULONG* value) {
    if (!bus) return RES_NO_BUS_HANDLE;
    return RegisterField_Read(bus, 0, field, value);
}

RESULT Bridge2_WriteField(HalBusFunctionTable* bus, const RegisterFieldDescriptor* field,
                          ULONG value) {
    if (!bus) return RES_NO_BUS_HANDLE;
    return RegisterField_Write(bus, 0, field, &value);
}

RESULT Block2_ReadWord(HalBusFunctionTable* bus, ULONG address, ULONG* value) {
    if (!bus || !bus->Read || !value) return RES_NO_BUS_HANDLE;
    UCHAR addressBytes[4];
    UCHAR data[4] = {};
    AddressBytes(DECODER_BLOCK2_BASE + address, addressBytes);
    RESULT result = bus->Read(bus, addressBytes, 4, data, 4);
    // A failed read leaves the caller's *value as it was.
    if (result != RES_OK) return result;
    *value = (ULONG)data[0] | ((ULONG)data[1] << 8) | ((ULONG)data[2] << 16) | ((ULONG)data[3] << 24);
    return RES_OK;
}

RESULT Block2_WriteWord(HalBusFunctionTable* bus, ULONG address, ULONG value) {
    if (!bus || !bus->Write) return RES_NO_BUS_HANDLE;
    UCHAR addressBytes[4];
    UCHAR data[4];
    AddressBytes(DECODER_BLOCK2_BASE + address, addressBytes);
    AddressBytes(value, data);
    return bus->Write(bus, addressBytes, 4, data, 4);
}

// Two bus transfers unless the mask is full, so the register must not be changed by others in
// between. With 0x12345678 in the register, value 0xFF and mask 0x0F write 0x1234567F. A failed
// read ends the call before the write.
RESULT Block2_WriteMasked(HalBusFunctionTable* bus, ULONG address, ULONG value, ULONG mask) {
    if (mask == 0xFFFFFFFFu) return Block2_WriteWord(bus, address, value);
    ULONG current = 0;
    RESULT result = Block2_ReadWord(bus, address, &current);
    if (result != RES_OK) return result;
    return Block2_WriteWord(bus, address, (current & ~mask) | (value & mask));
}
