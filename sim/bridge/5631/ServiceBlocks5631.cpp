/*
 * Owns the service blocks and ties their presence in the BAR0 window to its own lifetime, with the
 * SPI chip attached to the SPI master meanwhile.
 */
#include "sim/bridge/5631/ServiceBlocks5631.h"

namespace ocq::sim {

ServiceBlocks5631::ServiceBlocks5631(Bridge5631& bridge, unsigned spiTxDepth, unsigned spiRxDepth)
    : bridge_(bridge),
      spiChip_("spi-chip"),
      spi_(spiTxDepth, spiRxDepth),
      indirect_([&bridge] { return (bridge.SystemControl().Control() & 1u) != 0; }) {
    spi_.Attach(&spiChip_);
    bridge_.Bar0().Map(GpioBlock5631::kBase, gpio_);
    bridge_.Bar0().Map(SpiBlock5631::kBase, spi_);
    bridge_.Bar0().Map(IndirectBlock5631::kBase, indirect_);
    bridge_.Bar0().Map(ClockPowerBlock5631::kBase, clockPower_);
    bridge_.Bar0().Map(GlobalControlBlock5631::kBase, globalControl_);
}

ServiceBlocks5631::~ServiceBlocks5631() {
    // This body runs before the members are destroyed, so the blocks leave the window while they
    // still exist.
    bridge_.Bar0().Unmap(GlobalControlBlock5631::kBase);
    bridge_.Bar0().Unmap(ClockPowerBlock5631::kBase);
    bridge_.Bar0().Unmap(IndirectBlock5631::kBase);
    bridge_.Bar0().Unmap(SpiBlock5631::kBase);
    bridge_.Bar0().Unmap(GpioBlock5631::kBase);
    spi_.Attach(nullptr);
}

} // namespace ocq::sim
