// The bridge's GPIO for demodulator tests: the CGpio interface over the pin
// model of the bridge's GPIO block, recording every call.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver/bridge/Gpio.h"
#include "driver/common/ResultCodes.h"
#include "sim/bridge/GpioPins.h"

namespace ocq::test {

// The bridge's GPIO over the pin model: SetPin drives an output pin; every
// call is recorded as text ("dir 0x20", "pin 5=0").
class PinsGpio : public CGpio {
public:
    explicit PinsGpio(sim::GpioPins& pins) : pins_(pins) {}
    RESULT GetPinCount(UCHAR* count) override {
        *count = 32;
        return RES_OK;
    }
    RESULT SetPin(ULONG pin, ULONG level) override {
        calls.push_back("pin " + std::to_string(pin) + "=" + std::to_string(level ? 1 : 0));
        if (pin >= 32) return RES_INVALID_ARG;
        levels_ = level ? (levels_ | (1u << pin)) : (levels_ & ~(1u << pin));
        pins_.Drive(0, outputs_, levels_);
        return RES_OK;
    }
    RESULT GetPin(ULONG, UCHAR*) override { return RES_NOT_SUPPORTED; }
    RESULT ReadDirection(ULONG*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT WriteDirection(ULONG mask, ULONG value, ULONG bank) override {
        char text[32];
        snprintf(text, sizeof(text), "dir 0x%x", mask);
        calls.push_back(text);
        if (bank != 0) return RES_NO_IMAGE;
        outputs_ = (outputs_ & ~mask) | (mask & ~value);
        pins_.Drive(0, outputs_, levels_);
        return RES_OK;
    }
    RESULT WriteOutput(ULONG, ULONG, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT ReadInput(ULONG, ULONG*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT Configure(ULONG, const UCHAR*) override { return RES_NOT_SUPPORTED; }
    RESULT Reserved1() override { return RES_NOT_SUPPORTED; }
    RESULT Reserved2() override { return RES_NOT_SUPPORTED; }
    RESULT Reserved3() override { return RES_NOT_SUPPORTED; }

    std::vector<std::string> calls;

private:
    sim::GpioPins& pins_;
    uint32_t outputs_ = 0;
    uint32_t levels_ = 0xFFFFFFFFu;
};

} // namespace ocq::test
