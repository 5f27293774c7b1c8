/*
 * Turns register accesses into conditions on the I2C bus and reports the outcome in status and
 * event bits. A write to the FIFO register runs its command word at once through Execute, which
 * moves the bus, raises event bits and queues received bytes in rx_. The status word is rebuilt by
 * ComputeStatus whenever it is read, from that state, the bus and the fault switches. Reads and
 * writes share the FIFO register, so ShowFifoHead must run after each change to the queue or write
 * to the register.
 */
#include "sim/bridge/I2cMasterBlock.h"

#include "sim/reg/BitActionRegister.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SelfClearingRegister.h"
#include "sim/reg/StatusW1cRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {
constexpr uint32_t kControlReset = 0x01;
constexpr uint32_t kControlClock = 0x80;
constexpr uint32_t kCommandStart = 0x100;
constexpr uint32_t kCommandStop = 0x200;
constexpr uint32_t kI2cModuleId = 0xA1120100;
} // namespace

I2cMasterBlock::I2cMasterBlock(std::string name, I2cBus& bus) : RegisterMapBlock(std::move(name)), bus_(bus) {
    Add<StorageRegister>(kFifo);
    Add<ReadOnlyRegister>(kStatus);
    Add<SelfClearingRegister>(kControl, kControlReset, SelfClearingRegister::Action{}, 0xC0u);
    Add<StorageRegister>(kClockA);
    Add<StorageRegister>(kClockB);
    Add<ReadOnlyRegister>(0x01C);
    Add<ReadOnlyRegister>(0x020);
    Add<StorageRegister>(kHold);
    Add<ReadOnlyRegister>(0xFD4);
    // The status and enable registers are created before the clear and set registers, which take
    // references to them.
    auto& events = Add<StatusW1cRegister>(kEventStatus);
    auto& enables = Add<ReadOnlyRegister>(kEventEnables);
    Add<BitActionRegister>(kEventEnableClear, enables, BitActionRegister::Action::ClearBits);
    Add<BitActionRegister>(kEventEnableSet, enables, BitActionRegister::Action::SetBits);
    Add<BitActionRegister>(kEventStatusClear, events, BitActionRegister::Action::ClearBits);
    Add<BitActionRegister>(kEventStatusSet, events, BitActionRegister::Action::SetBits);
    Add<ReadOnlyRegister>(kModuleId, kI2cModuleId);
    ShowFifoHead();
}

unsigned I2cMasterBlock::ClockPulses() const {
    std::lock_guard lock(mutex_);
    return clockPulses_;
}

unsigned I2cMasterBlock::Resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

void I2cMasterBlock::SetTransmitFull(bool on) {
    std::lock_guard lock(mutex_);
    txFull_ = on;
}

void I2cMasterBlock::SetTransmitNeverDone(bool on) {
    std::lock_guard lock(mutex_);
    txNeverDone_ = on;
}

void I2cMasterBlock::SetReceiveNeverReady(bool on) {
    std::lock_guard lock(mutex_);
    rxNeverReady_ = on;
}

void I2cMasterBlock::SetNeverIdle(bool on) {
    std::lock_guard lock(mutex_);
    neverIdle_ = on;
}

uint32_t I2cMasterBlock::ComputeStatus() const {
    uint32_t s = 0;
    // Idle sets 0xD as a group, and the data line bit is bit 3 of it. During an open transfer with
    // the line high, the low four bits therefore read 0x8.
    if (!neverIdle_ && !transferOpen_ && bus_.DataLineHigh()) {
        s |= kStatusIdle;
    }
    if (bus_.DataLineHigh()) {
        s |= kStatusDataHigh;
    }
    if (rx_.empty() || rxNeverReady_) {
        s |= kStatusRxEmpty;
    }
    if (txDone_) {
        s |= kStatusTxDone;
    }
    if (txFull_) {
        s |= kStatusTxFull;
    }
    return s;
}

uint32_t I2cMasterBlock::Read32(uint32_t offset) {
    std::lock_guard lock(mutex_);
    if (offset == kStatus) {
        // The stored word is refreshed only here, so between reads it may be out of date.
        Reg(kStatus).Set(ComputeStatus());
    }
    return RegisterMapBlock::Read32(offset);
}

void I2cMasterBlock::OnRead(uint32_t offset, uint32_t) {
    // Drops the byte that was read and shows the next one. While the receive switch hides the data
    // nothing is taken, so no queued byte is lost.
    if (offset == kFifo && !rx_.empty() && !rxNeverReady_) {
        rx_.pop_front();
        ShowFifoHead();
    }
}

void I2cMasterBlock::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    std::lock_guard lock(mutex_);
    if (offset == kFifo) {
        if (!txFull_) {
            // If the never-done switch skips Execute, this stays false even after the switch is
            // turned off, until a later word is executed or the master is reset.
            txDone_ = false;
            if (!txNeverDone_) {
                Execute(value);
                txDone_ = true;
            }
        }
        // The write went to the register that reads use, so the head of the receive queue has to
        // be put back.
        ShowFifoHead();
    } else if (offset == kControl) {
        if ((value & kControlReset) != 0) {
            ResetMaster();
        }
        const bool clockHigh = (value & kControlClock) != 0;
        // Only a rise counts. clockHigh_ starts true, so a first write of 0xC0 gives no pulse,
        // while 0x40 followed by 0xC0 gives one.
        if (clockHigh && !clockHigh_) {
            ++clockPulses_;
            bus_.ClockPulse();
        }
        clockHigh_ = clockHigh;
    }
}

// Runs one command word with mutex_ held: a START if asked for, otherwise one data byte, then the
// STOP. After 0x1A0 the following words write their low byte; after 0x1A1 each reads a byte into
// rx_. A word without START while no transfer is open does nothing on the bus.
void I2cMasterBlock::Execute(uint32_t word) {
    const uint8_t byte = static_cast<uint8_t>(word & 0xFF);
    if ((word & kCommandStart) != 0) {
        if (!bus_.DataLineHigh()) {
            bus_.Start(byte); // logged as a failed START
            Reg(kEventStatus).SetBits(kEventBusError);
            transferOpen_ = false;
            return;
        }
        if (bus_.Start(byte)) {
            Reg(kEventStatus).SetBits(kEventAddressAck);
            transferOpen_ = true;
            reading_ = (byte & 1) != 0;
        } else {
            Reg(kEventStatus).SetBits(kEventAddressNak);
            bus_.Stop();
            transferOpen_ = false;
            return;
        }
    } else if (transferOpen_) {
        if (reading_) {
            // The argument is true when the byte is to be acknowledged. The word with the STOP
            // passes false, which tells the device that no more bytes are wanted.
            rx_.push_back(bus_.ReadByte((word & kCommandStop) == 0));
        } else if (!bus_.WriteByte(byte)) {
            Reg(kEventStatus).SetBits(kEventDataNak);
            bus_.Stop();
            transferOpen_ = false;
            return;
        }
    }
    // Also reached after an accepted START, so 0x3A0 addresses the device and stops straight away.
    if ((word & kCommandStop) != 0 && transferOpen_) {
        bus_.Stop();
        transferOpen_ = false;
    }
}

void I2cMasterBlock::ResetMaster() {
    // The event bits, fault switches and clockHigh_ keep their values through a reset.
    ++resets_;
    rx_.clear();
    txDone_ = true;
    if (transferOpen_) {
        // The master lets go of the bus: the open transfer ends.
        bus_.Stop();
        transferOpen_ = false;
    }
    ShowFifoHead();
}

// An empty queue shows 0, so only the status bit tells it apart from a received zero byte.
void I2cMasterBlock::ShowFifoHead() { Reg(kFifo).Set(rx_.empty() ? 0 : rx_.front()); }

} // namespace ocq::sim
