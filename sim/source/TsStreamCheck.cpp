/*
 * Walks a capture in 188-byte steps and gathers one report from it. Packets without the sync byte
 * and null packets are only counted; the others feed the continuity and PCR checks, which remember
 * the last value per PID. A section that fits one packet then yields the PAT's stream id or,
 * through ReadSdt, the SDT's service names.
 */
#include "sim/source/TsStreamCheck.h"

#include <algorithm>
#include <array>
#include <map>

#include "sim/source/TsProgramme.h"
#include "sim/source/TsSections.h"

namespace ocq::sim {

namespace {

template <class T>
void AddOnce(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The service names of an SDT section whose CRC holds.
void ReadSdt(const uint8_t* s, size_t size, TsStreamReport& report) {
    // 11 header bytes and 4 of CRC make 15, so size - 4 below cannot wrap. Run over a section
    // including its CRC, SectionCrc gives 0 when it holds.
    if (s[0] != 0x42 || size < 15 || SectionCrc(s, size) != 0) return;
    for (size_t at = 11; at + 5 <= size - 4;) {
        const size_t loop = (size_t)(s[at + 3] & 0x0F) << 8 | s[at + 4];
        const size_t end = std::min(at + 5 + loop, size - 4);
        for (size_t d = at + 5; d + 2 <= end; d += 2 + s[d + 1]) {
            if (s[d] != 0x48 || d + 2 + s[d + 1] > end) continue;
            const size_t provider = s[d + 3];
            // With a provider name of 3 bytes, the name's length byte is at d + 7 and its text
            // starts at d + 8.
            const size_t nameAt = d + 4 + provider;
            if (nameAt >= end || nameAt + 1 + s[nameAt] > end) continue;
            AddOnce(report.serviceNames, std::string((const char*)s + nameAt + 1, s[nameAt]));
        }
        at = end;
    }
}

} // namespace

TsStreamReport CheckTransportStream(const uint8_t* data, size_t size) {
    TsStreamReport report;
    std::array<int, 0x2000> last;
    last.fill(-1);
    std::map<uint16_t, uint64_t> lastPcr;
    for (size_t at = 0; at + TsProgramme::kPacketSize <= size; at += TsProgramme::kPacketSize) {
        const uint8_t* p = data + at;
        ++report.packets;
        if (p[0] != 0x47) {
            ++report.syncErrors;
            continue;
        }
        const uint16_t pid = TsPid(p);
        if (pid == TsProgramme::kNullPid) {
            ++report.nullPackets;
            continue;
        }
        const int counter = p[3] & 0x0F;
        if (p[3] & 0x10) {
            // -1 marks a PID without a payload packet so far, whose first counter is taken as it
            // is; the mask lets 0 follow 15.
            if (last[pid] >= 0 && counter != ((last[pid] + 1) & 0x0F)) ++report.continuityErrors;
            last[pid] = counter;
        }
        // The length must cover the flags byte and the six PCR bytes.
        if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
            const uint64_t pcr = ReadPcr(p + 6);
            auto previous = lastPcr.find(pid);
            if (previous != lastPcr.end() && pcr <= previous->second) report.pcrsRise = false;
            lastPcr[pid] = pcr;
            ++report.pcrs;
        }
        size_t offset = 0, length = 0;
        if (!FindSingleSection(p, &offset, &length)) continue;
        if (pid == TsProgramme::kPatPid && p[offset] == 0x00 && SectionCrc(p + offset, length) == 0)
            AddOnce(report.transportStreamIds, (uint16_t)(p[offset + 3] << 8 | p[offset + 4]));
        if (pid == TsProgramme::kSdtPid) ReadSdt(p + offset, length, report);
    }
    return report;
}

} // namespace ocq::sim
