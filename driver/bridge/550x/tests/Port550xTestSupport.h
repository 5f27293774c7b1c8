// Fixture of the 550x port tests: the modelled 550x bridge with its window
// mapped, OS services on the platform's DMA adapter (so table pages and
// frame pages live in the physical address space the model's DMA reaches),
// the register files and clock unit a port is built on, and a bridge that
// reports a chosen chip revision.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/bridge/550x/BufferAddressRegisters550x.h"
#include "driver/bridge/550x/ClockRegisters550x.h"
#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/550x/InputMask550x.h"
#include "driver/bridge/550x/PageTableRegisters550x.h"
#include "driver/bridge/550x/PortBridge550x.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/PhysicalMemory.h"
#include "sim/bridge/550x/Bridge550x.h"

namespace ocq::port550x_test {

// The chip answers are plain fields, so a test sets revision, hdmi or subsystemId before the code
// under test asks for them. Error-enable requests change nothing but the two counters, which lets
// a test check that each disable was matched by an enable.
class FakePortBridge : public CPortBridge550x {
public:
    ULONG GetPortRevision() override { return revision; }
    ULONG GetSubsystemId() override { return subsystemId; }
    RESULT SetSystemErrorEnable(ULONG enable) override {
        (enable ? enables : disables)++;
        return RES_OK;
    }
    ULONG HasHdmiReceiver() override { return hdmi; }
    // No interrupt here: the spin lock alone.
    void AcquirePortLock(PortLockHold550x* hold) override {
        *hold = {};
        hold->spinLock = &portLock;
        portLock.Acquire();
    }
    void ReleasePortLock(PortLockHold550x* hold) override {
        // A cleared hold has no lock pointer, so releasing it again, or releasing one that was
        // never acquired, does nothing.
        if (hold->spinLock) hold->spinLock->Release();
        *hold = {};
    }
    ULONG revision = 0;
    ULONG hdmi = 0;
    ULONG subsystemId = 1;
    std::atomic<int> enables{0}, disables{0};
    COsSpinLock portLock;
};

// A frame of `pages` DMA pages with its page table, as a pin would map it.
class TestFrame {
public:
    // The frame owns the table and its pages, while the record only points at the table. The frame
    // must therefore outlive every use of its record.
    TestFrame(COsServicesBase* os, ULONG pages, ULONG firstPageOffset = 0) {
        table_ = os->AllocDmaBuffer();
        PVOID tableAddress = nullptr;
        table_->GetVirtualAddress(&tableAddress);
        auto* entries = static_cast<ULONG*>(tableAddress);
        for (ULONG i = 0; i < pages; ++i) {
            CDmaBuffer* page = os->AllocDmaBuffer();
            pages_.push_back(page);
            PVOID address = nullptr;
            page->GetVirtualAddress(&address);
            std::memset(address, 0, 4096);
            // Each entry is two ULONGs, filled by the page's physical address: page 3 goes to
            // entries 6 and 7.
            page->GetPhysicalAddress(&entries[2 * i], &entries[2 * i + 1]);
        }
        record = {};
        record.pageTable = table_;
        // The length is in bytes of table, not in pages or bytes of picture.
        record.tableLength = pages * PAGE_TABLE_ENTRY_BYTES;
        record.firstPageOffset = firstPageOffset;
    }
    ~TestFrame() {
        for (CDmaBuffer* page : pages_) delete page;
        delete table_;
    }
    // A copy would hold the same raw pointers, and both destructors would delete them.
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    // The frame's bytes from `offset` into its first page.
    std::vector<uint8_t> Bytes(size_t length) const {
        std::vector<uint8_t> out;
        // The offset applies to the first page only; later pages are read from byte 0. With an
        // offset of 100 and a length of 5000, page 0 gives 3996 bytes and page 1 the other 1004.
        // The result is shorter than asked when the pages run out.
        size_t position = record.firstPageOffset;
        for (CDmaBuffer* page : pages_) {
            PVOID address = nullptr;
            page->GetVirtualAddress(&address);
            const auto* bytes = static_cast<const uint8_t*>(address);
            for (; position < 4096 && out.size() < length; ++position) out.push_back(bytes[position]);
            position = 0;
        }
        return out;
    }

    PortFrameRecord record;

private:
    CDmaBuffer* table_ = nullptr;
    std::vector<CDmaBuffer*> pages_;
};

// Builds the register files and units on one mapped window of the model, so what the driver code
// writes through the bus can be checked in the model with Read. The port itself is left to each
// test, which must delete it before TearDown takes away the parts it was given.
class Port550xTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        // The adapter and the OS services are given the same device pointer, which is a made-up
        // value and not a real object.
        adapter = frame_test::GetCardDmaAdapter(reinterpret_cast<PDEVICE_OBJECT>(0x1000));
        ASSERT_NE(nullptr, adapter);
        os = new COsServices(reinterpret_cast<PDEVICE_OBJECT>(0x1000), adapter);
        window = std::make_unique<bridge_test::MappedBar0>(model.Function());
        units = new CPageTableUnitRegisters550x(window->Bus());
        sets = new CBufferAddressRegisters550x(window->Bus());
        clockRegs = new CClockRegisters550x(window->Bus());
        clock = new CClockUnit550x(clockRegs, os);
        maskRegister = new CRegister(window->Bus(), 0x12014, REGISTER_READ_WRITE);
        inputMask = new CInputMask550x(maskRegister, os);
    }
    // Exactly the reverse of SetUp: each unit goes before its registers, the registers before the
    // window whose bus they hold, and the services before the adapter they were built on.
    void TearDown() override {
        delete inputMask;
        delete maskRegister;
        delete clock;
        delete clockRegs;
        delete sets;
        delete units;
        window.reset();
        delete os;
        adapter->DmaOperations->PutDmaAdapter(adapter);
        PoolCheckedTest::TearDown();
    }

    // Asks the model directly at BAR 0, bypassing the driver's bus, so a check does not depend on
    // the code being tested.
    uint32_t Read(uint32_t offset) { return model.Function().MemoryRead(0, offset, sim::AccessWidth::Dword); }

    sim::Bridge550x model;
    std::unique_ptr<bridge_test::MappedBar0> window;
    PDMA_ADAPTER adapter = nullptr;
    COsServices* os = nullptr;
    FakePortBridge bridge;
    CPageTableUnitRegisters550x* units = nullptr;
    CBufferAddressRegisters550x* sets = nullptr;
    CClockRegisters550x* clockRegs = nullptr;
    CClockUnit550x* clock = nullptr;
    CRegister* maskRegister = nullptr;
    CInputMask550x* inputMask = nullptr;
};

// Words not named here stay zero through the value initialisation. The count parameter fills the
// height word and size the stride word.
inline PortStreamFormat MakeFormat(ULONG bits, ULONG width, ULONG count, ULONG size, ULONG type, ULONG subformat = 0) {
    PortStreamFormat format{};
    format.block[PORT_WORD_BITS] = bits;
    format.block[PORT_WORD_WIDTH] = width;
    format.block[PORT_WORD_HEIGHT] = count;
    format.block[PORT_WORD_STRIDE] = size;
    format.block[PORT_WORD_SUBFORMAT] = subformat;
    format.block[PORT_WORD_TYPE] = type;
    return format;
}

} // namespace ocq::port550x_test
