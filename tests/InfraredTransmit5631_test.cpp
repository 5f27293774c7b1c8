// Transmissions through the infrared class port of a 5631 card: the chunk
// list of the application's buffer reaches the bridge's emitters as compare
// edges, which a demodulating eye turns back into marks and spaces.
#include "tests/Infrared5631Card.h"

#include <cstring>

#include "sim/infrared/EmitterLight.h"
#include "sim/infrared/IrFrameEncoder.h"
#include "tools/irclient/IrCodeDecoder.h"

namespace ocq::ir_test {
namespace {

using Chunk = tools::ir::IrClassClient::Chunk;

const sim::IrKeyCode kRc5Key = {sim::IrProtocol::Rc5, 0, 0x15, 0x2C, true};
constexpr uint64_t kCounterHz = sim::InfraredBlock5631::kCounterHz;

class InfraredTransmitTest : public Infrared5631Test {
protected:
    void SetUp() override {
        Infrared5631Test::SetUp();
        StartCard();
    }
    // The compare values an emitter got since the last call.
    std::vector<uint32_t> NewEdges(unsigned emitter) {
        const auto edges = board_.Bridge().Infrared().Edges();
        std::vector<uint32_t> ticks;
        for (size_t i = seen_; i < edges.size(); ++i)
            if (edges[i].emitter == emitter) ticks.push_back(edges[i].compare);
        seen_ = edges.size();
        return ticks;
    }
    size_t AllEdges() { return board_.Bridge().Infrared().Edges().size(); }

    // A chunk list: each chunk's header, then its durations.
    static std::vector<uint8_t> ChunkList(const std::vector<std::vector<int32_t>>& chunks) {
        std::vector<uint8_t> list;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const size_t bytes = chunks[i].size() * 4;
            IrClassTransmitChunk header = {};
            header.OffsetToNextChunk = i + 1 < chunks.size() ? bytes + IR_CLASS_CHUNK_HEADER : 0;
            header.RepeatCount = 1;
            header.ByteCount = bytes;
            const size_t at = list.size();
            list.resize(at + IR_CLASS_CHUNK_HEADER + bytes, 0);
            std::memcpy(list.data() + at, &header, 24);
            std::memcpy(list.data() + at + 24, chunks[i].data(), bytes);
        }
        return list;
    }
    static IrClassTransmitParams Params(ULONG portMask) {
        IrClassTransmitParams params = {};
        params.TransmitPortMask = portMask;
        return params;
    }

    size_t seen_ = 0;
};

TEST_F(InfraredTransmitTest, AChunkDrivesTheEmitterOfItsPortWithItsDurations) {
    const std::vector<int32_t> frame = sim::IrFramePulses(sim::EncodeIrFrame(kRc5Key));
    // Without a carrier every mark and space is one edge, exact to the tick.
    ASSERT_EQ(STATUS_SUCCESS, client_->Transmit(1, 0, {{frame, 1}}));
    const std::vector<uint32_t> plain = NewEdges(0);
    EXPECT_EQ(frame, sim::DemodulateEmitterEdges(plain, kCounterHz));
    EXPECT_EQ(54u * static_cast<uint32_t>(frame[0]), plain.front());
    EXPECT_TRUE(NewEdges(1).empty()) << "port mask 1 is emitter 0 only";

    // On a 36 kHz carrier the emitter's light decodes to the same key.
    ASSERT_EQ(STATUS_SUCCESS, client_->TransmitKey(1, 26, kRc5Key));
    const std::vector<uint32_t> carrier = NewEdges(0);
    EXPECT_GT(carrier.size(), 10 * plain.size());
    sim::IrKeyCode seen;
    ASSERT_TRUE(tools::ir::DecodeIrFrame(sim::DemodulateEmitterEdges(carrier, kCounterHz), &seen));
    EXPECT_TRUE(seen.SameKey(kRc5Key));
    EXPECT_EQ(kRc5Key.toggle, seen.toggle);

    // Two chunks, the second sent twice, on port mask 2: emitter 1.
    ASSERT_EQ(STATUS_SUCCESS, client_->Transmit(2, 0, {{{500, -500, 500}, 1}, {{700, -300, 700}, 2}}));
    EXPECT_TRUE(NewEdges(0).empty());
    seen_ = 0;
    const std::vector<uint32_t> second = NewEdges(1);
    EXPECT_EQ(3u + 3u + 3u, second.size());
}

TEST_F(InfraredTransmitTest, AOneEntryChunkOnlyWaits) {
    const uint64_t before = NowMs();
    ASSERT_EQ(STATUS_SUCCESS, client_->Transmit(1, 0, {{{-20000}, 1}, {{500, -500, 500}, 1}}));
    EXPECT_GE(NowMs() - before, 20u);
    EXPECT_EQ(0u, AllEdges()) << "the single entry ends the transmission";
}

TEST_F(InfraredTransmitTest, TheEmitterOverrideMasksPortsUntilItIsTurnedOff) {
    ASSERT_EQ(STATUS_SUCCESS, client_->EnterPriorityReceive(0xFFFF0002, 0));
    ULONG emitters = 0;
    EXPECT_EQ(STATUS_SUCCESS, client_->GetEmitters(&emitters));
    EXPECT_EQ(2u, emitters);
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, client_->ExitPriorityReceive()) << "no priority mode was entered";
    EXPECT_EQ(STATUS_SUCCESS, client_->Transmit(1, 0, {{{500, -500, 500}, 1}}));
    EXPECT_EQ(0u, AllEdges()) << "port mask 1 is masked";
    EXPECT_EQ(STATUS_SUCCESS, client_->Transmit(2, 0, {{{500, -500, 500}, 1}}));
    EXPECT_EQ(3u, NewEdges(1).size());

    ASSERT_EQ(STATUS_SUCCESS, client_->EnterPriorityReceive(0xFFFFFFFF, 0));
    EXPECT_EQ(STATUS_SUCCESS, client_->GetEmitters(&emitters));
    EXPECT_EQ(3u, emitters);
    EXPECT_EQ(STATUS_SUCCESS, client_->Transmit(1, 0, {{{500, -500, 500}, 1}}));
    EXPECT_EQ(3u, NewEdges(0).size());
}

TEST_F(InfraredTransmitTest, ABadChunkAnywhereInTheListSendsNothing) {
    const std::vector<uint8_t> good = ChunkList({{500, -500, 500}, {600, -600, 600}});
    const size_t first = IR_CLASS_CHUNK_HEADER + 12;
    struct Case {
        const char* what;
        std::vector<uint8_t> list;
        NTSTATUS status;
    };
    std::vector<Case> cases;
    // The second chunk's header lies past the end of the buffer.
    cases.push_back({"second chunk past the buffer", std::vector<uint8_t>(good.begin(), good.begin() + first + 8),
                     STATUS_UNSUCCESSFUL});
    // The second chunk's durations run past the end.
    cases.push_back({"second chunk's data past the buffer", std::vector<uint8_t>(good.begin(), good.end() - 8),
                     STATUS_UNSUCCESSFUL});
    std::vector<uint8_t> odd = good;
    odd[first + 16] = 10; // second byte count not a multiple of 4
    cases.push_back({"byte count of 10", odd, STATUS_UNSUCCESSFUL});
    std::vector<uint8_t> skip = good;
    skip[0] = 200; // the first chunk's offset skips past its neighbour
    cases.push_back({"offset other than byte count + 32", skip, STATUS_UNSUCCESSFUL});
    std::vector<uint8_t> big = good;
    big[16] = 0xF0; // the first chunk claims more than the buffer holds
    cases.push_back({"first byte count beyond the buffer", big, STATUS_BUFFER_TOO_SMALL});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> after;
        EXPECT_EQ(c.status, client_->TransmitRaw(Params(1), c.list, &after));
        EXPECT_EQ(c.list, after) << "the application's buffer is not written";
        EXPECT_EQ(0u, AllEdges()) << "nothing was sent";
    }
}

TEST_F(InfraredTransmitTest, ALongChunkGoesOutInSegmentsAtItsLongSpaces) {
    // Three trains of 301 durations, 150 ms apart: 905 entries, more than
    // one transmit record holds.
    std::vector<int32_t> train;
    for (int i = 0; i < 301; ++i) train.push_back(i % 2 ? -500 : 500);
    std::vector<int32_t> durations;
    for (int t = 0; t < 3; ++t) {
        if (t > 0) durations.push_back(-150000);
        durations.insert(durations.end(), train.begin(), train.end());
    }
    const std::vector<uint8_t> list = ChunkList({durations});
    std::vector<uint8_t> after;
    const uint64_t before = NowMs();
    ASSERT_EQ(STATUS_SUCCESS, client_->TransmitRaw(Params(1), list, &after));
    EXPECT_GE(NowMs() - before, 2 * 138u) << "each long space is waited out (92 %)";
    EXPECT_EQ(list, after) << "the long spaces stay in the application's buffer";
    // Every train's own edges (its counter restarts), the long spaces not
    // among them.
    const auto edges = board_.Bridge().Infrared().Edges();
    ASSERT_EQ(3u * 301u, edges.size());
    for (size_t t = 0; t < 3; ++t) {
        std::vector<uint32_t> ticks;
        for (size_t i = 0; i < 301; ++i) ticks.push_back(edges[t * 301 + i].compare);
        EXPECT_EQ(train, sim::DemodulateEmitterEdges(ticks, kCounterHz)) << "train " << t;
    }

    // A long chunk must be the last one, and its segments must fit a record.
    std::vector<uint8_t> notLast = ChunkList({durations, {500}});
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, client_->TransmitRaw(Params(1), notLast));
    std::vector<int32_t> oneSegment(601, 500);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, client_->TransmitRaw(Params(1), ChunkList({oneSegment})));
    EXPECT_EQ(3u * 301u, AllEdges());
}

} // namespace
} // namespace ocq::ir_test
