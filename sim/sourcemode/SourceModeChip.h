// The source-mode device of a capture path: an I2C chip with a one-byte
// sub-address whose register blocks follow the analog source, and a reset
// line on a bridge GPIO pin.
//
// What the driver writes is kept as blocks: each write transfer is one block
// {sub-address, data}; the known blocks are 0x40 (6 bytes), 0x60 (2), 0x72
// (1) and 0x48 (16). A pulse on the reset line (the pin at its active level
// and back) is recorded with its length and clears the registers; the line's
// idle level is the one opposite the active level.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/bridge/GpioPins.h"
#include "sim/i2c/I2cRegisterChip.h"

namespace ocq::sim {

class SourceModeChip : public I2cRegisterChip {
public:
    static constexpr uint8_t kModeBlock = 0x40, kControlBlock = 0x60, kOutputBlock = 0x72, kFilterBlock = 0x48;

    struct Block {
        uint8_t subAddress;
        std::vector<uint8_t> data;
        bool operator==(const Block&) const = default;
    };
    struct Pulse {
        bool level;          // the level the pin went to
        uint64_t lengthNs;   // until it came back
        size_t blocksBefore; // blocks written before the pulse ended
    };

    // activeHigh: the reset level. The chip listens to the pin from now on.
    SourceModeChip(GpioPins& pins, unsigned resetPin, bool activeHigh = false);

    // Every block written, in order.
    std::vector<Block> Blocks() const;
    // Every completed pulse of the pin to the reset level.
    std::vector<Pulse> Resets() const;
    void Clear();

private:
    void OnPin(unsigned pin, bool level);

    GpioPins& pins_;
    const unsigned resetPin_;
    const bool activeHigh_;
    mutable std::mutex mutex_;
    std::vector<Pulse> resets_;
};

} // namespace ocq::sim
