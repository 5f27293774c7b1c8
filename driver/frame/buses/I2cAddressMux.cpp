// A table of devices by I2C address (see I2cAddressMux.h).
#include "driver/frame/buses/I2cAddressMux.h"

#include "driver/frame/buses/SerialWritePart.h"

CI2cAddressMux::CI2cAddressMux() : m_status(RES_OK), m_count(0), m_addresses{}, m_devices{} {}

// The devices are not deleted; the table only borrows the pointers, so they must outlive their use
// through it.
CI2cAddressMux::~CI2cAddressMux() { m_status = RES_NOT_INITIALIZED; }

void CI2cAddressMux::AddDevice(UCHAR deviceAddress, CBusInterface* device) {
    if (m_count >= I2C_ADDRESS_MUX_SLOTS) return;
    m_addresses[m_count] = deviceAddress;
    m_devices[m_count] = device;
    ++m_count;
}

RESULT CI2cAddressMux::SetSpeed(ULONG mode) { return RES_NOT_SUPPORTED; }

RESULT CI2cAddressMux::Write(UCHAR deviceAddress, const UCHAR* data, ULONG length) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    CBusInterface* device = nullptr;
    // The scan covers unused slots too. These hold address 0 and a null device, so a match on one
    // ends in RES_NO_MEMORY.
    for (ULONG i = 0; i < I2C_ADDRESS_MUX_SLOTS; ++i) {
        if (m_addresses[i] == deviceAddress) {
            device = m_devices[i];
            break;
        }
    }
    if (!device) return RES_NO_MEMORY;
    // The first byte is the device's sub-address: without one there is
    // nothing to send.
    if (!data || length == 0) return RES_INVALID_ARG;
    // {0x10, 0xAA, 0xBB} becomes sub-address 0x10 with two data bytes; a single byte becomes a
    // write with no data.
    return device->Write(data, 1, data + 1, length - 1, 0);
}

RESULT CI2cAddressMux::WriteRead(UCHAR deviceAddress, const UCHAR* writeData, ULONG writeLength,
                                 UCHAR* readBuffer, ULONG readLength) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    CBusInterface* device = nullptr;
    for (ULONG i = 0; i < I2C_ADDRESS_MUX_SLOTS; ++i)
        if (m_addresses[i] == deviceAddress) device = m_devices[i];
    if (!device) return RES_NO_MEMORY;
    // With nothing to convert, pointer and length go down as they came, and the device judges a
    // null pointer with a non-zero length.
    if (!writeData || writeLength == 0)
        return device->Read(writeData, writeLength, readBuffer, readLength, 0);
    UCHAR subAddress[SERIAL_WRITE_PART_MAX] = {};
    // The write part is in wire order, while a CBusInterface takes its sub-address least
    // significant byte first, so {0x00, 0x05} has to arrive as the number 5.
    if (!SerialWritePart_AsSubAddress(writeData, writeLength, subAddress)) return RES_INVALID_ARG;
    return device->Read(subAddress, writeLength, readBuffer, readLength, 0);
}
