/*
 * Frames register accesses for chips with 8-bit register numbers and passes them to the chip's
 * serial bus. The block write and block read do the transfers, and the other functions are built
 * on them; the pointer is checked before the bus, and bus results are returned unchanged.
 */
#include "driver/demods/I2cRegisterAccess.h"

#include "driver/frame/buses/BusInterface.h"

RESULT I2cWriteRegisters(const I2cChipAddress& chip, UCHAR first, const UCHAR* data, UCHAR count) {
    if (!data) return RES_INVALID_ARG;
    if (!chip.Bus) return RES_NULL_ARG;
    // The register number and at most 255 data bytes.
    UCHAR message[1 + 255];
    message[0] = first;
    RtlCopyMemory(message + 1, data, count);
    return chip.Bus->Write(chip.Address, message, 1 + (ULONG)count);
}

RESULT I2cReadRegisters(const I2cChipAddress& chip, UCHAR first, UCHAR* buffer, UCHAR count) {
    if (!buffer) return RES_INVALID_ARG;
    if (!chip.Bus) return RES_NULL_ARG;
    return chip.Bus->WriteRead(chip.Address, &first, 1, buffer, count);
}

// The new value is not masked, so callers keep it inside the mask. With old 0xA5, mask 0x0F and
// value 0x03, the register becomes 0xA3.
RESULT I2cModifyRegister(const I2cChipAddress& chip, UCHAR reg, UCHAR value, UCHAR mask) {
    UCHAR old = 0;
    const RESULT result = I2cReadRegister(chip, reg, &old);
    // Stops on anything but RES_OK.
    if (result != RES_OK) return result;
    return I2cWriteRegister(chip, reg, (UCHAR)((old & ~mask) | value));
}

RESULT I2cWriteRegister16(const I2cChipAddress& chip, UCHAR reg, USHORT value) {
    const UCHAR data[2] = {(UCHAR)(value >> 8), (UCHAR)value};
    return I2cWriteRegisters(chip, reg, data, sizeof(data));
}

RESULT I2cReadRegister16(const I2cChipAddress& chip, UCHAR reg, USHORT* value) {
    if (!value) return RES_INVALID_ARG;
    UCHAR data[2] = {};
    const RESULT result = I2cReadRegisters(chip, reg, data, sizeof(data));
    if (result == RES_OK) *value = (USHORT)((data[0] << 8) | data[1]);
    return result;
}
