// The 256-byte configuration space of a type-0 PCI function.
//
// Every byte has a value, a mask of the bits software may write and a mask of
// write-1-to-clear bits. The standard header is laid out at construction:
// identity read-only, command writable (memory space, bus master, parity and
// SERR response, interrupt disable), the error bits of status write-1-to-
// clear, cache line size, latency timer and interrupt line writable. A memory
// BAR is a register whose writable bits are those above its size, so the
// sizing protocol (write all ones, read back the size mask) falls out of the
// masks. Device-specific registers and capabilities are laid out with Define.
//
// Not thread-safe; PciFunction serialises access.
#pragma once

#include <array>
#include <cstdint>

#include "sim/pci/PciIds.h"

namespace ocq::sim {

namespace pci {
constexpr uint32_t kVendorId = 0x00;
constexpr uint32_t kDeviceId = 0x02;
constexpr uint32_t kCommand = 0x04;
constexpr uint32_t kStatus = 0x06;
constexpr uint32_t kRevision = 0x08;
constexpr uint32_t kClassCode = 0x09;
constexpr uint32_t kCacheLineSize = 0x0C;
constexpr uint32_t kLatencyTimer = 0x0D;
constexpr uint32_t kHeaderType = 0x0E;
constexpr uint32_t kBar0 = 0x10;
constexpr uint32_t kSubsystemVendorId = 0x2C;
constexpr uint32_t kSubsystemId = 0x2E;
constexpr uint32_t kCapabilitiesPointer = 0x34;
constexpr uint32_t kInterruptLine = 0x3C;
constexpr uint32_t kInterruptPin = 0x3D;

constexpr uint16_t kCommandMemorySpace = 0x0002;
constexpr uint16_t kCommandBusMaster = 0x0004;
constexpr uint16_t kCommandParityErrorResponse = 0x0040;
constexpr uint16_t kCommandSerr = 0x0100;
constexpr uint16_t kCommandInterruptDisable = 0x0400;

constexpr uint16_t kStatusInterrupt = 0x0008;
constexpr uint16_t kStatusCapabilitiesList = 0x0010;
constexpr uint16_t kStatusErrorBits = 0xF900; // parity, target/master aborts, SERR, detected parity

constexpr uint32_t kBarMemoryFlagsMask = 0xF;
constexpr uint32_t kBarPrefetchable = 0x8;
constexpr unsigned kBarCount = 6;
} // namespace pci

class PciConfigSpace {
public:
    static constexpr uint32_t kSize = 256;

    explicit PciConfigSpace(const PciIds& ids);

    // Model side: lays out a register of width 1, 2 or 4 bytes (little endian).
    void Define(uint32_t offset, unsigned width, uint32_t value, uint32_t writableMask = 0,
                uint32_t w1cMask = 0);
    // A 32-bit memory BAR of a power-of-two size (at least 16 bytes).
    void DefineMemoryBar(unsigned index, uint32_t size, bool prefetchable);
    uint32_t BarSize(unsigned index) const { return barSizes_.at(index); }
    uint32_t BarBase(unsigned index) const;

    // Bus side: byte-wise access; offset + length must lie inside the space.
    void Read(uint32_t offset, uint8_t* out, uint32_t length) const;
    void Write(uint32_t offset, const uint8_t* data, uint32_t length);

    // Values without side effects.
    uint32_t Get(uint32_t offset, unsigned width) const;
    uint16_t Command() const { return static_cast<uint16_t>(Get(pci::kCommand, 2)); }

private:
    std::array<uint8_t, kSize> value_{};
    std::array<uint8_t, kSize> writable_{};
    std::array<uint8_t, kSize> w1c_{};
    std::array<uint32_t, pci::kBarCount> barSizes_{};
};

} // namespace ocq::sim
