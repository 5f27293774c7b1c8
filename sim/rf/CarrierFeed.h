// What a digital demodulator model sends to the bridge's transport-stream
// input the board wires it to: the stream of the carrier it is locked to
// (CarrierStream, the build's programme named after the carrier), at the
// carrier's rate, and nothing while it holds no lock. One feed serves every
// demodulator model: the model hands it a routine that names the carrier it
// is locked to now (none while unlocked, powered down, held in reset or
// with its stream output off).
//
// A carrier's stream goes on where it stopped when the demodulator locks to
// it again; each carrier keeps its own stream, so two demodulators locked
// to two carriers deliver two programmes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sim/rf/RfScene.h"
#include "sim/source/CarrierStream.h"
#include "sim/source/StreamFeed.h"

namespace ocq::sim {

// The bit rate of a carrier's transport stream, from its standard and
// parameters (usual values where a parameter is not set): 8VSB 19.39 Mbit/s;
// J.83 annex B QAM 26.97 (64QAM) or 38.81 Mbit/s (256QAM); DVB-T and the
// ISDB-T layers from carriers, bits per symbol, code rate and guard
// interval; DVB-C and DVB-S from symbol rate, bits per symbol and code rate
// with the 188/204 Reed-Solomon share; DMB-TH 21.66 Mbit/s.
uint64_t TransportBitRate(const Transmitter& carrier);

// The name a carrier's service carries: "ATSC 521000 kHz", "DVB-T 474000
// kHz", "DVB-S2 11778000 kHz" (a satellite carrier at its frequency in the
// sky; at the frequency the tuner input sees when the scene has no sky).
std::string CarrierName(const Transmitter& carrier);

class CarrierFeed : public StreamFeed {
public:
    using StreamingCarrier = std::function<std::optional<Transmitter>()>;

    explicit CarrierFeed(StreamingCarrier carrier) : carrier_(std::move(carrier)) {}

    bool Produce(size_t bytes, std::vector<uint8_t>& out) override;
    uint64_t BitRate() const override;

private:
    CarrierStream& StreamOf(const Transmitter& carrier);

    const StreamingCarrier carrier_;
    std::mutex mutex_;
    std::map<std::pair<RfStandard, uint32_t>, std::unique_ptr<CarrierStream>> streams_;
};

} // namespace ocq::sim
