// 8VSB/QAM demodulator D: 8-bit registers behind a one-byte sub-address
// (auto-incrementing), behind the four-byte PLL tuner that its driver
// programs itself (PllConfig: the oscillator 44 MHz above the channel
// centre, so the tuner output it listens to is the PLL's tuned frequency).
//
//   0x00 bits 0-1 the modulation (3 8VSB, 0 64QAM, 1 256QAM), bit 7 sleep;
//   0x02 soft reset: 0 holds the demodulator, 1 starts an acquisition;
//   computed at each read, while locked / otherwise:
//   0x58 8VSB 0x01, QAM 0x03 (bit 5 clear) / 0;
//   0x1C 8VSB 0x80, QAM 0x07 / 0;
//   0x36 QAM bit 2 / 0;
//   0x38 8VSB bit 0 (bit 1 clear: indication A) / 0x02;
//   0x8A QAM 0x0F (indication B) / 0; 0x8B and 0x8C 8VSB 0 (indication B)
//        / 0xFF;
//   0x71-0x72 the noise word 2^16 / 10^(C/N / 10) of the carrier (at most
//        0xFFFF) / 0xFFFF.
// The chip holds a lock some 100 ms after the soft reset while awake and
// while the reception model locks it to a carrier of its modulation within
// its window of the PLL's frequency. Every register write and every write
// transfer is logged. Fault switches: never lock; NAK on a register.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/rf/CarrierFeed.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/PllTunerChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class VsbDemodDChip : public I2cRegisterChip {
public:
    enum : uint8_t {
        kRegMode = 0x00,
        kRegSoftReset = 0x02,
        kRegSync = 0x1C,
        kRegQamLock = 0x36,
        kRegVsbLock = 0x38,
        kRegCarrier = 0x58,
        kRegNoiseHigh = 0x71,
        kRegNoiseLow = 0x72,
        kRegQamFec = 0x8A,
        kRegVsbErrorsA = 0x8B,
        kRegVsbErrorsB = 0x8C,
    };
    static constexpr uint8_t kModeMask = 0x03;
    static constexpr uint8_t kMode64Qam = 0;
    static constexpr uint8_t kMode256Qam = 1;
    static constexpr uint8_t kMode8Vsb = 3;
    static constexpr uint8_t kSleep = 0x80;
    static constexpr uint64_t kLockDelayNs = 100000000;
    static constexpr uint32_t kLockWindowHz = 500000;
    static constexpr uint32_t kPllIfHz = 44000000;

    // The PLL in front of the chip: 62.5 kHz steps for every control byte,
    // the oscillator kPllIfHz above the RF it places at its output; a control
    // byte with bits 3-5 = 011 (0x9E) announces the auxiliary byte. The band
    // byte selects low (0x01), mid (0x02) or high (0x04, or 0x08 as some
    // front ends write it) band, or, as the analog tunes write it, 0x11,
    // 0x12 and 0x14; the bands overlap so that the band plans of the front
    // ends that write this PLL reach every channel (an analog tune places
    // its picture carrier 1.75 MHz below the RF that the PLL reports).
    static PllTunerChip::Config PllConfig();

    VsbDemodDChip();

    // The scene and the tuner output (the PLL) the chip sees; null unbinds.
    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);

    bool Locked() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    void SetNeverLocks(bool never) { neverLocks_.store(never); }

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    std::optional<Reception> Lock() const;

    mutable std::mutex mutex_;
    RfInput rf_;
    std::optional<uint64_t> acquiringSinceNs_;
    std::atomic<bool> neverLocks_{false};
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
