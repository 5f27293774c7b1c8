// A modelled PCI card plugged in through the Plug and Play manager, with a
// minimal test driver that handles IRP_MJ_PNP and IRP_MJ_POWER itself: on
// start it maps the two memory ranges and connects the interrupt from the
// translated resources; other requests go down to the PCI bus stand-in.
#pragma once

#include "platform/device/PnpManager.h"
#include "platform/nt.h"
#include "sim/mmio/MmioTarget.h"
#include "sim/pci/PciFunction.h"
#include "sim/pci/PlatformPciFunction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace ocq::frame_test {

// Register memory of a BAR: fixed values per offset, every access recorded.
class RecordingTarget : public sim::MmioTarget {
public:
    uint32_t Read(uint64_t offset, sim::AccessWidth width) override {
        std::lock_guard<std::mutex> guard(mutex_);
        log_.push_back({false, offset, (unsigned)width, 0});
        auto it = values_.find(offset);
        return it == values_.end() ? 0 : it->second;
    }
    void Write(uint64_t offset, sim::AccessWidth width, uint32_t value) override {
        std::lock_guard<std::mutex> guard(mutex_);
        log_.push_back({true, offset, (unsigned)width, value});
        values_[offset] = value;
    }
    void Set(uint64_t offset, uint32_t value) {
        std::lock_guard<std::mutex> guard(mutex_);
        values_[offset] = value;
    }
    size_t AccessCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return log_.size();
    }
    struct Access {
        bool write;
        uint64_t offset;
        unsigned width;
        uint32_t value;
        bool operator==(const Access&) const = default;
    };
    std::vector<Access> Log() {
        std::lock_guard<std::mutex> guard(mutex_);
        return log_;
    }

private:
    std::mutex mutex_;
    std::map<uint64_t, uint32_t> values_;
    std::vector<Access> log_;
};

// What the test driver keeps per device.
struct TestDeviceExtension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PVOID window[2];
    ULONG windowLength[2];
    ULONG memoryRanges;
    PKINTERRUPT interrupt;
    ULONG vector;
    KIRQL irql;
    DEVICE_POWER_STATE power;
    std::atomic<int> isrCalls;
    std::atomic<KIRQL> isrIrql;
    std::atomic<PKTHREAD> isrThread;
};

// The card and its test driver, started.
class PciCardTest : public ::testing::Test {
public:
    static constexpr uint16_t kVendor = 0x1F3A;
    static constexpr uint16_t kDevice = 0x5631;
    static constexpr uint16_t kSubsystemVendor = 0x1234;
    static constexpr uint16_t kSubsystem = 0x5678;
    static constexpr uint8_t kRevision = 0x02;

    static PciCardTest* current; // the test being run (the driver's callbacks find it here)

    PciCardTest();
    void SetUp() override;
    void TearDown() override;

    // The test driver's extension of the functional device object.
    TestDeviceExtension& Ext() const;
    PDEVICE_OBJECT Fdo() const { return device_->TopOfStack(); }

    // Raises the card's interrupt: status register 0x40 of BAR 0 set, line up.
    void RaiseInterrupt() {
        bar0_.Set(0x40, 1);
        model_.Interrupt().Assert();
    }

    sim::PciFunction model_;
    RecordingTarget bar0_, bar1_;
    sim::PlatformPciFunction adapter_;
    platform::PnpManager pnp_;
    platform::PnpDevice* device_ = nullptr;
};

} // namespace ocq::frame_test
