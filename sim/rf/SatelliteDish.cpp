/*
 * Turns the state of the LNB supply, voltage, tone and switch into the list of carriers on the
 * cable. A change to the sky or to that state is stored and followed by Rebuild under the same
 * lock, which derives the scene afresh from the whole sky. DiSEqC events arrive through OnDiseqc
 * and end in the same methods as direct control calls.
 */
#include "sim/rf/SatelliteDish.h"

#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

void SatelliteDish::AddTransmitter(const SkyTransmitter& transmitter) {
    std::lock_guard lock(mutex_);
    sky_.push_back(transmitter);
    Rebuild();
}

std::vector<SkyTransmitter> SatelliteDish::Sky() const {
    std::lock_guard lock(mutex_);
    return sky_;
}

void SatelliteDish::SetSupply(bool on) {
    std::lock_guard lock(mutex_);
    supply_ = on;
    Rebuild();
}

void SatelliteDish::SetVoltageHigh(bool high) {
    std::lock_guard lock(mutex_);
    high_ = high;
    Rebuild();
}

void SatelliteDish::SetTone(bool on) {
    std::lock_guard lock(mutex_);
    tone_ = on;
    Rebuild();
}

void SatelliteDish::Burst(bool b) {
    std::lock_guard lock(mutex_);
    // Bit 1 survives a burst: input 2 becomes 3 on burst B and returns to 2 on burst A.
    input_ = (uint8_t)((input_ & 0x02) | (b ? 1 : 0));
    Rebuild();
}

void SatelliteDish::Message(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    // Logged before the check, so messages that do not move the switch are kept too.
    messages_.push_back(bytes);
    // A committed-switch command (the framing byte's repeat bit aside).
    if (bytes.size() >= 4 && (bytes[0] & 0xFE) == 0xE0 && bytes[1] == 0x10 && bytes[2] == 0x38) {
        // A fourth byte of 0xF8 selects input 2; unlike a burst, this replaces both bits.
        input_ = (uint8_t)((bytes[3] >> 2) & 0x03);
        Rebuild();
    }
}

// Takes no lock itself: the methods it calls lock mutex_, which is not recursive.
void SatelliteDish::OnDiseqc(const DiseqcEvent& event) {
    switch (event.kind) {
    case DiseqcEvent::Kind::Message: Message(event.bytes); break;
    case DiseqcEvent::Kind::BurstA: Burst(false); break;
    case DiseqcEvent::Kind::BurstB: Burst(true); break;
    case DiseqcEvent::Kind::ToneOn: SetTone(true); break;
    case DiseqcEvent::Kind::ToneOff: SetTone(false); break;
    }
}

bool SatelliteDish::Supply() const {
    std::lock_guard lock(mutex_);
    return supply_;
}

bool SatelliteDish::VoltageHigh() const {
    std::lock_guard lock(mutex_);
    return high_;
}

bool SatelliteDish::Tone() const {
    std::lock_guard lock(mutex_);
    return tone_;
}

uint8_t SatelliteDish::SwitchInput() const {
    std::lock_guard lock(mutex_);
    return input_;
}

std::vector<std::vector<uint8_t>> SatelliteDish::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void SatelliteDish::Rebuild() {
    // Clearing comes before the supply check, so switching the supply off leaves an empty scene.
    scene_.Clear();
    if (!supply_) return;
    const uint32_t lof = tone_ ? kLofHighKhz : kLofLowKhz;
    for (const SkyTransmitter& sky : sky_) {
        // A carrier at exactly 11,700,000 kHz belongs to the high band.
        const bool skyHigh = sky.frequencyKhz >= kSwitchKhz;
        const bool skyHorizontal = sky.polarisation == 1 || sky.polarisation == 3;
        // Band, polarisation and switch input must all match for a carrier to reach the cable.
        if (skyHigh != tone_ || skyHorizontal != high_ || sky.position != input_) continue;
        // With the tone on, 11,778,000 kHz comes out at 1,178,000 kHz.
        const uint32_t ifKhz = sky.frequencyKhz > lof ? sky.frequencyKhz - lof : lof - sky.frequencyKhz;
        Transmitter t{ifKhz * 1000, RfStandard::DvbS, sky.levelDbuV};
        t.downlinkKhz = sky.frequencyKhz;
        t.modulation = sky.modulation ? sky.modulation : kModQpsk;
        t.symbolRateKsps = sky.symbolRateKsps;
        t.codeRate = sky.codeRate;
        t.cnDb = sky.cnDb;
        scene_.Add(t);
    }
}

} // namespace ocq::sim
