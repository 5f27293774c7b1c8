// The I2C master block of a bridge chip (one layout on both models), driving
// an I2C bus model condition by condition.
//
// Registers (offsets in the block):
//   0x000  read: receive FIFO (bits 0-7 the next byte; a read takes it)
//          write: transmit FIFO, one command word per write: bits 0-7 a
//          byte, 0x100 a START (repeated START inside a transfer) with the
//          byte as address, 0x200 a STOP after the byte. While the addressed
//          device reads (address bit 0 set) a word reads one byte, which
//          the master acknowledges unless the word carries the STOP.
//   0x008  status (read-only): low four bits 0xD while the bus is idle;
//          0x008 data line high; 0x080 transmit FIFO full; 0x040 the last
//          command word has been sent; 0x010 receive FIFO empty.
//   0x00C  control: 0x01 resets the master (self-clearing: the register
//          reads the other bits back at once); bit 0x80 is the clock line
//          the master drives: a 0 -> 1 change is one clock pulse on the bus
//          (how a stuck data line is clocked free).
//   0x010, 0x014, 0x028  clock counts A, B and hold count (stored).
//   0xFD8/0xFDC  event enable clear/set; 0xFE0 event status (W1C through
//          0xFE8, set through 0xFEC); 0xFE4 event enables; 0xFFC module id.
//
// Event status bits: 0x01 address acknowledged, 0x02 address not
// acknowledged, 0x04 data byte not acknowledged, 0x40 no START possible (data
// line held low). A refused address or byte ends the transfer with a STOP.
//
// Fault switches: SetTransmitFull (0x080 stays set, words are refused),
// SetTransmitNeverDone (words are taken but never sent: 0x040 stays clear),
// SetReceiveNeverReady (0x010 stays set), SetNeverIdle (the low bits never
// read 0xD), and Control().SetNeverSettles(true) (the reset bit sticks).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "sim/i2c/I2cBus.h"
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class I2cMasterBlock : public RegisterMapBlock {
public:
    static constexpr uint32_t kFifo = 0x000;
    static constexpr uint32_t kStatus = 0x008;
    static constexpr uint32_t kControl = 0x00C;
    static constexpr uint32_t kClockA = 0x010;
    static constexpr uint32_t kClockB = 0x014;
    static constexpr uint32_t kHold = 0x028;
    static constexpr uint32_t kEventEnableClear = 0xFD8;
    static constexpr uint32_t kEventEnableSet = 0xFDC;
    static constexpr uint32_t kEventStatus = 0xFE0;
    static constexpr uint32_t kEventEnables = 0xFE4;
    static constexpr uint32_t kEventStatusClear = 0xFE8;
    static constexpr uint32_t kEventStatusSet = 0xFEC;
    static constexpr uint32_t kModuleId = 0xFFC;

    static constexpr uint32_t kStatusIdle = 0xD;
    static constexpr uint32_t kStatusDataHigh = 0x008;
    static constexpr uint32_t kStatusRxEmpty = 0x010;
    static constexpr uint32_t kStatusTxDone = 0x040;
    static constexpr uint32_t kStatusTxFull = 0x080;

    static constexpr uint32_t kEventAddressAck = 0x01;
    static constexpr uint32_t kEventAddressNak = 0x02;
    static constexpr uint32_t kEventDataNak = 0x04;
    static constexpr uint32_t kEventBusError = 0x40;

    I2cMasterBlock(std::string name, I2cBus& bus);

    I2cBus& Bus() { return bus_; }

    // Register values without bus side effects.
    uint32_t ClockCountA() const { return Reg(kClockA).Value(); }
    uint32_t ClockCountB() const { return Reg(kClockB).Value(); }
    uint32_t HoldCount() const { return Reg(kHold).Value(); }
    uint32_t EventStatus() const { return Reg(kEventStatus).Value(); }
    Register& Control() const { return Reg(kControl); }
    // Clock pulses made through the control register, and resets.
    unsigned ClockPulses() const;
    unsigned Resets() const;

    void SetTransmitFull(bool on);
    void SetTransmitNeverDone(bool on);
    void SetReceiveNeverReady(bool on);
    void SetNeverIdle(bool on);

protected:
    uint32_t Read32(uint32_t offset) override;
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;
    void OnRead(uint32_t offset, uint32_t value) override;

private:
    void Execute(uint32_t word);
    void ResetMaster();
    uint32_t ComputeStatus() const;
    void ShowFifoHead();

    I2cBus& bus_;
    mutable std::recursive_mutex mutex_;
    std::deque<uint8_t> rx_;
    bool transferOpen_ = false;
    bool reading_ = false;
    bool txDone_ = true;
    bool clockHigh_ = true;
    unsigned clockPulses_ = 0;
    unsigned resets_ = 0;
    bool txFull_ = false;
    bool txNeverDone_ = false;
    bool rxNeverReady_ = false;
    bool neverIdle_ = false;
};

} // namespace ocq::sim
