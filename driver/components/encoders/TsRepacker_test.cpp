// The transport-packet header stripper of the dual-channel encoder.
#include "driver/components/encoders/TsRepacker.h"
#include "sim/encoders/EncoderStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace ocq {
namespace {

using Bytes = std::vector<uint8_t>;

// A packet whose payload bytes are `first`, first + 1, ... (mod 256).
Bytes Packet(uint8_t first) {
    Bytes packet(TS_PACKET_SIZE);
    packet[0] = TS_SYNC_BYTE;
    packet[1] = 0x01;
    packet[2] = 0x00;
    packet[3] = 0x10;
    for (size_t i = 0; i < TS_PAYLOAD_SIZE; ++i) packet[TS_HEADER_SIZE + i] = (uint8_t)(first + i);
    return packet;
}

Bytes Payload(uint8_t first) {
    const Bytes packet = Packet(first);
    return Bytes(packet.begin() + TS_HEADER_SIZE, packet.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Filtered {
    RESULT result;
    Bytes output;
};

Filtered Filter(TsRepackerState& state, Bytes data, ULONG sequence = 0) {
    EncoderBufferRecord record = {(ULONG)data.size(), 0xDEAD, data.data(), sequence};
    const RESULT result = TsRepacker_Filter(&state, &record);
    data.resize(record.OutputLength);
    return {result, data};
}

TEST(TsRepackerTest, TwoPacketsLeaveTheirPayloads) {
    TsRepackerState state{};
    const Filtered f = Filter(state, Join({Packet(1), Packet(50)}));
    EXPECT_EQ(RES_OK, f.result);
    EXPECT_EQ(2 * TS_PAYLOAD_SIZE, f.output.size());
    EXPECT_EQ(Join({Payload(1), Payload(50)}), f.output);
}

TEST(TsRepackerTest, BuffersWithoutPacketsOrDataGiveNothing) {
    TsRepackerState state{};
    Filtered f = Filter(state, Bytes(1000, 0x46));
    EXPECT_EQ(RES_OK, f.result);
    EXPECT_TRUE(f.output.empty());
    EXPECT_EQ(RES_INVALID_ARG, TsRepacker_Filter(&state, nullptr));
    EncoderBufferRecord record = {100, 55, nullptr, 0};
    EXPECT_EQ(RES_INVALID_ARG, TsRepacker_Filter(&state, &record));
    EXPECT_EQ(0u, record.OutputLength);
    uint8_t byte = TS_SYNC_BYTE;
    record = {0, 55, &byte, 0};
    EXPECT_EQ(RES_INVALID_ARG, TsRepacker_Filter(&state, &record));
    EXPECT_EQ(0u, record.OutputLength);
}

// A packet whose first 2 bytes ended the last buffer: its remaining header
// bytes are skipped, bytes 2 to 185 of the next buffer are its payload.
TEST(TsRepackerTest, APacketSplitInItsHeaderJoinsAcrossTheBuffers) {
    TsRepackerState state{};
    const Bytes split = Packet(10);
    // First buffer: two whole packets, then the split packet's first 2 bytes.
    Filtered f = Filter(state, Join({Packet(100), Packet(150), Bytes(split.begin(), split.begin() + 2)}));
    EXPECT_EQ(Join({Payload(100), Payload(150)}), f.output);
    // Next: the rest of it (bytes 0..185), packets at 186 and 374.
    f = Filter(state, Join({Bytes(split.begin() + 2, split.end()), Packet(20), Packet(30), {TS_SYNC_BYTE}}));
    EXPECT_EQ(Join({Payload(10), Payload(20), Payload(30)}), f.output);
}

// Split inside the payload: what the last buffer held went out then, the
// rest lies at the start of this one.
TEST(TsRepackerTest, APacketSplitInItsPayloadJoinsAcrossTheBuffers) {
    TsRepackerState state{};
    const Bytes split = Packet(70);
    Filtered f = Filter(state, Join({Packet(100), Packet(150), Bytes(split.begin(), split.begin() + 60)}));
    Bytes joined = f.output;
    f = Filter(state, Join({Bytes(split.begin() + 60, split.end()), Packet(20), {TS_SYNC_BYTE}}));
    joined.insert(joined.end(), f.output.begin(), f.output.end());
    EXPECT_EQ(Join({Payload(100), Payload(150), Payload(70), Payload(20)}), joined);
}

// A larger sequence number (data lost in between) drops the carried packet:
// the next buffer is searched from its start.
TEST(TsRepackerTest, ANewSequenceNumberDropsTheCarriedPacket) {
    TsRepackerState state{};
    const Bytes split = Packet(70);
    Filter(state, Join({Packet(100), Packet(150), Bytes(split.begin(), split.begin() + 60)}));
    const Filtered f = Filter(state, Join({Bytes(split.begin() + 60, split.end()), Packet(20), {TS_SYNC_BYTE}}), 1);
    EXPECT_EQ(Payload(20), f.output) << "the tail of the split packet is not spliced on";
}

// The program stream of the modelled chip, cut into 32768-byte buffers and
// filtered, joins into the program stream without a byte lost.
TEST(TsRepackerTest, FilteredBuffersOfTheChipsOutputJoinIntoItsProgramStream) {
    sim::EncoderStreamSettings settings;
    settings.kind = sim::EncoderStreamKind::ProgramInPackets;
    settings.bitRate = 7'000'000;
    sim::EncoderStream packets(settings);
    settings.kind = sim::EncoderStreamKind::Program;
    settings.bitRate = settings.bitRate * TS_PAYLOAD_SIZE / TS_PACKET_SIZE;
    sim::EncoderStream program(settings);

    TsRepackerState state{};
    Bytes joined;
    for (int i = 0; i < 40; ++i) {
        Bytes buffer;
        packets.Produce(32768, buffer);
        const Filtered f = Filter(state, buffer);
        ASSERT_EQ(RES_OK, f.result);
        joined.insert(joined.end(), f.output.begin(), f.output.end());
    }
    Bytes expected;
    program.Produce(joined.size(), expected);
    EXPECT_TRUE(joined == expected);
    EXPECT_GT(joined.size(), 40u * 32000u);
}

} // namespace
} // namespace ocq
