// A PCI function as the platform sees it: the device-side interface that a
// device model implements (through an adapter in sim/) so that the Plug and
// Play manager can plug it in, the PCI bus stand-in can serve its
// configuration space, the register windows can reach its BARs and the
// interrupt delivery can follow its interrupt line.
#pragma once

#include <cstdint>
#include <functional>

namespace ocq::platform {

struct PciBarInfo {
    bool present = false; // the BAR decodes something
    bool memory = true;   // memory space (I/O space BARs are not supported)
    uint64_t size = 0;    // bytes, a power of two
};

class PciFunction {
public:
    virtual ~PciFunction() = default;

    // Location on the bus.
    virtual uint8_t BusNumber() const = 0;
    virtual uint8_t DeviceNumber() const = 0;
    virtual uint8_t FunctionNumber() const = 0;

    // Configuration space, 256 bytes. False when the access fails (a fault
    // the model injects); the buffer is then left as it is.
    virtual bool ConfigRead(uint32_t offset, void* buffer, uint32_t length) = 0;
    virtual bool ConfigWrite(uint32_t offset, const void* buffer, uint32_t length) = 0;

    // Base address registers 0..5.
    virtual PciBarInfo Bar(unsigned index) const = 0;
    // Places the BAR at a physical address (the firmware's enumeration).
    virtual void AssignBar(unsigned index, uint64_t base) = 0;

    // Register accesses of width 1, 2 or 4 bytes at an offset in a BAR.
    virtual uint32_t MmioRead(unsigned bar, uint64_t offset, unsigned width) = 0;
    virtual void MmioWrite(unsigned bar, uint64_t offset, unsigned width, uint32_t value) = 0;

    // The interrupt line (INTx). The listener is called on every change of
    // the line, from whatever thread changes it; it must not block. An empty
    // listener detaches.
    virtual bool InterruptAsserted() const = 0;
    virtual void SetInterruptListener(std::function<void(bool asserted)> listener) = 0;

    // Fault switch of a surprise removal: from now on every read returns all
    // ones and writes are dropped.
    virtual void SetSurpriseRemoved(bool removed) = 0;
};

} // namespace ocq::platform
