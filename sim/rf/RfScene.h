// The radio scene a card's tuner input sees: a list of transmitters, each
// with its frequency, standard and level. Tuner and demodulator models ask
// it what lies near the frequency they stand on, so that a tune near a
// transmitter locks and one far from it does not.
//
// Analog television transmitters are placed at their vision carrier.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace ocq::sim {

enum class RfStandard { AnalogTv, FmRadio, Atsc8Vsb, Qam, DvbT, DvbC, DvbS, IsdbT, DmbTh };

struct Transmitter {
    uint32_t frequencyHz;
    RfStandard standard;
    int levelDbuV;               // at the antenna input
    uint32_t videoStandard = 0;  // KS analog video standard bit of an analog transmitter
};

class RfScene {
public:
    // Below this level a receiver sees noise, not a signal.
    static constexpr int kDefaultSensitivityDbuV = 30;

    void Add(const Transmitter& transmitter);
    void Clear();
    std::vector<Transmitter> Transmitters() const;

    // The transmitter of the standard nearest to the frequency, within
    // windowHz of it and at least minLevelDbuV strong; none otherwise.
    std::optional<Transmitter> Find(uint32_t frequencyHz, RfStandard standard, uint32_t windowHz,
                                    int minLevelDbuV = kDefaultSensitivityDbuV) const;

private:
    mutable std::mutex mutex_;
    std::vector<Transmitter> transmitters_;
};

// What a tuner model hands on to the demodulators behind it: the RF
// frequency it places at its IF output, or none while it is not programmed
// to a valid setting.
class RfTunerOutput {
public:
    virtual ~RfTunerOutput() = default;
    virtual std::optional<uint32_t> TunedFrequencyHz() const = 0;
};

} // namespace ocq::sim
