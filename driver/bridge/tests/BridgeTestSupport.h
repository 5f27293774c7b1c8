// Helpers of the bridge layer's tests: a modelled bridge's BAR0 mapped
// through the platform into a CMmioBus, OS services built from the real
// frame objects, and a bridge that only keeps the surprise-removed flag.
#pragma once

#include <atomic>
#include <string>

#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/buses/MmioBus.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/buses/PciConfigBus.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/MmioSpace.h"
#include "platform/nt.h"
#include "sim/pci/PciFunction.h"

namespace ocq::bridge_test {

// BAR0 of a modelled function, mapped with MmMapIoSpace, as the register bus.
class MappedBar0 {
public:
    explicit MappedBar0(sim::PciFunction& function) : function_(function) {
        const uint16_t command = 0x0006; // memory space and bus mastering
        function_.ConfigWrite(0x04, &command, sizeof command);
        size_ = function_.BarSize(0);
        base_ = platform::MmioAllocatePhysical(size_);
        platform::MmioRangeHandler handler;
        handler.read = [this](uint64_t offset, unsigned width) {
            return function_.MemoryRead(0, offset, static_cast<sim::AccessWidth>(width));
        };
        handler.write = [this](uint64_t offset, unsigned width, uint32_t value) {
            function_.MemoryWrite(0, offset, static_cast<sim::AccessWidth>(width), value);
        };
        platform::MmioRegisterRange(base_, size_, handler);
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = static_cast<LONGLONG>(base_);
        window_ = MmMapIoSpace(pa, size_, MmNonCached);
        bus_ = new CMmioBus(window_, static_cast<ULONG>(size_), nullptr);
    }
    ~MappedBar0() {
        delete bus_;
        MmUnmapIoSpace(window_, size_);
        platform::MmioUnregisterRange(base_);
    }
    MappedBar0(const MappedBar0&) = delete;
    MappedBar0& operator=(const MappedBar0&) = delete;

    CMmioBus* Bus() const { return bus_; }
    // A further register bus over the same window, for an owner that deletes it.
    CMmioBus* NewBus() const { return new CMmioBus(window_, static_cast<ULONG>(size_), nullptr); }

private:
    sim::PciFunction& function_;
    uint64_t size_ = 0;
    uint64_t base_ = 0;
    PVOID window_ = nullptr;
    CMmioBus* bus_ = nullptr;
};

// A configuration bus that serves the requests from the modelled function
// directly (the 1-byte sub-address is the offset), without a PCI bus driver.
class ModelConfigBus : public CPciConfigBus {
public:
    explicit ModelConfigBus(sim::PciFunction& function) : CPciConfigBus(nullptr), function_(function) {}
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength, ULONG = 0) override {
        if (!subAddress || subAddressLength != 1 || !data) return RES_INVALID_ARG;
        if (failReads) return RES_READ_FAILED; // the bus driver failed the request
        function_.ConfigRead(*static_cast<const UCHAR*>(subAddress), data, dataLength);
        return RES_OK;
    }
    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength, ULONG = 0) override {
        if (!subAddress || subAddressLength != 1 || !data) return RES_INVALID_ARG;
        function_.ConfigWrite(*static_cast<const UCHAR*>(subAddress), data, dataLength);
        return RES_OK;
    }

    bool failReads = false;

private:
    sim::PciFunction& function_;
};

// OS services from the frame's real delay, spin lock and registry objects;
// the registry is the one of a device bound to the test driver key.
class TestOsServices : public COsServicesBase {
public:
    explicit TestOsServices(PDEVICE_OBJECT device = nullptr) : device_(device) {}
    COsDelay* CreateDelay() override { return failDelay ? nullptr : new COsDelay(); }
    COsFileLoader* CreateFileLoader() override { return nullptr; }
    COsTimer* CreateTimer() override { return nullptr; }
    COsSpinLock* CreateSpinLock() override { return failSpinLock ? nullptr : new COsSpinLock(); }
    COsThread* CreateThread() override { return nullptr; }
    COsEvent* CreateEvent() override { return nullptr; }
    CDmaBuffer* AllocDmaBuffer() override { return nullptr; }
    CRegistry* CreateRegistry(PDEVICE_OBJECT) override { return device_ ? new CRegistry(device_) : nullptr; }

    bool failDelay = false;
    bool failSpinLock = false;

private:
    PDEVICE_OBJECT device_;
};

// A bridge as the interrupt controller sees it: the surprise-removed flag.
class RemovalFlagBridge : public CBridgeDevice {
public:
    RESULT OpenBus(ULONG, const UCHAR*, ULONG, CBusInterface**, DecoderChipOps*) override { return RES_NOT_SUPPORTED; }
    RESULT GetRegisterBus(CBusInterface**) override { return RES_NOT_SUPPORTED; }
    RESULT GetGpio(CGpio**) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseGpio(CGpio*) override { return RES_NOT_SUPPORTED; }
    RESULT AttachBoardConfig(CBoardConfig*) override { return RES_NOT_SUPPORTED; }
    RESULT Shutdown() override { return RES_OK; }
    RESULT SetPowerState(ULONG, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT GetPowerState(ULONG*) override { return RES_NOT_SUPPORTED; }
    RESULT ApplyBoardSettings(const UCHAR*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT HasInterface(ULONG, ULONG*) override { return RES_NOT_SUPPORTED; }
    RESULT GetInterface(ULONG, ULONG, PVOID*) override { return RES_NOT_SUPPORTED; }
    RESULT SetInterface(ULONG, ULONG, PVOID) override { return RES_NOT_SUPPORTED; }
    RESULT GetInterruptController(CInterruptController**) override { return RES_NOT_SUPPORTED; }
    void MarkSurpriseRemoved() override {
        removed = 1;
        ++marks;
    }
    UCHAR IsSurpriseRemoved() override { return removed.load(); }
    RESULT GetStatus() override { return RES_OK; }
    RESULT OnHdmiReceiverCreated() override { return RES_OK; }

    std::atomic<UCHAR> removed{0};
    std::atomic<int> marks{0};
};

} // namespace ocq::bridge_test
