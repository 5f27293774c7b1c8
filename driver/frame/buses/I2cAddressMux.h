// A table of up to ten devices by I2C address, each a CBusInterface, as one
// CSerialBus: Write sends the first data byte as a one-byte sub-address and
// the rest as data; WriteRead sends the write data as sub-address, in the
// order given (SerialWritePart.h; RES_INVALID_ARG for more than four bytes).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/buses/BusInterface.h"

constexpr ULONG I2C_ADDRESS_MUX_SLOTS = 10;

class CI2cAddressMux : public CSerialBus {
public:
    CI2cAddressMux();
    ~CI2cAddressMux() override;

    // Appends a device while fewer than ten are held; later ones are dropped.
    void AddDevice(UCHAR deviceAddress, CBusInterface* device);
    UCHAR Count() const { return m_count; }

    RESULT SetSpeed(ULONG mode) override;
    // The first slot with the address: RES_NO_MEMORY when none or it has no device.
    RESULT Write(UCHAR deviceAddress, const UCHAR* data, ULONG length) override;
    // The last slot with the address.
    RESULT WriteRead(UCHAR deviceAddress, const UCHAR* writeData, ULONG writeLength,
                     UCHAR* readBuffer, ULONG readLength) override;

    ULONG Status() const { return m_status; }

private:
    ULONG m_status;
    UCHAR m_count;
    UCHAR m_addresses[I2C_ADDRESS_MUX_SLOTS];
    CBusInterface* m_devices[I2C_ADDRESS_MUX_SLOTS];
};
