// The service blocks of a bridge 550x model: GPIO (0xE000), SPI master
// (0xD000) with the board's SPI chip on a GPIO chip select, and clock
// generation (0x13000), mapped into the bridge's register window. Build it
// after the bridge and destroy it before.
#pragma once

#include "sim/bridge/550x/Bridge550x.h"
#include "sim/bridge/550x/ClockGenBlock550x.h"
#include "sim/bridge/550x/GpioBlock550x.h"
#include "sim/bridge/550x/SpiBlock550x.h"
#include "sim/bridge/SpiSlave.h"

namespace ocq::sim {

class ServiceBlocks550x {
public:
    // The SPI chip is selected while GPIO pin csPin is at csActiveLevel.
    explicit ServiceBlocks550x(Bridge550x& bridge, unsigned csPin = 5, bool csActiveLevel = false);
    ~ServiceBlocks550x();
    ServiceBlocks550x(const ServiceBlocks550x&) = delete;
    ServiceBlocks550x& operator=(const ServiceBlocks550x&) = delete;

    GpioBlock550x& Gpio() { return gpio_; }
    SpiBlock550x& Spi() { return spi_; }
    SpiSlave& SpiChip() { return spiChip_; }
    ClockGenBlock550x& ClockGen() { return clockGen_; }

private:
    Bridge550x& bridge_;
    GpioBlock550x gpio_;
    SpiSlave spiChip_;
    SpiBlock550x spi_;
    ClockGenBlock550x clockGen_;
};

} // namespace ocq::sim
