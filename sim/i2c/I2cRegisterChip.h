// A generic chip of 8-bit registers behind a 1- or 2-byte sub-address (sent
// high byte first): the stand-in for a chip whose own model does not exist
// yet. A write transfer sets the register pointer with the sub-address bytes,
// then writes registers; reads continue from the pointer. With auto-increment
// the pointer moves on after each register (wrapping at the end of the
// sub-address range), without it every byte goes to the same register.
//
// For polled status a test queues the values a register returns on its next
// reads; once the queue is empty the register reads its stored value. Every
// register write is logged, and every write transfer byte for byte. A gate (a
// repeater or gate bit) can be bound to a register bit: it is open while that
// bit is set. Fault switch: NakRegister makes the chip refuse the sub-address
// of a register, so every write or read of it fails.
//
// A chip model built on this class can refuse sub-addresses outside its
// register file (AcceptsRegister), compute the registers that reflect its
// state when they are read (OnRegisterRead), and name port registers
// (IsPort): the pointer stays on a port, so that every byte of a transfer
// goes to it even on a chip that auto-increments.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/i2c/I2cGate.h"

namespace ocq::sim {

struct RegisterWrite {
    uint16_t reg;
    uint8_t value;
    bool operator==(const RegisterWrite&) const = default;
};

class I2cRegisterChip : public I2cDevice {
public:
    explicit I2cRegisterChip(unsigned subAddressBytes = 1, bool autoIncrement = true);

    void SetRegister(uint16_t reg, uint8_t value);
    uint8_t GetRegister(uint16_t reg) const;
    void QueueReads(uint16_t reg, const std::vector<uint8_t>& values);
    void BindGate(uint16_t reg, uint8_t mask, I2cGate& gate);
    void NakRegister(uint16_t reg, bool nak = true);

    TransactionLog<RegisterWrite>& Writes() { return writes_; }
    TransactionLog<std::vector<uint8_t>>& Transfers() { return transfers_; }

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

protected:
    // After a register was written over the bus (outside the chip's lock).
    virtual void OnRegisterWritten(uint16_t reg, uint8_t value);
    // Whether a sub-address names a register of the chip (checked under the
    // chip's lock, so it must not call back into the chip).
    virtual bool AcceptsRegister(uint16_t reg) const;
    // The value a bus read of a register returns, given its stored value;
    // called outside the chip's lock. Queued reads come before it.
    virtual uint8_t OnRegisterRead(uint16_t reg, uint8_t stored);
    // Whether a register is a port (checked under the chip's lock, so it
    // must not call back into the chip).
    virtual bool IsPort(uint16_t reg) const;
    // Moves the register pointer, for a chip whose reads start at a fixed
    // register (call it from OnAddress, after the base).
    void SetPointer(uint16_t reg);
    // Every register back to 0 (a chip's power-on state), queued reads
    // dropped; bound gates close.
    void ClearRegisters();

private:
    struct GateBinding {
        uint16_t reg;
        uint8_t mask;
        I2cGate* gate;
    };

    void Advance();
    void UpdateGates(uint16_t reg, uint8_t value);

    mutable std::mutex mutex_;
    unsigned subAddressBytes_;
    bool autoIncrement_;
    std::vector<uint8_t> registers_;
    std::map<uint16_t, std::deque<uint8_t>> scripted_;
    std::vector<GateBinding> gates_;
    std::set<uint16_t> naked_;
    uint32_t pointer_ = 0;
    unsigned subAddressSeen_ = 0;
    bool writing_ = false;
    std::vector<uint8_t> pending_;
    TransactionLog<RegisterWrite> writes_;
    TransactionLog<std::vector<uint8_t>> transfers_;
};

} // namespace ocq::sim
