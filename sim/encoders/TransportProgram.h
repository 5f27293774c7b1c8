// The program a modelled encoder chip's transport-stream multiplexer
// carries, read from the table packets the driver gives the chip (each the
// start of one 188-byte packet holding one section; the rest is stuffing):
// the PAT names the program's PMT PID, the PMT the PCR PID and the PIDs of
// the MPEG video and MPEG audio streams. The chip sends these packets as its
// program tables, so what a player finds in the stream is what the driver
// programmed.
//
// TransportTableSplicer puts them into a transport stream that a
// multiplexer made with its own tables on the same PIDs: it takes the
// multiplexer's PAT, PMT and SDT packets out and sends the chip's tables in
// their places (each burst from the PAT on; a table that finds no place
// waits for the next null packet), and when the PCR PID is a PID of its own
// it sends the clock there in null packets' places (every 30 ms of stream,
// from the multiplexer's constant rate and its first PCR). The stream's
// size and rate stay as the multiplexer made them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace ocq::sim {

struct TransportProgram {
    uint16_t programNumber = 0;
    uint16_t pmtPid = 0;
    uint16_t pcrPid = 0;
    uint16_t videoPid = 0; // stream type 1 or 2
    uint16_t audioPid = 0; // stream type 3 or 4
    // The table packets in table-number order, stuffed to 188 bytes.
    std::vector<std::array<uint8_t, 188>> packets;
    bool operator==(const TransportProgram&) const = default;
};

// Reads the tables (table number -> the packet's first bytes). Empty when no
// packet holds a valid PAT (CRC checked) with a program whose PMT is among
// the packets and names an MPEG video and an MPEG audio stream, or when a
// packet is not a whole section in one packet.
std::optional<TransportProgram> ReadTransportProgram(const std::map<uint8_t, std::vector<uint8_t>>& tables);

class TransportTableSplicer {
public:
    static constexpr size_t kPacketSize = 188;
    static constexpr uint16_t kSdtPid = 0x11, kNullPid = 0x1FFF;

    TransportTableSplicer(const TransportProgram& program, uint64_t muxRate);

    // Takes the multiplexer's bytes (any cut) and appends the whole packets
    // that are ready to `out`.
    void Push(const uint8_t* data, size_t size, std::deque<uint8_t>& out);

private:
    void Splice(uint8_t* packet);
    void SendTable(uint8_t* packet);
    bool SendClock(uint8_t* packet);

    TransportProgram program_;
    uint64_t muxRate_;
    std::array<uint8_t, kPacketSize> partial_{};
    size_t partialSize_ = 0;
    uint64_t position_ = 0;        // bytes of whole packets before the current one
    std::deque<size_t> waiting_;   // tables to send, by index into program_.packets
    std::map<uint16_t, uint8_t> counters_;
    std::vector<bool> sentOnce_;
    std::optional<int64_t> clockBase_; // in 27 MHz units: the PCR of byte 0 - 11 bytes' time
    uint64_t lastClockAt_ = 0;
    bool clockSent_ = false;
};

} // namespace ocq::sim
