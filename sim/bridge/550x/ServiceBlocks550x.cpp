/*
 * Maps the GPIO, SPI and clock blocks into BAR0 for the lifetime of this object; the destructor
 * unmaps them before these members are destroyed, so the window keeps no mapping to them.
 */
#include "sim/bridge/550x/ServiceBlocks550x.h"

namespace ocq::sim {

ServiceBlocks550x::ServiceBlocks550x(Bridge550x& bridge, unsigned csPin, bool csActiveLevel)
    : bridge_(bridge), spiChip_("spi-chip"), spi_(gpio_.Pins()) {
    spi_.Attach(spiChip_, csPin, csActiveLevel);
    bridge_.Bar0().Map(GpioBlock550x::kBase, gpio_);
    bridge_.Bar0().Map(SpiBlock550x::kBase, spi_);
    bridge_.Bar0().Map(ClockGenBlock550x::kBase, clockGen_);
}

ServiceBlocks550x::~ServiceBlocks550x() {
    bridge_.Bar0().Unmap(ClockGenBlock550x::kBase);
    bridge_.Bar0().Unmap(SpiBlock550x::kBase);
    bridge_.Bar0().Unmap(GpioBlock550x::kBase);
}

} // namespace ocq::sim
