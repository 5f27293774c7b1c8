/*
 * Answers register accesses as an ISDB-T demodulator, working its status out at the moment of the
 * read from the RF input and the clock. Writes record state: sub-register values, the time of the
 * last restart and the time each layer's error counter was released. Sync gates the rest: TMCC
 * values, ready bits and the outgoing stream stay empty until it reaches 9, which takes a restart
 * write first. mutex_ guards the recorded state and is not recursive, so Sync and Sub, which lock
 * it themselves, must be called with it free.
 */
#include "sim/demods/Rqd8620sChip.h"

#include <algorithm>
#include <cmath>

#include "platform/device/Clock.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr uint8_t kSynchronised = 9;
constexpr uint8_t kNoCarrierSync = 2;
constexpr uint8_t kTmccModulation[3] = {0x86, 0x8A, 0x8E};
constexpr uint8_t kTmccSegments[3] = {0x89, 0x8D, 0x91};
constexpr uint8_t kSubLevelHigh = 0x25;
constexpr uint8_t kSubLevelLow = 0x26;
constexpr uint32_t kCountMax = 0xFFFFFF;
constexpr uint16_t kLevelWordMax = 0xFFF;

uint8_t ModulationCode(uint32_t modulation) {
    switch (modulation) {
    case kModDqpsk: return 0;
    case kModQpsk: return 1;
    case kMod16Qam: return 2;
    case kMod64Qam: return 3;
    default: return 7;
    }
}
} // namespace

Rqd8620sChip::Rqd8620sChip() : I2cRegisterChip(1, true), lines_([this] { PowerOn(); }) { PowerOn(); }

// Runs at construction and again from the reset line's callback. Clearing restartNs_ puts Sync
// back to 0 until the next restart write; the RF input and the error counter fault switch survive.
void Rqd8620sChip::PowerOn() {
    ClearRegisters();
    std::lock_guard lock(mutex_);
    files_.clear();
    sub24_.fill(0);
    restartNs_.reset();
    lastBerReset_ = 0;
    counterSinceNs_.fill(0);
}

void Rqd8620sChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

bool Rqd8620sChip::OnAddress(bool read) {
    if (lines_.Held()) return false;
    return I2cRegisterChip::OnAddress(read);
}

// A file comes into being with its first write, so a sub-register of an untouched file reads 0.
uint8_t Rqd8620sChip::Sub(uint8_t indexRegister, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    const auto file = files_.find(indexRegister);
    return file == files_.end() ? 0 : file->second[sub];
}

uint32_t Rqd8620sChip::Sub24(uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return sub24_[sub];
}

Reception Rqd8620sChip::Receive() const {
    return rf_.Receive(RfStandard::IsdbT, kLockWindowHz);
}

uint8_t Rqd8620sChip::Sync() const {
    std::optional<uint64_t> restart;
    {
        std::lock_guard lock(mutex_);
        restart = restartNs_;
    }
    // Out of power-on the chip acquires nothing until it is restarted.
    if (!restart) return 0;
    const Reception r = Receive();
    if (!r.locked || !r.carrier) return kNoCarrierSync;
    const uint64_t since = *restart;
    const uint64_t elapsed = platform::ClockNowNs() - since;
    if (elapsed >= kSyncNs) return kSynchronised;
    // Integer division makes the climb: 100 ms after the restart gives 100 x 9 / 200 = 4.
    return (uint8_t)(elapsed * kSynchronised / kSyncNs);
}

uint8_t Rqd8620sChip::Tmcc(uint8_t sub) const {
    if (Sync() < kSynchronised) return 0;
    const Reception r = Receive();
    for (unsigned layer = 0; layer < 3; ++layer) {
        const IsdbtLayer& l = r.carrier->isdbtLayers[layer];
        // A layer without segments reports 0, the same bits as DQPSK, so the segment count tells
        // the two apart. 64QAM gives 0x30.
        if (sub == kTmccModulation[layer]) return l.segments ? (uint8_t)(ModulationCode(l.modulation) << 4) : 0;
        if (sub == kTmccSegments[layer]) return (uint8_t)(l.segments << 4);
    }
    return 0;
}

// A BER of 0.001 gives 816. Even a BER of 1 would give only 816,000, so the full-scale count
// stands for a missing carrier.
uint32_t Rqd8620sChip::BerCount(unsigned layer) const {
    const Reception r = Receive();
    if (!r.carrier) return kCountMax;
    const IsdbtLayer& l = r.carrier->isdbtLayers[layer];
    const double ber = BitErrorRate(l.modulation, r.snrDb);
    return (uint32_t)std::min<long long>(std::llround(ber * kBerPeriodBits), kCountMax);
}

uint16_t Rqd8620sChip::LevelWord() const {
    const Reception r = Receive();
    if (!r.carrier) return 0;
    const int level = std::max(r.levelDbuV, 0);
    // 60 dBuV gives 60 x 4096 / 100 = 2457 (0x999); 100 dBuV would give 4096, one more than 12
    // bits hold, hence the cap.
    return (uint16_t)std::min<int>(level * 4096 / 100, kLevelWordMax);
}

void Rqd8620sChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    const uint64_t now = platform::ClockNowNs();
    switch (reg) {
    case kRegReset:
    case kRegAcquisition: {
        std::lock_guard lock(mutex_);
        restartNs_ = now;
        return;
    }
    case kRegData05:
    case kRegData51:
    case kRegData6E: {
        // Each index register sits just below its data register and also serves as the key of the
        // file, as Sub expects.
        const uint8_t indexRegister = (uint8_t)(reg - 1);
        const uint8_t sub = GetRegister(indexRegister);
        std::lock_guard lock(mutex_);
        files_[indexRegister][sub] = value;
        return;
    }
    case kRegValue2B: {
        const uint8_t sub = GetRegister(kRegIndex28);
        // The low byte comes from the write itself, so 0x29 and 0x2A must be set before it: 0x12,
        // 0x34, then 0x56 store 0x123456.
        const uint32_t word = (uint32_t)GetRegister(kRegIndex28 + 1) << 16 |
                              (uint32_t)GetRegister(kRegIndex28 + 2) << 8 | value;
        std::lock_guard lock(mutex_);
        sub24_[sub] = word;
        return;
    }
    case kRegBerReset: {
        std::lock_guard lock(mutex_);
        // A counter released from reset starts its period.
        for (unsigned layer = 0; layer < 3; ++layer)
            if ((value & (1u << layer)) && !(lastBerReset_ & (1u << layer))) counterSinceNs_[layer] = now;
        // Keeping the last value makes only a 0 to 1 change start a period: going from 0x01 to
        // 0x03 starts layer 1 and leaves layer 0 running.
        lastBerReset_ = value;
        return;
    }
    default: return;
    }
}

uint8_t Rqd8620sChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegSync: return Sync();
    case kRegData05: {
        // The two level sub-registers are computed live and hide whatever was written to them in
        // the file.
        const uint8_t sub = GetRegister(kRegIndex04);
        if (sub == kSubLevelHigh) return (uint8_t)((LevelWord() >> 8) & 0x0F);
        if (sub == kSubLevelLow) return (uint8_t)LevelWord();
        return Sub(kRegIndex04, sub);
    }
    case kRegData51: return Sub(kRegIndex50, GetRegister(kRegIndex50));
    case kRegData6E: return Tmcc(GetRegister(kRegIndex6D));
    case kRegBerReady: {
        if (berNeverReady_.load() || Sync() < kSynchronised) return 0;
        const uint64_t now = platform::ClockNowNs();
        std::lock_guard lock(mutex_);
        uint8_t ready = 0;
        for (unsigned layer = 0; layer < 3; ++layer)
            if ((lastBerReset_ & (1u << layer)) && now - counterSinceNs_[layer] >= kBerPeriodNs)
                ready |= (uint8_t)(1u << layer);
        return ready;
    }
    default: break;
    }
    if (reg >= kRegBerCount && reg < kRegBerCount + 9) {
        // Register 0x68 is offset 4: layer 1, byte 1, so bits 8-15 of that layer's count.
        const unsigned layer = (reg - kRegBerCount) / 3;
        const unsigned byte = (reg - kRegBerCount) % 3;
        return (uint8_t)(BerCount(layer) >> (8 * (2 - byte)));
    }
    return stored;
}

std::optional<Transmitter> Rqd8620sChip::StreamingCarrier() const {
    if (Sync() < kSynchronised || !OutputEnabled()) return std::nullopt;
    return Receive().carrier;
}

} // namespace ocq::sim
