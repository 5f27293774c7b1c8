/*
 * Turns START, byte and STOP calls into callbacks on the device currently addressed and logs each
 * one with its outcome. Start chooses the target, WriteByte and ReadByte talk to it, and Stop or
 * the next Start lets it go. The whole transactions are built from these same calls, so both ways
 * of driving share one log format and one set of fault checks. The mutex is recursive because a
 * transaction keeps it locked while calling primitives that lock it again; no other thread can
 * then slip a condition into the middle.
 */
#include "sim/i2c/I2cBus.h"

#include <stdexcept>

namespace ocq::sim {

using Kind = I2cEvent::Kind;

void I2cBus::Attach(uint8_t address, I2cDevice& device, const I2cGate* gate) {
    std::lock_guard lock(mutex_);
    // Bit 0 is cleared in the key, so 0x20 and 0x21 name the same place. When the key exists,
    // emplace leaves the first attachment as it was.
    if (!devices_.emplace(static_cast<uint8_t>(address & 0xFE), Attachment{&device, gate}).second) {
        throw std::invalid_argument("I2cBus: address already taken");
    }
}

void I2cBus::Detach(uint8_t address) {
    std::lock_guard lock(mutex_);
    devices_.erase(static_cast<uint8_t>(address & 0xFE));
}

// The caller holds the mutex and passes an address with bit 0 clear, as the map keys are. The gate
// is looked at here, at a START, and not again for the data bytes that follow.
I2cDevice* I2cBus::Reachable(uint8_t address) const {
    auto it = devices_.find(address);
    if (it == devices_.end() || (it->second.gate != nullptr && !it->second.gate->IsOpen())) {
        return nullptr;
    }
    return it->second.device;
}

// Uses up one refusal from the first fault that applies; equal keys in a multimap stay in the
// order they were injected.
bool I2cBus::TakeNak(uint8_t address, I2cNakPhase phase) {
    auto [first, last] = naks_.equal_range(address);
    for (auto it = first; it != last; ++it) {
        // A data fault that is still waiting is passed over without losing a count. With
        // afterBytes 2, it skips at 0 and 1 bytes taken and refuses the third byte.
        if (it->second.phase != phase || (phase == I2cNakPhase::Data && bytesTaken_ < it->second.afterBytes)) {
            continue;
        }
        // kForever is never counted down. Erasing invalidates the iterator, which is fine only
        // because the function returns right after.
        if (it->second.remaining != kForever && --it->second.remaining == 0) {
            naks_.erase(it);
        }
        return true;
    }
    return false;
}

bool I2cBus::Start(uint8_t addressByte) {
    std::lock_guard lock(mutex_);
    if (stuck_) {
        log_.Append({Kind::Stuck});
        return false;
    }
    log_.Append({inTransfer_ ? Kind::RepeatedStart : Kind::Start});
    const uint8_t address = addressByte & 0xFE;
    const bool read = (addressByte & 1) != 0;
    I2cDevice* device = Reachable(address);
    // The same device addressed again gets no OnStop, so it can carry its register pointer from
    // the write part into the read part.
    if (target_ != nullptr && target_ != device) {
        target_->OnStop(); // a START for someone else ends the previous device's transfer
    }
    // The transfer counts as open even if the address is refused, so the next Start without a Stop
    // is logged as repeated.
    inTransfer_ = true;
    target_ = nullptr;
    reading_ = read;
    bool ack = false;
    // The order matters: an unreachable device uses up no fault, and an injected refusal keeps
    // OnAddress from being called.
    if (device != nullptr && !TakeNak(address, I2cNakPhase::Address) && device->OnAddress(read)) {
        target_ = device;
        targetAddress_ = address;
        bytesTaken_ = 0;
        ack = true;
    }
    log_.Append({Kind::ByteWritten, addressByte, ack});
    return ack;
}

bool I2cBus::WriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    bool ack = false;
    if (!stuck_ && target_ != nullptr && !reading_) {
        ack = !TakeNak(targetAddress_, I2cNakPhase::Data) && target_->OnWriteByte(value);
        if (ack) {
            ++bytesTaken_;
        }
    }
    log_.Append({Kind::ByteWritten, value, ack});
    return ack;
}

uint8_t I2cBus::ReadByte(bool ack) {
    std::lock_guard lock(mutex_);
    uint8_t value = 0xFF; // nobody drives the line: the pull-up reads 1s
    if (stuck_) {
        value = 0x00;
    } else if (target_ != nullptr && reading_) {
        value = target_->OnReadByte(ack);
    }
    log_.Append({Kind::ByteRead, value, ack});
    return value;
}

void I2cBus::Stop() {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr) {
        target_->OnStop();
    }
    target_ = nullptr;
    inTransfer_ = false;
    log_.Append({Kind::Stop});
}

void I2cBus::ClockPulse() {
    std::lock_guard lock(mutex_);
    // Zero is tested before the decrement, so a bus stuck without a pulse count does not wrap
    // around and start counting.
    if (stuck_ && pulsesToRelease_ != 0 && --pulsesToRelease_ == 0) {
        stuck_ = false;
    }
}

bool I2cBus::InTransfer() const {
    std::lock_guard lock(mutex_);
    return inTransfer_;
}

bool I2cBus::DataLineHigh() const {
    std::lock_guard lock(mutex_);
    return !stuck_;
}

// The STOP closes the transfer that a refused byte left open. A stuck bus made no START, so it
// gets no STOP in the log either.
I2cResult I2cBus::Fail(I2cResult result) {
    if (result != I2cResult::BusStuck) {
        Stop();
    }
    return result;
}

I2cResult I2cBus::Write(uint8_t address, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (!Start(address & 0xFE)) {
        return Fail(stuck_ ? I2cResult::BusStuck : I2cResult::AddressNak);
    }
    for (uint8_t b : data) {
        if (!WriteByte(b)) {
            return Fail(I2cResult::DataNak);
        }
    }
    Stop();
    return I2cResult::Ok;
}

I2cResult I2cBus::WriteRead(uint8_t address, std::span<const uint8_t> data, std::span<uint8_t> readBuffer) {
    std::lock_guard lock(mutex_);
    if (!data.empty()) {
        if (!Start(address & 0xFE)) {
            return Fail(stuck_ ? I2cResult::BusStuck : I2cResult::AddressNak);
        }
        for (uint8_t b : data) {
            if (!WriteByte(b)) {
                return Fail(I2cResult::DataNak);
            }
        }
    }
    if (!Start(static_cast<uint8_t>(address | 1))) {
        return Fail(stuck_ ? I2cResult::BusStuck : I2cResult::AddressNak);
    }
    for (size_t i = 0; i < readBuffer.size(); ++i) {
        // The master acknowledges each byte but the last: for two bytes, i = 0 gives ACK and i = 1
        // gives NAK.
        readBuffer[i] = ReadByte(i + 1 < readBuffer.size());
    }
    Stop();
    return I2cResult::Ok;
}

I2cResult I2cBus::Read(uint8_t address, std::span<uint8_t> readBuffer) {
    return WriteRead(address, {}, readBuffer);
}

void I2cBus::InjectNak(uint8_t address, I2cNakPhase phase, uint32_t times, uint32_t afterBytes) {
    std::lock_guard lock(mutex_);
    // A stored count of 0 would wrap to kForever at its first use, so zero times stores nothing.
    if (times != 0) {
        naks_.emplace(static_cast<uint8_t>(address & 0xFE), NakFault{phase, times, afterBytes});
    }
}

void I2cBus::SetStuck(bool stuck, uint32_t releaseAfterPulses) {
    std::lock_guard lock(mutex_);
    stuck_ = stuck;
    pulsesToRelease_ = stuck ? releaseAfterPulses : 0;
}

void I2cBus::ClearFaults() {
    std::lock_guard lock(mutex_);
    naks_.clear();
    stuck_ = false;
    pulsesToRelease_ = 0;
}

} // namespace ocq::sim
