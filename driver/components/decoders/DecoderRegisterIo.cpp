/*
 * Turns register numbers and values into the byte strings a bus table expects. The byte and
 * integer helpers all end in DecoderIo_Write or DecoderIo_Read, where the bus, its slot and the
 * register range are checked. There is no locking or retry here, so a caller that needs several
 * transfers kept together must arrange that itself.
 */
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/frame/hal/HalTables.h"

namespace {

// Register 0x07A0 becomes A0 07. Without the range check 0x107A0 would be cut to the same two
// bytes and reach the wrong register.
bool AddressOf(ULONG reg, UCHAR address[2]) {
    if (reg > 0xFFFF) return false;
    address[0] = (UCHAR)reg;
    address[1] = (UCHAR)(reg >> 8);
    return true;
}

} // namespace

RESULT DecoderIo_Write(HalBusFunctionTable* bus, ULONG reg, const void* data, ULONG length) {
    if (!bus || !bus->Write) return RES_NULL_ARG;
    UCHAR address[2];
    if (!AddressOf(reg, address)) return RES_INVALID_ARG;
    return bus->Write(bus, address, sizeof(address), data, length);
}

RESULT DecoderIo_Read(HalBusFunctionTable* bus, ULONG reg, void* data, ULONG length) {
    if (!bus || !bus->Read) return RES_NULL_ARG;
    UCHAR address[2];
    if (!AddressOf(reg, address)) return RES_INVALID_ARG;
    return bus->Read(bus, address, sizeof(address), data, length);
}

RESULT DecoderIo_WriteByte(HalBusFunctionTable* bus, ULONG reg, UCHAR value) {
    return DecoderIo_Write(bus, reg, &value, 1);
}

RESULT DecoderIo_ReadByte(HalBusFunctionTable* bus, ULONG reg, UCHAR* value) {
    return DecoderIo_Read(bus, reg, value, 1);
}

// Bytes 34 12 give 0x1234. The value is stored even when the read fails, and is 0 if nothing was
// delivered, so only the result tells whether it counts.
RESULT DecoderIo_ReadU16(HalBusFunctionTable* bus, ULONG reg, ULONG* value) {
    UCHAR bytes[2] = {};
    RESULT result = DecoderIo_Read(bus, reg, bytes, sizeof(bytes));
    *value = (ULONG)bytes[0] | ((ULONG)bytes[1] << 8);
    return result;
}

// Each byte is widened to ULONG before shifting, because a promoted int would overflow for a top
// byte of 0x80 or more.
RESULT DecoderIo_ReadU32(HalBusFunctionTable* bus, ULONG reg, ULONG* value) {
    UCHAR bytes[4] = {};
    RESULT result = DecoderIo_Read(bus, reg, bytes, sizeof(bytes));
    *value = (ULONG)bytes[0] | ((ULONG)bytes[1] << 8) | ((ULONG)bytes[2] << 16) |
             ((ULONG)bytes[3] << 24);
    return result;
}

RESULT DecoderIo_WriteU32(HalBusFunctionTable* bus, ULONG reg, ULONG value) {
    const UCHAR bytes[4] = {(UCHAR)value, (UCHAR)(value >> 8), (UCHAR)(value >> 16),
                            (UCHAR)(value >> 24)};
    return DecoderIo_Write(bus, reg, bytes, sizeof(bytes));
}
