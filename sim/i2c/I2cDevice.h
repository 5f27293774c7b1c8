// A chip on an I2C bus, as the bus drives it condition by condition.
//
// The bus calls OnAddress when a START (or repeated START) carries this
// device's address, then OnWriteByte for each byte the master sends (the
// result is the device's ACK) or OnReadByte for each byte the master reads
// (masterAcks: whether the master will ACK it, i.e. wants another), and
// OnStop at the STOP, or when a repeated START addresses another device.
// Calls arrive under the bus's lock, one at a time.
#pragma once

#include <cstdint>

namespace ocq::sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    virtual bool OnAddress(bool read) = 0;
    virtual bool OnWriteByte(uint8_t value) = 0;
    virtual uint8_t OnReadByte(bool masterAcks) = 0;
    virtual void OnStop() = 0;
};

} // namespace ocq::sim
