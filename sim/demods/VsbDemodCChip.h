// 8VSB/QAM demodulator C: 8-bit registers behind 16-bit register addresses
// (sent high byte first, auto-incrementing), a power-down input (high holds
// the chip off) and a reset input (low holds it in reset); while held the
// chip answers nothing and its registers go back to their power-on values.
//
//   0x0000 bits 0-1 mode: 0 64QAM, 1 256QAM, 3 8VSB (2 demodulates nothing);
//   0x0002 bit 0: 0 holds the demodulator in soft reset, 1 runs it (1 at
//          power-on);
//   computed at each read:
//   0x0003 bit 3: 0 while locked in 8VSB;
//   0x050A bits 0, 2 and 3 set while locked in QAM;
//   0x0417-0x0419 the 20-bit 8VSB error word (0x0417 bits 0-3 are bits
//          16-19): 25,600 / 10^(C/N / 10) of the carrier, 1 at least;
//          0xFFFFF without lock;
//   0x011B-0x011C the 16-bit 256QAM error word: 65,536 / 10^(C/N / 10), 1
//          to 0xFFFE; 0xFFFF without lock.
// The chip (re)acquires whenever its mode is written or the soft reset is
// released, and holds a lock some 300 ms later while the reception model
// locks it to a carrier of its mode (8VSB; QAM of that order) within its
// window. Every register write and every write transfer is logged. Fault
// switches: never lock; NAK on a register (NakRegister).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/rf/CarrierFeed.h"
#include "sim/demods/ChipLines.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class VsbDemodCChip : public I2cRegisterChip {
public:
    enum : uint16_t {
        kRegMode = 0x0000,
        kRegSoftReset = 0x0002,
        kRegVsbStatus = 0x0003,
        kRegQamErrorHigh = 0x011B,
        kRegQamErrorLow = 0x011C,
        kRegVsbErrorHigh = 0x0417,
        kRegVsbErrorMid = 0x0418,
        kRegVsbErrorLow = 0x0419,
        kRegQamStatus = 0x050A,
    };
    static constexpr uint8_t kModeMask = 0x03;
    static constexpr uint8_t kMode64Qam = 0;
    static constexpr uint8_t kMode256Qam = 1;
    static constexpr uint8_t kMode8Vsb = 3;
    static constexpr uint8_t kVsbUnlocked = 0x08;
    static constexpr uint8_t kQamLocked = 0x0D;
    static constexpr uint64_t kLockDelayNs = 300000000;
    static constexpr uint32_t kLockWindowHz = 500000;

    VsbDemodCChip();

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
    void SetNeverLocks(bool never) { neverLocks_.store(never); }

    bool OnAddress(bool read) override;

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    void PowerOn();
    std::optional<Reception> Lock() const;

    ChipLines lines_;
    mutable std::mutex mutex_;
    RfInput rf_;
    std::optional<uint64_t> acquiringSinceNs_;
    std::atomic<bool> neverLocks_{false};
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
