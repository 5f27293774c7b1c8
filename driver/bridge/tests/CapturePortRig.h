// A modelled 5631 bridge with what its capture ports need: the register
// files of the port common block, the DMA control block and one DMA channel
// block, OS services with a real DMA buffer pool, a clock manager that only
// counts (the model's clock tree is set as the capture engines need it, as
// the real manager sets it), and host frames locked into the physical
// address space with their page tables built as the streaming side builds
// them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/DmaChannelRegisters.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/PortCommonRegisters.h"
#include "driver/bridge/PortRecords.h"
#include "driver/bridge/tests/ServiceTestSupport.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/DmaBufferPool.h"
#include "platform/nt.h"
#include "sim/bridge/5631/CaptureClocks5631_testing.h"

namespace ocq::bridge_test {

// Test OS services whose DMA buffers come from a pool on a platform adapter.
class DmaOsServices : public TestOsServices {
public:
    explicit DmaOsServices(PDEVICE_OBJECT device = nullptr) : TestOsServices(device) {
        adapter_ = frame_test::GetCardDmaAdapter(reinterpret_cast<PDEVICE_OBJECT>(0x1000));
        pool_ = new CDmaBufferPool(adapter_, this);
    }
    ~DmaOsServices() override {
        pool_->Shutdown();
        pool_->Release();
        if (adapter_) adapter_->DmaOperations->PutDmaAdapter(adapter_);
    }
    CDmaBuffer* AllocDmaBuffer() override { return failDma ? nullptr : pool_->AllocDmaBuffer(); }
    bool failDma = false;

private:
    PDMA_ADAPTER adapter_ = nullptr;
    CDmaBufferPool* pool_ = nullptr;
};

// A clock manager that grants every request and counts them.
class CountingClockManager : public CClockManager5631 {
public:
    CountingClockManager() : CClockManager5631(nullptr, nullptr, nullptr, nullptr, 0) {}
    RESULT AcquireClock(ULONG kind, ULONG index) override {
        ++acquired;
        lastKind = kind;
        lastIndex = index;
        return failAcquire ? RES_CONFLICT : RES_OK;
    }
    RESULT ReleaseClock(ULONG kind, ULONG index) override {
        ++released;
        lastKind = kind;
        lastIndex = index;
        return failRelease ? RES_CONFLICT : RES_OK;
    }
    int acquired = 0, released = 0;
    ULONG lastKind = 0, lastIndex = 0;
    bool failAcquire = false, failRelease = false;
};

// Application memory locked page by page, with its page table split into
// the first 512 entries and the rest, as a mapped frame has it.
class HostFrame {
public:
    HostFrame(COsServicesBase* os, ULONG bytes, ULONG firstPageOffset, uint8_t fill = 0xEE)
        : memory_(bytes + firstPageOffset + 2 * PAGE_SIZE, fill) {
        uint8_t* aligned = reinterpret_cast<uint8_t*>(
            (reinterpret_cast<uintptr_t>(memory_.data()) + PAGE_SIZE - 1) & ~uintptr_t(PAGE_SIZE - 1));
        data_ = aligned + firstPageOffset;
        bytes_ = bytes;
        mdl_ = IoAllocateMdl(data_, bytes, FALSE, FALSE, nullptr);
        MmProbeAndLockPages(mdl_, KernelMode, IoWriteAccess);
        const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(data_, bytes);
        record.pageTable = os->AllocDmaBuffer();
        if (pages > PAGE_TABLE_ENTRIES) record.secondPageTable = os->AllocDmaBuffer();
        PFN_NUMBER* pfn = MmGetMdlPfnArray(mdl_);
        for (ULONG i = 0; i < pages; ++i) {
            CDmaBuffer* table = i < PAGE_TABLE_ENTRIES ? record.pageTable : record.secondPageTable;
            PVOID va = nullptr;
            table->GetVirtualAddress(&va);
            const uint64_t physical = static_cast<uint64_t>(pfn[i]) << PAGE_SHIFT;
            ULONG* entry = static_cast<ULONG*>(va) + 2 * (i % PAGE_TABLE_ENTRIES);
            entry[0] = static_cast<ULONG>(physical);
            entry[1] = static_cast<ULONG>(physical >> 32);
        }
        record.tableLength = pages * PAGE_TABLE_ENTRY_BYTES;
        record.firstPageOffset = firstPageOffset;
        record.frameExtent = bytes;
        record.state = FRAME_PENDING;
    }
    ~HostFrame() {
        MmUnlockPages(mdl_);
        IoFreeMdl(mdl_);
        delete record.pageTable;
        delete record.secondPageTable;
    }
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    const uint8_t* Data() const { return data_; }
    ULONG Bytes() const { return bytes_; }
    PortFrameRecord record{};

private:
    std::vector<uint8_t> memory_;
    uint8_t* data_ = nullptr;
    ULONG bytes_ = 0;
    PMDL mdl_ = nullptr;
};

inline uint32_t GetU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The register files a port is built on, over a modelled 5631.
struct CapturePortRig {
    explicit CapturePortRig(ULONG channelBlockBase)
        : common(card.Bus()), dmaControl(card.Bus()), channelBlock(card.Bus(), channelBlockBase, 1) {
        sim::RunCaptureClocks5631(card.model.GlobalControl());
    }

    // Enables a vector in the model's interrupt block (group v / 32).
    void EnableVector(unsigned vector) {
        card.model.Interrupts().Write(0xFD0 + 4 * (vector / 32), sim::AccessWidth::Dword, 1u << (vector % 32));
    }
    bool VectorPending(unsigned vector) { return (card.model.Interrupts().Status(vector / 32) >> (vector % 32)) & 1; }

    ModelledBridge<sim::Bridge5631> card;
    DmaOsServices os;
    CountingClockManager clock;
    CPortCommonRegisters common;
    CDmaControlRegisters dmaControl;
    CDmaChannelBlockRegisters channelBlock;
};

} // namespace ocq::bridge_test
