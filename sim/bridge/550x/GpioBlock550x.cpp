/*
 * Keeps a register map and a pin model in step. A register write ends in Update, which drives the
 * pins, while a pin change comes back through the listener, which refreshes the input word. Both
 * paths finish in CheckPinInterrupts, which compares levels with the output word. The mutex guards
 * the callback and the two pin masks, and is released before the callback runs.
 */
#include "sim/bridge/550x/GpioBlock550x.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

SettlingSpec ResetSpec() {
    SettlingSpec spec;
    spec.triggerMask = 1;
    spec.readyMask = 1;
    spec.readyWhenSet = false;
    spec.delayNs = GpioBlock550x::kResetNs;
    spec.writableMask = 0;
    return spec;
}

} // namespace

GpioBlock550x::GpioBlock550x()
    : RegisterMapBlock("gpio-550x"), pins_(32), reset_(Add<SettlingRegister>(kReset, ResetSpec())) {
    Add<ReadOnlyRegister>(kInput);
    Add<StorageRegister>(kOutput);
    Add<StorageRegister>(kFunctionSelect);
    Add<StorageRegister>(kDirection, 0xFFFFFFFFu);
    Add<ReadOnlyRegister>(kModuleId, 0xA00E0100u);
    pins_.AddListener([this](unsigned, bool) {
        Reg(kInput).Set(pins_.BankLevels(0));
        CheckPinInterrupts();
    });
    Reg(kInput).Set(pins_.BankLevels(0));
}

void GpioBlock550x::SetPinInterrupt(std::function<void(unsigned vector)> raise) {
    std::lock_guard lock(interruptMutex_);
    raise_ = std::move(raise);
}

void GpioBlock550x::PulseInput(unsigned pin, bool level) {
    const uint32_t bit = pin < 32 ? 1u << pin : 0;
    {
        std::lock_guard lock(interruptMutex_);
        // Marked before the first edge, so checks made during the pulse leave this pin out and do
        // not double the raise at the end.
        pulsing_ |= bit;
    }
    pins_.SetBoardLevel(pin, level);
    pins_.SetBoardLevel(pin, !level);
    std::function<void(unsigned)> raise;
    {
        std::lock_guard lock(interruptMutex_);
        pulsing_ &= ~bit;
        raise = raise_;
    }
    const bool armedInput = (Direction() & ~FunctionSelect() & bit) != 0;
    const bool leaves = ((Output() & bit) != 0) != level;
    if (raise && armedInput && leaves && pin < kInterruptPins) raise(kFirstPinVector + pin);
}

void GpioBlock550x::CheckPinInterrupts() {
    const uint32_t inputs = Direction() & ~FunctionSelect();
    // Levels 0x3FBFF against armed 0x3FFFF give 0x400: pin 10, vector 43.
    const uint32_t away = inputs & (pins_.BankLevels(0) ^ Output()) & ((1u << kInterruptPins) - 1);
    std::function<void(unsigned)> raise;
    uint32_t left = 0;
    {
        std::lock_guard lock(interruptMutex_);
        left = away & ~away_ & ~pulsing_;
        // Remembering pins still away is what makes a departure raise once and not at every check.
        away_ = away & ~pulsing_;
        raise = raise_;
    }
    if (!raise) return;
    for (unsigned pin = 0; pin < kInterruptPins; ++pin)
        if (left & (1u << pin)) raise(kFirstPinVector + pin);
}

void GpioBlock550x::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    if (offset == kReset && (value & 1u) != 0) {
        // These change the registers only; the pins follow through Update below.
        Reg(kOutput).Set(0);
        Reg(kFunctionSelect).Set(0);
        Reg(kDirection).Set(0xFFFFFFFFu);
    }
    Update();
}

void GpioBlock550x::Update() {
    pins_.Drive(0, ~Direction() & ~FunctionSelect(), Output());
    CheckPinInterrupts();
}

} // namespace ocq::sim
