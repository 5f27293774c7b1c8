// A transport stream of valid packets that media tools read as one program
// with one elementary stream:
// - the stream's packets: 188 bytes each, sync byte 0x47, the stream's PID
//   (13 bits) and a 4-bit continuity counter that counts per stream packet;
//   every eighth of them starts a PES packet (private stream 1, no time
//   stamps) whose 9-byte header precedes the packet's number; the payload
//   carries the packet's running number (big-endian, four bytes: bytes 4-7,
//   or 13-16 behind the PES header) followed by a byte pattern, so a test can
//   check order and content of what arrives;
// - before every kTableInterval-th stream packet (the first included) a PAT
//   (PID 0, program 1 on kPmtPid) and a PMT (PID kPmtPid, one stream of type
//   6, PES private data, on the stream's PID), each with its own continuity
//   counter and the sections' CRC.
// Checks of the stream's packets skip the table packets (IsTablePacket).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace ocq::sim {

class TsPacketSource {
public:
    static constexpr size_t kPacketSize = 188;
    static constexpr uint8_t kSync = 0x47;
    static constexpr uint16_t kPmtPid = 0x0020;
    static constexpr uint32_t kTableInterval = 64;  // stream packets between table pairs
    static constexpr uint32_t kPesPackets = 8;      // stream packets per PES packet

    explicit TsPacketSource(uint16_t pid = 0x100) : pid_(pid & 0x1FFF) {}

    // Appends `count` packets (stream and table packets) to out.
    void Produce(size_t count, std::vector<uint8_t>& out);
    // Writes the next `count` packets at out (count x kPacketSize bytes).
    void Write(size_t count, uint8_t* out);
    // The number the next stream packet will carry.
    uint32_t NextNumber() const;

    // The running number of a stream packet (for checks).
    static uint32_t NumberOf(const uint8_t* packet);
    static uint8_t ContinuityOf(const uint8_t* packet) { return packet[3] & 0x0F; }
    static uint16_t PidOf(const uint8_t* packet) { return (uint16_t)(((packet[1] & 0x1F) << 8) | packet[2]); }
    // Whether the packet is a PAT or PMT packet rather than a stream packet.
    static bool IsTablePacket(const uint8_t* packet) {
        const uint16_t pid = PidOf(packet);
        return pid == 0 || pid == kPmtPid;
    }
    // The number of the first stream packet among `bytes` bytes of whole
    // packets (0 when there is none).
    static uint32_t FirstNumber(const uint8_t* data, size_t bytes);
    // Whether a stream packet's payload is the one its number gives.
    static bool PayloadMatches(const uint8_t* packet);

private:
    // Write the next table packet or stream packet at p (kPacketSize bytes).
    void WriteTable(uint8_t* p);
    void WriteStreamPacket(uint8_t* p);

    mutable std::mutex mutex_;
    uint16_t pid_;
    uint32_t next_ = 0;       // the next stream packet's number
    int tablesDue_ = 2;       // table packets due before the next stream packet (2: PAT, 1: PMT)
    uint8_t patCounter_ = 0;
    uint8_t pmtCounter_ = 0;
    std::vector<uint8_t> tables_; // the PAT packet, then the PMT packet (counters 0)
};

} // namespace ocq::sim
