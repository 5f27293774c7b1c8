/*
 * Selects, reads and commits sixteen words through an index and a data register. Software writes
 * the data first and then the index with the command bit, because the index write triggers the
 * commit. The outcome is left in the status register.
 */
#include "sim/bridge/5631/IndirectBlock5631.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

IndirectBlock5631::IndirectBlock5631(std::function<bool()> writeEnabled)
    : RegisterMapBlock("indirect-5631"), writeEnabled_(std::move(writeEnabled)) {
    Add<StorageRegister>(kIndex);
    Add<StorageRegister>(kData);
    Add<StorageRegister>(kAux);
    Add<StorageRegister>(kLowLock);
    Add<ReadOnlyRegister>(kStatus);
    Add<ReadOnlyRegister>(kModuleId, 0xA1010100u);
}

uint32_t IndirectBlock5631::Word(unsigned index) const {
    std::lock_guard lock(mutex_);
    return words_.at(index);
}

void IndirectBlock5631::SetWord(unsigned index, uint32_t value) {
    std::lock_guard lock(mutex_);
    words_.at(index) = value;
}

size_t IndirectBlock5631::Commits() const {
    std::lock_guard lock(mutex_);
    return commits_;
}

void IndirectBlock5631::SetWriteFailure(bool fail) {
    std::lock_guard lock(mutex_);
    writeFailure_ = fail;
}

// Reads of the data register return the selected word, so a value written there but not committed
// is not read back.
uint32_t IndirectBlock5631::Read32(uint32_t offset) {
    if (offset == kData) {
        std::lock_guard lock(mutex_);
        return words_[selected_];
    }
    return RegisterMapBlock::Read32(offset);
}

void IndirectBlock5631::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    if (offset != kIndex) {
        return;
    }
    const unsigned index = value & 0xFu;
    const bool write = (value & kWriteCommand) != 0;
    // The callback runs before mutex_ is taken, so it may use this block. Without a callback,
    // commits count as not enabled.
    const bool enabled = write && writeEnabled_ && writeEnabled_();
    const uint32_t data = Reg(kData).Value();
    const uint32_t lowLock = Reg(kLowLock).Value();
    uint32_t status = 0;
    {
        std::lock_guard lock(mutex_);
        selected_ = index;
        if (!write) {
            return;
        }
        // Word 6 is guarded by its own bit 31, so once that is set no commit can clear it; SetWord
        // still can.
        const bool locked = ((index < 6 ? lowLock : words_[6]) & kLockBit) != 0;
        if (!enabled) {
            status = kStatusNotEnabled;
        } else if (locked) {
            status = kStatusLocked;
        } else if (writeFailure_) {
            status = kStatusWriteFailed;
        } else {
            words_[index] = data;
            ++commits_;
        }
    }
    // Reached by write commands only; selecting a word keeps the last commit's status.
    Reg(kStatus).Set(status);
}

} // namespace ocq::sim
