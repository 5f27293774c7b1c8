// The service blocks of a bridge 5631 model: GPIO (0x105000), SPI master
// (0x106000) with the board's SPI chip, indirect access (0x101000), clock and
// power (0x10E000) and global control (0x180000), mapped into the bridge's
// register window. Build it after the bridge and destroy it before.
#pragma once

#include "sim/bridge/5631/Bridge5631.h"
#include "sim/bridge/5631/ClockPowerBlock5631.h"
#include "sim/bridge/5631/GlobalControlBlock5631.h"
#include "sim/bridge/5631/GpioBlock5631.h"
#include "sim/bridge/5631/IndirectBlock5631.h"
#include "sim/bridge/5631/SpiBlock5631.h"
#include "sim/bridge/SpiSlave.h"

namespace ocq::sim {

class ServiceBlocks5631 {
public:
    explicit ServiceBlocks5631(Bridge5631& bridge, unsigned spiTxDepth = 64, unsigned spiRxDepth = 64);
    ~ServiceBlocks5631();
    ServiceBlocks5631(const ServiceBlocks5631&) = delete;
    ServiceBlocks5631& operator=(const ServiceBlocks5631&) = delete;

    GpioBlock5631& Gpio() { return gpio_; }
    SpiBlock5631& Spi() { return spi_; }
    SpiSlave& SpiChip() { return spiChip_; }
    IndirectBlock5631& Indirect() { return indirect_; }
    ClockPowerBlock5631& ClockPower() { return clockPower_; }
    GlobalControlBlock5631& GlobalControl() { return globalControl_; }

private:
    Bridge5631& bridge_;
    GpioBlock5631 gpio_;
    SpiSlave spiChip_;
    SpiBlock5631 spi_;
    IndirectBlock5631 indirect_;
    ClockPowerBlock5631 clockPower_;
    GlobalControlBlock5631 globalControl_;
};

} // namespace ocq::sim
