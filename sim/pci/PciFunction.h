// A PCI function of a card: configuration space, memory BARs decoded by
// window targets, an interrupt line, and bus-master access to the physical
// address space, with the fault switches of a card that misbehaves.
//
// Chip side (the bridge model): lays out BARs with AddMemoryBar, extra
// configuration registers through Config(), raises its interrupt through
// Interrupt(), and reads and writes host memory with DmaRead/DmaWrite.
//
// Platform side (the PCI bus stand-in): serves configuration requests with
// ConfigRead/ConfigWrite, routes mapped-window accesses with DecodeAddress and
// MemoryRead/MemoryWrite, binds the interrupt listener, and binds its DMA
// address space with AttachBusMaster.
//
// As hardware does, memory accesses reach the window targets only while the
// command register enables memory space, and DMA runs only with bus mastering
// enabled. After surprise removal every read (configuration and memory)
// returns all ones, writes are dropped, nothing reaches the window targets,
// DMA fails and the interrupt line goes low.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/core/TransactionLog.h"
#include "sim/mmio/MmioTarget.h"
#include "sim/pci/BusMasterPort.h"
#include "sim/pci/InterruptLine.h"
#include "sim/pci/PciAccess.h"
#include "sim/pci/PciConfigSpace.h"
#include "sim/pci/PciIds.h"

namespace ocq::sim {

class PciFunction {
public:
    struct BarHit {
        unsigned bar;
        uint64_t offset;
    };

    explicit PciFunction(const PciIds& ids);
    PciFunction(const PciFunction&) = delete;
    PciFunction& operator=(const PciFunction&) = delete;

    // Chip side.
    void AddMemoryBar(unsigned index, uint32_t size, MmioTarget& target, bool prefetchable = false);
    // Lays out a device-specific configuration register (see PciConfigSpace::Define).
    void DefineConfig(uint32_t offset, unsigned width, uint32_t value, uint32_t writableMask = 0,
                      uint32_t w1cMask = 0);
    InterruptLine& Interrupt() { return interrupt_; }
    bool DmaRead(uint64_t busAddress, void* destination, size_t length);
    bool DmaWrite(uint64_t busAddress, const void* source, size_t length);

    // Platform side: configuration requests. Return the number of bytes
    // transferred: the part of [offset, offset + length) inside the 256 bytes,
    // or 0 when a read fails (fault switch) and the buffer is left untouched.
    uint32_t ConfigRead(uint32_t offset, void* buffer, uint32_t length);
    uint32_t ConfigWrite(uint32_t offset, const void* data, uint32_t length);

    // Platform side: the memory windows.
    uint32_t BarSize(unsigned index) const;
    uint32_t BarBase(unsigned index) const; // as programmed in the BAR
    std::optional<BarHit> DecodeAddress(uint64_t physicalAddress) const;
    uint32_t MemoryRead(unsigned bar, uint64_t offset, AccessWidth width);
    void MemoryWrite(unsigned bar, uint64_t offset, AccessWidth width, uint32_t value);

    // Platform side: the DMA address space (not owned; null detaches).
    void AttachBusMaster(BusMasterPort* port);

    // Fault switches.
    void SetSurpriseRemoved(bool removed);
    bool IsSurpriseRemoved() const;
    void SetConfigReadsFail(bool fail);

    // Values without side effects, for tests and models.
    uint32_t ConfigValue(uint32_t offset, unsigned width) const;

    // Configuration, memory and DMA transactions, in order.
    TransactionLog<PciAccess>& Log() { return log_; }

private:
    static uint32_t Pack(const void* data, uint32_t length);
    MmioTarget* EnabledTarget(unsigned bar, uint64_t offset);

    PciConfigSpace config_;
    mutable std::mutex mutex_;
    MmioTarget* targets_[pci::kBarCount] = {};
    BusMasterPort* busMaster_ = nullptr;
    bool removed_ = false;
    bool configReadsFail_ = false;
    InterruptLine interrupt_;
    TransactionLog<PciAccess> log_;
};

} // namespace ocq::sim
