// A transport stream of valid packets: 188 bytes each, sync byte 0x47, a PID
// (13 bits) and a 4-bit continuity counter that counts per packet, and a
// payload that carries the packet's running number (big-endian, first four
// payload bytes) followed by a byte pattern, so a test can check order and
// content of what arrives.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace ocq::sim {

class TsPacketSource {
public:
    static constexpr size_t kPacketSize = 188;
    static constexpr uint8_t kSync = 0x47;

    explicit TsPacketSource(uint16_t pid = 0x100) : pid_(pid & 0x1FFF) {}

    // Appends `count` packets to out.
    void Produce(size_t count, std::vector<uint8_t>& out);
    // The number the next packet will carry.
    uint32_t NextNumber() const;

    // What a packet with this number looks like (for checks).
    static uint32_t NumberOf(const uint8_t* packet);
    static uint8_t ContinuityOf(const uint8_t* packet) { return packet[3] & 0x0F; }
    static uint16_t PidOf(const uint8_t* packet) { return (uint16_t)(((packet[1] & 0x1F) << 8) | packet[2]); }

private:
    mutable std::mutex mutex_;
    uint16_t pid_;
    uint32_t next_ = 0;
};

} // namespace ocq::sim
