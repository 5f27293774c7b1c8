// The GPIO block of bridge family 550x (BAR0 + 0xE000): 32 pins.
//   0x000  input levels (read-only): the pins' levels as the board sees them
//   0x004  output levels
//   0x008  function select (1 hands the pin to the SPI master or the host
//          interface; the GPIO block then does not drive it)
//   0x00C  direction (1 = input)
//   0xFF0  block reset: writing 1 returns the block to its reset values (all
//          pins inputs, outputs 0, no function selected); the bit reads 1
//          until the reset is done (kResetNs later), or for ever with the
//          never-settles switch
//   0xFFC  module identification.
// A pin that is an input of the block (direction 1, no function selected)
// and whose level leaves its armed level (the pin's bit of the output
// register) raises interrupt vector 33 + pin, for pins 0 to 17: once when it
// leaves, and again when it is armed anew while still away. A pulse on such
// a pin (PulseInput) is one event: it raises the vector once when it goes
// away from the armed level, and a re-arm during the pulse sees no pin away.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/bridge/GpioPins.h"
#include "sim/mmio/RegisterMapBlock.h"
#include "sim/reg/SettlingRegister.h"

namespace ocq::sim {

class GpioBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0xE000;
    static constexpr uint32_t kInput = 0x000;
    static constexpr uint32_t kOutput = 0x004;
    static constexpr uint32_t kFunctionSelect = 0x008;
    static constexpr uint32_t kDirection = 0x00C;
    static constexpr uint32_t kReset = 0xFF0;
    static constexpr uint32_t kModuleId = 0xFFC;
    static constexpr uint64_t kResetNs = 50'000;
    static constexpr unsigned kFirstPinVector = 33;
    static constexpr unsigned kInterruptPins = 18;

    GpioBlock550x();

    GpioPins& Pins() { return pins_; }
    uint32_t Output() const { return Reg(kOutput).Value(); }
    uint32_t Direction() const { return Reg(kDirection).Value(); }
    uint32_t FunctionSelect() const { return Reg(kFunctionSelect).Value(); }
    void SetNeverSettles(bool never) { reset_.SetNeverSettles(never); }
    // Where a pin interrupt goes (the interrupt block's Raise).
    void SetPinInterrupt(std::function<void(unsigned vector)> raise);
    // Board side: the level of a pin resting at !level goes to level and
    // straight back (a chip's interrupt pulse); the pins' history records
    // both changes.
    void PulseInput(unsigned pin, bool level);

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void Update();
    // Raises the vector of every pin that has just left its armed level.
    void CheckPinInterrupts();

    GpioPins pins_;
    SettlingRegister& reset_;
    std::mutex interruptMutex_;
    std::function<void(unsigned)> raise_;
    uint32_t away_ = 0; // interrupt pins that are inputs away from their armed level
    uint32_t pulsing_ = 0; // pins in a pulse: never counted as away
};

} // namespace ocq::sim
