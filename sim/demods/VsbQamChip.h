// The register model that 8VSB/QAM demodulators A and B share: 16-bit
// registers (WordRegisterChip) in which each model places the same roles at
// its own addresses (VsbQamLayout), behind a tuner output on an RF scene.
//
// The chip acquires once its soft-reset register goes from 0 to 1 while it
// runs (power-down register 0); it holds a lock some 300 ms later while the
// reception model locks it to a carrier of the kind its mode register
// names: 8VSB, or QAM with the order found from the carrier (or fixed by
// the order control where the model has one, and then only a carrier of
// that order). Standby (power-down register 1), a soft reset held at 0 or a
// new mode end the acquisition until the next soft reset.
//
// Readings, computed at each read:
//   8VSB lock register bit 0, and the QAM lock bit of the status register
//   0xF0, while locked in that mode;
//   the order bit of 0xF0 while locked to a 256QAM carrier;
//   SNR register: bit 15 valid while locked, bits 0-9 the 8VSB SNR code of
//   the carrier's C/N (VsbSnrCodes.h) in 8VSB mode;
//   equaliser error: in QAM mode while locked the error for the carrier's
//   C/N, else the largest error the register holds;
//   error count: after a write of the counter set-up register, the carrier's
//   bit error rate x 65,536 (at most 0xFFFF), 0 before any set-up.
// It listens on the IF its IF word names (where the model has one and the
// word is set): the carrier the tuner's oscillator places there.
// Control lines (ChipLines) hold the chip silent and reset its registers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/rf/CarrierFeed.h"
#include "sim/demods/ChipLines.h"
#include "sim/demods/WordRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

struct VsbQamLayout {
    static constexpr uint8_t kStatus = 0xF0;
    static constexpr uint8_t kOrderControl = 0x85;

    uint8_t mode;               // 0 8VSB, 1 (A) or any non-zero value (B) QAM
    bool anyNonZeroIsQam;
    uint8_t vsbLock;            // bit 0
    uint16_t orderBit;          // in 0xF0: set for 256QAM
    uint16_t qamLockBit;        // in 0xF0
    uint8_t snr;
    uint8_t equalizer;          // 0xF0 itself for B (its low byte)
    uint16_t equalizerMask;
    uint8_t counterSetup;
    uint8_t count;
    uint8_t softReset;
    uint8_t powerDown;
    bool orderControl;          // 0x85: 0x0110 detect, 0x0100 64QAM, 0x0101 256QAM
    // The IF the chip listens on, where the model has it: a word of two
    // halves of ifHalfBits each (the high register holds the upper half, in
    // its low bits) of the IF in units of the IF clock / 2^(2 x ifHalfBits);
    // 0 (or no registers) listens where the tuner says its IF filter sits.
    uint8_t ifWordHigh = 0;
    uint8_t ifWordLow = 0;
    unsigned ifHalfBits = 16;
};

class VsbQamChip : public WordRegisterChip {
public:
    static constexpr uint64_t kLockDelayNs = 300000000;
    static constexpr uint32_t kLockWindowHz = 500000;
    static constexpr uint16_t kSnrValid = 0x8000;
    static constexpr uint64_t kIfClockHz = 49380000;

    VsbQamChip(const VsbQamLayout& layout, unsigned portCount);

    // The scene and the tuner output the chip sees (not owned; null unbinds).
    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    ChipLines& Lines() { return lines_; }

    bool Locked() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    bool InStandby() const;
    // The IF its IF word sets; none while the word is 0 or the model has none.
    std::optional<uint32_t> ListeningIfHz() const;
    // Acquisitions started by a soft reset so far.
    uint32_t Acquisitions() const { return acquisitions_.load(); }
    void SetNeverLocks(bool never) { neverLocks_.store(never); }

protected:
    bool Answers() const override { return !lines_.Held(); }
    // After the registers went back to their power-on values.
    virtual void OnPowerOn() {}
    void OnRegisterWritten(unsigned port, uint8_t reg, uint16_t value) override;
    uint16_t OnRegisterRead(unsigned port, uint8_t reg, uint16_t stored) override;

private:
    enum class Kind { None, Vsb, Qam };
    Kind ProgrammedKind() const;
    // The carrier the chip is locked to, if any.
    std::optional<Reception> Lock() const;
    void PowerOn();

    const VsbQamLayout layout_;
    ChipLines lines_;
    mutable std::mutex mutex_;
    RfInput rf_;
    std::optional<uint64_t> acquiringSinceNs_;
    bool counterSetUp_ = false;
    std::atomic<uint32_t> acquisitions_{0};
    std::atomic<bool> neverLocks_{false};
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
