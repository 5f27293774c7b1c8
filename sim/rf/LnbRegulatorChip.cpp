/*
 * Turns one-byte I2C writes into supply, voltage and tone settings and passes them to an attached
 * dish. Bytes are gathered during the transfer and decoded at the stop, by rules that depend on
 * the board kind. Supply and voltage are kept here, so a dish attached later can be brought up to
 * date.
 */
#include "sim/rf/LnbRegulatorChip.h"

#include "sim/rf/SatelliteDish.h"

namespace ocq::sim {

void LnbRegulatorChip::SetDish(DishControl* dish) {
    std::lock_guard lock(mutex_);
    dish_ = dish;
    if (dish_) {
        // The dish is called with mutex_ held, here and in Decode, so it must not call back into
        // this chip: the mutex is not recursive.
        dish_->SetSupply(supply_);
        dish_->SetVoltageHigh(high_);
    }
}

bool LnbRegulatorChip::Supply() const {
    std::lock_guard lock(mutex_);
    return supply_;
}

bool LnbRegulatorChip::VoltageHigh() const {
    std::lock_guard lock(mutex_);
    return high_;
}

void LnbRegulatorChip::RefuseWrites(uint32_t pass, uint32_t refuse) {
    std::lock_guard lock(mutex_);
    passBeforeRefusing_ = pass;
    writesToRefuse_ = refuse;
}

bool LnbRegulatorChip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    // Only writes count, and the pass count runs down only while refusals are outstanding. After
    // RefuseWrites(2, 1) two writes are taken, the third is refused and the fourth is taken again.
    if (!read && writesToRefuse_ != 0) {
        if (passBeforeRefusing_ != 0) {
            --passBeforeRefusing_;
        } else {
            --writesToRefuse_;
            // With this cleared, a stop after the refused address neither logs nor decodes
            // anything.
            writing_ = false;
            return false;
        }
    }
    writing_ = !read;
    pending_.clear();
    return true;
}

bool LnbRegulatorChip::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    pending_.push_back(value);
    return true;
}

uint8_t LnbRegulatorChip::OnReadByte(bool) { return 0; }

void LnbRegulatorChip::OnStop() {
    std::lock_guard lock(mutex_);
    if (writing_ && !pending_.empty()) {
        transfers_.Append(pending_);
        if (pending_.size() == 1) Decode(pending_[0]);
    }
    pending_.clear();
    writing_ = false;
}

void LnbRegulatorChip::Decode(uint8_t value) {
    // Starting from the current values lets the branches that do not recognise the byte return
    // with nothing changed.
    bool supply = supply_;
    bool high = high_;
    if (kind_ == 3) {
        if ((value & 0xE0) == 0x00) {
            if (dish_) dish_->SetTone((value & 0x10) != 0);
            return;
        }
        // For kind 3, 0x72 switches the supply on and selects the high voltage.
        if ((value & 0xE0) != 0x60) return;
        supply = value & 0x10;
        high = value & 0x02;
    } else if (kind_ == 0 || kind_ == 2) {
        // 0x66 in this form and 0xCC in the one below both mean supply on, high voltage.
        if ((value & 0xE0) == 0x60) {
            supply = value & 0x02;
            high = value & 0x04;
            // The regulator's own 22 kHz generator. The demodulator's tone
            // output drives the same cable, so only a change of the bit
            // reaches the dish.
            const bool tone = value & 0x10;
            if (tone != tone_) {
                tone_ = tone;
                if (dish_) dish_->SetTone(tone);
            }
        } else if ((value & 0xC0) == 0xC0) {
            supply = value & 0x04;
            high = value & 0x08;
        } else {
            return;
        }
    } else {
        if (!(value & 0x80)) return;
        supply = value & 0x04;
        high = value & 0x08;
    }
    supply_ = supply;
    high_ = high;
    if (dish_) {
        dish_->SetSupply(supply);
        dish_->SetVoltageHigh(high);
    }
}

} // namespace ocq::sim
