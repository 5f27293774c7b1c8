// The decoder of a register window: a map of 4 KB blocks to block models.
//
// An offset selects the block at (offset rounded down to 4 KB) and is handed
// on as the offset inside that block. Offsets with no block behind them read
// 0 and drop writes; such accesses are recorded in UnmappedLog() so a test can
// see that a driver touched nothing it should not. The map is built before the
// window is used; Map/Unmap and accesses may still overlap safely.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "sim/core/TransactionLog.h"
#include "sim/mmio/MmioTarget.h"
#include "sim/mmio/RegisterBlock.h"

namespace ocq::sim {

class BlockDecoder : public MmioTarget {
public:
    // A window of windowSize bytes (a multiple of 4 KB).
    explicit BlockDecoder(uint64_t windowSize);

    // Places a block (not owned) at a 4 KB-aligned base inside the window.
    // Throws std::invalid_argument for a misaligned, out-of-window or taken base.
    void Map(uint64_t base, RegisterBlock& block);
    void Unmap(uint64_t base);
    RegisterBlock* BlockAt(uint64_t offset) const;
    uint64_t WindowSize() const { return windowSize_; }

    uint32_t Read(uint64_t offset, AccessWidth width) override;
    void Write(uint64_t offset, AccessWidth width, uint32_t value) override;

    TransactionLog<MmioAccess>& UnmappedLog() { return unmapped_; }

private:
    uint64_t windowSize_;
    mutable std::mutex mutex_;
    std::map<uint64_t, RegisterBlock*> blocks_;
    TransactionLog<MmioAccess> unmapped_;
};

} // namespace ocq::sim
