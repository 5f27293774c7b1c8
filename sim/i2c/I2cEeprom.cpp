/*
 * Keeps the memory array and one address pointer that both writes and reads move. The first two
 * bytes after a write address load the pointer, later ones are data, and a read address leaves the
 * pointer alone so that reading resumes there. Writes step inside a page, reads through the whole
 * memory.
 */
#include "sim/i2c/I2cEeprom.h"

#include <algorithm>
#include <stdexcept>

namespace ocq::sim {

namespace {
// Subtracting 1 flips the lowest set bit and those below it, so v & (v - 1) is 0 when a single bit
// is set: 32 & 31 is 0, 48 & 47 is 32.
bool IsPowerOfTwo(size_t v) { return v != 0 && (v & (v - 1)) == 0; }
} // namespace

I2cEeprom::I2cEeprom(size_t size, size_t pageSize) : memory_(size, 0xFF), pageSize_(pageSize) {
    // The address arithmetic uses size - 1 and pageSize - 1 as bit masks, which works only for
    // powers of two.
    if (!IsPowerOfTwo(size) || size > 0x10000 || !IsPowerOfTwo(pageSize) || pageSize > size) {
        throw std::invalid_argument("I2cEeprom: size and page size must be powers of two, size up to 64 KB");
    }
}

void I2cEeprom::Load(const std::vector<uint8_t>& image) {
    std::lock_guard lock(mutex_);
    if (image.size() > memory_.size()) {
        throw std::invalid_argument("I2cEeprom: image larger than the EEPROM");
    }
    // Erasing first keeps bytes of an earlier, longer image from showing behind a shorter one.
    std::fill(memory_.begin(), memory_.end(), 0xFF);
    std::copy(image.begin(), image.end(), memory_.begin());
}

std::vector<uint8_t> I2cEeprom::Contents() const {
    std::lock_guard lock(mutex_);
    return memory_;
}

uint16_t I2cEeprom::AddressPointer() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(pointer_);
}

void I2cEeprom::SetWriteProtected(bool on) {
    std::lock_guard lock(mutex_);
    writeProtected_ = on;
}

uint64_t I2cEeprom::WriteCount() const {
    std::lock_guard lock(mutex_);
    return writeCount_;
}

bool I2cEeprom::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    if (!read) {
        addressBytesSeen_ = 0;
    }
    return true;
}

bool I2cEeprom::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    const uint32_t mask = static_cast<uint32_t>(memory_.size() - 1);
    if (addressBytesSeen_ == 0) {
        // The mask drops address bits beyond the memory: with 4 KB, 0x1FFE selects 0x0FFE.
        pointer_ = (static_cast<uint32_t>(value) << 8) & mask;
        ++addressBytesSeen_;
    } else if (addressBytesSeen_ == 1) {
        pointer_ = ((pointer_ & 0xFF00u) | value) & mask;
        ++addressBytesSeen_;
    } else {
        if (!writeProtected_) {
            memory_[pointer_] = value;
            ++writeCount_;
        }
        const uint32_t page = static_cast<uint32_t>(pageSize_ - 1);
        // The page bits stay and the offset wraps. With 32-byte pages, 0x11F keeps 0x100 and its
        // offset goes from 0x1F to 0, giving 0x100. This also happens when write protection
        // discards the byte.
        pointer_ = (pointer_ & ~page) | ((pointer_ + 1) & page);
    }
    return true;
}

uint8_t I2cEeprom::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    const uint8_t value = memory_[pointer_];
    pointer_ = (pointer_ + 1) & static_cast<uint32_t>(memory_.size() - 1);
    return value;
}

void I2cEeprom::OnStop() {
    std::lock_guard lock(mutex_);
    addressBytesSeen_ = 0;
}

} // namespace ocq::sim
