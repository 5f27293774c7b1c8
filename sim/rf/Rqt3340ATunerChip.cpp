/*
 * Models a tuner whose two-byte bus writes fill a register array, from which the oscillator, lock,
 * filter and AGC state are worked out on demand instead of being stored. A value takes effect as
 * soon as its byte arrives, without waiting for the stop. Addressing the chip for a read fixes the
 * three status bytes for that transfer. The mutex over registers and transfer counters is not
 * recursive, so methods that build on one another make those calls before they lock.
 */
#include "sim/rf/Rqt3340ATunerChip.h"

#include <algorithm>
#include <iterator>

namespace ocq::sim {

namespace {

// Registers 0x00 and 0x10 reset to zero, so the chip has no oscillator until a divider is written,
// although its standby bits are clear.
constexpr std::array<uint8_t, Rqt3340ATunerChip::kRegisterCount> kResetValues = {
    0x00, 0x00, 0x00, 0x1C, 0x04, 0xAB, 0x0C, 0x04, 0x22, 0xFF, 0xE0, 0x00, 0x39};
constexpr int kLevelFloorDbuV = 30;
constexpr int kDbPerAgcStep = 6;

struct Range {
    uint64_t lowHz, highHz;
};
// VCO sub-bands (reg 0x40 bits 3-4) and input filters (bits 0-2).
constexpr Range kVcoSubBands[] = {
    {0, 538000000}, {538000000, 650000000}, {650000000, 780000000}, {780000000, 911000000}};
constexpr uint64_t kVcoSlackHz = 2000000;
constexpr Range kInputFilters[] = {{0, 97500000},
                                   {97500000, 183000000},
                                   {181000000, 325000000},
                                   {290000000, 554000000},
                                   {550000000, UINT64_MAX / 2}};
constexpr uint64_t kFilterSlackHz = 1000000;

// The slack is added to hz instead of being taken from lowHz, which would wrap below zero for the
// ranges that start at 0. Neighbouring ranges overlap by it: a VCO at 539 MHz fits sub-bands 0 and
// 1.
bool Within(const Range& r, uint64_t hz, uint64_t slack) {
    return hz + slack >= r.lowHz && hz <= r.highHz + slack;
}

} // namespace

Rqt3340ATunerChip::Rqt3340ATunerChip(const RfScene* scene)
    : scene_(scene), registers_(kResetValues) {}

uint8_t Rqt3340ATunerChip::Register(uint8_t subAddress) const {
    std::lock_guard lock(mutex_);
    // The low nibble is dropped, and at() throws for sub-addresses from 0xD0 up.
    return registers_.at(subAddress >> 4);
}

bool Rqt3340ATunerChip::Standby() const {
    std::lock_guard lock(mutex_);
    return (registers_[3] & kStandbyBits) != 0;
}

std::optional<uint32_t> Rqt3340ATunerChip::ProgrammedOscillatorHz() const {
    std::lock_guard lock(mutex_);
    if (registers_[3] & kStandbyBits) return std::nullopt;
    const uint32_t w = (uint32_t)registers_[0] << 8 | registers_[1];
    if (w == 0) return std::nullopt;
    const unsigned b = registers_[4] >> 5;
    const uint32_t m = b <= 3 ? 1u << b : 16u;
    // W = 9000 gives a VCO of 562.5 MHz, which reg 0x40 = 0x2A (B = 1) halves to 281.25 MHz. The
    // largest W gives about 4.096 GHz, which still fits 32 bits.
    return (uint32_t)((uint64_t)w * kStepHz / m);
}

bool Rqt3340ATunerChip::PhaseLocked() const {
    if (!ProgrammedOscillatorHz()) return false;
    std::lock_guard lock(mutex_);
    const uint64_t vco = ((uint64_t)registers_[0] << 8 | registers_[1]) * kStepHz;
    // The sub-band is held against the VCO before the division by M: 0x2A names sub-band 1, which
    // covers 562.5 MHz.
    return Within(kVcoSubBands[(registers_[4] >> 3) & 3], vco, kVcoSlackHz);
}

bool Rqt3340ATunerChip::FilterPasses() const {
    const std::optional<uint32_t> lo = ProgrammedOscillatorHz();
    if (!lo) return false;
    std::lock_guard lock(mutex_);
    const unsigned filter = registers_[4] & 7;
    // The filter sees the divided oscillator, so 0x2A (filter 2) passes 281.25 MHz. Codes 5 to 7
    // name no filter and pass nothing.
    return filter < std::size(kInputFilters) && Within(kInputFilters[filter], *lo, kFilterSlackHz);
}

std::optional<uint32_t> Rqt3340ATunerChip::LocalOscillatorHz() const {
    if (!PhaseLocked() || !FilterPasses()) return std::nullopt;
    return ProgrammedOscillatorHz();
}

std::optional<uint32_t> Rqt3340ATunerChip::TunedFrequencyHz() const { return LocalOscillatorHz(); }

uint32_t Rqt3340ATunerChip::StatusReads() const {
    std::lock_guard lock(mutex_);
    return statusReads_;
}

uint8_t Rqt3340ATunerChip::AgcReading() const {
    const std::optional<uint32_t> lo = LocalOscillatorHz();
    if (!lo || !scene_) return 0;
    // The strongest carrier the chip's IF window (LO - 4.75 MHz or so) holds.
    int best = -1;
    for (const Transmitter& t : scene_->Transmitters()) {
        const int64_t distance = (int64_t)*lo - (int64_t)t.frequencyHz;
        // Carriers count from the oscillator down to 8 MHz below it, both ends included.
        if (distance < 0 || distance > 2 * (int64_t)kLevelWindowHz) continue;
        best = std::max(best, t.levelDbuV);
    }
    if (best <= kLevelFloorDbuV) return 0;
    // 60 dBuV reads (60 - 30) / 6 = 5, and levels from 120 dBuV stay at 15.
    return (uint8_t)std::min(15, (best - kLevelFloorDbuV) / kDbPerAgcStep);
}

bool Rqt3340ATunerChip::OnAddress(bool read) {
    if (read) {
        // Both calls lock mutex_ themselves, so they must finish before the lock below is taken.
        const uint8_t agc = AgcReading();
        const bool running = PhaseLocked();
        std::lock_guard lock(mutex_);
        status_[0] = running ? kPhaseLock : 0;
        status_[1] = (uint8_t)(agc << 4);
        status_[2] = 0;
        readBytes_ = 0;
        ++statusReads_;
    } else {
        std::lock_guard lock(mutex_);
        writeBytes_ = 0;
    }
    return true;
}

bool Rqt3340ATunerChip::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    if (writeBytes_ == 0) {
        subAddress_ = value;
    } else if (writeBytes_ == 1) {
        const bool valid = (subAddress_ & 0x0F) == 0 && (subAddress_ >> 4) < kRegisterCount;
        if (valid) registers_[subAddress_ >> 4] = value;
        writes_.Append({subAddress_, value});
    }
    ++writeBytes_;
    return true;
}

uint8_t Rqt3340ATunerChip::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    const uint8_t value = readBytes_ < 3 ? status_[readBytes_] : 0;
    ++readBytes_;
    return value;
}

void Rqt3340ATunerChip::OnStop() {
    std::lock_guard lock(mutex_);
    writeBytes_ = 0;
}

} // namespace ocq::sim
