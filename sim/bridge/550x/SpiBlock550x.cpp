/*
 * Simulates byte-wise SPI transfers in virtual time. A write to the data register clears the
 * status and schedules Finish, which exchanges the byte with the selected chips and then sets the
 * received byte and the status under one lock. Pin changes select and deselect chips through a
 * listener. The mutex covers the chip list, the transfer state and the fault switches.
 */
#include "sim/bridge/550x/SpiBlock550x.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

SpiBlock550x::SpiBlock550x(GpioPins& pins) : RegisterMapBlock("spi-550x"), pins_(pins) {
    Add<StorageRegister>(kControl);
    Add<ReadOnlyRegister>(kStatus);
    Add<StorageRegister>(kData);
    Add<StorageRegister>(kDivider, 8);
    Add<ReadOnlyRegister>(kModuleId, 0xA00D0100u);
    pins_.AddListener([this](unsigned pin, bool level) { OnPin(pin, level); });
}

void SpiBlock550x::Attach(SpiSlave& slave, unsigned csPin, bool activeLevel) {
    {
        std::lock_guard lock(mutex_);
        chips_.push_back({&slave, csPin, activeLevel});
    }
    if (pins_.Level(csPin) == activeLevel) {
        slave.Select();
    }
}

void SpiBlock550x::OnPin(unsigned pin, bool level) {
    std::lock_guard lock(mutex_);
    for (const Chip& chip : chips_) {
        if (chip.pin != pin) continue;
        if (level == chip.activeLevel) {
            chip.slave->Select();
        } else {
            chip.slave->Deselect();
        }
    }
}

void SpiBlock550x::SetNeverSettles(bool never) {
    std::lock_guard lock(mutex_);
    neverSettles_ = never;
}

void SpiBlock550x::SetFailureBits(uint32_t bits) {
    std::lock_guard lock(mutex_);
    failureBits_ = bits & kStatusFailures;
}

// Status and received byte are kept outside the register map, whose own data register holds the
// value last written.
uint32_t SpiBlock550x::Read32(uint32_t offset) {
    if (offset == kStatus) {
        std::lock_guard lock(mutex_);
        return status_;
    }
    if (offset == kData) {
        std::lock_guard lock(mutex_);
        return received_;
    }
    return RegisterMapBlock::Read32(offset);
}

void SpiBlock550x::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    RegisterMapBlock::WriteMasked(alignedOffset, value, laneMask);
    if (alignedOffset != kData) {
        return;
    }
    uint64_t generation = 0;
    uint64_t divider = Reg(kDivider).Value() & 0xFFu;
    {
        std::lock_guard lock(mutex_);
        status_ = 0;
        // The new number makes a completion still pending from an earlier write return without
        // effect, even if this write never settles.
        generation = ++generation_;
        if (neverSettles_) {
            return;
        }
    }
    // A divider of 0 counts as 1, so a byte takes at least 80 ns; a divider of 4 gives 10 x 8 x 4
    // = 320 ns.
    if (divider == 0) divider = 1;
    const auto out = static_cast<uint8_t>(value);
    work_.After(kBitNs * 8 * divider, [this, generation, out] { Finish(generation, out); });
}

void SpiBlock550x::Finish(uint64_t generation, uint8_t out) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) {
        return;
    }
    // Stays 0xFF when no chip is selected; with several selected, each gets the byte and the
    // answer of the last one attached is kept.
    uint8_t in = 0xFF;
    for (const Chip& chip : chips_) {
        if (chip.slave->Selected()) {
            in = chip.slave->Exchange(out);
        }
    }
    received_ = in;
    status_ = kStatusDone | failureBits_;
}

} // namespace ocq::sim
