/*
 * Routes each access in a register window to the 4 KB block that covers it. Read and Write round
 * the offset down to find the block and hand on the remainder; an access that finds none goes to
 * the unmapped log. The mutex guards the block map.
 */
#include "sim/mmio/BlockDecoder.h"

#include <stdexcept>

namespace ocq::sim {

namespace {
// Works as a mask because the block size is a power of two: 0x3010 splits into base 0x3000 and
// inner offset 0x010.
constexpr uint64_t kBlockMask = RegisterBlock::kSize - 1;
}

BlockDecoder::BlockDecoder(uint64_t windowSize) : windowSize_(windowSize) {
    if (windowSize == 0 || (windowSize & kBlockMask) != 0) {
        throw std::invalid_argument("BlockDecoder: window size must be a non-zero multiple of 4 KB");
    }
}

void BlockDecoder::Map(uint64_t base, RegisterBlock& block) {
    if ((base & kBlockMask) != 0 || base >= windowSize_) {
        throw std::invalid_argument("BlockDecoder: block base must be 4 KB aligned and inside the window");
    }
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry alone, so a refused base keeps its first block.
    if (!blocks_.emplace(base, &block).second) {
        throw std::invalid_argument("BlockDecoder: a block is already mapped at this base");
    }
}

void BlockDecoder::Unmap(uint64_t base) {
    std::lock_guard lock(mutex_);
    blocks_.erase(base);
}

// The lock covers the lookup only, so the block's own handling runs without it. The block must
// outlive any access that has already fetched its pointer.
RegisterBlock* BlockDecoder::BlockAt(uint64_t offset) const {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(offset & ~kBlockMask);
    return it == blocks_.end() ? nullptr : it->second;
}

uint32_t BlockDecoder::Read(uint64_t offset, AccessWidth width) {
    RegisterBlock* block = offset < windowSize_ ? BlockAt(offset) : nullptr;
    if (block == nullptr) {
        unmapped_.Append(MmioRead(offset, 0, width));
        return 0;
    }
    return block->Read(static_cast<uint32_t>(offset & kBlockMask), width);
}

void BlockDecoder::Write(uint64_t offset, AccessWidth width, uint32_t value) {
    RegisterBlock* block = offset < windowSize_ ? BlockAt(offset) : nullptr;
    if (block == nullptr) {
        unmapped_.Append(MmioWrite(offset, value & AllOnes(width), width));
        return;
    }
    block->Write(static_cast<uint32_t>(offset & kBlockMask), width, value);
}

} // namespace ocq::sim
