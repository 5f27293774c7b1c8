// The write part of a serial-bus WriteRead handed to a CBusInterface as its
// sub-address. A CBusInterface takes a sub-address as a number in memory
// order and an I2C device sends it most significant byte first, that is in
// reverse; a serial-bus write part is a byte string that must go out in the
// caller's order (as Write's bytes do). So the views that implement
// CSerialBus over CBusInterface devices (CI2cRouter, CI2cAddressMux) hand
// the write part down reversed; a one-byte part is unchanged.
#pragma once

#include "platform/nt.h"

// The largest sub-address a device takes.
constexpr ULONG SERIAL_WRITE_PART_MAX = 4;

// Copies the write part reversed into the buffer; false for a part longer
// than SERIAL_WRITE_PART_MAX (nothing copied).
inline bool SerialWritePart_AsSubAddress(const UCHAR* data, ULONG length,
                                         UCHAR (&subAddress)[SERIAL_WRITE_PART_MAX]) {
    if (length > SERIAL_WRITE_PART_MAX) return false;
    for (ULONG i = 0; i < length; ++i) subAddress[i] = data[length - 1 - i];
    return true;
}
