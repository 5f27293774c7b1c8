/*
 * Models the chip from two inputs: I2C callbacks, which collect a write transfer byte by byte and
 * judge it at the stop, and the GPIO listener, which records a reset and forgets the blocks
 * written so far. Both meet in whole_, one bit per block, which decides whether the field rate and
 * route are reported at all. mutex_ guards the chip's own state, while the register file and
 * transfer log are reached through the base class outside that lock.
 */
#include "sim/sourcemode/SourceModeChip.h"

namespace ocq::sim {

namespace {

struct BlockShape {
    uint8_t first;
    size_t length;
};
constexpr BlockShape kBlocks[] = {{SourceModeChip::kModeBlock, 6},
                                  {SourceModeChip::kControlBlock, 2},
                                  {SourceModeChip::kOutputBlock, 1},
                                  {SourceModeChip::kFilterBlock, 16}};
// Bit i stands for kBlocks[i], so four blocks give 0x0F; a fifth would need this count and the
// loop in OnStop changed too.
constexpr unsigned kAllBlocks = (1u << 4) - 1;
constexpr uint8_t kSixtyFields = 0x01; // register 0x40
constexpr uint8_t kRouteRegister = 0x49;

} // namespace

SourceModeChip::SourceModeChip(GpioPins& pins, unsigned resetPin, bool activeHigh)
    : I2cRegisterChip(1, true), pins_(pins), resetPin_(resetPin), activeHigh_(activeHigh) {
    pins_.AddListener([this](unsigned pin, bool level) { OnPin(pin, level); });
}

// With an active-low line, the rise back to high ends the pulse and is the edge handled here.
void SourceModeChip::OnPin(unsigned pin, bool level) {
    // The pin left its reset level: one pulse is over.
    if (pin != resetPin_ || level == activeHigh_) return;
    auto length = pins_.LastPulseNs(pin, activeHigh_);
    if (!length) return;
    const size_t blocks = Transfers().Size();
    {
        std::lock_guard lock(mutex_);
        resets_.push_back({activeHigh_, *length, blocks});
        whole_ = 0;
    }
    // whole_ is already 0 here, so Programmed turns false before the register values go.
    ClearRegisters();
}

bool SourceModeChip::AcceptsRegister(uint16_t reg) const {
    for (const BlockShape& block : kBlocks)
        if (reg == block.first) return true;
    return false;
}

bool SourceModeChip::OnAddress(bool read) {
    const bool acked = I2cRegisterChip::OnAddress(read);
    std::lock_guard lock(mutex_);
    writing_ = acked && !read;
    transfer_.clear();
    return acked;
}

bool SourceModeChip::OnWriteByte(uint8_t value) {
    const bool acked = I2cRegisterChip::OnWriteByte(value);
    std::lock_guard lock(mutex_);
    // A refused sub-address is not kept, so OnStop finds nothing to judge.
    if (acked && writing_) transfer_.push_back(value);
    return acked;
}

void SourceModeChip::OnStop() {
    I2cRegisterChip::OnStop();
    std::lock_guard lock(mutex_);
    if (writing_ && !transfer_.empty()) {
        for (unsigned i = 0; i < 4; ++i) {
            if (transfer_[0] != kBlocks[i].first) continue;
            // A block is taken whole; one cut short or run long spoils it.
            if (transfer_.size() == 1 + kBlocks[i].length)
                whole_ |= 1u << i;
            else
                whole_ &= ~(1u << i);
        }
    }
    writing_ = false;
    transfer_.clear();
}

bool SourceModeChip::Programmed() const {
    std::lock_guard lock(mutex_);
    return whole_ == kAllBlocks;
}

std::optional<unsigned> SourceModeChip::FieldsPerSecond() const {
    // Programmed takes mutex_, which is not recursive, so this must not hold it already.
    if (!Programmed()) return std::nullopt;
    return (GetRegister(kModeBlock) & kSixtyFields) ? 60u : 50u;
}

std::optional<uint8_t> SourceModeChip::Route() const {
    if (!Programmed()) return std::nullopt;
    return GetRegister(kRouteRegister);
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

// Empties the records only: whole_ and the registers stay, so a programmed chip remains
// programmed.
void SourceModeChip::Clear() {
    Transfers().Clear();
    std::lock_guard lock(mutex_);
    resets_.clear();
}

} // namespace ocq::sim
