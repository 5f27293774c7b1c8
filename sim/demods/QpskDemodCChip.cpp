/*
 * Models a DVB-S demodulator as a register chip whose live values are worked out from the RF scene
 * when they are read. OnRegisterWritten changes local state or drives the dish and the DiSEqC
 * transmitter, while OnRegisterRead starts from the stored byte and replaces the computed fields.
 * Lock, level, symbol rate and errors come from Receive, so the run bit gates them together. The
 * mutex guards the restart time, the indirect registers and the FIFO.
 */
#include "sim/demods/QpskDemodCChip.h"

#include "sim/rf/SatelliteDish.h"

#include <algorithm>
#include <cmath>

#include "platform/device/Clock.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr uint8_t kStatusLock = 0x02;
constexpr unsigned kCodeRateShift = 4;
constexpr uint8_t kDiseqcBusy = 0x04;
constexpr uint8_t kBandBits = 0x07;
constexpr uint32_t kErrorCountMax = 0xFFFFFF;
constexpr size_t kFifoBytes = 16;
constexpr double kBitsPerSymbol = 2.0;

// The code rate field of the status register by BDA code rate.
std::optional<uint8_t> CodeRateField(uint32_t rate) {
    switch (rate) {
    case kRate1_2: return 0;
    case kRate2_3: return 1;
    case kRate3_4: return 2;
    case kRate5_6: return 3;
    case kRate7_8: return 5;
    default: return std::nullopt;
    }
}
} // namespace

QpskDemodCChip::QpskDemodCChip() : I2cRegisterChip(1, true) {
    SetRegister(kRegIdentification, kIdentification);
    BindGate(kRegRepeater, kRepeaterBit, repeater_);
}

void QpskDemodCChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

Reception QpskDemodCChip::Receive() const {
    if (!Running()) return Reception{};
    return rf_.Receive(RfStandard::DvbS, kLockWindowHz);
}

bool QpskDemodCChip::Locked() const {
    const Reception r = Receive();
    return r.locked && r.carrier;
}

uint8_t QpskDemodCChip::Indirect(uint8_t index) const {
    std::lock_guard lock(mutex_);
    return indirect_[index & 7];
}

// The count is derived from the time since the last restart, not accumulated. At 22000 ksym/s, a
// BER of 1e-4 and one second, 44,000,000 bits give 4400. Without lock it is 0, but the restart
// time stays, so a later lock counts the whole span.
uint32_t QpskDemodCChip::ErrorCount() const {
    const Reception r = Receive();
    if (!r.locked || !r.carrier) return 0;
    uint64_t since = 0;
    {
        std::lock_guard lock(mutex_);
        since = restartNs_;
    }
    const double seconds = (platform::ClockNowNs() - since) / 1e9;
    const double bits = kBitsPerSymbol * r.carrier->symbolRateKsps * 1000.0 * seconds;
    return (uint32_t)std::min(std::llround(r.ber * bits), (long long)kErrorCountMax);
}

uint32_t QpskDemodCChip::Level() const {
    const Reception r = Receive();
    if (!r.carrier) return 0;
    return (uint32_t)std::clamp(r.levelDbuV * kLevelStepsPerDbuV, 0, (int)kLevelMax);
}

void QpskDemodCChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    switch (reg) {
    case kRegRestart: {
        std::lock_guard lock(mutex_);
        restartNs_ = platform::ClockNowNs();
        return;
    }
    case kRegIndirect: {
        const uint8_t index = GetRegister(kRegIndex) >> 5;
        std::lock_guard lock(mutex_);
        indirect_[index] = value;
        return;
    }
    case kRegDiseqcFifo: {
        std::lock_guard lock(mutex_);
        // Bytes beyond the sixteenth are dropped without an error.
        if (fifo_.size() < kFifoBytes) fifo_.push_back(value);
        return;
    }
    // Only this register goes on to the code below the switch; the other cases return.
    case kRegDiseqcControl: break;
    default: return;
    }
    // One load serves both the null check and the call, so a concurrent SetDish cannot swap the
    // pointer between them.
    if (DishControl* dish = dish_.load()) dish->SetVoltageHigh((value & 0x40) != 0);
    diseqc_.SetTone((value & kBandBits) != 0);
    if (!(value & kDiseqcBusy)) return;
    const size_t length = ((value >> 3) & 7) + 1;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(mutex_);
        // The length field may ask for more than was queued, so the smaller count is copied.
        // Writing 0x1C asks for four bytes; clearing then also discards queued bytes past that
        // length.
        bytes.assign(fifo_.begin(), fifo_.begin() + (long)std::min(length, fifo_.size()));
        fifo_.clear();
    }
    // Sending works on the local copy, after the mutex is released.
    if (bytes.empty())
        diseqc_.Send({}, true, length > 1);
    else
        diseqc_.Send(bytes, false, false);
}

uint8_t QpskDemodCChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegStatus: {
        const Reception r = Receive();
        if (!r.locked || !r.carrier) return (uint8_t)(stored & ~(kStatusLock | 0x70));
        const std::optional<uint8_t> field = CodeRateField(r.carrier->codeRate);
        // A locked carrier with rate 3/4 gives 0x22 in these bits; a rate without a code reads as
        // 7.
        return (uint8_t)((stored & ~0x70) | kStatusLock | (field.value_or(7) << kCodeRateShift));
    }
    case kRegErrorCount: return (uint8_t)(ErrorCount() >> 16);
    case kRegErrorCount + 1: return (uint8_t)(ErrorCount() >> 8);
    case kRegErrorCount + 2: return (uint8_t)ErrorCount();
    case kRegSymbolRate:
    case kRegSymbolRate + 1: {
        const Reception r = Receive();
        if (!r.carrier) return stored;
        const uint32_t ksps = r.carrier->symbolRateKsps;
        // 27500 ksym/s reads as 107 and 54, since 256 x 107 + 2 x 54 = 27500; an odd rate loses 1
        // ksym/s.
        return reg == kRegSymbolRate ? (uint8_t)(ksps / 256) : (uint8_t)((ksps % 256) / 2);
    }
    case kRegIndirect: return Indirect(GetRegister(kRegIndex) >> 5);
    case kRegLevel: return (uint8_t)(Level() >> 4);
    case kRegLevelLow: {
        const uint32_t level = Level();
        // At 60 dBuV the level is 300 (0x12C), so 0x13 reads 0x12 and this register 0xC1.
        return (uint8_t)((level & 0x0F) << 4 | (Receive().carrier ? 0x01 : 0x00));
    }
    case kRegDiseqcControl:
        return (uint8_t)(diseqc_.Busy() ? (stored | kDiseqcBusy) : (stored & ~kDiseqcBusy));
    default: return stored;
    }
}

std::optional<Transmitter> QpskDemodCChip::StreamingCarrier() const {
    if (!Locked()) return std::nullopt;
    return Receive().carrier;
}

} // namespace ocq::sim
