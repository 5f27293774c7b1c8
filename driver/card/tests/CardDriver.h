// The card driver loaded through the Plug and Play manager, for the tests of
// driver entry, device dispatch and start-up: modelled cards are plugged in,
// started, stopped and removed as Windows would, and every test ends with no
// pool block, mapping, DMA adapter, interrupt or thread of the driver left.
#pragma once

#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/PnpManager.h"
#include "sim/mmio/RegisterBlock.h"
#include "sim/pci/PlatformPciFunction.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocq::frame_test {

// Plain storage for a register block that a board model leaves to its user
// (the 5631's PCIe core block).
class StorageBlock : public sim::RegisterBlock {
public:
    StorageBlock() : sim::RegisterBlock("storage") {}
    uint32_t Read32(uint32_t offset) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_[offset];
    }
    void Write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> guard(mutex_);
        values_[offset] = value;
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, uint32_t> values_;
};

class CardDriverTest : public PoolCheckedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a modelled function in (AddDevice only); the adapter lives as
    // long as the test.
    platform::PnpDevice* Plug(sim::PciFunction& function, const platform::PnpDeviceOptions& options = {});
    // Adds registry text under the device's driver key subkey ("Parameters").
    void SetParameters(platform::PnpDevice* device, const std::string& values,
                       const std::string& subkey = "Parameters");
    // The value text of the device's driver key subkey, as the registry dumps it.
    std::string DumpParameters(platform::PnpDevice* device, const std::string& subkey = "Parameters");

    static PKSDEVICE KsDevice(platform::PnpDevice* device);
    static CDeviceObject* Card(platform::PnpDevice* device);
    // Sends a request of the major function (a control code for device
    // control) to the top of the device's stack and waits for its status.
    static NTSTATUS SendRequest(platform::PnpDevice* device, UCHAR majorFunction, ULONG controlCode);

    platform::PnpManager pnp_;
    std::vector<std::unique_ptr<sim::PlatformPciFunction>> adapters_;
    size_t threadsBefore_ = 0;
};

} // namespace ocq::frame_test
