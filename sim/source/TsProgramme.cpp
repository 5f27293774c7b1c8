/*
 * Turns a recorded transport stream into a list of timed packets, and provides the PCR and
 * time-stamp field access for reading and rewriting them. Parse walks the bytes twice: the first
 * pass checks the sync bytes and finds the first and last PCR, which give the tick rate; the
 * second drops null packets, gives each kept packet a due time and field offsets, and gathers each
 * stream's PTS range. BuildProgramme runs Parse on the build's file once per process and hands out
 * the shared result.
 */
#include "sim/source/TsProgramme.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "sim/source/TsSections.h"

// The programme file the build makes with ffmpeg (the build gives its path).
extern const char* const OcqCarrierProgramme;

namespace ocq::sim {

namespace {

constexpr uint64_t kPtsWrap = 1ull << 33;

bool HasPayload(const uint8_t* p) { return (p[3] & 0x10) != 0; }
bool HasAdaptation(const uint8_t* p) { return (p[3] & 0x20) != 0; }

// Where the payload starts, kPacketSize when the packet has none.
size_t PayloadStart(const uint8_t* p) {
    if (!HasPayload(p)) return TsProgramme::kPacketSize;
    // The length byte at 4 counts what follows it, hence 5 + p[4]; the clamp keeps a length past
    // the packet's end from yielding an offset outside it.
    return HasAdaptation(p) ? std::min<size_t>(5 + p[4], TsProgramme::kPacketSize) : 4;
}

// Seven is the flags byte plus the six PCR bytes, so a PCR accepted here lies at bytes 6-11.
bool CarriesPcr(const uint8_t* p) { return HasAdaptation(p) && p[4] >= 7 && (p[5] & 0x10); }

// The PTS and DTS offsets of a packet that starts a PES packet with an
// optional header (every stream id but the padding and private-2 ones).
void FindTimeStamps(TsProgramme::Packet& packet) {
    const uint8_t* p = packet.bytes.data();
    if (!(p[1] & 0x40)) return;
    const size_t at = PayloadStart(p);
    // A time stamp starts 9 bytes into the PES header and takes 5; a packet without payload stops
    // here too, as its start is 188.
    if (at + 14 > TsProgramme::kPacketSize) return;
    if (p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1) return;
    const uint8_t streamId = p[at + 3];
    if (streamId == 0xBE || streamId == 0xBF || streamId == 0xBC) return;
    const uint8_t flags = p[at + 7] >> 6;
    if (flags & 0x2) packet.ptsAt = (uint8_t)(at + 9);
    if (flags == 0x3 && at + 19 <= TsProgramme::kPacketSize) packet.dtsAt = (uint8_t)(at + 14);
}

// The PMT PID of a PAT packet's first programme; 0 for none.
uint16_t PmtPidOf(const uint8_t* p) {
    size_t offset = 0, size = 0;
    if (!FindSingleSection(p, &offset, &size) || p[offset] != 0x00) return 0;
    // Entries run from behind the 8-byte section header to the 4-byte CRC; number 0 names the
    // network PID, not a programme, and is passed over.
    for (size_t at = offset + 8; at + 4 <= offset + size - 4; at += 4) {
        const uint16_t number = (uint16_t)(p[at] << 8 | p[at + 1]);
        if (number != 0) return (uint16_t)((p[at + 2] & 0x1F) << 8 | p[at + 3]);
    }
    return 0;
}

} // namespace

uint16_t TsPid(const uint8_t* packet) { return (uint16_t)((packet[1] & 0x1F) << 8 | packet[2]); }

uint64_t ReadPcr(const uint8_t* at) {
    const uint64_t base = (uint64_t)at[0] << 25 | (uint64_t)at[1] << 17 | (uint64_t)at[2] << 9 |
                          (uint64_t)at[3] << 1 | at[4] >> 7;
    const uint64_t extension = (uint64_t)(at[4] & 1) << 8 | at[5];
    return base * TsProgramme::kPcrPerPts + extension;
}

void WritePcr(uint8_t* at, uint64_t pcr27) {
    const uint64_t base = (pcr27 / TsProgramme::kPcrPerPts) % kPtsWrap;
    const uint64_t extension = pcr27 % TsProgramme::kPcrPerPts;
    at[0] = (uint8_t)(base >> 25);
    at[1] = (uint8_t)(base >> 17);
    at[2] = (uint8_t)(base >> 9);
    at[3] = (uint8_t)(base >> 1);
    // 0x7E sets the six reserved bits between base and extension: 27000301 splits into base 90001
    // and extension 1, giving 0xFE here and 1 in the last byte.
    at[4] = (uint8_t)((base & 1) << 7 | 0x7E | (extension >> 8));
    at[5] = (uint8_t)extension;
}

uint64_t ReadTimeStamp(const uint8_t* at) {
    return (uint64_t)(at[0] >> 1 & 0x7) << 30 | (uint64_t)at[1] << 22 | (uint64_t)(at[2] >> 1) << 15 |
           (uint64_t)at[3] << 7 | at[4] >> 1;
}

void WriteTimeStamp(uint8_t* at, uint64_t pts) {
    pts %= kPtsWrap;
    // The low bit of bytes 0, 2 and 4 is a marker that must stay 1; the kept prefix lets the same
    // call serve PTS and DTS.
    at[0] = (uint8_t)((at[0] & 0xF0) | (pts >> 29 & 0x0E) | 1);
    at[1] = (uint8_t)(pts >> 22);
    at[2] = (uint8_t)((pts >> 14 & 0xFE) | 1);
    at[3] = (uint8_t)(pts >> 7);
    at[4] = (uint8_t)((pts << 1 & 0xFE) | 1);
}

std::optional<TsProgramme> TsProgramme::Parse(const std::vector<uint8_t>& bytes, uint64_t loopPts, std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return std::nullopt;
    };
    if (bytes.empty() || bytes.size() % kPacketSize != 0) return fail("not whole 188-byte packets");
    const size_t count = bytes.size() / kPacketSize;
    // The first and last PCR give the multiplexer's rate: a packet's time is
    // its place in the file at that rate.
    std::optional<size_t> firstPcrAt, lastPcrAt;
    uint16_t pcrPid = kNullPid;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * kPacketSize;
        if (p[0] != 0x47) return fail("a packet without its sync byte");
        if (!CarriesPcr(p)) continue;
        if (!firstPcrAt) pcrPid = TsPid(p);
        if (TsPid(p) != pcrPid) continue;
        if (!firstPcrAt) firstPcrAt = i;
        lastPcrAt = i;
    }
    if (!firstPcrAt || *lastPcrAt == *firstPcrAt) return fail("fewer than two PCRs");
    const uint64_t pcr0 = ReadPcr(bytes.data() + *firstPcrAt * kPacketSize + 6);
    const uint64_t pcr1 = ReadPcr(bytes.data() + *lastPcrAt * kPacketSize + 6);
    if (pcr1 <= pcr0) return fail("PCRs that do not rise");
    const double ticksPerPacket = double(pcr1 - pcr0) / double(*lastPcrAt - *firstPcrAt);

    TsProgramme programme;
    // PCRs at packets 10 and 110 that lie 2700000 ticks apart give 27000 ticks per packet, which
    // puts packet 0 270000 ticks before the first PCR.
    const double firstTime = double(pcr0) - double(*firstPcrAt) * ticksPerPacket;
    double startTime = -1;
    // Per stream: the lowest and highest PTS.
    struct Span {
        uint64_t low = UINT64_MAX, high = 0;
    };
    std::map<uint16_t, Span> spans;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * kPacketSize;
        const uint16_t pid = TsPid(p);
        // Null packets go, but i still counts them, so the gaps they filled remain in the due
        // times.
        if (pid == kNullPid) continue;
        const double time = firstTime + double(i) * ticksPerPacket;
        if (startTime < 0) startTime = time;
        Packet packet;
        std::memcpy(packet.bytes.data(), p, kPacketSize);
        // At 27000 ticks per packet, with packets 0 and 1 null, packet 5 is due at 81000; the 0.5
        // rounds to the nearest tick.
        packet.due27 = (uint64_t)(time - startTime + 0.5);
        packet.pcr = CarriesPcr(p);
        FindTimeStamps(packet);
        if (pid == kPatPid && !programme.pmtPid_) programme.pmtPid_ = PmtPidOf(p);
        if (packet.ptsAt) {
            const uint64_t pts = ReadTimeStamp(p + packet.ptsAt);
            Span& span = spans[pid];
            span.low = std::min(span.low, pts);
            span.high = std::max(span.high, pts);
        }
        programme.packets_.push_back(packet);
    }
    if (!programme.pmtPid_) return fail("no PAT naming a PMT");
    if (spans.empty()) return fail("no time-stamped PES packet");
    // Adding loopPts to a stream's lowest PTS must land past its highest, or the next pass would
    // overlap this one.
    for (const auto& [pid, span] : spans)
        if (span.high - span.low >= loopPts) return fail("time stamps that span more than one pass");
    programme.loopPts_ = loopPts;
    programme.firstPcr_ = (uint64_t)startTime;
    return programme;
}

const TsProgramme& TsProgramme::BuildProgramme() {
    static std::once_flag once;
    static std::optional<TsProgramme> programme;
    static std::string error;
    // A failed load also counts as done: the file is not tried again and later calls throw the
    // same error.
    std::call_once(once, [] {
        std::ifstream file(OcqCarrierProgramme, std::ios::binary);
        if (!file) {
            error = std::string("cannot open ") + OcqCarrierProgramme + " (the build makes it with ffmpeg)";
            return;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string why;
        programme = Parse(bytes, OCQ_CARRIER_PROGRAMME_LOOP_PTS, &why);
        if (!programme) error = std::string(OcqCarrierProgramme) + ": " + why;
    });
    if (!programme) throw std::runtime_error("carrier programme: " + error);
    return *programme;
}

} // namespace ocq::sim
