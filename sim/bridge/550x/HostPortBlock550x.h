// The parallel host interface of bridge family 550x.
//
// HostPortBlock550x is the configuration block (BAR0 + 0xF000):
//   0x000 / 0x004  control of the small / large windows: bits 0 and 2 (0x5)
//                  set put the windows of that size into framed mode
//   0x008-0x014    timing of small windows 0-3, 0x018-0x034 of large
//                  windows 0-7: bits 20-28 the cycle length, bits 12-19 the
//                  strobe position, bits 8-11 a further field, bits 0-7 the
//                  chip selects (bit n: GPIO pin 16 + n)
//   0x038          shared configuration (stored)
//   0x03C          stored
//   0xFF0          block reset: write 1, reads 0 again at once (stays 1 with
//                  the never-settles switch SetNeverReady)
//   0xFFC          module identification.
// The bus runs on clock 4 of the clock generation unit.
//
// HostPortWindowBlock550x is one 4 KB page of the small windows (2 KB each;
// small window n at BAR0 + 0x10000 + 0x800 n). A 32-bit access inside a
// window becomes a bus cycle of that window's settings, and reaches the chip
// on the bus only when the cycle can reach it: the bus clock runs (clock 4
// at a working rate, not parked), the window's timing names the chip's
// select, that GPIO pin is handed to the interface (function select) and
// driven (an output), the cycle and strobe are long enough for the chip, and
// the window's mode (register or framed) is the chip's. Otherwise the write
// is lost and a read gives 0 (the bus floats low). The large windows
// (BAR0 + 0x20000 and up) lie beyond this model's BAR0 and are not modelled.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/bridge/550x/ClockGenBlock550x.h"
#include "sim/bridge/550x/GpioBlock550x.h"
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

// A chip on the parallel bus. A board wires it (Wire) to a chip-select pin
// with its mode and the shortest cycle and strobe it works with; unwired it
// answers nothing. In register mode it holds 32-bit registers by offset
// (reads of a register never written give 0; an offset given a fixed answer
// reads that answer). In framed mode it decodes the 16-bit words written in
// pairs to the window base (first word in bits 0-15): a command word carries
// the window's marker in bits 8-9 (0x100 even windows, 0x200 odd ones) and a
// code in bits 0-7 (0x09 write, 0x08 read from a sub-address, 0x10 read on,
// 0x05 filler); a data word carries one byte in bits 0-7. A write takes two
// sub-address bytes (low first) and then data bytes into consecutive byte
// registers; a read with sub-address takes the two bytes and sets the read
// address; each read of the window base then gives two bytes, in bits 0-7
// and 16-23, and moves on by two. Every access that reached the chip is
// logged; those that did not are counted.
class HostBusChip {
public:
    enum class Mode { Register, Framed };
    struct Wiring {
        unsigned csPin;       // GPIO 16 to 23
        Mode mode;
        uint32_t minCycle;    // in bus clocks
        uint32_t minStrobe;
    };
    struct Access {
        bool write;
        unsigned window;
        uint32_t offset;
        uint32_t value;
        bool operator==(const Access&) const = default;
    };

    void Wire(const Wiring& wiring);
    bool Wired(Wiring* out) const;

    void Write(unsigned window, uint32_t offset, uint32_t value);
    uint32_t Read(unsigned window, uint32_t offset);
    // Chip side: the value reads of the offset give from now on (register mode).
    void Answer(uint32_t offset, uint32_t value);
    // Chip side: the byte registers of framed mode.
    void SetBytes(uint16_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Bytes(uint16_t address, size_t count) const;
    std::vector<Access> Accesses() const;
    std::vector<uint32_t> Writes() const; // the values written, in order
    // Bus cycles that did not reach the chip (settings that cannot reach it).
    void CountMissed();
    unsigned Missed() const;

private:
    void FramedWord(unsigned window, uint16_t word);

    enum class Framed { Idle, WriteSub0, WriteSub1, WriteData, ReadSub0, ReadSub1 };
    mutable std::mutex mutex_;
    bool wired_ = false;
    Wiring wiring_{};
    std::map<uint32_t, uint32_t> registers_;
    std::map<uint32_t, uint32_t> answers_;
    std::map<uint16_t, uint8_t> bytes_;
    Framed framed_ = Framed::Idle;
    uint16_t address_ = 0;
    std::vector<Access> log_;
    unsigned missed_ = 0;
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
    static constexpr uint32_t kFramedBits = 0x5;
    static constexpr unsigned kBusClock = 4;
    static constexpr unsigned kFirstCsPin = 16;

    HostPortBlock550x();

    // The settings of small window n (0-3) as the block holds them.
    struct WindowSettings {
        bool framed;
        uint32_t cycle;
        uint32_t strobe;
        uint32_t chipSelects; // bit n: GPIO pin 16 + n
    };
    WindowSettings SmallWindow(unsigned n) const;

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

    // Page p holds small windows 2p and 2p + 1. The block's settings, the
    // GPIO pins and the bus clock decide which cycles reach the chip.
    HostPortWindowBlock550x(unsigned page, HostBusChip& chip, const HostPortBlock550x& config,
                            const GpioBlock550x& gpio, const ClockGenBlock550x& clocks);

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    // Whether a cycle of small window n reaches the chip.
    bool Reaches(unsigned window) const;

    unsigned page_;
    HostBusChip& chip_;
    const HostPortBlock550x& config_;
    const GpioBlock550x& gpio_;
    const ClockGenBlock550x& clocks_;
};

} // namespace ocq::sim
