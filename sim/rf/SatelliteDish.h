// A satellite dish with a universal LNB behind a four-position DiSEqC
// committed switch, and the sky it points at.
//
// The LNB mixes with 9,750,000 kHz in the low band and 10,600,000 kHz in the
// high band (switch at 11,700,000 kHz); the 22 kHz tone selects the high
// band, the supply voltage the polarisation (18 V horizontal and circular
// left, 13 V vertical and circular right). The committed switch takes
// E0 10 38 Fx (input = bits 2-3 of x) and tone bursts (A clears, B sets the
// low bit of the input). Scene() shows the sky transmitters that reach the
// cable as DVB-S carriers at their first IF; it is empty while the supply
// is off. The regulator and demodulator models report to it through
// DishControl; the demodulators' DiSEqC transmitters attach as listeners.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/demods/DiseqcTransmitter.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

// What the chips driving the LNB cable report.
class DishControl {
public:
    virtual ~DishControl() = default;
    virtual void SetSupply(bool on) = 0;
    virtual void SetVoltageHigh(bool high) = 0;
    virtual void SetTone(bool on) = 0;
    virtual void Burst(bool b) = 0;
    virtual void Message(const std::vector<uint8_t>& bytes) = 0;
};

struct SkyTransmitter {
    uint32_t frequencyKhz;
    uint8_t polarisation;        // 1 H, 2 V, 3 circular left, 4 circular right
    uint8_t position;            // switch input 0-3
    uint32_t symbolRateKsps;
    int levelDbuV;
    uint32_t modulation = 0;     // BDA ModulationType (QPSK when 0)
    uint32_t codeRate = 0;
    double cnDb = Transmitter::kDefaultCnDb;
};

class SatelliteDish : public DishControl, public DiseqcListener {
public:
    static constexpr uint32_t kLofLowKhz = 9750000;
    static constexpr uint32_t kLofHighKhz = 10600000;
    static constexpr uint32_t kSwitchKhz = 11700000;

    void AddTransmitter(const SkyTransmitter& transmitter);

    // DishControl
    void SetSupply(bool on) override;
    void SetVoltageHigh(bool high) override;
    void SetTone(bool on) override;
    void Burst(bool b) override;
    void Message(const std::vector<uint8_t>& bytes) override;
    // DiseqcListener: messages, bursts and tone changes of a transmitter.
    void OnDiseqc(const DiseqcEvent& event) override;

    const RfScene& Scene() const { return scene_; }
    // Every carrier in the sky, whatever the LNB is set to.
    std::vector<SkyTransmitter> Sky() const;
    bool Supply() const;
    bool VoltageHigh() const;
    bool Tone() const;
    uint8_t SwitchInput() const;
    std::vector<std::vector<uint8_t>> Messages() const;

private:
    void Rebuild();  // under mutex_

    mutable std::mutex mutex_;
    std::vector<SkyTransmitter> sky_;
    bool supply_ = false;
    bool high_ = false;
    bool tone_ = false;
    uint8_t input_ = 0;
    std::vector<std::vector<uint8_t>> messages_;
    RfScene scene_;
};

} // namespace ocq::sim
