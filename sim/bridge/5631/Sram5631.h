// The 16 KB on-chip memory of bridge model 5631 at BAR0 0x0000..0x3FFF: four
// 4 KB pages over one store, reached by the host through the window and by
// the transfer unit directly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/mmio/RegisterBlock.h"

namespace ocq::sim {

class Sram5631 {
public:
    static constexpr uint32_t kBase = 0x0000;
    static constexpr uint32_t kSize = 0x4000;
    static constexpr unsigned kPages = kSize / RegisterBlock::kSize;

    Sram5631();
    ~Sram5631();

    RegisterBlock& Page(unsigned index) { return *pages_.at(index); }
    bool Contains(uint64_t offset) const { return offset < kSize; }

    // Word access of the chip side (transfer unit) and of tests.
    uint32_t ReadWord(uint32_t offset) const;
    void WriteWord(uint32_t offset, uint32_t value);
    void WriteMasked(uint32_t offset, uint32_t value, uint32_t laneMask);

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> words_;
    std::array<std::unique_ptr<RegisterBlock>, kPages> pages_;
};

} // namespace ocq::sim
