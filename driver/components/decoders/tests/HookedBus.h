// A HAL bus table in front of another one, for tests that need a bus step to
// fail or another caller to run in the middle of a register sequence: it
// forwards every transfer, fails writes to one chosen register, and calls a
// hook once, right after the first read of a chosen register has returned
// its data (the hook runs on the reading thread, before the reader goes on).
#pragma once

#include <functional>

#include "driver/frame/hal/HalTables.h"

namespace ocq::decoder_test {

class HookedBus {
public:
    explicit HookedBus(HalBusFunctionTable* inner) : inner_(inner) {
        table.Write = Write;
        table.Read = Read;
        table.Context = this;
    }
    HookedBus(const HookedBus&) = delete;
    HookedBus& operator=(const HookedBus&) = delete;

    // Writes that start at this 16-bit register answer the code (0: none).
    void FailWritesTo(ULONG reg, RESULT code) {
        failReg_ = reg;
        failCode_ = code;
    }
    // Runs hook once, after the next read of this register.
    void AfterRead(ULONG reg, std::function<void()> hook) {
        hookReg_ = reg;
        hook_ = std::move(hook);
    }

    HalBusFunctionTable table{};

private:
    static HookedBus* Self(HalBusFunctionTable* t) { return static_cast<HookedBus*>(t->Context); }
    static ULONG RegisterOf(PCVOID address, ULONG length) {
        const UCHAR* bytes = static_cast<const UCHAR*>(address);
        return length >= 2 ? (ULONG)(bytes[0] | bytes[1] << 8) : length == 1 ? bytes[0] : 0;
    }
    static RESULT Write(HalBusFunctionTable* t, PCVOID address, ULONG addressLength, PCVOID data,
                        ULONG length) {
        HookedBus* self = Self(t);
        if (self->failCode_ && RegisterOf(address, addressLength) == self->failReg_)
            return self->failCode_;
        return self->inner_->Write(self->inner_, address, addressLength, data, length);
    }
    static RESULT Read(HalBusFunctionTable* t, PCVOID address, ULONG addressLength, PVOID data,
                       ULONG length) {
        HookedBus* self = Self(t);
        RESULT result = self->inner_->Read(self->inner_, address, addressLength, data, length);
        if (self->hook_ && RegisterOf(address, addressLength) == self->hookReg_) {
            std::function<void()> hook = std::move(self->hook_);
            self->hook_ = nullptr;
            hook();
        }
        return result;
    }

    HalBusFunctionTable* inner_;
    ULONG failReg_ = 0;
    RESULT failCode_ = 0;
    ULONG hookReg_ = 0;
    std::function<void()> hook_;
};

} // namespace ocq::decoder_test
