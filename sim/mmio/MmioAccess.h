// One memory-mapped register access as a model records it.
#pragma once

#include <cstdint>
#include <ostream>

namespace ocq::sim {

enum class AccessWidth : uint8_t { Byte = 1, Word = 2, Dword = 4 };

enum class AccessDirection : uint8_t { Read, Write };

// All-ones value of an access width: what a read answers when nothing decodes it.
constexpr uint32_t AllOnes(AccessWidth width) {
    switch (width) {
    case AccessWidth::Byte: return 0xFFu;
    case AccessWidth::Word: return 0xFFFFu;
    case AccessWidth::Dword: return 0xFFFFFFFFu;
    }
    return 0xFFFFFFFFu;
}

struct MmioAccess {
    AccessDirection direction;
    uint64_t offset; // within the block (block logs) or the window (decoder and BAR logs)
    AccessWidth width;
    uint32_t value; // the value written, or the value the read returned

    bool operator==(const MmioAccess&) const = default;
};

inline MmioAccess MmioRead(uint64_t offset, uint32_t value, AccessWidth width = AccessWidth::Dword) {
    return {AccessDirection::Read, offset, width, value};
}

inline MmioAccess MmioWrite(uint64_t offset, uint32_t value, AccessWidth width = AccessWidth::Dword) {
    return {AccessDirection::Write, offset, width, value};
}

// For readable test failures.
inline std::ostream& operator<<(std::ostream& os, const MmioAccess& a) {
    return os << (a.direction == AccessDirection::Read ? "R" : "W")
              << static_cast<int>(a.width) * 8 << "[0x" << std::hex << a.offset << "]=0x"
              << a.value << std::dec;
}

} // namespace ocq::sim
