// The DMB-TH channel demodulator of the DMB-TH/analog tuner module: one file
// of 8-bit registers reached at two I2C addresses, registers below 0xC0 at
// its address (LowPort) and 0xC0 and up at that address plus 4 (HighPort);
// a port refuses the sub-address of a register that is not its own.
//
// Register 0x02 bit 0 is the soft reset: clear holds the chip in reset, and
// setting it starts an acquisition in the carrier mode the chip finds then
// in register 0x04 bits 0-1 and register 0x37 bit 7. The chip locks when
// that mode is the one configured (the transmitter's) and the reception
// model locks it to a DMB-TH transmitter within the lock window of the RF at
// its IF (the tuner's oscillator minus 36.13 MHz):
//   0x4B  bit 7 signal synchronised;
//   0xA4  bits 0-1 = 1 frame synchronised;
//   0xA2  the detected transmission mode (the configured value);
//   0x3B  strength figure r = level (dBuV) of a DMB-TH carrier within
//         3 MHz, else 0;
//   0x95  error figure 255 - 6 x C/N (dB), 1..255; 255 without lock.
// Every register write and every write transfer is logged. Fault switch:
// never lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/rf/CarrierFeed.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class DmbThDemodChip : public I2cRegisterChip {
public:
    enum : uint8_t {
        kRegSoftReset = 0x02,
        kRegMode = 0x04,
        kRegPnMode = 0x37,
        kRegStrength = 0x3B,
        kRegSignalSync = 0x4B,
        kRegQuality = 0x95,
        kRegDetectedMode = 0xA2,
        kRegFrameSync = 0xA4,
        kFirstHighRegister = 0xC0,
    };
    static constexpr uint8_t kHighPortOffset = 4;

    struct Config {
        uint32_t ifHz = 36130000;
        uint32_t lockWindowHz = 500000;
        uint8_t modeBits = 0;        // register 0x04 bits 0-1 of the transmitter's mode
        bool pnBit = true;           // register 0x37 bit 7 of the transmitter's mode
        uint8_t detectedMode = 0x0E; // what register 0xA2 reports once locked
    };

    DmbThDemodChip(const RfScene& scene, const RfTunerOutput& tuner, Config config);

    // The two I2C faces of the chip, to attach at its address and address + 4.
    I2cDevice& LowPort() { return low_; }
    I2cDevice& HighPort() { return high_; }

    bool Locked() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    // Acquisitions started by a soft reset so far.
    uint32_t Acquisitions() const { return acquisitions_.load(); }
    void SetNeverLocks(bool never) { neverLocks_.store(never); }

protected:
    bool AcceptsRegister(uint16_t reg) const override;
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    class Port : public I2cDevice {
    public:
        Port(DmbThDemodChip& chip, bool high) : chip_(chip), high_(high) {}
        bool OnAddress(bool read) override;
        bool OnWriteByte(uint8_t value) override { return chip_.OnWriteByte(value); }
        uint8_t OnReadByte(bool masterAcks) override { return chip_.OnReadByte(masterAcks); }
        void OnStop() override { chip_.OnStop(); }

    private:
        DmbThDemodChip& chip_;
        const bool high_;
    };

    Reception Receiving(uint32_t windowHz) const;

    const RfScene& scene_;
    const Config config_;
    const RfTunerAtIf tuner_;
    Port low_{*this, false};
    Port high_{*this, true};
    // The port of the open transfer; set and read under the bus's lock.
    std::atomic<bool> highPortActive_{false};
    std::atomic<bool> inReset_{true};
    std::atomic<bool> modeMatches_{false};
    std::atomic<bool> neverLocks_{false};
    std::atomic<uint32_t> acquisitions_{0};
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
