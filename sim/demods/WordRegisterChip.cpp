/*
 * Serves 16-bit registers over a byte-wise bus, with one PortDevice per port tracking the transfer
 * and the chip holding the stored values. A write sets the pointer, then pairs bytes into words,
 * stores and logs them and calls OnRegisterWritten; a read takes a queued value or asks
 * OnRegisterRead. mutex_ guards registers, queues and refused sub-addresses, and is released
 * before either hook runs.
 */
#include "sim/demods/WordRegisterChip.h"

#include <stdexcept>

namespace ocq::sim {

WordRegisterChip::WordRegisterChip(unsigned portCount) {
    if (portCount == 0) throw std::invalid_argument("WordRegisterChip: at least one port");
    for (unsigned port = 0; port < portCount; ++port) {
        ports_.push_back(std::make_unique<PortState>());
        devices_.push_back(std::make_unique<PortDevice>(*this, port));
    }
}

I2cDevice& WordRegisterChip::Port(unsigned port) { return *devices_.at(port); }

// Stores directly: no log entry and no OnRegisterWritten call, unlike a bus write.
void WordRegisterChip::SetRegister(unsigned port, uint8_t reg, uint16_t value) {
    std::lock_guard lock(mutex_);
    ports_.at(port)->registers[reg] = value;
}

uint16_t WordRegisterChip::GetRegister(unsigned port, uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return ports_.at(port)->registers[reg];
}

void WordRegisterChip::QueueReads(unsigned port, uint8_t reg, const std::vector<uint16_t>& values) {
    std::lock_guard lock(mutex_);
    auto& queue = ports_.at(port)->scripted[reg];
    queue.insert(queue.end(), values.begin(), values.end());
}

void WordRegisterChip::NakRegister(unsigned port, uint8_t reg, bool nak) {
    std::lock_guard lock(mutex_);
    if (nak)
        ports_.at(port)->naked.insert(reg);
    else
        ports_.at(port)->naked.erase(reg);
}

TransactionLog<std::vector<uint8_t>>& WordRegisterChip::Transfers(unsigned port) {
    return ports_.at(port)->transfers;
}

// Queued reads, refused sub-addresses and logs stay as they are.
void WordRegisterChip::ClearRegisters() {
    std::lock_guard lock(mutex_);
    for (auto& port : ports_) port->registers.assign(0x100, 0);
}

void WordRegisterChip::OnRegisterWritten(unsigned, uint8_t, uint16_t) {}

uint16_t WordRegisterChip::OnRegisterRead(unsigned, uint8_t, uint16_t stored) { return stored; }

bool WordRegisterChip::PortDevice::OnAddress(bool read) {
    if (!chip_.Answers()) return false;
    writing_ = !read;
    pending_.clear();
    highByteDone_ = false;
    // A read keeps pointer_, so it starts at the sub-address written before it, or where the last
    // transfer left off.
    if (!read) subAddressSeen_ = false;
    return true;
}

bool WordRegisterChip::PortDevice::OnWriteByte(uint8_t value) {
    pending_.push_back(value);
    if (!subAddressSeen_) {
        subAddressSeen_ = true;
        pointer_ = value;
        highByteDone_ = false;
        std::lock_guard lock(chip_.mutex_);
        // Only the sub-address byte is checked; a refused register can still be reached by the
        // pointer moving on to it.
        return chip_.ports_[port_]->naked.count(value) == 0;
    }
    if (!highByteDone_) {
        highByte_ = value;
        highByteDone_ = true;
        return true;
    }
    // Bytes 10 12 34 56 78 (hex) store 0x1234 in register 0x10 and 0x5678 in 0x11. A high byte
    // without its low byte stores nothing, and the pointer wraps from 0xFF to 0.
    const uint8_t reg = pointer_++;
    const uint16_t word = (uint16_t)((highByte_ << 8) | value);
    highByteDone_ = false;
    {
        std::lock_guard lock(chip_.mutex_);
        chip_.ports_[port_]->registers[reg] = word;
        chip_.writes_.Append({(uint8_t)port_, reg, word});
    }
    // Called unlocked because an override may use GetRegister, which would deadlock on the held
    // mutex_.
    chip_.OnRegisterWritten(port_, reg, word);
    return true;
}

uint8_t WordRegisterChip::PortDevice::OnReadByte(bool) {
    // The low byte comes from the word latched with the high byte, so both halves belong to one
    // value even if the register changes between them.
    if (highByteDone_) {
        highByteDone_ = false;
        return (uint8_t)readWord_;
    }
    const uint8_t reg = pointer_++;
    uint16_t stored = 0;
    bool scripted = false;
    {
        std::lock_guard lock(chip_.mutex_);
        PortState& state = *chip_.ports_[port_];
        stored = state.registers[reg];
        auto it = state.scripted.find(reg);
        if (it != state.scripted.end() && !it->second.empty()) {
            readWord_ = it->second.front();
            it->second.pop_front();
            scripted = true;
        }
    }
    if (!scripted) readWord_ = chip_.OnRegisterRead(port_, reg, stored);
    highByteDone_ = true;
    return (uint8_t)(readWord_ >> 8);
}

void WordRegisterChip::PortDevice::OnStop() {
    if (writing_ && !pending_.empty()) chip_.ports_[port_]->transfers.Append(pending_);
    pending_.clear();
    writing_ = false;
    subAddressSeen_ = false;
    highByteDone_ = false;
}

} // namespace ocq::sim
