// A register bus for tests that forwards every access to another bus and,
// after each 32-bit register write, calls a hook with the write's offset and
// value, so that a test can act at one chosen moment of a write sequence.
#pragma once

#include <cstring>

#include "driver/frame/buses/BusInterface.h"

namespace ocq::bridge_test {

class WriteHookBus : public CBusInterface {
public:
    explicit WriteHookBus(CBusInterface* bus) : bus_(bus) {}

    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength, ULONG flags) override {
        const RESULT result = bus_->Write(subAddress, subAddressLength, data, dataLength, flags);
        ULONG offset = 0, value = 0;
        if (subAddress && subAddressLength <= sizeof offset) std::memcpy(&offset, subAddress, subAddressLength);
        if (data && dataLength == sizeof value) {
            std::memcpy(&value, data, sizeof value);
            AfterWrite(offset, value);
        }
        return result;
    }
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength, ULONG flags) override {
        return bus_->Read(subAddress, subAddressLength, data, dataLength, flags);
    }
    RESULT SetPowerState(ULONG event) override { return bus_->SetPowerState(event); }
    RESULT SetBusLock(CBusGate* gate) override { return bus_->SetBusLock(gate); }
    RESULT ReleaseBusLock() override { return bus_->ReleaseBusLock(); }

protected:
    // Called after each 32-bit write has reached the bus.
    virtual void AfterWrite(ULONG offset, ULONG value) = 0;

private:
    CBusInterface* bus_;
};

} // namespace ocq::bridge_test
