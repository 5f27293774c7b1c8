// The source-mode device of a capture path: an I2C chip with a one-byte
// sub-address whose register blocks follow the analog source, and a reset
// line on a bridge GPIO pin.
//
// What the driver writes is kept as blocks: each write transfer is one block
// {sub-address, data}. A pulse on the reset line (the pin at its active level
// and back) is recorded with its length and clears the registers; the line's
// idle level is the one opposite the active level.
//
// The chip's map is four register blocks, each written whole in one
// transfer from its first register: 0x40 (6 bytes), 0x60 (2), 0x72 (1) and
// 0x48 (16). A write that starts at another sub-address is refused (the
// sub-address is not acknowledged). The chip follows its source only once
// each of the four blocks came whole after the last reset (Programmed); a
// block cut short or run long leaves it unprogrammed until that block comes
// whole. Once programmed, register 0x40 bit 0 is its field mode (1: 60
// fields a second, 0: 50) and register 0x49 its input route.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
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

    // Each of the four blocks came whole since the last reset.
    bool Programmed() const;
    // Once programmed: the field rate it is set for (50 or 60) and its input
    // route.
    std::optional<unsigned> FieldsPerSecond() const;
    std::optional<uint8_t> Route() const;

    // I2cDevice
    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    void OnStop() override;

protected:
    bool AcceptsRegister(uint16_t reg) const override;

private:
    void OnPin(unsigned pin, bool level);

    GpioPins& pins_;
    const unsigned resetPin_;
    const bool activeHigh_;
    mutable std::mutex mutex_;
    std::vector<Pulse> resets_;
    // The write transfer under way: its bytes (sub-address first).
    bool writing_ = false;
    std::vector<uint8_t> transfer_;
    unsigned whole_ = 0; // bit per block written whole since the last reset
};

} // namespace ocq::sim
