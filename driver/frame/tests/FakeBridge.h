// A bridge device for tests of the HAL tables and the I2C router: its I2C
// buses are sim bus models, OpenBus makes CI2cDevice handles on them and
// records every call.
#pragma once

#include <vector>

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/tests/SimI2c.h"

namespace ocq::test {

// One OpenBus call as it came in, whether it succeeded or not.
struct OpenBusCall {
    ULONG busIndex;
    UCHAR address;
    DecoderChipOps* gateProvider;
};

// Answers with fixed values and remembers the last pin, level and bank. It holds no pin state: a
// level set with SetPin is not what GetPin returns.
class FakeGpio : public CGpio {
public:
    RESULT GetPinCount(UCHAR* count) override { *count = 32; return RES_OK; }
    RESULT SetPin(ULONG pin, ULONG level) override { lastPin = static_cast<UCHAR>(pin); lastLevel = static_cast<UCHAR>(level); return RES_OK; }
    RESULT GetPin(ULONG pin, UCHAR* level) override { *level = 1; return RES_OK; }
    RESULT ReadDirection(ULONG* mask, ULONG bank) override { *mask = 0xF0; lastBank = bank; return RES_OK; }
    RESULT WriteDirection(ULONG, ULONG, ULONG bank) override { lastBank = bank; return RES_OK; }
    RESULT WriteOutput(ULONG, ULONG, ULONG bank) override { lastBank = bank; return RES_OK; }
    // Returns the mask itself, so each requested input reads as high: 0x0C gives 0x0C.
    RESULT ReadInput(ULONG mask, ULONG* value, ULONG bank) override { *value = mask; lastBank = bank; return RES_OK; }
    RESULT Configure(ULONG, const UCHAR*) override { return RES_OK; }
    RESULT Reserved1() override { return RES_NOT_SUPPORTED; }
    RESULT Reserved2() override { return RES_NOT_SUPPORTED; }
    RESULT Reserved3() override { return RES_NOT_SUPPORTED; }
    UCHAR lastPin = 0, lastLevel = 0;
    // Starts at 99 so that a call with bank 0 can be told from no call.
    ULONG lastBank = 99;
};

// Holds plain pointers to the buses and the GPIO and deletes none of them, so they must outlive
// the bridge.
class FakeBridge : public CBridgeDevice {
public:
    // masters[i] serves bus index i.
    explicit FakeBridge(std::vector<CSerialBus*> masters) : masters_(std::move(masters)) {}

    RESULT OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG size, CBusInterface** bus,
                   DecoderChipOps* gateProvider) override {
        // Recorded before the arguments are checked, so refused calls are listed too. A null
        // configuration or a size of 0 is listed with address 0.
        openCalls.push_back({busIndex, configuration && size ? configuration[0] : (UCHAR)0,
                             gateProvider});
        if (!configuration || !bus || size == 0) return RES_INVALID_ARG;
        *bus = nullptr;
        // With two masters, indexes 0 and 1 open and 2 is refused, with *bus already null.
        if (busIndex >= masters_.size()) return RES_NOT_SUPPORTED;
        if (size != 1) return RES_INVALID_ARG;
        // The single configuration byte is the device address. The bridge keeps no pointer to the
        // new handle, so releasing it is up to the caller.
        auto* device = new CI2cDevice(masters_[busIndex], configuration[0], gateProvider);
        if (!device) return RES_NO_MEMORY;
        ++openBuses;
        *bus = device;
        return RES_OK;
    }
    RESULT GetRegisterBus(CBusInterface** bus) override {
        // A null output and an unset registerBus give the same result.
        if (!bus || !registerBus) return RES_NOT_INITIALIZED;
        *bus = registerBus;
        return RES_OK;
    }
    RESULT GetGpio(CGpio** out) override {
        // Gives RES_OK even while gpio is null, so a test must set gpio before running code that
        // uses it.
        if (!out) return RES_INVALID_ARG;
        *out = gpio;
        return RES_OK;
    }
    RESULT ReleaseGpio(CGpio*) override { return RES_OK; }
    RESULT AttachBoardConfig(CBoardConfig*) override { return RES_OK; }
    RESULT Shutdown() override { return RES_OK; }
    RESULT SetPowerState(ULONG, ULONG) override { return RES_OK; }
    RESULT GetPowerState(ULONG* state) override { *state = 0; return RES_OK; }
    RESULT ApplyBoardSettings(const UCHAR*, ULONG) override { return RES_OK; }
    RESULT HasInterface(ULONG, ULONG*) override { return RES_NOT_SUPPORTED; }
    RESULT GetInterface(ULONG, ULONG, PVOID*) override { return RES_NOT_SUPPORTED; }
    RESULT SetInterface(ULONG, ULONG, PVOID) override { return RES_NOT_SUPPORTED; }
    RESULT GetInterruptController(CInterruptController**) override { return RES_NOT_SUPPORTED; }
    void MarkSurpriseRemoved() override {}
    UCHAR IsSurpriseRemoved() override { return 0; }
    RESULT GetStatus() override { return RES_OK; }
    RESULT OnHdmiReceiverCreated() override { return RES_OK; }

    std::vector<OpenBusCall> openCalls;
    // Counts successful opens only and is not lowered when a handle is released.
    int openBuses = 0;
    CBusInterface* registerBus = nullptr;
    CGpio* gpio = nullptr;

private:
    std::vector<CSerialBus*> masters_;
};

} // namespace ocq::test
