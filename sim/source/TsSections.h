// Helpers for the PSI/SI sections that the models' transport streams carry:
// the section CRC and a section as one transport-stream packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ocq::sim {

// The CRC of MPEG-2 sections (polynomial 0x04C11DB7, initial all ones, not
// reflected).
uint32_t SectionCrc(const uint8_t* bytes, size_t size);

// Appends one 188-byte packet on `pid` holding `section` (without its CRC,
// which this appends) behind a pointer field of 0, stuffed with 0xFF; the
// packet carries *counter, which then counts on. The section must fit the
// packet (at most 179 bytes before the CRC).
void AppendSectionPacket(std::vector<uint8_t>& out, uint16_t pid, uint8_t* counter, std::vector<uint8_t> section);

// The section of a packet that starts one (unit start, payload only or
// payload behind an adaptation field, the pointer field honoured) and ends
// inside it: its offset in the packet and its size with the CRC; false for
// any other packet.
bool FindSingleSection(const uint8_t* packet, size_t* offset, size_t* size);

} // namespace ocq::sim
