// The SPI master of a bridge, as the SPI client devices (CSpiDevice) see it.
//
// SpiDeviceIdentity is a device's configuration and command bytes: a master
// compares it with the identity of the last device it served to know whether
// it has to set itself up again. The configuration bytes:
//   0  550x: control bit 0x10 when set
//   1  550x: control bit 0x08 when 0
//   2  least significant sub-address byte first (550x; also control 0x40)
//   3  chip-select level when active (1 high, 0 low; 550x)
//   4  GPIO pin of the chip select, 0 to 31 (550x)
//   5  clock divider, even and at least 8 (550x)
//   6  read-command length
//   7  write-command length
// The 5631 master uses only the two lengths.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

enum : ULONG {
    SPI_CONFIG_FLAG0 = 0,
    SPI_CONFIG_FLAG1 = 1,
    SPI_CONFIG_LSB_FIRST = 2,
    SPI_CONFIG_CS_ACTIVE_LEVEL = 3,
    SPI_CONFIG_CS_PIN = 4,
    SPI_CONFIG_DIVIDER = 5,
    SPI_CONFIG_READ_LENGTH = 6,
    SPI_CONFIG_WRITE_LENGTH = 7,
    SPI_CONFIG_BYTES = 8,
};

// The 24-byte device descriptor; a device's identity is its own copy.
struct SpiDeviceDescriptor {
    UCHAR Config[SPI_CONFIG_BYTES];
    const UCHAR* ReadCommand;
    const UCHAR* WriteCommand;
};
static_assert(sizeof(SpiDeviceDescriptor) == 24, "SPI device descriptor is 24 bytes");

inline bool SpiSameIdentity(const SpiDeviceDescriptor& a, const SpiDeviceDescriptor& b) {
    for (ULONG i = 0; i < SPI_CONFIG_BYTES; ++i) {
        if (a.Config[i] != b.Config[i]) return false;
    }
    return a.ReadCommand == b.ReadCommand && a.WriteCommand == b.WriteCommand;
}

class CSpiMaster : public CPoolObject {
public:
    ~CSpiMaster() override = default;

    // One transfer: the command bytes, then subAddressLength (0 to 4) bytes
    // of *subAddress, then the data. 17 when the master is not ready, RES_INVALID_ARG for
    // bad pointers or lengths; the other codes are the model's.
    virtual RESULT SpiWrite(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                            const ULONG* subAddress, ULONG subAddressLength, const UCHAR* data,
                            ULONG dataLength) = 0;
    virtual RESULT SpiRead(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                           const ULONG* subAddress, ULONG subAddressLength, UCHAR* data,
                           ULONG dataLength) = 0;
    virtual ULONG GetFifoSize() = 0;
};
