/*
 * Backs the whole window with one vector of words. Each PageBlock adds its page's base to the
 * offset and forwards to Sram5631, so host and chip accesses meet in the same store under the same
 * mutex.
 */
#include "sim/bridge/5631/Sram5631.h"

#include <string>

namespace ocq::sim {

namespace {

// One 4 KB page of the memory as the window's decoder sees it.
class PageBlock : public RegisterBlock {
public:
    // Page 2 has base 0x2000, so its offset 0x10 reaches memory offset 0x2010.
    PageBlock(Sram5631& sram, unsigned index)
        : RegisterBlock("sram-" + std::to_string(index)), sram_(sram), base_(index * RegisterBlock::kSize) {}

protected:
    uint32_t Read32(uint32_t offset) override { return sram_.ReadWord(base_ + offset); }
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override {
        sram_.WriteMasked(base_ + alignedOffset, value, laneMask);
    }

private:
    Sram5631& sram_;
    uint32_t base_;
};

} // namespace

Sram5631::Sram5631() : words_(kSize / 4, 0) {
    for (unsigned i = 0; i < kPages; ++i) pages_[i] = std::make_unique<PageBlock>(*this, i);
}

Sram5631::~Sram5631() = default;

void Sram5631::WriteMasked(uint32_t offset, uint32_t value, uint32_t laneMask) {
    std::lock_guard lock(mutex_);
    if (offset >= kSize) return;
    uint32_t& word = words_[offset / 4];
    word = (word & ~laneMask) | (value & laneMask);
}

uint32_t Sram5631::ReadWord(uint32_t offset) const {
    std::lock_guard lock(mutex_);
    // Dividing by 4 ignores the low two bits, so offset 7 reads word 1. Beyond the end, reads give
    // all ones and writes are dropped.
    return offset < kSize ? words_[offset / 4] : 0xFFFFFFFFu;
}

void Sram5631::WriteWord(uint32_t offset, uint32_t value) {
    std::lock_guard lock(mutex_);
    if (offset < kSize) words_[offset / 4] = value;
}

} // namespace ocq::sim
