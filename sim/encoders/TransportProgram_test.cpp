#include "sim/encoders/TransportProgram.h"

#include "sim/source/TsSections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

namespace ocq::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// The single-channel encoder's table packets as its driver gives them: PAT
// (program 1 on PMT PID 0x20), PMT (PCR PID 0x104, MPEG-2 video on 0x100,
// MPEG-1 audio on 0x103), SIT on PID 0x10.
std::map<uint8_t, Bytes> DriverTables() {
    return {
        {0, {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00, 0x00,
             0x00, 0x00, 0xE0, 0x10, 0x00, 0x01, 0xE0, 0x20, 0xD3, 0x6A, 0xF0, 0xAC}},
        {1, {0x47, 0x40, 0x20, 0x10, 0x00, 0x02, 0xB0, 0x23, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x04,
             0xF0, 0x0C, 0x0B, 0x02, 0x40, 0x1F, 0x10, 0x06, 0xC0, 0x6B, 0x6C, 0xC0, 0x06, 0x00, 0x02,
             0xE1, 0x00, 0xF0, 0x00, 0x03, 0xE1, 0x03, 0xF0, 0x00, 0x12, 0x2F, 0xE9, 0x89}},
        {4, {0x47, 0x40, 0x10, 0x10, 0x00, 0x7F, 0xF0, 0x19, 0xFF, 0xFF, 0xC1, 0x00, 0x00, 0xF0, 0x0A, 0x63,
             0x08, 0xC0, 0x92, 0x7C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0xC0, 0x00, 0xCB, 0xD4, 0x1A, 0x8E}},
    };
}

uint16_t Pid(const uint8_t* p) { return (uint16_t)((p[1] & 0x1F) << 8 | p[2]); }

Bytes Packet(uint16_t pid, uint8_t counter, uint8_t fill) {
    Bytes p(188, fill);
    p[0] = 0x47;
    p[1] = (uint8_t)(pid >> 8);
    p[2] = (uint8_t)pid;
    p[3] = (uint8_t)(0x10 | counter);
    return p;
}

Bytes PcrPacket(uint16_t pid, uint64_t pcr) {
    Bytes p(188, 0xFF);
    const uint64_t base = pcr / 300, ext = pcr % 300;
    p[0] = 0x47;
    p[1] = (uint8_t)(pid >> 8);
    p[2] = (uint8_t)pid;
    p[3] = 0x20;
    p[4] = 183;
    p[5] = 0x10;
    p[6] = (uint8_t)(base >> 25);
    p[7] = (uint8_t)(base >> 17);
    p[8] = (uint8_t)(base >> 9);
    p[9] = (uint8_t)(base >> 1);
    p[10] = (uint8_t)((base & 1) << 7 | 0x7E | ext >> 8);
    p[11] = (uint8_t)ext;
    return p;
}

uint64_t PcrOf(const uint8_t* p) {
    const uint64_t base = (uint64_t)p[6] << 25 | (uint64_t)p[7] << 17 | (uint64_t)p[8] << 9 | (uint64_t)p[9] << 1 |
                          p[10] >> 7;
    return base * 300 + ((p[10] & 1) << 8 | p[11]);
}

TEST(TransportProgramTest, ReadsTheProgramOfTheDriversTables) {
    const std::optional<TransportProgram> program = ReadTransportProgram(DriverTables());
    ASSERT_TRUE(program);
    EXPECT_EQ(1, program->programNumber);
    EXPECT_EQ(0x20, program->pmtPid);
    EXPECT_EQ(0x104, program->pcrPid);
    EXPECT_EQ(0x100, program->videoPid);
    EXPECT_EQ(0x103, program->audioPid);
    ASSERT_EQ(3u, program->packets.size());
    Bytes stuffed = DriverTables()[1];
    stuffed.resize(188, 0xFF);
    EXPECT_TRUE(std::equal(stuffed.begin(), stuffed.end(), program->packets[1].begin()));
}

TEST(TransportProgramTest, TablesWithoutAValidProgramGiveNone) {
    const struct {
        const char* what;
        uint8_t table;
        size_t byte;
        uint8_t value;
        bool newCrc; // the section's CRC made to fit the change
    } kCases[] = {
        {"PAT CRC", 0, 24, 0xAD, false},
        {"PMT CRC", 1, 20, 0x41, false},
        {"PAT names another PMT PID", 0, 20, 0x21, true},
        {"PMT without audio", 1, 34, 0x06, true},
        {"not a section start", 1, 1, 0x00, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::map<uint8_t, Bytes> tables = DriverTables();
        Bytes& packet = tables[c.table];
        packet[c.byte] = c.value;
        if (c.newCrc) {
            const size_t end = 5 + 3 + ((packet[6] & 0x0F) << 8 | packet[7]);
            const uint32_t crc = SectionCrc(&packet[5], end - 4 - 5);
            for (int i = 0; i < 4; ++i) packet[end - 4 + i] = (uint8_t)(crc >> (24 - 8 * i));
        }
        EXPECT_FALSE(ReadTransportProgram(tables));
    }
    std::map<uint8_t, Bytes> tables = DriverTables();
    tables.erase(1);
    EXPECT_FALSE(ReadTransportProgram(tables)) << "no PMT";
    tables = DriverTables();
    tables[4].resize(189, 0xFF);
    EXPECT_FALSE(ReadTransportProgram(tables)) << "longer than a packet";
    EXPECT_FALSE(ReadTransportProgram({})) << "no tables";
}

// A multiplexer's stream at 2 Mbit/s: its own PAT, PMT and SDT, video with
// a PCR, null packets. The chip's tables take the table packets' places
// (the first time exactly as given, then counting on; the SIT, with no
// place in a burst without SDT, the next null packet's), the clock goes out
// on the PCR PID in null packets' places at the multiplexer's rate, and
// every other packet passes unchanged.
TEST(TransportProgramTest, TheSplicerSendsTheChipsTablesAndClockInTheMultiplexersPlaces) {
    const std::optional<TransportProgram> program = ReadTransportProgram(DriverTables());
    ASSERT_TRUE(program);
    constexpr uint64_t kRate = 2'000'000;
    constexpr uint64_t kFirstPcr = 5'400'000;
    Bytes in;
    uint8_t videoCounter = 0;
    for (int burst = 0; burst < 4; ++burst) {
        for (const Bytes& p : {Packet(0x0000, (uint8_t)burst, 0xA0), Packet(0x0020, (uint8_t)burst, 0xA1)})
            in.insert(in.end(), p.begin(), p.end());
        if (burst == 0) {
            const Bytes sdt = Packet(0x0011, 0, 0xA2);
            in.insert(in.end(), sdt.begin(), sdt.end());
            // The first PCR (on the video PID) at the multiplexer's rate.
            const Bytes pcr = PcrPacket(0x100, kFirstPcr + (in.size() + 11) * 8 * 27'000'000 / kRate);
            in.insert(in.end(), pcr.begin(), pcr.end());
        }
        for (int i = 0; i < 30; ++i) {
            const Bytes p = i % 3 == 2 ? Packet(0x1FFF, 0, 0xFF) : Packet(0x100, videoCounter++ & 0x0F, 0x55);
            in.insert(in.end(), p.begin(), p.end());
        }
    }

    TransportTableSplicer splicer(*program, kRate);
    std::deque<uint8_t> queue;
    for (size_t at = 0, piece = 7; at < in.size(); at += piece, piece = piece * 5 % 401 + 1)
        splicer.Push(in.data() + at, std::min(piece, in.size() - at), queue);
    const Bytes out(queue.begin(), queue.end());
    ASSERT_EQ(in.size(), out.size());

    std::map<uint16_t, std::vector<size_t>> byPid;
    for (size_t at = 0; at < out.size(); at += 188) {
        const uint8_t* p = &out[at];
        const uint8_t* q = &in[at];
        byPid[Pid(p)].push_back(at);
        if (Pid(q) == 0x100) {
            EXPECT_TRUE(std::equal(p, p + 188, q)) << at;
        }
        if (Pid(p) == 0x104) {
            ASSERT_EQ(0x1FFF, Pid(q)) << "the clock takes a null packet's place";
            EXPECT_EQ(kFirstPcr + (at + 11) * 8 * 27'000'000 / kRate, PcrOf(p)) << at;
        }
    }
    EXPECT_EQ(0u, byPid.count(0x11)) << "the multiplexer's SDT is gone";
    const std::pair<uint16_t, size_t> kTables[] = {{0x00, 0}, {0x20, 1}, {0x10, 2}};
    for (const auto& [pid, index] : kTables) {
        SCOPED_TRACE(pid);
        ASSERT_EQ(4u, byPid[pid].size());
        for (size_t n = 0; n < 4; ++n) {
            Bytes expected(program->packets[index].begin(), program->packets[index].end());
            expected[3] = (uint8_t)((expected[3] & 0xF0) | n); // given with counter 0, then counting on
            const uint8_t* p = &out[byPid[pid][n]];
            EXPECT_EQ(expected, Bytes(p, p + 188)) << n;
        }
    }
    // The clock every 30 ms of stream at most, from the first PCR on.
    ASSERT_GE(byPid[0x104].size(), 2u);
    for (size_t i = 1; i < byPid[0x104].size(); ++i)
        EXPECT_GE((byPid[0x104][i] - byPid[0x104][i - 1]) * 8 * 1000, kRate * 30);
}

} // namespace
} // namespace ocq::sim
