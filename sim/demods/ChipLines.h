// The power-down and reset inputs of a chip, wired to pins of the bridge's
// GPIO: the chip is held (it answers nothing and loses its registers) while
// its power-down line is high or its reset line is at its reset level (low
// unless wired as active high). A line that is not wired holds nothing.
#pragma once

#include <functional>
#include <mutex>

#include "sim/bridge/GpioPins.h"

namespace ocq::sim {

class ChipLines {
public:
    // What the chip does when a line starts to hold it (outside the pins'
    // lock): go back to its power-on state.
    explicit ChipLines(std::function<void()> onHold) : onHold_(std::move(onHold)) {}

    // The pins outlive the chip's use of them.
    void WirePowerDown(GpioPins& pins, unsigned pin) { Wire(pins, pin, true, true); }
    void WireReset(GpioPins& pins, unsigned pin, bool activeHigh = false) {
        Wire(pins, pin, false, activeHigh);
    }

    bool Held() const {
        std::lock_guard lock(mutex_);
        return (powerDownPins_ && powerDownPins_->Level(powerDownPin_)) ||
               (resetPins_ && resetPins_->Level(resetPin_) == resetHoldLevel_);
    }

private:
    void Wire(GpioPins& pins, unsigned pin, bool powerDown, bool holdLevel) {
        {
            std::lock_guard lock(mutex_);
            (powerDown ? powerDownPins_ : resetPins_) = &pins;
            (powerDown ? powerDownPin_ : resetPin_) = pin;
            if (!powerDown) resetHoldLevel_ = holdLevel;
        }
        pins.AddListener([this, pin, holdLevel](unsigned changed, bool level) {
            if (changed == pin && level == holdLevel) onHold_();
        });
        if (Held()) onHold_();
    }

    const std::function<void()> onHold_;
    mutable std::mutex mutex_;
    GpioPins* powerDownPins_ = nullptr;
    unsigned powerDownPin_ = 0;
    GpioPins* resetPins_ = nullptr;
    unsigned resetPin_ = 0;
    bool resetHoldLevel_ = false;
};

} // namespace ocq::sim
