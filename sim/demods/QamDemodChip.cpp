/*
 * Simulates a DVB-C demodulator that locks when the settings captured at its start match the
 * carrier on the RF scene. The host writes decimation and rate word first, then raises the start
 * bit in the control register, which saves the modulation and symbol rate under mutex_. Lock,
 * error count and level are computed from the scene at each read, and the stream output follows
 * the lock and two output switches.
 */
#include "sim/demods/QamDemodChip.h"

#include <algorithm>
#include <cmath>

#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr uint8_t kStart = 0x01;
constexpr uint8_t kLockBits = 0x0F;
constexpr double kRateTolerance = 0.01;
constexpr double kErrorScale = 1e7;
constexpr uint32_t kErrorCountMax = 0xFFFFFF;
constexpr int kLevelFull = 100;
constexpr uint32_t kRowModulations[] = {kMod16Qam, kMod32Qam, kMod64Qam, kMod128Qam, kMod256Qam};
} // namespace

QamDemodChip::QamDemodChip() : I2cRegisterChip(1, true), lines_([this] { PowerOn(); }) { PowerOn(); }

void QamDemodChip::PowerOn() {
    ClearRegisters();
    std::lock_guard lock(mutex_);
    started_ = false;
    lastControl_ = 0;
    startModulation_.reset();
    startRate_.reset();
}

void QamDemodChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

bool QamDemodChip::OnAddress(bool read) {
    if (lines_.Held()) return false;
    return I2cRegisterChip::OnAddress(read);
}

Reception QamDemodChip::Receive() const {
    return rf_.Receive(RfStandard::DvbC, kLockWindowHz);
}

std::optional<uint32_t> QamDemodChip::DecodedSymbolRate() const {
    // The 24-bit word times the clock needs up to 50 bits, hence the 64-bit type. A word of
    // 0x200000 gives 7,333,333 symbol/s at decimation 0 and 3,666,666 at 1.
    const uint64_t word = GetRegister(kRegRateWord) | (uint64_t)GetRegister(kRegRateWord + 1) << 8 |
                          (uint64_t)GetRegister(kRegRateWord + 2) << 16;
    if (word == 0) return std::nullopt;
    const unsigned d = GetRegister(kRegDecimation) >> 6;
    return (uint32_t)((word * kSampleClockHz) >> (24 + d));
}

std::optional<uint32_t> QamDemodChip::RowModulation() const {
    const unsigned row = (GetRegister(kRegControl) >> 2) & 7;
    // Rows 5 to 7 have no modulation, and an acquisition started on one cannot lock.
    if (row >= std::size(kRowModulations)) return std::nullopt;
    return kRowModulations[row];
}

bool QamDemodChip::Locked() const {
    std::optional<uint32_t> modulation, rate;
    {
        std::lock_guard lock(mutex_);
        if (!started_) return false;
        modulation = startModulation_;
        rate = startRate_;
    }
    const Reception r = Receive();
    if (!r.locked || !r.carrier) return false;
    if (!modulation || *modulation != r.carrier->modulation || !rate) return false;
    const double wanted = r.carrier->symbolRateKsps * 1000.0;
    // The tolerance is taken from the carrier's rate: at 6,900 ksymbol/s the chip may be off by
    // 69,000 symbol/s either way.
    return std::fabs(*rate - wanted) <= wanted * kRateTolerance;
}

void QamDemodChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg != kRegControl) return;
    // The row arrives in the same write as the start bit, so the register must already hold the
    // new value when this runs.
    const std::optional<uint32_t> modulation = RowModulation();
    const std::optional<uint32_t> rate = DecodedSymbolRate();
    std::lock_guard lock(mutex_);
    // Bit 0 rising starts an acquisition on the settings of that moment.
    if ((value & kStart) && !(lastControl_ & kStart)) {
        started_ = true;
        startModulation_ = modulation;
        startRate_ = rate;
    }
    // Clearing the start bit leaves the acquisition and its saved settings in place and merely
    // arms the next start.
    lastControl_ = value;
}

uint8_t QamDemodChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegLock: return Locked() ? (uint8_t)(stored | kLockBits) : (uint8_t)(stored & ~kLockBits);
    case kRegErrorCount:
    case kRegErrorCount + 1:
    case kRegErrorCount + 2: {
        // Zero is also the answer without lock, so it means an error-free signal only together
        // with the lock bits.
        if (!Locked()) return 0;
        const Reception r = Receive();
        // A BER of 0.0002 gives 2,000 (0x07D0), read as 0xD0, 0x07, 0x00. The count is worked out
        // anew for each byte.
        const uint32_t count = (uint32_t)std::min<long long>(std::llround(r.ber * kErrorScale), kErrorCountMax);
        return (uint8_t)(count >> (8 * (reg - kRegErrorCount)));
    }
    case kRegLevel: {
        const Reception r = Receive();
        const int level = r.carrier ? std::clamp(r.levelDbuV, 0, kLevelFull) : 0;
        return (uint8_t)(kLevelFull - level);
    }
    default: return stored;
    }
}

std::optional<Transmitter> QamDemodChip::StreamingCarrier() const {
    // Both switches are read live and are on while their bits are clear, so output can be cut and
    // restored without losing lock.
    if (!Locked() || !TsOutputOn() || !OutputEnabled()) return std::nullopt;
    return Receive().carrier;
}

} // namespace ocq::sim
