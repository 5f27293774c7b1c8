/*
 * Models a register file driven by bus callbacks: the first bytes of a write choose the pointer,
 * later bytes store at it, and reads return from it. The mutex is not recursive, so code that
 * updates gates or calls the written and read hooks first leaves the locked block. Values needed
 * after that are copied out while the lock is held.
 */
#include "sim/i2c/I2cRegisterChip.h"

#include <algorithm>
#include <stdexcept>

namespace ocq::sim {

I2cRegisterChip::I2cRegisterChip(unsigned subAddressBytes, bool autoIncrement)
    : subAddressBytes_(subAddressBytes), autoIncrement_(autoIncrement) {
    if (subAddressBytes != 1 && subAddressBytes != 2) {
        throw std::invalid_argument("I2cRegisterChip: sub-address of 1 or 2 bytes");
    }
    // One entry for each possible sub-address, so a pointer reduced modulo the size is always a
    // valid index.
    registers_.assign(subAddressBytes == 1 ? 0x100 : 0x10000, 0);
}

void I2cRegisterChip::SetRegister(uint16_t reg, uint8_t value) {
    {
        std::lock_guard lock(mutex_);
        // With one-byte sub-addresses a register above 0xFF makes at() throw, before any gate is
        // touched.
        registers_.at(reg) = value;
    }
    // UpdateGates takes the mutex itself, so calling it inside the block above would deadlock.
    UpdateGates(reg, value);
}

uint8_t I2cRegisterChip::GetRegister(uint16_t reg) const {
    std::lock_guard lock(mutex_);
    return registers_.at(reg);
}

void I2cRegisterChip::ClearRegisters() {
    std::vector<GateBinding> gates;
    {
        std::lock_guard lock(mutex_);
        std::fill(registers_.begin(), registers_.end(), 0);
        scripted_.clear();
        // The bindings are copied so that the gates can be closed after the lock is released.
        gates = gates_;
    }
    for (const GateBinding& g : gates) g.gate->Close();
}

void I2cRegisterChip::QueueReads(uint16_t reg, const std::vector<uint8_t>& values) {
    std::lock_guard lock(mutex_);
    auto& queue = scripted_[reg];
    queue.insert(queue.end(), values.begin(), values.end());
}

void I2cRegisterChip::BindGate(uint16_t reg, uint8_t mask, I2cGate& gate) {
    uint8_t value = 0;
    {
        std::lock_guard lock(mutex_);
        gates_.push_back({reg, mask, &gate});
        value = registers_.at(reg);
    }
    // The gate takes the state of the bit as it is now, so it need not wait for the next write.
    gate.Set((value & mask) != 0);
}

void I2cRegisterChip::NakRegister(uint16_t reg, bool nak) {
    std::lock_guard lock(mutex_);
    if (nak)
        naked_.insert(reg);
    else
        naked_.erase(reg);
}

void I2cRegisterChip::UpdateGates(uint16_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    for (const GateBinding& g : gates_) {
        if (g.reg == reg) {
            g.gate->Set((value & g.mask) != 0);
        }
    }
}

// The caller holds the mutex. With 256 registers the pointer goes from 0xFF back to 0x00.
void I2cRegisterChip::Advance() {
    if (autoIncrement_ && !IsPort(static_cast<uint16_t>(pointer_))) {
        pointer_ = (pointer_ + 1) % registers_.size();
    }
}

bool I2cRegisterChip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    writing_ = !read;
    pending_.clear();
    if (!read) {
        // A read address keeps the pointer, which is how a write of the sub-address selects what
        // is read next.
        subAddressSeen_ = 0;
    }
    return true;
}

bool I2cRegisterChip::OnWriteByte(uint8_t value) {
    uint16_t reg = 0;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(value);
        if (subAddressSeen_ < subAddressBytes_) {
            // For a two-byte sub-address 0x12, 0x34 the pointer is 0x12 after the first byte and
            // 0x1234 after the second.
            pointer_ = subAddressSeen_ == 0 ? value : ((pointer_ << 8) | value);
            pointer_ %= registers_.size();
            ++subAddressSeen_;
            if (subAddressSeen_ < subAddressBytes_) return true;
            const uint16_t selected = static_cast<uint16_t>(pointer_);
            // The refusal can come only on the last sub-address byte, when the register is known.
            // The pointer has already moved by then.
            return AcceptsRegister(selected) && naked_.count(selected) == 0;
        }
        // The register number is taken before Advance moves the pointer, since the gate update and
        // the hook below need the one just written.
        reg = static_cast<uint16_t>(pointer_);
        registers_[reg] = value;
        writes_.Append({reg, value});
        Advance();
    }
    // Gates change before the hook runs, so an override already sees them in their new state.
    UpdateGates(reg, value);
    OnRegisterWritten(reg, value);
    return true;
}

uint8_t I2cRegisterChip::OnReadByte(bool) {
    uint16_t reg = 0;
    uint8_t value = 0;
    {
        std::lock_guard lock(mutex_);
        reg = static_cast<uint16_t>(pointer_);
        value = registers_[reg];
        Advance();
        // A queued value is returned as it is, without OnRegisterRead. The pointer has moved on
        // all the same, so scripted and stored registers can be mixed in one read.
        auto it = scripted_.find(reg);
        if (it != scripted_.end() && !it->second.empty()) {
            value = it->second.front();
            it->second.pop_front();
            return value;
        }
    }
    return OnRegisterRead(reg, value);
}

void I2cRegisterChip::OnStop() {
    std::lock_guard lock(mutex_);
    // The logged bytes include the sub-address. After a write followed by a repeated START for
    // reading, writing_ is false and pending_ is empty, so nothing is added.
    if (writing_ && !pending_.empty()) transfers_.Append(pending_);
    pending_.clear();
    writing_ = false;
    subAddressSeen_ = 0;
}

void I2cRegisterChip::SetPointer(uint16_t reg) {
    std::lock_guard lock(mutex_);
    // Takes the mutex, so an override may call it only once the base OnAddress has returned.
    pointer_ = reg % registers_.size();
}

void I2cRegisterChip::OnRegisterWritten(uint16_t, uint8_t) {}

bool I2cRegisterChip::AcceptsRegister(uint16_t) const { return true; }

bool I2cRegisterChip::IsPort(uint16_t) const { return false; }

uint8_t I2cRegisterChip::OnRegisterRead(uint16_t, uint8_t stored) { return stored; }

} // namespace ocq::sim
