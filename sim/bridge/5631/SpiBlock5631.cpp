/*
 * Plays a whole SPI transfer as one deferred event. A rising kControlStart moves the transmit FIFO
 * into sending_, and Finish later exchanges those bytes with the slave and fills the receive FIFO.
 * Data and status accesses are answered from the FIFOs, while other offsets go to the register
 * map. mutex_ guards the FIFOs, flags and counters, and is not held during register map calls.
 */
#include "sim/bridge/5631/SpiBlock5631.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SettlingRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

SettlingSpec ControlSpec() {
    SettlingSpec spec;
    spec.triggerMask = SpiBlock5631::kControlEnable;
    spec.readyMask = SpiBlock5631::kControlReady;
    spec.readyWhenSet = true;
    spec.delayNs = SpiBlock5631::kReadyNs;
    return spec;
}

} // namespace

SpiBlock5631::SpiBlock5631(unsigned txDepth, unsigned rxDepth)
    : RegisterMapBlock("spi-5631"), txDepth_(txDepth), rxDepth_(rxDepth) {
    Add<SettlingRegister>(kControl, ControlSpec());
    Add<StorageRegister>(kConfig);
    Add<StorageRegister>(kData); // placeholder: data accesses are FIFO operations
    Add<ReadOnlyRegister>(kStatus);
    // Depths of 64 and 64 read as 0x3F3F.
    Add<ReadOnlyRegister>(kDepths, ((txDepth - 1) & 0xFFu) | (((rxDepth - 1) & 0xFFu) << 8));
    Add<StorageRegister>(kTiming1, 0x10);
    Add<StorageRegister>(kTiming2, 0x20);
    Add<ReadOnlyRegister>(kModuleId, 0xA1060100u);
}

void SpiBlock5631::Attach(SpiSlave* slave) {
    std::lock_guard lock(mutex_);
    slave_ = slave;
}

void SpiBlock5631::SetNeverSettles(bool never) {
    Reg(kControl).SetNeverSettles(never);
    std::lock_guard lock(mutex_);
    neverSettles_ = never;
}

size_t SpiBlock5631::RxOverflows() const {
    std::lock_guard lock(mutex_);
    return rxOverflows_;
}

size_t SpiBlock5631::Transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

uint32_t SpiBlock5631::Read32(uint32_t offset) {
    if (offset == kData) {
        std::lock_guard lock(mutex_);
        if (rx_.empty()) {
            return 0;
        }
        const uint8_t byte = rx_.front();
        // Reading the data register has a side effect: the byte is gone afterwards.
        rx_.pop_front();
        return byte;
    }
    if (offset == kStatus) {
        std::lock_guard lock(mutex_);
        return (busy_ ? kStatusBusy : 0u) | (tx_.size() >= txDepth_ ? kStatusTxFull : 0u) |
               (rx_.empty() ? kStatusRxEmpty : 0u);
    }
    return RegisterMapBlock::Read32(offset);
}

void SpiBlock5631::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    if (alignedOffset == kData) {
        std::lock_guard lock(mutex_);
        if (tx_.size() < txDepth_) {
            tx_.push_back(static_cast<uint8_t>(value));
        }
        return;
    }
    if (alignedOffset != kControl) {
        RegisterMapBlock::WriteMasked(alignedOffset, value, laneMask);
        return;
    }
    // The start bit is compared before and after the merge, so only a real 0 to 1 change counts.
    // The bit stays stored, and the host has to clear it before it can start another transfer.
    const bool wasStarted = (Reg(kControl).Value() & kControlStart) != 0;
    RegisterMapBlock::WriteMasked(alignedOffset, value, laneMask);
    const bool started = (Reg(kControl).Value() & kControlStart) != 0;
    if (wasStarted || !started) {
        return;
    }
    uint64_t generation = 0;
    size_t bytes = 0;
    {
        std::lock_guard lock(mutex_);
        // A start during a running transfer is ignored, and the queued bytes stay in the transmit
        // FIFO for a later start.
        if (busy_) {
            return;
        }
        busy_ = true;
        // Taking the bytes out at the start lets the host refill the transmit FIFO while the
        // transfer runs.
        sending_.swap(tx_);
        tx_.clear();
        bytes = sending_.size();
        generation = ++generation_;
        // No event is scheduled, so busy_ stays set and later starts are ignored too.
        if (neverSettles_) {
            return;
        }
    }
    // The extra byte time gives an empty transfer a duration as well: 0 bytes take 1000 ns, 3
    // bytes take 4000 ns.
    work_.After(kByteNs * (bytes + 1), [this, generation] { Finish(generation); });
}

void SpiBlock5631::Finish(uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !busy_) {
        return;
    }
    if (slave_) {
        slave_->Select();
    }
    for (uint8_t byte : sending_) {
        // With no chip attached each byte reads back as 0xFF. When the receive FIFO is full the
        // new byte is dropped and the older ones are kept.
        const uint8_t in = slave_ ? slave_->Exchange(byte) : 0xFF;
        if (rx_.size() < rxDepth_) {
            rx_.push_back(in);
        } else {
            ++rxOverflows_;
        }
    }
    if (slave_) {
        slave_->Deselect();
    }
    sending_.clear();
    busy_ = false;
    ++transfers_;
}

} // namespace ocq::sim
