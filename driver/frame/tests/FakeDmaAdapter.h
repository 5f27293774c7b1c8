// A DMA adapter whose common buffers the test controls: raw addresses that are
// deliberately not page-aligned, bus addresses from a chosen base, failure
// injection and a count of what is outstanding.
#pragma once

#include "platform/nt.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace ocq::frame_test {

class FakeDmaAdapter {
public:
    FakeDmaAdapter() {
        operations_.Size = sizeof(DMA_OPERATIONS);
        operations_.AllocateCommonBuffer = &Allocate;
        operations_.FreeCommonBuffer = &Free;
        header_.adapter.Version = 1;
        header_.adapter.Size = sizeof(DMA_ADAPTER);
        header_.adapter.DmaOperations = &operations_;
        header_.self = this;
    }
    ~FakeDmaAdapter() {
        for (auto& [virt, block] : blocks_) std::free(block.allocation);
    }

    PDMA_ADAPTER get() { return &header_.adapter; }

    // Bus addresses are handed out from here on, 12 KB apart, each with the
    // given misalignment; virtual addresses get the same misalignment.
    uint64_t nextBus = 0x10000000;
    uint32_t misalignment = 0x10;
    // Allocations left before the adapter refuses (-1: never).
    int64_t allocationsLeft = -1;

    size_t outstanding() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return blocks_.size();
    }
    size_t allocations = 0;
    size_t frees = 0;
    size_t badFrees = 0;

private:
    struct Block {
        void* allocation;
        uint64_t bus;
        uint32_t length;
    };
    struct Header {
        DMA_ADAPTER adapter;
        FakeDmaAdapter* self;
    };

    static FakeDmaAdapter* From(PDMA_ADAPTER adapter) {
        return reinterpret_cast<Header*>(adapter)->self;
    }

    static PVOID Allocate(PDMA_ADAPTER adapter, ULONG length, PPHYSICAL_ADDRESS logical,
                          BOOLEAN cacheEnabled) {
        FakeDmaAdapter* self = From(adapter);
        std::lock_guard<std::mutex> guard(self->mutex_);
        if (self->allocationsLeft == 0) return nullptr;
        if (self->allocationsLeft > 0) --self->allocationsLeft;
        void* allocation = std::aligned_alloc(4096, length + 4096);
        auto* virt = static_cast<char*>(allocation) + self->misalignment;
        uint64_t bus = self->nextBus + self->misalignment;
        self->nextBus += 0x3000;
        self->blocks_[virt] = {allocation, bus, length};
        ++self->allocations;
        logical->QuadPart = (LONGLONG)bus;
        return virt;
    }

    static void Free(PDMA_ADAPTER adapter, ULONG length, PHYSICAL_ADDRESS logical, PVOID virt,
                     BOOLEAN cacheEnabled) {
        FakeDmaAdapter* self = From(adapter);
        std::lock_guard<std::mutex> guard(self->mutex_);
        auto it = self->blocks_.find(virt);
        if (it == self->blocks_.end() || it->second.bus != (uint64_t)logical.QuadPart ||
            it->second.length != length) {
            ++self->badFrees;
            return;
        }
        std::free(it->second.allocation);
        self->blocks_.erase(it);
        ++self->frees;
    }

    Header header_{};
    DMA_OPERATIONS operations_{};
    mutable std::mutex mutex_;
    std::map<void*, Block> blocks_;
};

} // namespace ocq::frame_test
