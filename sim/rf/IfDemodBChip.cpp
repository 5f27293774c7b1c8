/*
 * Models a demodulator whose status reads are computed from the RF scene and whose reset comes
 * from a register bit or a GPIO line. The line's falling edge restores the registers through a
 * listener, while its level is polled for bus access and reception.
 */
#include "sim/rf/IfDemodBChip.h"

#include "sim/rf/IfDemodReadings.h"

namespace ocq::sim {

IfDemodBChip::IfDemodBChip() : I2cRegisterChip(1, true) { PowerOn(); }

void IfDemodBChip::PowerOn() {
    for (unsigned reg = 0; reg <= 0xFF; ++reg) SetRegister(static_cast<uint16_t>(reg), 0);
    SetRegister(kOutputControl, 0x01);
}

void IfDemodBChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

void IfDemodBChip::SetResetLine(GpioPins& pins, unsigned pin) {
    {
        std::lock_guard lock(mutex_);
        resetPins_ = &pins;
        resetPin_ = pin;
    }
    pins.AddListener([this, pin](unsigned changed, bool level) {
        if (changed == pin && !level) PowerOn();
    });
}

// The pin binding is copied under mutex_ and the level read after its release, so the lock is not
// held during the call into the pins.
bool IfDemodBChip::HeldInReset() const {
    GpioPins* pins = nullptr;
    unsigned pin = 0;
    {
        std::lock_guard lock(mutex_);
        pins = resetPins_;
        pin = resetPin_;
    }
    return pins && !pins->Level(pin);
}

Reception IfDemodBChip::Receiving() const {
    const uint8_t code = GetRegister(kStandard);
    const bool inReset = (GetRegister(kReset) & 1u) != 0 || HeldInReset();
    if (inReset) return {};
    return rf_.ReceiveAnalog(code);
}

bool IfDemodBChip::OnAddress(bool read) {
    if (HeldInReset()) return false;
    return I2cRegisterChip::OnAddress(read);
}

uint8_t IfDemodBChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kVideoLevel: return VideoLevelReading(Receiving());
    // Masking keeps the low seven bits: -23 becomes 128 - 23 = 105.
    case kAfc: return static_cast<uint8_t>(AfcReading(Receiving(), -64, 63) & 0x7F);
    case kLockStatus: return Receiving().locked ? kLockBits : 0;
    case kIfLevel: return IfLevelReading(Receiving());
    // Integer division rounds down to a multiple of 3, so an IF level of 52 reads 51.
    case kAgcLevel: return static_cast<uint8_t>(IfLevelReading(Receiving()) / 3 * 3);
    default: return stored;
    }
}

} // namespace ocq::sim
