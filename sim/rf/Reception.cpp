/*
 * Works out what a demodulator behind a tuner receives from the scene. ReceiveNearest picks the
 * carrier; Receive then derives error rate and lock from its C/N and modulation threshold, and
 * LockVsbQam narrows that result to one QAM order. ReceiveAnalog uses the same search but matches
 * on a standard code instead of a threshold. Nothing is kept between calls.
 */
#include "sim/rf/Reception.h"

#include <algorithm>
#include <cmath>

#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

constexpr double kBerAtThreshold = 2e-4;
// At this margin the curve gives 2e-4 x 1000 = 0.2, so a carrier at the edge of lock already
// reports the ceiling BER of 0.1.
constexpr double kLockMarginDb = 3.0;

// The most robust transmitted layer's threshold of an ISDB-T carrier.
std::optional<double> IsdbtThreshold(const Transmitter& t) {
    // The lowest threshold wins: layers of 64QAM and QPSK give 6 dB. Layers without segments or
    // with an unknown modulation are skipped; if none remains the result is empty, which Receive
    // treats as locked.
    std::optional<double> best;
    for (const IsdbtLayer& layer : t.isdbtLayers) {
        if (layer.segments == 0) continue;
        const std::optional<double> threshold = ThresholdCnDb(layer.modulation);
        if (threshold && (!best || *threshold < *best)) best = threshold;
    }
    return best;
}

std::optional<double> CarrierThreshold(const Transmitter& t) {
    // A carrier-wide modulation takes precedence; the layers count only when it is not set.
    if (t.modulation == kModNotSet && t.standard == RfStandard::IsdbT) return IsdbtThreshold(t);
    return ThresholdCnDb(t.modulation);
}

double BerAtThreshold(std::optional<double> threshold, double cnDb) {
    if (!threshold) return Reception::kBerFloor;
    // For a threshold of 18 dB, 20 dB gives 2e-6 and 16 dB gives 2e-2; 24 dB would give 2e-10 and
    // is raised to the floor.
    const double ber = kBerAtThreshold * std::pow(10.0, *threshold - cnDb);
    return std::clamp(ber, Reception::kBerFloor, Reception::kBerCeiling);
}

// Fills the reception of the nearest transmitter that the filter accepts.
template <class Accept>
Reception ReceiveNearest(const RfScene& scene, const RfTunerOutput* tuner, uint32_t windowHz,
                         int minLevelDbuV, Accept accept) {
    // Every early return hands back this default: no carrier, ceiling BER, not locked. BER and
    // lock stay that way even with a carrier, for the caller to fill in.
    Reception r;
    const std::optional<uint32_t> tuned = tuner ? tuner->TunedFrequencyHz() : std::nullopt;
    if (!tuned) return r;
    uint64_t bestDistance = 0;
    for (const Transmitter& t : scene.Transmitters()) {
        if (!accept(t) || t.levelDbuV < minLevelDbuV) continue;
        // Signed 64-bit, because the difference is negative for a carrier below the tuned
        // frequency and would wrap in 32-bit unsigned arithmetic.
        const int64_t offset = (int64_t)t.frequencyHz - (int64_t)*tuned;
        const uint64_t distance = (uint64_t)(offset < 0 ? -offset : offset);
        // The window edge is included, and of two equally distant carriers the first in the scene
        // stays. The test of r.carrier is needed because bestDistance starts at 0, which would
        // reject every candidate.
        if (distance > windowHz || (r.carrier && distance >= bestDistance)) continue;
        r.carrier = t;
        r.offsetHz = offset;
        bestDistance = distance;
    }
    if (!r.carrier) return r;
    r.levelDbuV = r.carrier->levelDbuV;
    r.snrDb = r.carrier->cnDb;
    return r;
}

} // namespace

std::optional<double> ThresholdCnDb(uint32_t modulation) {
    switch (modulation) {
    case kModQpsk:
    case kModDqpsk: return 6.0;
    case kMod8Psk: return 11.0;
    case kMod16Qam: return 12.0;
    case kMod32Qam: return 15.0;
    case kMod8Vsb: return 15.0;
    case kMod64Qam: return 18.0;
    case kMod128Qam: return 21.0;
    case kMod256Qam: return 24.0;
    default: return std::nullopt;
    }
}

double BitErrorRate(uint32_t modulation, double cnDb) {
    return BerAtThreshold(ThresholdCnDb(modulation), cnDb);
}

bool CanLock(uint32_t modulation, double cnDb) {
    const std::optional<double> threshold = ThresholdCnDb(modulation);
    // The limit itself still locks: 64QAM holds at 15.0 dB but not at 14.9 dB.
    return !threshold || cnDb >= *threshold - kLockMarginDb;
}

Reception Receive(const RfScene& scene, const RfTunerOutput* tuner, RfStandard standard,
                  uint32_t windowHz, int minLevelDbuV) {
    Reception r = ReceiveNearest(scene, tuner, windowHz, minLevelDbuV,
                                 [standard](const Transmitter& t) { return t.standard == standard; });
    if (!r.carrier) return r;
    const bool analog = standard == RfStandard::AnalogTv || standard == RfStandard::FmRadio;
    const std::optional<double> threshold = analog ? std::nullopt : CarrierThreshold(*r.carrier);
    r.ber = BerAtThreshold(threshold, r.snrDb);
    // An empty threshold, as for the analog standards, means locked whenever a carrier is
    // received.
    r.locked = !threshold || r.snrDb >= *threshold - kLockMarginDb;
    return r;
}

std::optional<Reception> LockVsbQam(const RfScene& scene, const RfTunerOutput* tuner, bool vsb,
                                    uint32_t qamModulation, uint32_t windowHz) {
    const Reception r = Receive(scene, tuner, vsb ? RfStandard::Atsc8Vsb : RfStandard::Qam, windowHz);
    if (!r.locked || !r.carrier) return std::nullopt;
    // The order is checked after the nearest carrier has been chosen, so a nearer carrier of
    // another order hides a farther one of the wanted order.
    if (!vsb && qamModulation != kModNotSet && r.carrier->modulation != qamModulation) return std::nullopt;
    return r;
}

uint8_t AnalogStandardCode(uint32_t videoStandard) {
    // Expects a single standard bit; a combination of bits matches no case and gives 0.
    switch (videoStandard) {
    case kVideoNtscM:
    case kVideoNtscMJ:
    case kVideoPalM:
    case kVideoPalN:
    case kVideoPalNCombo: return kIfCodeNtsc;
    case kVideoPalB:
    case kVideoSecamB: return kIfCodeB;
    case kVideoPalG:
    case kVideoPalH:
    case kVideoSecamG:
    case kVideoSecamH: return kIfCodeGh;
    case kVideoPalI: return kIfCodeI;
    case kVideoPalD:
    case kVideoSecamD:
    case kVideoSecamK: return kIfCodeDk;
    case kVideoSecamL: return kIfCodeL;
    case kVideoSecamL1: return kIfCodeL1;
    default: return 0;
    }
}

Reception ReceiveAnalog(const RfScene& scene, const RfTunerOutput* tuner, uint8_t code) {
    Reception r;
    // Must come before the search: AnalogStandardCode also returns 0 for unknown standards, so
    // code 0 would match those transmitters.
    if (code == 0) return r;
    r = ReceiveNearest(scene, tuner, kAnalogLockWindowHz, RfScene::kDefaultSensitivityDbuV,
                       [code](const Transmitter& t) {
                           if (code == kIfCodeFm) return t.standard == RfStandard::FmRadio;
                           return t.standard == RfStandard::AnalogTv &&
                                  AnalogStandardCode(t.videoStandard) == code;
                       });
    if (!r.carrier) return r;
    r.ber = Reception::kBerFloor;
    // C/N plays no part here: a matching carrier at or above the sensitivity level is enough.
    r.locked = true;
    return r;
}

} // namespace ocq::sim
