// The radio scene a card's tuner input sees: a list of transmitters, each
// with its frequency, standard and level. Tuner and demodulator models ask
// it what lies near the frequency they stand on, so that a tune near a
// transmitter locks and one far from it does not.
//
// Analog television transmitters are placed at their vision carrier, FM
// and digital ones at their centre frequency (a satellite carrier at the
// frequency the tuner input sees, behind the LNB). What a demodulator model
// makes of a carrier (level, SNR, bit errors, lock) is the reception model's
// job (Reception.h).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace ocq::sim {

enum class RfStandard { AnalogTv, FmRadio, Atsc8Vsb, Qam, DvbT, DvbC, DvbS, IsdbT, DmbTh };

// One hierarchical layer of an ISDB-T carrier: 0 segments means the layer
// is not transmitted.
struct IsdbtLayer {
    uint8_t segments = 0;
    uint32_t modulation = 0;     // BDA ModulationType
    uint32_t codeRate = 0;       // BDA BinaryConvolutionCodeRate
};

// A DMB-TH carrier's frame mode as a receiver's search setting names it: a
// two-bit setting and an option bit.
struct DmbthFrameMode {
    uint8_t setting = 0;
    bool option = true;
};

// The parameters are the BDA enumeration values (BroadcastValues.h); 0 where
// a parameter does not apply to the standard.
struct Transmitter {
    static constexpr double kDefaultCnDb = 40.0;

    uint32_t frequencyHz;
    RfStandard standard;
    int levelDbuV;               // at the antenna input
    uint32_t videoStandard = 0;  // KS analog video standard bit of an analog transmitter
    uint32_t modulation = 0;     // ModulationType of a digital carrier
    uint32_t symbolRateKsps = 0; // cable and satellite
    uint32_t bandwidthMhz = 0;   // OFDM channels
    double cnDb = kDefaultCnDb;  // carrier to noise ratio the receiver sees
    uint32_t codeRate = 0;       // inner code rate
    uint32_t guardInterval = 0;
    uint32_t transmissionMode = 0;
    uint32_t spectralInversion = 0;
    std::array<IsdbtLayer, 3> isdbtLayers{};  // layers A, B, C
    DmbthFrameMode dmbthFrameMode{};  // a DMB-TH carrier's
    bool fmStereo = false;       // an FM transmitter's pilot tone
    uint32_t downlinkKhz = 0;    // a satellite carrier's frequency in the sky (0: not one)
};

// A DVB-T multiplex as the board profiles broadcast it: 64QAM, 8 MHz, code
// rate 2/3, 8K mode, with the given guard interval (a BDA value).
Transmitter DvbtMultiplex(uint32_t frequencyHz, int levelDbuV, uint32_t guardInterval);
// A digital cable carrier as the board profiles broadcast it: 256QAM
// (J.83 annex B) at a C/N of 32 dB.
Transmitter CableQam(uint32_t frequencyHz, int levelDbuV);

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
// frequency it places at its IF output and the oscillator it mixes with, or
// none while it is not programmed to a valid setting.
//
// A demodulator that knows the IF it listens on finds the RF it receives as
// oscillator minus IF (FrequencyAtIfHz), so one tuner serves demodulators of
// different IFs (a module's digital and analog demodulators).
class RfTunerOutput {
public:
    virtual ~RfTunerOutput() = default;
    virtual std::optional<uint32_t> TunedFrequencyHz() const = 0;
    virtual std::optional<uint32_t> LocalOscillatorHz() const = 0;

    // The RF that lands on ifHz: the oscillator minus ifHz; none while the
    // tuner has no valid setting or its oscillator lies below ifHz.
    virtual std::optional<uint32_t> FrequencyAtIfHz(uint32_t ifHz) const {
        const std::optional<uint32_t> oscillator = LocalOscillatorHz();
        if (!oscillator || *oscillator <= ifHz) return std::nullopt;
        return *oscillator - ifHz;
    }
};

// A tuner as a demodulator that listens on its own IF sees it: its tuned
// frequency is the tuner's oscillator minus that IF (for the reception
// model, which asks for the tuned frequency).
class RfTunerAtIf : public RfTunerOutput {
public:
    RfTunerAtIf(const RfTunerOutput& tuner, uint32_t ifHz) : tuner_(tuner), ifHz_(ifHz) {}
    std::optional<uint32_t> TunedFrequencyHz() const override { return tuner_.FrequencyAtIfHz(ifHz_); }
    std::optional<uint32_t> LocalOscillatorHz() const override { return tuner_.LocalOscillatorHz(); }

private:
    const RfTunerOutput& tuner_;
    const uint32_t ifHz_;
};

} // namespace ocq::sim
