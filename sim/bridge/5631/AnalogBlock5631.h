// The 4 KB block of bridge model 5631 at BAR0 + 0x203000 that holds the
// on-chip analog IF demodulator's registers (0x600 to 0x7A0) beside those of
// the decoder block's video core (0x0C0 to 0x3FC, its output parameters and
// timing sets: stored).
//
// IF demodulator, 83 registers of 32 bits:
//   0x600-0x67C, 0x68C, 0x6A8, 0x6C0, 0x6E0, 0x6E4, 0x700, 0x70C-0x7A0
//                read-write storage;
//   0x690-0x6A4, 0x704  read-only (writes are ignored);
//   0x600 standard code (1, 2, 4, 8, 16, 32, 64; 0x80 FM);
//   0x604 demodulator reset: held while bit 0 is set; every 1-then-0 counts
//         as one reset pulse;
//   0x698 bit 0: vision carrier locked.
// The block locks only while it is out of reset and programmed with the
// standard code of an analog transmitter (or FM) of the RF scene within
// 1 MHz of the frequency its tuner input stands on. Without an RF input it
// never locks. In FM mode it hands the FM carrier it receives to the
// decoder block's sound decoder (FmReception). Every write to the IF demodulator's registers is logged with
// its clock time, read-only ones included (a driver should write none).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/core/TransactionLog.h"
#include "sim/mmio/RegisterMapBlock.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

// One register write with its bridge address.
struct TimedRegisterWrite {
    uint64_t timeNs;
    uint32_t address;
    uint32_t value;
    bool operator==(const TimedRegisterWrite&) const = default;
};

class AnalogBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x203000;
    // IF demodulator registers (offsets inside the block).
    static constexpr uint32_t kIfFirst = 0x600;
    static constexpr uint32_t kIfLast = 0x7A0;
    static constexpr uint32_t kIfStandard = 0x600;
    static constexpr uint32_t kIfReset = 0x604;
    static constexpr uint32_t kIfBandwidth = 0x63C;
    static constexpr uint32_t kIfLockStatus = 0x698;
    static constexpr uint32_t kIfLockBit = 0x1;
    static constexpr unsigned kIfRegisterCount = 83;
    // The video core's output registers.
    static constexpr uint32_t kCoreFirst = 0x0C0;
    static constexpr uint32_t kCoreLast = 0x3FC;

    AnalogBlock5631();

    // The scene and the tuner output the IF demodulator sees (not owned;
    // null unbinds).
    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);

    // Whether the IF demodulator locks now.
    bool IfLocked() const;
    // The FM carrier the IF demodulator receives while it runs in FM mode
    // (standard code 0x80, out of reset); none otherwise.
    std::optional<Reception> FmReception() const;
    unsigned IfResetPulses() const;
    TransactionLog<TimedRegisterWrite>& IfWrites() { return ifWrites_; }

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    mutable std::mutex mutex_;
    RfInput rf_;
    bool inReset_ = false;
    unsigned resetPulses_ = 0;
    TransactionLog<TimedRegisterWrite> ifWrites_;
};

} // namespace ocq::sim
