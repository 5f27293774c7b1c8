// The DMB-TH channel demodulator that runs a microcode from its program
// memory: 8-bit registers behind a one-byte sub-address (auto-incrementing),
// on the RF scene behind a tuner output.
//
//   0xC6 bit 6 opens the microcode loader; while it is open a write of 0x3C
//        stores its byte in the program memory (3,678 bytes) at the address
//        in 0x3B (high) and 0x3A (low); 0x38, 0x39 and 0x3D are the
//        loader's control registers (stored);
//   0x02 bit 0 the soft reset: set after being clear, the chip runs the
//        program memory when it passes the microcode check (magic and
//        CRC-32) and starts an acquisition in the search setting of that
//        moment (0x0C bits 1-0, 0x18 bit 0);
//   0x13 computed: bit 7 (lock) while the microcode runs, a DMB-TH carrier
//        is at the tuned frequency and the acquisition's search setting is
//        the carrier's frame mode;
//   0x1F computed: bits 6-7 = 10b (frame sync) when locked and the spectrum
//        orientation 0x19 bit 0 is the carrier's (set for an inverted
//        carrier), bits 0-5 the frame figure 0x15;
//   0x34 the signal level: 255 x (100 - level in dBuV) / 100 (255 without a
//        carrier);
//   0x28-0x2B and 0x2C-0x2F the bit and error counters (least significant
//        byte first): 0x30 bit 3 written set clears them and starts the
//        count, bit 4 written clear latches what counted since (10 Mbit/s,
//        the errors BER x bits while locked).
// A reset line holds the chip silent and clears its registers, its program
// memory and what runs. Every register write and write transfer is logged.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/rf/CarrierFeed.h"
#include "sim/demods/ChipLines.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class MicrocodeDemodChip : public I2cRegisterChip {
public:
    enum : uint8_t {
        kRegSoftReset = 0x02,
        kRegSearch = 0x0C,
        kRegLock = 0x13,
        kRegSearchOption = 0x18,
        kRegOrientation = 0x19,
        kRegFrame = 0x1F,
        kRegBitCount = 0x28,
        kRegErrorCount = 0x2C,
        kRegCounter = 0x30,
        kRegLevel = 0x34,
        kRegLoadAddressLow = 0x3A,
        kRegLoadAddressHigh = 0x3B,
        kRegLoadData = 0x3C,
        kRegLoader = 0xC6,
    };
    static constexpr size_t kProgramSize = 3678;
    static constexpr uint32_t kLockWindowHz = 1000000;
    static constexpr uint8_t kFrameFigure = 0x15;
    static constexpr double kBitRate = 10e6;

    MicrocodeDemodChip();

    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    ChipLines& Lines() { return lines_; }

    // The program memory as written.
    std::vector<uint8_t> ProgramMemory() const;
    // Whether the chip runs a microcode that passed its check.
    bool Running() const;
    bool Locked() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    bool FrameSynced() const;

    bool OnAddress(bool read) override;

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    void PowerOn();
    Reception Receive() const;
    void Latch();

    mutable std::mutex mutex_;
    RfInput rf_;
    std::vector<uint8_t> program_;
    bool running_ = false;
    uint8_t lastSoftReset_ = 0;
    uint8_t lastCounter_ = 0;
    // The search setting the last acquisition started in.
    bool acquiring_ = false;
    uint8_t searchBits_ = 0;
    bool optionBit_ = false;
    uint64_t countStartNs_ = 0;
    uint32_t bits_ = 0;
    uint32_t errors_ = 0;
    ChipLines lines_;
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
