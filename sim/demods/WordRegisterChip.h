// A chip of 16-bit registers behind a one-byte sub-address, answering on
// one or more I2C addresses (ports), each port with its own file of 256
// registers. A write transfer carries the sub-address, then register values
// high byte first; a read returns the registers from the pointer, high byte
// first. The pointer moves on after each register.
//
// Every register write is logged ({port, register, value}), and every write
// transfer byte for byte per port. A chip model built on this class computes
// the registers that reflect its state when they are read (OnRegisterRead),
// acts on writes (OnRegisterWritten) and goes silent while a control line
// holds it (Answers). For polled status a test queues the values a register
// returns on its next reads (before any computed value). Fault switch:
// NakRegister makes a port refuse the sub-address of a register.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"

namespace ocq::sim {

struct WordRegisterWrite {
    uint8_t port;
    uint8_t reg;
    uint16_t value;
    bool operator==(const WordRegisterWrite&) const = default;
};

class WordRegisterChip {
public:
    explicit WordRegisterChip(unsigned portCount);
    virtual ~WordRegisterChip() = default;
    WordRegisterChip(const WordRegisterChip&) = delete;
    WordRegisterChip& operator=(const WordRegisterChip&) = delete;

    // The I2C face of a port, to attach at its address.
    I2cDevice& Port(unsigned port);

    void SetRegister(unsigned port, uint8_t reg, uint16_t value);
    uint16_t GetRegister(unsigned port, uint8_t reg) const;
    void QueueReads(unsigned port, uint8_t reg, const std::vector<uint16_t>& values);
    void NakRegister(unsigned port, uint8_t reg, bool nak = true);

    TransactionLog<WordRegisterWrite>& Writes() { return writes_; }
    TransactionLog<std::vector<uint8_t>>& Transfers(unsigned port);

protected:
    // Whether the chip answers its addresses now.
    virtual bool Answers() const { return true; }
    // After a register was written over the bus (outside the chip's lock).
    virtual void OnRegisterWritten(unsigned port, uint8_t reg, uint16_t value);
    // The value a bus read returns, given the stored one (outside the lock).
    virtual uint16_t OnRegisterRead(unsigned port, uint8_t reg, uint16_t stored);
    // Every register of every port back to 0 (the power-on state).
    void ClearRegisters();

private:
    class PortDevice : public I2cDevice {
    public:
        PortDevice(WordRegisterChip& chip, unsigned port) : chip_(chip), port_(port) {}
        bool OnAddress(bool read) override;
        bool OnWriteByte(uint8_t value) override;
        uint8_t OnReadByte(bool masterAcks) override;
        void OnStop() override;

    private:
        WordRegisterChip& chip_;
        const unsigned port_;
        // Transfer state; the bus calls one device at a time.
        uint8_t pointer_ = 0;
        bool subAddressSeen_ = false;
        bool highByteDone_ = false;
        uint8_t highByte_ = 0;
        uint16_t readWord_ = 0;
        bool writing_ = false;
        std::vector<uint8_t> pending_;
    };

    struct PortState {
        std::vector<uint16_t> registers = std::vector<uint16_t>(0x100, 0);
        std::set<uint8_t> naked;
        std::map<uint8_t, std::deque<uint16_t>> scripted;
        TransactionLog<std::vector<uint8_t>> transfers;
    };

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PortState>> ports_;
    std::vector<std::unique_ptr<PortDevice>> devices_;
    TransactionLog<WordRegisterWrite> writes_;
};

} // namespace ocq::sim
