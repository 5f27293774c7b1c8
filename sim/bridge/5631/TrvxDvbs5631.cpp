/*
 * Models the DVB-S core by comparing its programmed registers with the carrier now received. Only
 * the restart time is kept besides the registers; lock, gain and error count are worked out anew
 * at each read, so a change of clock, tuner or register shows at once. Locked is the gate for most
 * status registers, while the gain needs only power and a carrier.
 */
#include "sim/bridge/5631/TrvxDvbs5631.h"

#include <algorithm>
#include <cmath>

#include "platform/device/Clock.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

constexpr double kPllReferenceHz = 198e6;

// The core's code rate code (1/2 .. 8/9 as 1..8) of a BDA rate; 0 for none.
uint32_t RateCode(uint32_t bda) {
    constexpr uint32_t kBda[8] = {kRate1_2, kRate2_3, kRate3_4, kRate4_5, kRate5_6, 12, kRate7_8, 13};
    for (uint32_t i = 0; i < 8; ++i)
        if (kBda[i] == bda) return i + 1;
    return 0;
}

} // namespace

Reception TrvxDvbs5631::Receive() const {
    // A satellite scene takes precedence together with its own tuner; the two inputs are never
    // mixed.
    if (rf_.satelliteScene)
        return sim::Receive(*rf_.satelliteScene, rf_.satelliteTuner, RfStandard::DvbS, kWindowHz);
    if (!rf_.scene) return {};
    return sim::Receive(*rf_.scene, rf_.tuner, RfStandard::DvbS, kWindowHz);
}

std::optional<uint32_t> TrvxDvbs5631::ProgrammedRate() const {
    const uint32_t word = Value(kRateWord) & 0xFFFFF;
    if (word == 0) return std::nullopt;
    const uint32_t pll = clocks_.Value(TrvxClockRouting5631::kDvbsPll);
    const double p = (pll >> 1) & 0xFF, n = (pll >> 9) & 0xFF;
    // At power-up P is 32 and N is 31, so the clock is 32 x 198 MHz / 66 = 96 MHz. A rate word of
    // 524288 with D = 0 then gives 24,000,000 symbols/s, and D = 1 halves that.
    const double clock = (n + 1) * kPllReferenceHz / (2 * p + 2);
    const int d = (int)((Value(kDecimation) >> 6) & 7);
    return (uint32_t)std::llround(word * clock / std::ldexp(1.0, 21 + d));
}

bool TrvxDvbs5631::Locked() const {
    // Without a restart since construction there is no start time, and the core cannot lock.
    if (!clocks_.DvbsPowered() || !acquiringSinceNs_) return false;
    if (platform::ClockNowNs() - *acquiringSinceNs_ < kLockDelayNs) return false;
    const Reception r = Receive();
    const std::optional<uint32_t> rate = ProgrammedRate();
    if (!r.locked || !r.carrier || !rate) return false;
    const Transmitter& c = *r.carrier;
    const double wanted = c.symbolRateKsps * 1000.0;
    if (std::abs(*rate - wanted) > wanted * kRateTolerance) return false;
    const uint32_t fec = Value(kFec);
    // The register field counts from 0 and RateCode from 1: rate 3/4 is code 3 and matches field
    // 2. A carrier rate outside the table yields 0, which no field value matches, so it locks only
    // with bit 6 set.
    if (!(fec & (1u << 6)) && ((fec >> 3) & 7) + 1 != RateCode(c.codeRate)) return false;
    const bool inverted = c.spectralInversion == kInversionInverted;
    if ((fec & 1u) && ((fec >> 2) & 1u) != (inverted ? 1u : 0u)) return false;
    const bool bpsk = (Value(kModulation) >> 1) & 1u;
    return bpsk == (c.modulation == kModBpsk);
}

void TrvxDvbs5631::Write(uint32_t address, uint32_t value) {
    // The old value must be read before the base class stores the new one, or no rise could be
    // seen. Writing 1 again does not restart the 40 ms delay.
    if (address == kRestart && (value & 1u) && !(Value(kRestart) & 1u)) acquiringSinceNs_ = platform::ClockNowNs();
    TrvxRegisterGroup5631::Write(address, value);
}

uint32_t TrvxDvbs5631::Read(uint32_t address) {
    const uint32_t stored = Value(address);
    switch (address) {
    case kLock: {
        const bool locked = Locked();
        const bool inverted = locked && Receive().carrier->spectralInversion == kInversionInverted;
        return (stored & ~3u) | (locked ? 1u : 0u) | (inverted ? 2u : 0u);
    }
    case kDetectedRate: {
        if (!Locked()) return stored;
        const uint32_t code = RateCode(Receive().carrier->codeRate);
        return (stored & ~(7u << 3)) | ((code ? code - 1 : 0) << 3);
    }
    case kGain: {
        const Reception r = Receive();
        // A stronger carrier gives a smaller value: 60 dBuV reads as 80. Lock is not required.
        const uint32_t gain = r.carrier && clocks_.DvbsPowered()
                                  ? (uint32_t)std::clamp(200 - 2 * r.levelDbuV, 0, 255)
                                  : kNoCarrierGain;
        return (stored & ~0xFFu) | gain;
    }
    case kErrorCount: {
        if (!Locked()) return (stored & ~kCountMax) | kCountMax;
        const double count = Receive().ber * 1e6;
        return (stored & ~kCountMax) | (uint32_t)std::min<double>(std::llround(count), kCountMax);
    }
    default:
        return stored;
    }
}

} // namespace ocq::sim
