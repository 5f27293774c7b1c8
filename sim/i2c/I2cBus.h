// An I2C bus with the devices on it, driven by a master model.
//
// Devices sit at 8-bit addresses (0xA0 style: the 7-bit address shifted left;
// bit 0 of an address byte is the direction, 1 = read). A device may sit
// behind a gate and then answers only while the gate is open. An address that
// no (reachable) device claims is not acknowledged.
//
// Two ways to drive it:
//  - condition by condition, as an I2C master block model does: Start (a
//    repeated START when a transfer is open) with an address byte, WriteByte,
//    ReadByte with the master's ACK/NAK, Stop;
//  - whole transactions: Write, WriteRead (repeated START) and Read.
// Both record every condition and byte in the log (see I2cEvent for its text
// form).
//
// Fault switches: InjectNak makes a device refuse its address or a data byte
// (a number of times or for good; a data byte refusal may wait until the
// device has taken a number of bytes of the transfer, as a chip refusing a
// register past its last one); SetStuck holds the data line low, so no
// START can be made and reads see 0 bits, until the master clocks the line
// free with ClockPulse (after a set number of pulses, or never).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/i2c/I2cEvent.h"
#include "sim/i2c/I2cGate.h"

namespace ocq::sim {

enum class I2cResult { Ok, AddressNak, DataNak, BusStuck };

enum class I2cNakPhase { Address, Data };

class I2cBus {
public:
    static constexpr uint32_t kForever = 0xFFFFFFFFu;

    // Devices (not owned); the address's bit 0 is ignored. Throws
    // std::invalid_argument when the address is taken.
    void Attach(uint8_t address, I2cDevice& device, const I2cGate* gate = nullptr);
    void Detach(uint8_t address);

    // Condition by condition.
    bool Start(uint8_t addressByte); // ACK of the address byte; false also when stuck
    bool WriteByte(uint8_t value);   // ACK of the byte
    uint8_t ReadByte(bool ack);      // the byte; ack: whether the master acknowledges it
    void Stop();
    void ClockPulse();               // one clock pulse with the data line released (bus recovery)
    bool InTransfer() const;
    bool DataLineHigh() const;       // false while the bus is stuck

    // Whole transactions, each ending with a STOP.
    I2cResult Write(uint8_t address, std::span<const uint8_t> data);
    // Writes (when data is not empty), repeated START, reads; an empty write
    // part makes it a plain read.
    I2cResult WriteRead(uint8_t address, std::span<const uint8_t> data, std::span<uint8_t> readBuffer);
    I2cResult Read(uint8_t address, std::span<uint8_t> readBuffer);

    // Fault switches.
    // afterBytes (data phase only): the bytes of a transfer the device takes
    // before the refusal, counted from its address.
    void InjectNak(uint8_t address, I2cNakPhase phase, uint32_t times = kForever, uint32_t afterBytes = 0);
    void SetStuck(bool stuck, uint32_t releaseAfterPulses = 0); // 0: only SetStuck(false) frees it
    void ClearFaults();

    TransactionLog<I2cEvent>& Log() { return log_; }
    std::string LogText() const { return ToText(log_.Entries()); }

private:
    struct Attachment {
        I2cDevice* device;
        const I2cGate* gate;
    };
    struct NakFault {
        I2cNakPhase phase;
        uint32_t remaining;
        uint32_t afterBytes;
    };

    bool TakeNak(uint8_t address, I2cNakPhase phase);
    I2cDevice* Reachable(uint8_t address) const;
    I2cResult Fail(I2cResult result);

    mutable std::recursive_mutex mutex_;
    std::map<uint8_t, Attachment> devices_;
    std::multimap<uint8_t, NakFault> naks_;
    bool inTransfer_ = false;
    I2cDevice* target_ = nullptr; // the device addressed in the open transfer
    uint8_t targetAddress_ = 0;
    bool reading_ = false;
    uint32_t bytesTaken_ = 0; // data bytes the addressed device acknowledged since its address
    bool stuck_ = false;
    uint32_t pulsesToRelease_ = 0;
    TransactionLog<I2cEvent> log_;
};

} // namespace ocq::sim
