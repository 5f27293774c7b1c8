// The transport stream one digital carrier broadcasts: a TsProgramme looped
// for ever at the carrier's rate, its tables naming the carrier.
//
// - Tables: the PAT's transport stream id and programme number and the
//   PMT's programme number are the carrier's (CarrierIdentity); each SDT
//   of the programme becomes one that names the service (service type
//   digital television, provider "ocqsim", the carrier's service name).
// - Timing: the stream's k-th packet leaves at k x 188 x 8 / rate seconds.
//   Programme packet i of pass n is due at its time in the programme plus
//   n passes (TsProgramme::LoopPts); it leaves in the first packet slot at
//   or after that, in programme order, and a null packet (PID 0x1FFF) fills
//   every slot with nothing due. Each PCR is set to the time its packet
//   leaves, PTS and DTS move on by one pass per pass, and every PID's
//   continuity counter counts on across passes, so that the stream has no
//   discontinuity however long it runs.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/source/TsProgramme.h"

namespace ocq::sim {

struct CarrierIdentity {
    std::string serviceName;     // e.g. "ATSC 521000 kHz"
    uint16_t transportStreamId;  // also the SDT's
    uint16_t serviceId;          // the programme number in PAT, PMT and SDT
};

class CarrierStream {
public:
    static constexpr uint16_t kOriginalNetworkId = 0xFF01;
    static constexpr const char* kProvider = "ocqsim";

    CarrierStream(const TsProgramme& programme, const CarrierIdentity& identity, uint64_t bitRate);

    // Appends the stream's next `bytes` bytes.
    void Produce(size_t bytes, std::vector<uint8_t>& out);
    uint64_t BitRate() const { return bitRate_; }
    const CarrierIdentity& Identity() const { return identity_; }

private:
    void AppendPacket(std::vector<uint8_t>& out);
    void NameTables();

    const CarrierIdentity identity_;
    const uint64_t bitRate_;
    const uint64_t loopPts_;
    const uint64_t firstPcr_;
    // The programme's packets with this carrier's tables.
    std::vector<TsProgramme::Packet> packets_;

    std::mutex mutex_;
    uint64_t slot_ = 0;   // packets sent so far
    uint64_t pass_ = 0;   // the programme pass being sent
    size_t next_ = 0;     // its next packet
    std::array<uint8_t, 0x2000> counters_{};  // per PID: the next continuity counter
    std::vector<uint8_t> pending_;  // the rest of a packet cut by the last Produce
};

// The service name of a carrier: its standard and its frequency in kHz (a
// satellite carrier's frequency in the sky lies beyond 32 bits of Hz).
std::string CarrierServiceName(const char* standard, uint64_t frequencyHz);

} // namespace ocq::sim
