#include "sim/source/TsPacketSource.h"

#include <cstring>

#include "sim/source/TsSections.h"

namespace ocq::sim {

namespace {

constexpr uint8_t kPayloadOnly = 0x10;
constexpr uint8_t kUnitStart = 0x40;
constexpr size_t kPesHeader = 9; // 00 00 01 BD, length, flags 0x80 0x00, header length 0

// Bytes 0, 1, 2, ... wrapping at 256, long enough that a payload's pattern
// (byte b of packet n is b + n) is one copy from position (b + n) mod 256.
struct Ramp {
    uint8_t bytes[256 + TsPacketSource::kPacketSize];
    constexpr Ramp() : bytes() {
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (uint8_t)i;
    }
};
constexpr Ramp kRamp;

} // namespace

// The PAT and the PMT never change but for their continuity counters: each is
// made once (with its CRC) and copied with the counter put in.
void TsPacketSource::WriteTable(uint8_t* p) {
    if (tables_.empty()) {
        uint8_t counter = 0;
        // PAT: transport stream 1, program 1 on the PMT's PID.
        AppendSectionPacket(tables_, 0, &counter,
                            {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                             (uint8_t)(0xE0 | (kPmtPid >> 8)), (uint8_t)kPmtPid});
        // PMT: program 1, no PCR, one stream of PES private data on the
        // stream's PID.
        counter = 0;
        AppendSectionPacket(tables_, kPmtPid, &counter,
                            {0x02, 0xB0, 18, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xFF, 0xFF, 0xF0, 0x00, 0x06,
                             (uint8_t)(0xE0 | (pid_ >> 8)), (uint8_t)pid_, 0xF0, 0x00});
    }
    const bool pat = tablesDue_ == 2;
    uint8_t& counter = pat ? patCounter_ : pmtCounter_;
    std::memcpy(p, tables_.data() + (pat ? 0 : kPacketSize), kPacketSize);
    p[3] = (uint8_t)((p[3] & 0xF0) | (counter & 0x0F));
    counter = (uint8_t)((counter + 1) & 0x0F);
    --tablesDue_;
}

void TsPacketSource::WriteStreamPacket(uint8_t* p) {
    const uint32_t n = next_++;
    const bool pesStart = n % kPesPackets == 0;
    p[0] = kSync;
    p[1] = (uint8_t)((pesStart ? kUnitStart : 0) | (pid_ >> 8));
    p[2] = (uint8_t)pid_;
    p[3] = (uint8_t)(kPayloadOnly | (n & 0x0F));
    size_t at = 4;
    if (pesStart) {
        // The PES packet spans kPesPackets payloads of 184 bytes.
        const uint16_t length = (uint16_t)(kPesPackets * (kPacketSize - 4) - 6);
        const uint8_t header[kPesHeader] = {0x00, 0x00, 0x01, 0xBD, (uint8_t)(length >> 8), (uint8_t)length,
                                            0x80, 0x00, 0x00};
        std::memcpy(p + at, header, kPesHeader);
        at += kPesHeader;
    }
    p[at] = (uint8_t)(n >> 24);
    p[at + 1] = (uint8_t)(n >> 16);
    p[at + 2] = (uint8_t)(n >> 8);
    p[at + 3] = (uint8_t)n;
    std::memcpy(p + at + 4, kRamp.bytes + ((at + 4 + n) & 0xFF), kPacketSize - (at + 4));
    if (next_ % kTableInterval == 0) tablesDue_ = 2;
}

void TsPacketSource::Produce(size_t count, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + count * kPacketSize);
    Write(count, out.data() + start);
}

void TsPacketSource::Write(size_t count, uint8_t* out) {
    std::lock_guard lock(mutex_);
    for (; count > 0; --count, out += kPacketSize) {
        if (tablesDue_)
            WriteTable(out);
        else
            WriteStreamPacket(out);
    }
}

uint32_t TsPacketSource::NextNumber() const {
    std::lock_guard lock(mutex_);
    return next_;
}

uint32_t TsPacketSource::NumberOf(const uint8_t* packet) {
    const uint8_t* number = packet + ((packet[1] & kUnitStart) ? 4 + kPesHeader : 4);
    return (uint32_t)number[0] << 24 | (uint32_t)number[1] << 16 | (uint32_t)number[2] << 8 | number[3];
}

uint32_t TsPacketSource::FirstNumber(const uint8_t* data, size_t bytes) {
    for (size_t at = 0; at + kPacketSize <= bytes; at += kPacketSize)
        if (!IsTablePacket(data + at)) return NumberOf(data + at);
    return 0;
}

bool TsPacketSource::PayloadMatches(const uint8_t* packet) {
    const uint32_t n = NumberOf(packet);
    const size_t at = (packet[1] & kUnitStart) ? 4 + kPesHeader : 4;
    for (size_t b = at + 4; b < kPacketSize; ++b)
        if (packet[b] != (uint8_t)(b + n)) return false;
    return true;
}

} // namespace ocq::sim
