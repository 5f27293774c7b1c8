// The indirect access block of bridge model 5631 (BAR0 + 0x101000): sixteen
// configuration words of the chip behind an index/data pair.
//   0x000  index: bits 0-3 select a word for reading (the data register then
//          reads it). A value with the write command kWriteCommand commits
//          the value last written to the data register into the word, if the
//          chip's write enable (bit 0 of system control register 0x000) is on
//          and the word is not locked
//   0x004  data
//   0x008  stored
//   0x00C  bit 31 locks words 0-5 against writes (other bits stored)
//   0x010  status of the last commit (read-only): 0x01 write not enabled,
//          0x02 write failed (fault switch), 0x08 word locked
//   0xFFC  module identification.
// Bit 31 of word 6 locks words 6 to 15. Word 0 is the board's strap word.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class IndirectBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x101000;
    static constexpr uint32_t kIndex = 0x000;
    static constexpr uint32_t kData = 0x004;
    static constexpr uint32_t kAux = 0x008;
    static constexpr uint32_t kLowLock = 0x00C;
    static constexpr uint32_t kStatus = 0x010;
    static constexpr uint32_t kModuleId = 0xFFC;
    static constexpr uint32_t kWriteCommand = 0x80000000u;
    static constexpr uint32_t kLockBit = 0x80000000u;
    static constexpr uint32_t kStatusNotEnabled = 0x01;
    static constexpr uint32_t kStatusWriteFailed = 0x02;
    static constexpr uint32_t kStatusLocked = 0x08;
    static constexpr unsigned kWords = 16;

    // writeEnabled tells whether the chip's write enable is on.
    explicit IndirectBlock5631(std::function<bool()> writeEnabled);

    uint32_t Word(unsigned index) const;
    void SetWord(unsigned index, uint32_t value);
    size_t Commits() const;
    // Fault switch: commits report a write failure and change nothing.
    void SetWriteFailure(bool fail);

protected:
    uint32_t Read32(uint32_t offset) override;
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    std::function<bool()> writeEnabled_;
    mutable std::mutex mutex_;
    std::array<uint32_t, kWords> words_{};
    unsigned selected_ = 0;
    bool writeFailure_ = false;
    size_t commits_ = 0;
};

} // namespace ocq::sim
