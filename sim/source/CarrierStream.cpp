/*
 * Turns a finite list of programme packets into an endless stream at a fixed bit rate. The
 * constructor copies the packets and rewrites their tables once; after that only the stream
 * position changes. Produce holds the mutex and hands out bytes, while AppendPacket, called under
 * that lock, fills one packet slot at a time and restamps the copy it sends. Slot number, pass,
 * next packet, counters and cut-off bytes carry over between calls, so the output does not depend
 * on the piece sizes.
 */
#include "sim/source/CarrierStream.h"

#include <algorithm>
#include <cstring>

#include "sim/source/TsSections.h"

namespace ocq::sim {

namespace {

constexpr size_t kPacketSize = TsProgramme::kPacketSize;
constexpr uint64_t kPcrClock = 27'000'000;
constexpr uint8_t kSdtActual = 0x42;
constexpr uint8_t kServiceDescriptor = 0x48;
constexpr uint8_t kDigitalTelevision = 0x01;

void Put16(uint8_t* at, uint16_t value) {
    at[0] = (uint8_t)(value >> 8);
    at[1] = (uint8_t)value;
}

// Lets `edit` change the section in the packet (its length unchanged), then
// sets the section's CRC again.
template <class Edit>
void EditSection(TsProgramme::Packet& packet, Edit edit) {
    size_t offset = 0, size = 0;
    // A packet in which no single section is found stays as it is.
    if (!FindSingleSection(packet.bytes.data(), &offset, &size)) return;
    uint8_t* section = packet.bytes.data() + offset;
    edit(section, size);
    // The CRC covers all but the section's last four bytes, which hold it, high byte first.
    const uint32_t crc = SectionCrc(section, size - 4);
    for (int i = 0; i < 4; ++i) section[size - 4 + i] = (uint8_t)(crc >> (24 - 8 * i));
}

// A service description section for one service, in one packet.
std::array<uint8_t, kPacketSize> SdtPacket(const CarrierIdentity& identity) {
    // Built in a fixed array: g++ 12 at -O3 reports a false overflow for a
    // vector grown by push_back and insert here.
    const std::string provider = std::string(CarrierStream::kProvider).substr(0, 60);
    // Cutting both names to 60 bytes keeps them inside the fixed array and the whole section, at
    // most 145 bytes, inside one packet.
    const std::string name = identity.serviceName.substr(0, 60);
    std::array<uint8_t, 5 + 60 + 60> bytes{};
    size_t used = 0;
    bytes[used++] = kServiceDescriptor;
    bytes[used++] = 0;
    bytes[used++] = kDigitalTelevision;
    bytes[used++] = (uint8_t)provider.size();
    std::memcpy(bytes.data() + used, provider.data(), provider.size());
    used += provider.size();
    bytes[used++] = (uint8_t)name.size();
    std::memcpy(bytes.data() + used, name.data(), name.size());
    used += name.size();
    // The length leaves out the tag and itself: with names of 6 and 15 bytes, used is 26 and the
    // length 24.
    bytes[1] = (uint8_t)(used - 2);
    const std::vector<uint8_t> descriptor(bytes.begin(), bytes.begin() + (ptrdiff_t)used);

    std::vector<uint8_t> section = {kSdtActual, 0, 0};
    section.resize(11);
    Put16(&section[3], identity.transportStreamId);
    section[5] = 0xC1; // version 0, current
    section[6] = 0;    // section number
    section[7] = 0;    // last section number
    Put16(&section[8], CarrierStream::kOriginalNetworkId);
    section[10] = 0xFF;
    const size_t service = section.size();
    section.resize(service + 5);
    Put16(&section[service], identity.serviceId);
    section[service + 2] = 0xFC; // no EIT
    // Running (4), not scrambled, the descriptor loop's length.
    Put16(&section[service + 3], (uint16_t)(0x8000 | descriptor.size()));
    section.insert(section.end(), descriptor.begin(), descriptor.end());
    const size_t length = section.size() - 3 + 4; // after the length field, with the CRC
    section[1] = (uint8_t)(0xF0 | (length >> 8));
    section[2] = (uint8_t)length;

    std::vector<uint8_t> out;
    // Any start value will do: AppendPacket overwrites the counter when the packet is sent.
    uint8_t counter = 0;
    AppendSectionPacket(out, TsProgramme::kSdtPid, &counter, section);
    std::array<uint8_t, kPacketSize> packet;
    std::memcpy(packet.data(), out.data(), kPacketSize);
    return packet;
}

} // namespace

std::string CarrierServiceName(const char* standard, uint64_t frequencyHz) {
    // Rounds to the nearest kHz: 473142857 Hz becomes 473143 kHz.
    return std::string(standard) + " " + std::to_string((frequencyHz + 500) / 1000) + " kHz";
}

// A rate of 0 is raised to 1 because AppendPacket divides by it.
CarrierStream::CarrierStream(const TsProgramme& programme, const CarrierIdentity& identity, uint64_t bitRate)
    : identity_(identity),
      bitRate_(std::max<uint64_t>(bitRate, 1)),
      loopPts_(programme.LoopPts()),
      firstPcr_(programme.FirstPcr()),
      packets_(programme.Packets()) {
    const uint16_t pmtPid = programme.PmtPid();
    const std::array<uint8_t, kPacketSize> sdt = SdtPacket(identity_);
    for (TsProgramme::Packet& packet : packets_) {
        const uint16_t pid = TsPid(packet.bytes.data());
        if (pid == TsProgramme::kPatPid) {
            EditSection(packet, [this](uint8_t* s, size_t size) {
                Put16(s + 3, identity_.transportStreamId);
                // Entries are four bytes each and end before the CRC. One with programme number 0
                // points to the network table, not a programme, and keeps its number.
                for (size_t at = 8; at + 4 <= size - 4; at += 4)
                    if (s[at] || s[at + 1]) Put16(s + at, identity_.serviceId);
            });
        } else if (pid == pmtPid) {
            EditSection(packet, [this](uint8_t* s, size_t) { Put16(s + 3, identity_.serviceId); });
        } else if (pid == TsProgramme::kSdtPid) {
            // Only the bytes are replaced; the packet keeps its due time and its place in the
            // order.
            packet.bytes = sdt;
        }
    }
}

// The slot time needs 128 bits: the product passes 64 bits after some 454 million slots, about
// four days at 2 Mbit/s. There one slot lasts 20304 ticks.
void CarrierStream::AppendPacket(std::vector<uint8_t>& out) {
    // When this slot leaves, in 27 MHz ticks after the stream's start.
    const uint64_t now = (uint64_t)((unsigned __int128)slot_ * kPacketSize * 8 * kPcrClock / bitRate_);
    ++slot_;
    const size_t start = out.size();
    out.resize(start + kPacketSize);
    uint8_t* p = out.data() + start;
    if (packets_.empty() || packets_[next_].due27 + pass_ * loopPts_ * TsProgramme::kPcrPerPts > now) {
        // Nothing due: a null packet.
        std::memset(p, 0xFF, kPacketSize);
        p[0] = 0x47;
        p[1] = 0x1F;
        p[2] = 0xFF;
        p[3] = 0x10;
        return;
    }
    const TsProgramme::Packet& packet = packets_[next_];
    std::memcpy(p, packet.bytes.data(), kPacketSize);
    const uint16_t pid = TsPid(p);
    if (p[3] & 0x10) {
        // With 3 as the PID's next counter, a payload packet carries 3 and moves it to 4; one
        // without payload carries 2 and moves nothing.
        p[3] = (uint8_t)((p[3] & 0xF0) | counters_[pid]);
        counters_[pid] = (uint8_t)((counters_[pid] + 1) & 0x0F);
    } else {
        // No payload: the counter stays the last payload packet's.
        p[3] = (uint8_t)((p[3] & 0xF0) | ((counters_[pid] + 15) & 0x0F));
    }
    // Taken from the slot, not the due time, since a packet may leave later than it was due.
    if (packet.pcr) WritePcr(p + 6, firstPcr_ + now);
    // Computed from the pass number and added to the copy in out, so packets_ keeps its original
    // stamps and nothing accumulates: pass 2 of a 216000-tick loop adds 432000.
    const uint64_t shift = pass_ * loopPts_;
    if (packet.ptsAt) WriteTimeStamp(p + packet.ptsAt, ReadTimeStamp(p + packet.ptsAt) + shift);
    if (packet.dtsAt) WriteTimeStamp(p + packet.dtsAt, ReadTimeStamp(p + packet.dtsAt) + shift);
    if (++next_ == packets_.size()) {
        next_ = 0;
        ++pass_;
    }
}

void CarrierStream::Produce(size_t bytes, std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex_);
    // The rest of a cut packet goes first, or the stream would lose its packet alignment.
    const size_t fromPending = std::min(bytes, pending_.size());
    out.insert(out.end(), pending_.begin(), pending_.begin() + (ptrdiff_t)fromPending);
    pending_.erase(pending_.begin(), pending_.begin() + (ptrdiff_t)fromPending);
    bytes -= fromPending;
    while (bytes >= kPacketSize) {
        AppendPacket(out);
        bytes -= kPacketSize;
    }
    // Bytes still wanted here mean that pending_ was used up, so it receives exactly one packet. A
    // first call for 1000 bytes sends five whole packets and 60 bytes of a sixth, keeping 128 for
    // the next call.
    if (bytes) {
        AppendPacket(pending_);
        out.insert(out.end(), pending_.begin(), pending_.begin() + (ptrdiff_t)bytes);
        pending_.erase(pending_.begin(), pending_.begin() + (ptrdiff_t)bytes);
    }
}

} // namespace ocq::sim
