// The parallel host interface of bridge family 550x.
//
// HostPortBlock550x is the configuration block (BAR0 + 0xF000):
//   0x000 / 0x004  control of the small / large windows (stored)
//   0x008-0x014    timing of small windows 0-3 (stored)
//   0x018-0x034    timing of large windows 0-7 (stored)
//   0x038          shared configuration (stored)
//   0x03C          stored
//   0xFF0          block reset: write 1, reads 0 again at once (stays 1 with
//                  the never-ready switch SetNeverReady)
//   0xFFC          module identification.
//
// HostPortWindowBlock550x is one 4 KB page of the small windows (2 KB each;
// small window n at BAR0 + 0x10000 + 0x800 n). Every 32-bit access inside a
// window goes to the HostBusChip behind it, with the window number and the
// offset inside the window. The large windows (BAR0 + 0x20000 and up) lie
// beyond this model's BAR0 and are not modelled.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

// A recording chip on the parallel bus: 32-bit registers by offset (reads of
// a register never written give 0), and every access in order. An offset
// given a fixed answer (a data port, such as the framed-mode window base)
// reads that answer whatever was written there.
class HostBusChip {
public:
    struct Access {
        bool write;
        unsigned window;
        uint32_t offset;
        uint32_t value;
        bool operator==(const Access&) const = default;
    };

    void Write(unsigned window, uint32_t offset, uint32_t value);
    uint32_t Read(unsigned window, uint32_t offset);
    // Chip side: the value reads of the offset give from now on.
    void Answer(uint32_t offset, uint32_t value);
    std::vector<Access> Accesses() const;
    std::vector<uint32_t> Writes() const; // the values written, in order

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> registers_;
    std::map<uint32_t, uint32_t> answers_;
    std::vector<Access> log_;
};

class HostPortBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0xF000;
    static constexpr uint32_t kSmallControl = 0x000;
    static constexpr uint32_t kLargeControl = 0x004;
    static constexpr uint32_t kSmallTiming = 0x008;
    static constexpr uint32_t kLargeTiming = 0x018;
    static constexpr uint32_t kShared = 0x038;
    static constexpr uint32_t kConfig3C = 0x03C;
    static constexpr uint32_t kReset = 0xFF0;
    static constexpr uint32_t kModuleId = 0xFFC;

    HostPortBlock550x();

    // Fault switch: the block reset never finishes (0xFF0 keeps reading 1).
    // Clearing it lets a pending reset finish.
    void SetNeverReady(bool never);
    // Number of block resets written.
    unsigned Resets() const;

private:
    mutable std::mutex mutex_;
    unsigned resets_ = 0;
};

class HostPortWindowBlock550x : public RegisterBlock {
public:
    static constexpr uint32_t kSmallBase = 0x10000;
    static constexpr uint32_t kSmallSize = 0x800;
    static constexpr unsigned kPages = 2; // small windows 0-1 and 2-3

    // Page p holds small windows 2p and 2p + 1.
    HostPortWindowBlock550x(unsigned page, HostBusChip& chip);

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    unsigned page_;
    HostBusChip& chip_;
};

} // namespace ocq::sim
