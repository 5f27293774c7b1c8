#include "sim/sourcemode/SourceModeChip.h"

namespace ocq::sim {

SourceModeChip::SourceModeChip(GpioPins& pins, unsigned resetPin, bool activeHigh)
    : I2cRegisterChip(1, true), pins_(pins), resetPin_(resetPin), activeHigh_(activeHigh) {
    pins_.AddListener([this](unsigned pin, bool level) { OnPin(pin, level); });
}

void SourceModeChip::OnPin(unsigned pin, bool level) {
    // The pin left its reset level: one pulse is over.
    if (pin != resetPin_ || level == activeHigh_) return;
    auto length = pins_.LastPulseNs(pin, activeHigh_);
    if (!length) return;
    const size_t blocks = Transfers().Size();
    {
        std::lock_guard lock(mutex_);
        resets_.push_back({activeHigh_, *length, blocks});
    }
    ClearRegisters();
}

std::vector<SourceModeChip::Block> SourceModeChip::Blocks() const {
    std::vector<Block> blocks;
    for (const std::vector<uint8_t>& transfer : const_cast<SourceModeChip*>(this)->Transfers().Entries()) {
        if (transfer.empty()) continue;
        blocks.push_back({transfer[0], std::vector<uint8_t>(transfer.begin() + 1, transfer.end())});
    }
    return blocks;
}

std::vector<SourceModeChip::Pulse> SourceModeChip::Resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

void SourceModeChip::Clear() {
    Transfers().Clear();
    std::lock_guard lock(mutex_);
    resets_.clear();
}

} // namespace ocq::sim
