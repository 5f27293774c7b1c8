/*
 * Forwards the platform's view of a PCI function to a simulated one: configuration, BAR, MMIO,
 * interrupt and removal calls go down to function_, while the model's bus-master traffic comes
 * back through busMaster_ into PhysRead and PhysWrite. Apart from the bus address nothing is
 * cached, so answers come from the model at the time of the call. The model is held by reference
 * and must outlive the adapter, whose destructor still calls it.
 */
#include "sim/pci/PlatformPciFunction.h"

#include "platform/device/PhysicalMemory.h"
#include "sim/pci/PciConfigSpace.h"

namespace ocq::sim {

bool PlatformBusMaster::ReadPhysical(uint64_t busAddress, void* destination, size_t length) {
    return platform::PhysRead(busAddress, destination, length);
}

bool PlatformBusMaster::WritePhysical(uint64_t busAddress, const void* source, size_t length) {
    return platform::PhysWrite(busAddress, source, length);
}

PlatformPciFunction::PlatformPciFunction(sim::PciFunction& function, uint8_t bus, uint8_t device,
                                         uint8_t functionNumber)
    : function_(function), bus_(bus), device_(device), functionNumber_(functionNumber) {
    function_.AttachBusMaster(&busMaster_);
}

// Undoes both hooks on the model, which lives on after this object and would otherwise keep a
// pointer to the busMaster_ member that is about to be destroyed.
PlatformPciFunction::~PlatformPciFunction() {
    function_.Interrupt().SetListener(nullptr);
    function_.AttachBusMaster(nullptr);
}

// A zero-length read counts as success even when the model returns 0.
bool PlatformPciFunction::ConfigRead(uint32_t offset, void* buffer, uint32_t length) {
    return function_.ConfigRead(offset, buffer, length) != 0 || length == 0;
}

// A write succeeds only when the model took the full length.
bool PlatformPciFunction::ConfigWrite(uint32_t offset, const void* buffer, uint32_t length) {
    return function_.ConfigWrite(offset, buffer, length) == length;
}

// An index past the last BAR yields the default-constructed info, and a size of 0 marks the BAR as
// absent.
platform::PciBarInfo PlatformPciFunction::Bar(unsigned index) const {
    platform::PciBarInfo info;
    if (index >= pci::kBarCount) return info;
    uint32_t size = function_.BarSize(index);
    info.present = size != 0;
    info.memory = true;
    info.size = size;
    return info;
}

// Uses an ordinary 4-byte configuration write; index 2, for example, lands at kBar0 + 8.
void PlatformPciFunction::AssignBar(unsigned index, uint64_t base) {
    uint32_t value = static_cast<uint32_t>(base);
    function_.ConfigWrite(pci::kBar0 + 4 * index, &value, 4);
}

uint32_t PlatformPciFunction::MmioRead(unsigned bar, uint64_t offset, unsigned width) {
    return function_.MemoryRead(bar, offset, static_cast<AccessWidth>(width));
}

void PlatformPciFunction::MmioWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) {
    function_.MemoryWrite(bar, offset, static_cast<AccessWidth>(width), value);
}

bool PlatformPciFunction::InterruptAsserted() const {
    return const_cast<sim::PciFunction&>(function_).Interrupt().Level();
}

void PlatformPciFunction::SetInterruptListener(std::function<void(bool asserted)> listener) {
    function_.Interrupt().SetListener(std::move(listener));
}

void PlatformPciFunction::SetSurpriseRemoved(bool removed) { function_.SetSurpriseRemoved(removed); }

} // namespace ocq::sim
