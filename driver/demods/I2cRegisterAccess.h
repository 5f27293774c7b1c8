// The register functions of chips with 8-bit sub-addresses that sit
// directly on a front end's serial bus: a write of the register number
// followed by the data bytes (the chip auto-increments), a read that sends
// the register number and reads the bytes back, and a read-modify-write of
// one register. Every chip object that knows its serial bus and its I2C
// address reaches its registers through these three, so that the framing
// lives in one place.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CSerialBus;

// Where a chip sits: its serial bus (not owned) and 8-bit I2C address.
struct I2cChipAddress {
    CSerialBus* Bus;
    UCHAR Address;
};

// One write of {first, data[0..count-1]}: the bus result; RES_INVALID_ARG for null data,
// RES_NULL_ARG without a bus.
RESULT I2cWriteRegisters(const I2cChipAddress& chip, UCHAR first, const UCHAR* data, UCHAR count);

// One write of {first} and a read of count bytes into the buffer: the bus
// result; RES_INVALID_ARG for a null buffer, RES_NULL_ARG without a bus.
RESULT I2cReadRegisters(const I2cChipAddress& chip, UCHAR first, UCHAR* buffer, UCHAR count);

// Reads the register and writes (old AND NOT mask) OR value back as one
// two-byte write: the read's failure (nothing written), else the write's
// result.
RESULT I2cModifyRegister(const I2cChipAddress& chip, UCHAR reg, UCHAR value, UCHAR mask);

// One register: the two-byte write {reg, value}, and the one-byte read.
inline RESULT I2cWriteRegister(const I2cChipAddress& chip, UCHAR reg, UCHAR value) {
    return I2cWriteRegisters(chip, reg, &value, 1);
}
inline RESULT I2cReadRegister(const I2cChipAddress& chip, UCHAR reg, UCHAR* value) {
    return I2cReadRegisters(chip, reg, value, 1);
}

// 16-bit registers behind an 8-bit sub-address, high byte first: the write
// {reg, bits 15-8, bits 7-0} and the read of two bytes after {reg}. Results
// as above; a failed read leaves the value untouched.
RESULT I2cWriteRegister16(const I2cChipAddress& chip, UCHAR reg, USHORT value);
RESULT I2cReadRegister16(const I2cChipAddress& chip, UCHAR reg, USHORT* value);
