// Interrupt controller and GPIO fakes for tests of the interrupt event
// dispatcher and its users.
#pragma once

#include "driver/bridge/Gpio.h"
#include "driver/bridge/InterruptController.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace ocq::frame_test {

// The defaulted comparison lets a test compare a whole list of registrations with an expected one.
struct Registration {
    ULONG vector;
    ULONG mode;
    bool operator==(const Registration&) const = default;
};

// Notes which vectors were registered and unregistered, in call order. The lists have no lock, so
// read them only while no other thread is registering.
class FakeController : public CInterruptController {
public:
    RESULT Service(PVOID, ULONG) override { return RES_OK; }
    RESULT Deferred(PVOID, ULONG) override { return RES_OK; }
    RESULT RegisterHandler(ULONG vector, ULONG mode, CInterruptHandler*) override {
        // Stored before the result is returned, so a registration that registerResult makes fail
        // is listed too.
        registered.push_back({vector, mode});
        return registerResult;
    }
    void UnregisterHandler(ULONG vector, CInterruptHandler*) override {
        unregistered.push_back(vector);
    }
    RESULT SetPowerState(ULONG) override { return RES_OK; }
    std::vector<Registration> registered;
    std::vector<ULONG> unregistered;
    RESULT registerResult = RES_OK;
};

// Records pin operations as text, e.g. "pin 7=1", "dir 80/0", "pulse 80 levels 80/80".
class RecordingGpio : public CGpio {
public:
    RESULT GetPinCount(UCHAR* count) override { *count = 32; return RES_OK; }
    RESULT SetPin(ULONG pin, ULONG level) override {
        Log("pin " + std::to_string(pin) + "=" + std::to_string(level));
        return RES_OK;
    }
    RESULT GetPin(ULONG, UCHAR* level) override { *level = 0; return RES_OK; }
    RESULT ReadDirection(ULONG* mask, ULONG) override { *mask = 0; return RES_OK; }
    RESULT WriteDirection(ULONG mask, ULONG value, ULONG bank) override {
        char text[64];
        // Mask and value are hexadecimal without a prefix, the bank is decimal: mask 0x80, value
        // 0, bank 0 gives "dir 80/0 bank 0".
        snprintf(text, sizeof(text), "dir %x/%x bank %u", mask, value, bank);
        Log(text);
        return RES_OK;
    }
    // Leaves no entry, so output writes made this way do not appear in Ops().
    RESULT WriteOutput(ULONG, ULONG, ULONG) override { return RES_OK; }
    RESULT ReadInput(ULONG, ULONG* value, ULONG) override { *value = 0; return RES_OK; }
    RESULT Configure(ULONG, const UCHAR*) override { return RES_OK; }
    RESULT Reserved1() override { return RES_NOT_SUPPORTED; }
    RESULT Reserved2() override { return RES_NOT_SUPPORTED; }
    RESULT Reserved3() override { return RES_NOT_SUPPORTED; }
    RESULT PulseDirection(ULONG mask, ULONG levelMask, ULONG levels, ULONG bank) override {
        char text[64];
        // Mask 0x80, level mask 0x80 and levels 0 in bank 1 give "pulse 80 levels 80/0 bank 1".
        snprintf(text, sizeof(text), "pulse %x levels %x/%x bank %u", mask, levelMask, levels, bank);
        Log(text);
        return RES_OK;
    }

    // A copy, so the caller can go through it while other threads keep logging.
    std::vector<std::string> Ops() {
        std::lock_guard<std::mutex> guard(lock_);
        return ops_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        ops_.clear();
    }

private:
    // Takes the lock itself, so a caller must not hold it already: std::mutex is not recursive.
    void Log(std::string op) {
        std::lock_guard<std::mutex> guard(lock_);
        ops_.push_back(std::move(op));
    }
    std::mutex lock_;
    std::vector<std::string> ops_;
};

} // namespace ocq::frame_test
