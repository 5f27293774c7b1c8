// Binds a modelled PCI function to the platform: the adapter that the Plug
// and Play manager, the PCI bus stand-in, the register windows and the
// interrupt delivery see (ocq::platform::PciFunction), and the function's
// bus-master access to the platform's physical address space.
#pragma once

#include "platform/device/PciFunction.h"
#include "sim/pci/BusMasterPort.h"
#include "sim/pci/PciFunction.h"

namespace ocq::sim {

// The platform's physical address space (common buffers, locked pages) as a
// bus master reaches it.
class PlatformBusMaster final : public BusMasterPort {
public:
    bool ReadPhysical(uint64_t busAddress, void* destination, size_t length) override;
    bool WritePhysical(uint64_t busAddress, const void* source, size_t length) override;
};

// Plugs `function` into the platform at bus/device/function. Attaches the
// platform's physical address space as the function's bus master for the
// adapter's lifetime.
class PlatformPciFunction final : public platform::PciFunction {
public:
    PlatformPciFunction(sim::PciFunction& function, uint8_t bus = 2, uint8_t device = 0,
                        uint8_t functionNumber = 0);
    ~PlatformPciFunction() override;

    uint8_t BusNumber() const override { return bus_; }
    uint8_t DeviceNumber() const override { return device_; }
    uint8_t FunctionNumber() const override { return functionNumber_; }
    bool ConfigRead(uint32_t offset, void* buffer, uint32_t length) override;
    bool ConfigWrite(uint32_t offset, const void* buffer, uint32_t length) override;
    platform::PciBarInfo Bar(unsigned index) const override;
    void AssignBar(unsigned index, uint64_t base) override;
    uint32_t MmioRead(unsigned bar, uint64_t offset, unsigned width) override;
    void MmioWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) override;
    bool InterruptAsserted() const override;
    void SetInterruptListener(std::function<void(bool asserted)> listener) override;
    void SetSurpriseRemoved(bool removed) override;

    sim::PciFunction& Model() { return function_; }

private:
    sim::PciFunction& function_;
    PlatformBusMaster busMaster_;
    uint8_t bus_, device_, functionNumber_;
};

} // namespace ocq::sim
