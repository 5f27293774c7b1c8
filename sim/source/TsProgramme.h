// A short programme in a transport stream, parsed for looping: its packets
// (stuffing dropped), when each is due, where its time stamps and tables
// sit, and how long one pass lasts.
//
// The build makes one with ffmpeg (sim/CMakeLists.txt: MPEG-2 video and
// MPEG audio in a constant-rate transport stream); every digital carrier of
// an RF scene broadcasts it (CarrierStream). Parse takes any single-program
// transport stream of whole packets with a PCR and time-stamped PES packets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ocq::sim {

class TsProgramme {
public:
    static constexpr size_t kPacketSize = 188;
    static constexpr uint16_t kNullPid = 0x1FFF;
    static constexpr uint16_t kPatPid = 0x0000;
    static constexpr uint16_t kSdtPid = 0x0011;
    static constexpr uint64_t kPcrPerPts = 300; // 27 MHz ticks per 90 kHz tick

    struct Packet {
        std::array<uint8_t, kPacketSize> bytes;
        uint64_t due27;    // when it leaves the multiplexer, 27 MHz ticks after the first packet
        uint8_t ptsAt = 0; // offset of the PTS field, 0: none
        uint8_t dtsAt = 0; // offset of the DTS field, 0: none
        bool pcr = false;  // carries a PCR (at bytes 6-11)
    };

    // The programme the build made (loaded once); throws std::runtime_error
    // when the file is missing or not a programme Parse takes.
    static const TsProgramme& BuildProgramme();

    // The programme in a file's bytes, one pass lasting loopPts (90 kHz
    // ticks: the media's length); none, with the reason, when it is not
    // whole 188-byte packets, has fewer than two PCRs, no PMT, no
    // time-stamped PES packet, or a stream whose time stamps span more than
    // one pass.
    static std::optional<TsProgramme> Parse(const std::vector<uint8_t>& bytes, uint64_t loopPts, std::string* error);

    const std::vector<Packet>& Packets() const { return packets_; }
    // One pass in 90 kHz ticks: from a stream's first time stamp to the
    // first one of the next pass.
    uint64_t LoopPts() const { return loopPts_; }
    // The PCR the first packet would carry, 27 MHz ticks.
    uint64_t FirstPcr() const { return firstPcr_; }
    uint16_t PmtPid() const { return pmtPid_; }

private:
    std::vector<Packet> packets_;
    uint64_t loopPts_ = 0;
    uint64_t firstPcr_ = 0;
    uint16_t pmtPid_ = 0;
};

// Transport-stream field access shared by the stream models.
uint16_t TsPid(const uint8_t* packet);
uint64_t ReadPcr(const uint8_t* at);           // 27 MHz ticks from a 6-byte PCR field
void WritePcr(uint8_t* at, uint64_t pcr27);    // modulo 2^33 x 300
uint64_t ReadTimeStamp(const uint8_t* at);     // a 5-byte PTS/DTS field, 90 kHz
void WriteTimeStamp(uint8_t* at, uint64_t pts); // keeps the field's 4-bit prefix; modulo 2^33

} // namespace ocq::sim
