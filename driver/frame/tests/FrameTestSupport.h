// Helpers shared by the driver frame's unit tests.
#pragma once

#include "driver/frame/os/PoolMemory.h"
#include "platform/nt.h"
#include "platform/testing/PoolHooks.h"

#include <string>

// The registry test hooks, declared here as platform/testing/RegistryHooks.h
// declares them: that header has a comment line ending in a backslash, which
// the warnings-as-errors build refuses.
namespace ocq::platform {
void RegistryReset();
bool RegistryLoadText(const std::string& text, std::string* error);
std::string RegistryDumpText(const std::u16string& keyPath);
void RegistryBindDevice(const void* deviceObject, const std::u16string& deviceKeyPath,
                        const std::u16string& driverKeyPath);
void RegistryUnbindDevice(const void* deviceObject);
} // namespace ocq::platform

#include <gtest/gtest.h>

#include <string>

namespace ocq::frame_test {

// Checks after every test that the driver's pool tag holds no more blocks
// than before it, and that the test thread is back at PASSIVE_LEVEL.
class PoolCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG); }
    void TearDown() override {
        EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), baseline_)
            << platform::PoolDescribeOutstanding();
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        platform::PoolResetFailureInjection();
    }

private:
    size_t baseline_ = 0;
};

// Runs the calling thread at the given IRQL for the scope.
class IrqlScope {
public:
    explicit IrqlScope(KIRQL irql) { KeRaiseIrql(irql, &old_); }
    ~IrqlScope() { KeLowerIrql(old_); }
    IrqlScope(const IrqlScope&) = delete;
    IrqlScope& operator=(const IrqlScope&) = delete;

private:
    KIRQL old_;
};

// A physical device object as far as the registry needs one: an address the
// Plug and Play binding knows.
struct FakeDeviceObject {
    alignas(16) unsigned char bytes[256] = {};
    PDEVICE_OBJECT get() { return reinterpret_cast<PDEVICE_OBJECT>(bytes); }
};

inline const std::u16string kDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";
inline const std::u16string kDeviceKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI\\"
    u"VEN_1131&DEV_5631\\4&1a2b3c4d&0&00E0\\Device Parameters";

inline void LoadRegistry(const std::string& text) {
    std::string error;
    ASSERT_TRUE(platform::RegistryLoadText(text, &error)) << error;
}

// A DMA adapter of the platform for a 32-bit scatter-gather PCI bus master,
// as the card asks for it; device is the device object it is for (tests
// without one pass any distinct pointer, it is never dereferenced).
inline PDMA_ADAPTER GetCardDmaAdapter(PDEVICE_OBJECT device) {
    DEVICE_DESCRIPTION d{};
    d.Version = DEVICE_DESCRIPTION_VERSION;
    d.Master = TRUE;
    d.ScatterGather = TRUE;
    d.Dma32BitAddresses = TRUE;
    d.DmaChannel = 0xFFFFFFFF;
    d.InterfaceType = PCIBus;
    d.MaximumLength = 0xFFFFFFFF;
    ULONG mapRegisters = 0;
    return IoGetDmaAdapter(device, &d, &mapRegisters);
}

} // namespace ocq::frame_test
