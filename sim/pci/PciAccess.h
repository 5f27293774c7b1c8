// One transaction a PCI function saw, as its log records it.
#pragma once

#include <cstdint>
#include <ostream>

namespace ocq::sim {

struct PciAccess {
    enum class Kind : uint8_t { ConfigRead, ConfigWrite, MemoryRead, MemoryWrite, DmaRead, DmaWrite };

    Kind kind;
    unsigned bar;       // memory accesses: the BAR index; otherwise 0
    uint64_t offset;    // config offset, offset inside the BAR, or the bus address
    uint32_t length;    // bytes
    uint32_t value;     // up to four bytes of data (little endian); 0 for longer transfers
    bool completed;     // false: refused (failed config read, DMA that could not run)

    bool operator==(const PciAccess&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PciAccess& a) {
    static const char* const kNames[] = {"CfgR", "CfgW", "MemR", "MemW", "DmaR", "DmaW"};
    return os << kNames[static_cast<int>(a.kind)] << " bar" << a.bar << " 0x" << std::hex << a.offset
              << " len " << std::dec << a.length << " value 0x" << std::hex << a.value << std::dec
              << (a.completed ? "" : " refused");
}

} // namespace ocq::sim
