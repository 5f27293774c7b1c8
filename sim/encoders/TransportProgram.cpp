/*
 * Turns the chip's table packets into a checked program description, then rewrites a finished
 * transport stream packet by packet so that it carries those tables. ReadTransportProgram runs
 * first, and its result feeds the splicer's constructor. Push collects bytes into whole packets
 * and hands each to Splice, which either leaves it alone or overwrites it in place through
 * SendTable, SendClock or MakeNull. Packets are replaced one for one, so a byte's position in the
 * stream, and with it the clock derived from position_, stays true.
 */
#include "sim/encoders/TransportProgram.h"

#include <algorithm>
#include <cstring>

#include "sim/source/TsSections.h"

namespace ocq::sim {

namespace {

constexpr uint8_t kPatTable = 0x00, kPmtTable = 0x02;
constexpr uint64_t kClockHz = 27'000'000;
constexpr uint64_t kClockPeriodMs = 30;
// A PCR counts the time at which its packet's 11th byte (the PCR's last
// base byte) arrives.
constexpr uint64_t kPcrByte = 11;

uint16_t PidOf(const uint8_t* packet) { return (uint16_t)((packet[1] & 0x1F) << 8 | packet[2]); }

uint16_t Word(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The 27 MHz time at which byte `position` of a stream at `rate` arrives.
int64_t ClockAt(uint64_t position, uint64_t rate) {
    // The product needs 128 bits: position x 216,000,000 passes 64 bits after about 85 GB of
    // stream. At 2 Mbit/s one 188-byte packet lasts 188 x 8 x 27,000,000 / 2,000,000 = 20304
    // ticks.
    return (int64_t)((unsigned __int128)position * 8 * kClockHz / rate);
}

// The section of a stuffed table packet, CRC checked: its first byte and size.
const uint8_t* SectionOf(const std::array<uint8_t, 188>& packet, size_t* size) {
    size_t offset = 0;
    if (!FindSingleSection(packet.data(), &offset, size)) return nullptr;
    // The CRC taken over a section together with its own CRC field comes out as 0 when the section
    // is intact.
    if (SectionCrc(packet.data() + offset, *size) != 0) return nullptr;
    return packet.data() + offset;
}

// The PCR of a packet's adaptation field, in 27 MHz units.
std::optional<int64_t> PcrOf(const uint8_t* p) {
    // The length must cover the flags byte and the six PCR bytes, hence at least 7.
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return std::nullopt;
    const uint64_t base = (uint64_t)p[6] << 25 | (uint64_t)p[7] << 17 | (uint64_t)p[8] << 9 | (uint64_t)p[9] << 1 |
                          (uint64_t)p[10] >> 7;
    const uint64_t extension = (uint64_t)(p[10] & 1) << 8 | p[11];
    return (int64_t)(base * 300 + extension);
}

void MakeNull(uint8_t* p) {
    std::memset(p, 0xFF, TransportTableSplicer::kPacketSize);
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = 0xFF;
    p[3] = 0x10;
}

} // namespace

std::optional<TransportProgram> ReadTransportProgram(const std::map<uint8_t, std::vector<uint8_t>>& tables) {
    TransportProgram program;
    for (const auto& [number, bytes] : tables) {
        // Four header bytes and the pointer field are the minimum. One bad packet rejects the
        // whole set.
        if (bytes.size() < 5 || bytes.size() > TransportTableSplicer::kPacketSize) return std::nullopt;
        std::array<uint8_t, 188> packet;
        packet.fill(0xFF);
        std::copy(bytes.begin(), bytes.end(), packet.begin());
        size_t size = 0;
        // Every packet kept has passed this check, so the later SectionOf calls on them cannot
        // return null.
        if (!SectionOf(packet, &size)) return std::nullopt;
        program.packets.push_back(packet);
    }
    // The PAT: the first program that is not the network's.
    for (const auto& packet : program.packets) {
        size_t size = 0;
        const uint8_t* s = SectionOf(packet, &size);
        if (PidOf(packet.data()) != 0 || s[0] != kPatTable) continue;
        // Entries of 4 bytes start after the 8-byte section header, and the last 4 bytes are the
        // CRC. In a 20-byte PAT the entries sit at 8 and 12, and 16 ends the loop.
        for (size_t at = 8; at + 4 + 4 <= size; at += 4) {
            const uint16_t number = Word(s + at);
            if (number == 0) continue;
            program.programNumber = number;
            program.pmtPid = Word(s + at + 2) & 0x1FFF;
            break;
        }
        break;
    }
    if (program.pmtPid == 0) return std::nullopt;
    // The program's PMT: the PCR PID and the first MPEG video and audio streams.
    for (const auto& packet : program.packets) {
        size_t size = 0;
        const uint8_t* s = SectionOf(packet, &size);
        // 12 header bytes plus the CRC make 16, which also keeps `size - 4` below from wrapping.
        if (PidOf(packet.data()) != program.pmtPid || s[0] != kPmtTable || size < 16 ||
            Word(s + 3) != program.programNumber)
            continue;
        program.pcrPid = Word(s + 8) & 0x1FFF;
        // Skips the program descriptors: with 12 bytes of them the first stream entry is at 24.
        size_t at = 12 + (Word(s + 10) & 0x0FFF);
        while (at + 5 <= size - 4) {
            const uint8_t type = s[at];
            const uint16_t pid = Word(s + at + 1) & 0x1FFF;
            if ((type == 1 || type == 2) && program.videoPid == 0) program.videoPid = pid;
            if ((type == 3 || type == 4) && program.audioPid == 0) program.audioPid = pid;
            at += 5 + (Word(s + at + 3) & 0x0FFF);
        }
        break;
    }
    // A stream or PMT that was not found left its PID at 0, so the range check rejects that too.
    // The PCR may share the video or audio PID.
    const uint16_t pids[] = {program.pcrPid, program.videoPid, program.audioPid};
    for (uint16_t pid : pids)
        if (pid < 0x10 || pid >= TransportTableSplicer::kNullPid || pid == program.pmtPid) return std::nullopt;
    if (program.videoPid == program.audioPid) return std::nullopt;
    return program;
}

// A rate of 0 becomes 1 because ClockAt divides by it.
TransportTableSplicer::TransportTableSplicer(const TransportProgram& program, uint64_t muxRate)
    : program_(program), muxRate_(std::max<uint64_t>(muxRate, 1)), sentOnce_(program.packets.size(), false) {}

void TransportTableSplicer::Push(const uint8_t* data, size_t size, std::deque<uint8_t>& out) {
    while (size > 0) {
        const size_t take = std::min(size, kPacketSize - partialSize_);
        std::memcpy(partial_.data() + partialSize_, data, take);
        partialSize_ += take;
        data += take;
        size -= take;
        if (partialSize_ < kPacketSize) break;
        // position_ still points at this packet's first byte here; it moves on only after the
        // splice, since the clock is computed from it.
        if (partial_[0] == 0x47) Splice(partial_.data());
        out.insert(out.end(), partial_.begin(), partial_.end());
        position_ += kPacketSize;
        partialSize_ = 0;
    }
}

void TransportTableSplicer::Splice(uint8_t* packet) {
    const uint16_t pid = PidOf(packet);
    if (pid == 0) {
        // The multiplexer's table burst: the chip's tables go out from here.
        if (waiting_.empty())
            for (size_t i = 0; i < program_.packets.size(); ++i) waiting_.push_back(i);
    }
    if (pid == 0 || pid == program_.pmtPid || pid == kSdtPid) {
        if (!waiting_.empty())
            SendTable(packet);
        else
            MakeNull(packet);
        return;
    }
    // The clock goes first because it is tied to time; a waiting table can take a later null
    // packet.
    if (pid == kNullPid) {
        if (!SendClock(packet) && !waiting_.empty()) SendTable(packet);
        return;
    }
    // The first PCR that passes fixes the base for good. The base may be negative, but later
    // positions always add at least enough to reach that first PCR.
    if (!clockBase_) {
        if (const std::optional<int64_t> pcr = PcrOf(packet))
            clockBase_ = *pcr - ClockAt(position_ + kPcrByte, muxRate_);
    }
}

void TransportTableSplicer::SendTable(uint8_t* packet) {
    const size_t index = waiting_.front();
    waiting_.pop_front();
    std::memcpy(packet, program_.packets[index].data(), kPacketSize);
    // Counters are kept per PID, so two tables on one PID share a single run. A table given with
    // counter 0 goes out as 0, 1, 2 and wraps from 15 to 0.
    const uint16_t pid = PidOf(packet);
    // The first time exactly as given; then the counter runs on.
    if (sentOnce_[index] || counters_.count(pid)) packet[3] = (uint8_t)((packet[3] & 0xF0) | (counters_[pid] & 0x0F));
    counters_[pid] = (uint8_t)((packet[3] + 1) & 0x0F);
    sentOnce_[index] = true;
}

bool TransportTableSplicer::SendClock(uint8_t* packet) {
    const uint16_t pid = program_.pcrPid;
    // No clock before a PCR has been seen, and none when the PCR PID is a stream's own, whose
    // packets pass unchanged.
    if (!clockBase_ || pid == program_.videoPid || pid == program_.audioPid) return false;
    // Bits sent since the last clock against 30 ms of stream: at 2 Mbit/s that is 7500 bytes, so
    // the 40th packet is the earliest.
    if (clockSent_ && (position_ - lastClockAt_) * 8 * 1000 < muxRate_ * kClockPeriodMs) return false;
    const uint64_t pcr = (uint64_t)(*clockBase_ + ClockAt(position_ + kPcrByte, muxRate_));
    const uint64_t base = pcr / 300, extension = pcr % 300;
    std::memset(packet, 0xFF, kPacketSize);
    packet[0] = 0x47;
    packet[1] = (uint8_t)(pid >> 8);
    packet[2] = (uint8_t)pid;
    // An adaptation field alone: the counter does not count on.
    packet[3] = (uint8_t)(0x20 | (counters_[pid] & 0x0F));
    packet[4] = 183;
    packet[5] = 0x10;
    // The casts keep 33 bits of the base, so it wraps as the PCR field does.
    packet[6] = (uint8_t)(base >> 25);
    packet[7] = (uint8_t)(base >> 17);
    packet[8] = (uint8_t)(base >> 9);
    packet[9] = (uint8_t)(base >> 1);
    packet[10] = (uint8_t)((base & 1) << 7 | 0x7E | extension >> 8);
    packet[11] = (uint8_t)extension;
    lastClockAt_ = position_;
    clockSent_ = true;
    return true;
}

} // namespace ocq::sim
