// What the end-to-end card tests share: the driver loaded through the Plug
// and Play manager, a modelled card added on its PCI function and started as
// Windows starts it, and at the end the card stopped and removed, the driver
// unloaded and the registry cleared, with no pool block of the driver left.
// The fixtures deriving from it own their board model and its PCI function.
#pragma once

#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/PnpManager.h"

#include <gtest/gtest.h>

#include <string>

namespace ocq::card_test {

// The version key of Windows 7 SP1, which the driver reads at load.
inline constexpr char kWindows7Registry[] =
    "[\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n"
    "\"ProductName\"=\"Windows 7 Home Premium\"\n\"CurrentVersion\"=\"6.1\"\n\"CurrentBuild\"=\"7601\"\n";

class StartedCardTest : public frame_test::PoolCheckedTest {
protected:
    // Starts on an empty registry.
    void SetUp() override {
        PoolCheckedTest::SetUp();
        platform::RegistryReset();
    }
    void TearDown() override {
        RemoveCard();
        platform::RegistryReset();
        PoolCheckedTest::TearDown();
    }

    // Loads the driver and adds the card on the function (not started yet).
    void AddCard(platform::PciFunction& function) {
        ASSERT_EQ(STATUS_SUCCESS, pnp_.LoadDriver(DriverEntry));
        ASSERT_EQ(STATUS_SUCCESS, pnp_.AddDevice(function, &device_));
    }
    // Starts the added card; card_ is its device object.
    void StartAddedCard() {
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device_));
        PKSDEVICE ks = KsGetDeviceForDeviceObject(device_->TopOfStack());
        ASSERT_NE(nullptr, ks);
        card_ = static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ks->Context));
    }
    // Both of the above (callers wrap it in ASSERT_NO_FATAL_FAILURE).
    void StartCard(platform::PciFunction& function) {
        ASSERT_NO_FATAL_FAILURE(AddCard(function));
        StartAddedCard();
    }
    // Loads the Windows 7 version key, starts the card on the function and
    // gives its path 0 (callers wrap it in ASSERT_NO_FATAL_FAILURE).
    void StartWindows7Card(platform::PciFunction& function, PathRecord** path0) {
        frame_test::LoadRegistry(kWindows7Registry);
        ASSERT_NO_FATAL_FAILURE(StartCard(function));
        *path0 = card_->paths.Get(0);
        ASSERT_NE(nullptr, *path0);
    }
    // Stops and removes the card (when added) and unloads the driver, once:
    // fixtures that check what the unload leaves call it before those checks.
    void RemoveCard() {
        if (removed_) return;
        removed_ = true;
        if (device_) {
            EXPECT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device_));
            EXPECT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device_));
            device_ = nullptr;
            card_ = nullptr;
        }
        EXPECT_EQ(STATUS_SUCCESS, pnp_.UnloadDriver());
    }

    platform::PnpManager pnp_;
    platform::PnpDevice* device_ = nullptr;
    CDeviceObject* card_ = nullptr;

private:
    bool removed_ = false;
};

} // namespace ocq::card_test
