// Test support for the kernel-streaming stand-in: a PCI function with nothing
// on it and a test driver whose device creates factories for the filter
// descriptors a fixture names, loaded by the Plug and Play manager.
// Only tests include this header.
#pragma once

#include "platform/ks/client/KsClient.h"

#include "platform/device/PnpManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ocq::platform::kstest {

class BareFunction : public PciFunction {
public:
    uint8_t BusNumber() const override { return 0; }
    uint8_t DeviceNumber() const override { return 4; }
    uint8_t FunctionNumber() const override { return 0; }
    bool ConfigRead(uint32_t offset, void* buffer, uint32_t length) override {
        std::memset(buffer, 0, length);
        if (offset == 0 && length >= 4) {
            uint32_t id = 0x56311234;
            std::memcpy(buffer, &id, 4);
        }
        return true;
    }
    bool ConfigWrite(uint32_t, const void*, uint32_t) override { return true; }
    PciBarInfo Bar(unsigned) const override { return {}; }
    void AssignBar(unsigned, uint64_t) override {}
    uint32_t MmioRead(unsigned, uint64_t, unsigned) override { return 0; }
    void MmioWrite(unsigned, uint64_t, unsigned, uint32_t) override {}
    bool InterruptAsserted() const override { return false; }
    void SetInterruptListener(std::function<void(bool)>) override {}
    void SetSurpriseRemoved(bool) override {}
};

// What the test driver's device does: a factory per filter descriptor (a BDA
// factory where a template is given) at start, then the optional hooks.
struct BenchDriver {
    struct Factory {
        const KSFILTER_DESCRIPTOR* descriptor;
        const BDA_FILTER_TEMPLATE* bdaTemplate;
    };
    std::vector<Factory> factories;
    NTSTATUS (*start)(PKSDEVICE device) = nullptr;
    void (*remove)(PKSDEVICE device) = nullptr;
};

inline BenchDriver* g_benchDriver = nullptr;

inline NTSTATUS BenchStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    for (const auto& f : g_benchDriver->factories) {
        NTSTATUS status =
            f.bdaTemplate ? BdaCreateFilterFactoryEx(device, f.descriptor, f.bdaTemplate, nullptr)
                          : KsCreateFilterFactory(device->FunctionalDeviceObject, f.descriptor, nullptr, nullptr, 0,
                                                  nullptr, nullptr, nullptr);
        if (!NT_SUCCESS(status)) return status;
    }
    return g_benchDriver->start ? g_benchDriver->start(device) : STATUS_SUCCESS;
}

inline void BenchRemove(PKSDEVICE device, PIRP) {
    if (g_benchDriver->remove) g_benchDriver->remove(device);
}

inline const KSDEVICE_DISPATCH kBenchDeviceDispatch = [] {
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Start = BenchStart;
    dispatch.Remove = BenchRemove;
    return dispatch;
}();
inline const KSDEVICE_DESCRIPTOR kBenchDeviceDescriptor = {&kBenchDeviceDispatch, 0, nullptr, 0, 0};

inline NTSTATUS BenchDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return KsInitializeDriver(driver, path, &kBenchDeviceDescriptor);
}

// Loads the driver and starts one device; the fixture's constructor fills
// driver_ first.
class KsBench : public ::testing::Test {
protected:
    void SetUp() override {
        g_benchDriver = &driver_;
        ASSERT_EQ(STATUS_SUCCESS, pnp_.LoadDriver(BenchDriverEntry, u"KsBench"));
        ASSERT_EQ(STATUS_SUCCESS, pnp_.AddDevice(function_, &device_));
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device_));
    }
    void TearDown() override {
        if (device_) pnp_.RemoveDevice(device_);
        pnp_.UnloadDriver();
        g_benchDriver = nullptr;
    }

    std::unique_ptr<ksclient::KsFilter> Open(ksclient::Application& app, const GUID& category) {
        auto links = ksclient::ListInterfaces(category, device_->PhysicalDeviceObject());
        EXPECT_EQ(1u, links.size());
        std::unique_ptr<ksclient::KsFilter> filter;
        if (links.empty()) return filter;
        EXPECT_EQ(STATUS_SUCCESS, ksclient::KsFilter::Open(app, links[0].symbolicLink, &filter));
        return filter;
    }

    static KSDATAFORMAT* Format(ksclient::Application& app, const GUID& major, const GUID& subtype,
                                const GUID& specifier = KSDATAFORMAT_SPECIFIER_NONE) {
        auto* format = static_cast<KSDATAFORMAT*>(app.Allocate(sizeof(KSDATAFORMAT)));
        format->FormatSize = sizeof(KSDATAFORMAT);
        format->MajorFormat = major;
        format->SubFormat = subtype;
        format->Specifier = specifier;
        return format;
    }

    // A property request of the given flags in application memory (KSP_PIN
    // or KSP_NODE shaped when extra is given).
    static KSP_PIN* Request(ksclient::Application& app, const GUID& set, ULONG id, ULONG flags, ULONG extra = 0) {
        auto* request = static_cast<KSP_PIN*>(app.Allocate(sizeof(KSP_PIN)));
        request->Property.Set = set;
        request->Property.Id = id;
        request->Property.Flags = flags;
        request->PinId = extra;
        return request;
    }

    BenchDriver driver_;
    BareFunction function_;
    PnpManager pnp_;
    PnpDevice* device_ = nullptr;
};

} // namespace ocq::platform::kstest
