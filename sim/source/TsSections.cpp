/*
 * Packs one table section with its CRC into a transport packet, and finds such a section again in
 * a given packet. Both work on a section that fits whole in one packet.
 */
#include "sim/source/TsSections.h"

#include <algorithm>
#include <cstring>

namespace ocq::sim {

namespace {
constexpr size_t kPacketSize = 188;
constexpr uint8_t kPayloadOnly = 0x10;
constexpr uint8_t kUnitStart = 0x40;
} // namespace

// Takes the high bit first, starts from all ones and does no final inversion, so running it over a
// section with its CRC appended gives 0.
uint32_t SectionCrc(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void AppendSectionPacket(std::vector<uint8_t>& out, uint16_t pid, uint8_t* counter, std::vector<uint8_t> section) {
    const uint32_t crc = SectionCrc(section.data(), section.size());
    for (int shift = 24; shift >= 0; shift -= 8) section.push_back((uint8_t)(crc >> shift));
    const size_t start = out.size();
    // The 0xFF fill stays behind the section as stuffing; section and CRC together must fit in 183
    // bytes.
    out.resize(start + kPacketSize, 0xFF);
    uint8_t* p = out.data() + start;
    p[0] = 0x47;
    p[1] = (uint8_t)(kUnitStart | ((pid >> 8) & 0x1F));
    p[2] = (uint8_t)pid;
    p[3] = (uint8_t)(kPayloadOnly | (*counter & 0x0F));
    *counter = (uint8_t)((*counter + 1) & 0x0F);
    p[4] = 0; // pointer field
    std::memcpy(p + 5, section.data(), std::min(section.size(), kPacketSize - 5));
}

bool FindSingleSection(const uint8_t* packet, size_t* offset, size_t* size) {
    if (packet[0] != 0x47 || !(packet[1] & kUnitStart) || !(packet[3] & 0x10)) return false;
    size_t at = 4;
    if (packet[3] & 0x20) at += 1 + (size_t)packet[4];
    if (at >= kPacketSize) return false;
    at += 1 + (size_t)packet[at]; // pointer field
    if (at + 3 > kPacketSize) return false;
    // The 12-bit length counts what follows these three bytes: 13 gives a 16-byte section.
    const size_t length = 3 + (((size_t)packet[at + 1] & 0x0F) << 8 | packet[at + 2]);
    if (length < 3 + 4 || at + length > kPacketSize) return false;
    *offset = at;
    *size = length;
    return true;
}

} // namespace ocq::sim
