// The TRVX decoder's firmware memory (256 KiB of 32-bit words) and its
// window: the 32 pages at 0x340000-0x35FFFF show 128 KiB of the memory from
// byte address (page register value & 0xFFFE) << 16. Words beyond the
// memory read 0 and drop writes.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bridge/5631/TrvxRegisterGroup5631.h"

namespace ocq::sim {

class TrvxFirmwareMemory5631 : public TrvxRegisterGroup5631 {
public:
    static constexpr uint32_t kWindow = 0x340000;
    static constexpr uint32_t kWindowSize = 0x20000;
    static constexpr uint32_t kSize = 0x40000;

    // The page register the window follows (not owned).
    explicit TrvxFirmwareMemory5631(const TrvxRegisterGroup5631& control, uint32_t pageRegister)
        : control_(control), pageRegister_(pageRegister), words_(kSize / 4) {}

    uint32_t Read(uint32_t address) override { return Word(MemoryAddress(address)); }
    void Write(uint32_t address, uint32_t value) override { SetWord(MemoryAddress(address), value); }

    // The memory by byte address (chip side and tests).
    uint32_t Word(uint32_t memoryAddress) const {
        return memoryAddress < kSize ? words_[memoryAddress / 4] : 0;
    }
    void SetWord(uint32_t memoryAddress, uint32_t value) {
        if (memoryAddress < kSize) words_[memoryAddress / 4] = value;
    }

private:
    uint32_t MemoryAddress(uint32_t busAddress) const {
        return ((control_.Value(pageRegister_) & 0xFFFE) << 16) + ((busAddress - kWindow) & (kWindowSize - 1));
    }

    const TrvxRegisterGroup5631& control_;
    const uint32_t pageRegister_;
    std::vector<uint32_t> words_;
};

} // namespace ocq::sim
