// The MPEG encoders of 550x cards end to end: the driver loaded through the
// Plug and Play manager on a board profile, the path's encoder driven as the
// MPEG pin drives it, and its output captured through the path's bridge port
// (the port that encoder block header byte 1 names) with a CPortStream whose
// completions the card's own ISR and DPC deliver:
//  - "550x": the single-channel encoder's transport stream carries the
//    table packets the driver gave the chip and a frame counter that
//    follows clock time;
//  - "550x-dual-mpeg": both channels of the two-channel chip, filtered by
//    their encoders, join into their program streams without a byte lost;
//  - a board whose encoder record names a sub-type without a model starts
//    without an encoder.
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/PortRecords.h"
#include "driver/bridge/550x/tests/Port550xTestSupport.h"
#include "driver/components/encoders/DualEncoder.h"
#include "driver/components/encoders/EncoderPairTable.h"
#include "driver/components/encoders/I2cEncoderTables.h"
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "sim/board/Board550x.h"
#include "sim/board/Board550xDualMpeg.h"
#include "sim/encoders/EncoderStream.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ocq {
namespace {

using Bytes = std::vector<uint8_t>;
using port550x_test::TestFrame;

constexpr ULONG kTsPacket = 188, kTsPackets = 312, kTsFrame = kTsPacket * kTsPackets;
constexpr ULONG kPsUnit = 128, kPsUnits = 256, kPsFrame = kPsUnit * kPsUnits;

// Frames the card's DPC completes, with the clock time of each.
class Collector : public CFrameCompletion {
public:
    RESULT OnFramesCompleted() override {
        PortFrameRecord record;
        while (stream && stream->DequeueFrame(&record) == RES_OK) {
            std::lock_guard<std::mutex> lock(mutex);
            done.push_back({record, platform::ClockNowNs()});
        }
        return RES_OK;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return done.size();
    }
    struct Done {
        PortFrameRecord record;
        uint64_t timeNs;
    };
    CPortStream* stream = nullptr;
    std::mutex mutex;
    std::vector<Done> done;
};

// One port of the started card, driven as a capture pin drives it, with
// `count` frames queued before it starts.
class Capture {
public:
    Capture(CDeviceObject& card, ULONG port, PortStreamFormat format, ULONG frameBytes, ULONG count)
        : card_(card), frameBytes_(frameBytes) {
        EXPECT_EQ(RES_OK, OpenPortStream(card.bridge, port, &stream_));
        collector_.stream = stream_;
        scratchPage_ = std::make_unique<TestFrame>(card.osServices, 1);
        scratchTable_ = card.osServices->AllocDmaBuffer();
        PVOID from = nullptr, to = nullptr;
        scratchPage_->record.pageTable->GetVirtualAddress(&from);
        scratchTable_->GetVirtualAddress(&to);
        for (ULONG e = 0; e < PAGE_TABLE_ENTRIES; ++e) std::memcpy(static_cast<char*>(to) + 8 * e, from, 8);
        format.scratchTable = scratchTable_;
        format.clock = &clock_;
        format.interruptLock = card.GetInterruptSync();
        format.completion = &collector_;
        format.frameCount = count + 8;
        EXPECT_EQ(RES_OK, stream_->SetFormat(&format));
        EXPECT_EQ(RES_OK, stream_->Stop(1));
        EXPECT_EQ(RES_OK, stream_->Start(1));
        const ULONG pages = (frameBytes + 4095) / 4096;
        for (ULONG i = 0; i < count; ++i) {
            frames_.push_back(std::make_unique<TestFrame>(card.osServices, pages));
            frames_.back()->record.mapNumber = i;
            EXPECT_EQ(RES_OK, stream_->QueueFrame(&frames_.back()->record));
        }
    }
    ~Capture() {
        stream_->Stop(1);
        stream_->Drain();
        PortFrameRecord record;
        while (stream_->DequeueFrame(&record) == RES_OK) {
        }
        stream_->ClearFormat();
        ClosePortStream(card_.bridge, stream_);
        delete scratchTable_;
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool WaitFor(size_t count, uint64_t timeoutMs) {
        return platform::PlatformWaitFor([&] { return collector_.Count() >= count; }, timeoutMs, 10);
    }
    // The completed frames' bytes and completion times, in order.
    std::vector<std::pair<Bytes, uint64_t>> Frames() {
        std::lock_guard<std::mutex> lock(collector_.mutex);
        std::vector<std::pair<Bytes, uint64_t>> out;
        for (const Collector::Done& d : collector_.done)
            out.push_back({frames_.at(d.record.mapNumber)->Bytes(frameBytes_), d.timeNs});
        return out;
    }

private:
    CDeviceObject& card_;
    ULONG frameBytes_;
    CPortStream* stream_ = nullptr;
    Collector collector_;
    CPinClock clock_{nullptr};
    std::unique_ptr<TestFrame> scratchPage_;
    CDmaBuffer* scratchTable_ = nullptr;
    std::vector<std::unique_ptr<TestFrame>> frames_;
};

template <class Board>
class MpegEncoderCardTest : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        frame_test::LoadRegistry(card_test::kWindows7Registry);
    }
    void Start() {
        ASSERT_NO_FATAL_FAILURE(StartCard(function_));
        ASSERT_NE(nullptr, card_->bridge);
    }
    PathRecord* Path(ULONG index) { return card_->paths.Get(index); }

    Board board_;
    sim::PlatformPciFunction function_{board_.Function(), 3, 0, 0};
};

// The video elementary stream of an MPEG-2 program stream: the payloads of
// its video PES packets (stream 0xE0) in order.
Bytes VideoOfProgramStream(const Bytes& ps) {
    Bytes video;
    size_t at = 0;
    while (at + 6 <= ps.size()) {
        if (ps[at] != 0 || ps[at + 1] != 0 || ps[at + 2] != 1) return video;
        const uint8_t id = ps[at + 3];
        if (id == 0xBA) { // pack header: 14 bytes and its stuffing
            if (at + 14 > ps.size()) return video;
            at += 14 + (ps[at + 13] & 7);
            continue;
        }
        if (id == 0xB9) return video; // end code
        const size_t length = (size_t)ps[at + 4] << 8 | ps[at + 5];
        if (id == 0xE0 && at + 9 <= ps.size()) {
            const size_t from = at + 9 + ps[at + 8], to = std::min(at + 6 + length, ps.size());
            if (from < to) video.insert(video.end(), ps.begin() + (std::ptrdiff_t)from, ps.begin() + (std::ptrdiff_t)to);
        }
        at += 6 + length;
    }
    return video;
}

// What a video elementary stream's headers say: the sequence header's
// picture size and the pictures between group headers.
struct VideoHeaders {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> groupPictures; // pictures of each whole group
};

VideoHeaders ReadVideoHeaders(const Bytes& video) {
    VideoHeaders headers;
    int pictures = -1; // counting from the first group header on
    for (size_t i = 0; i + 7 < video.size(); ++i) {
        if (video[i] != 0 || video[i + 1] != 0 || video[i + 2] != 1) continue;
        const uint8_t code = video[i + 3];
        if (code == 0xB3 && headers.width == 0) {
            headers.width = (uint32_t)video[i + 4] << 4 | video[i + 5] >> 4;
            headers.height = (uint32_t)(video[i + 5] & 0x0F) << 8 | video[i + 6];
        } else if (code == 0xB8) {
            if (pictures >= 0) headers.groupPictures.push_back((uint32_t)pictures);
            pictures = 0;
        } else if (code == 0x00 && pictures >= 0) {
            ++pictures;
        }
    }
    return headers;
}

using SingleChannelCardTest = MpegEncoderCardTest<sim::Board550x>;
using DualChannelCardTest = MpegEncoderCardTest<sim::Board550xDualMpeg>;

// The transport stream as the pin takes it: the table packets exactly as
// the driver gave them to the chip, each PID's continuity counter unbroken,
// the clock on the PMT's PCR PID, and 25 frames a second of clock time on
// PID 0x100.
TEST_F(SingleChannelCardTest, TheTransportStreamCarriesTheTablesAndAFrameCounterOnClockTime) {
    ASSERT_NO_FATAL_FAILURE(Start());
    PathRecord* path = Path(0);
    ASSERT_NE(nullptr, path->encoder);
    EXPECT_TRUE(path->componentMask & 0x400);
    ASSERT_EQ((ULONG)sim::Board550x::kEncoderPort, path->encoderConfig1);
    CEncoderBase* encoder = path->encoder;
    const ULONG ts = ENCODER_STREAM_TS;
    ASSERT_EQ(RES_OK, encoder->SetProperty(ENCODER_PROPERTY_STREAM_KIND, 4, &ts));
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_READY));

    constexpr ULONG kFrames = 40; // 2.2 MB: 2.5 s at 7 Mbit/s
    Capture capture(*card_, path->encoderConfig1,
                    port550x_test::MakeFormat(8, kTsPacket, kTsPackets, kTsPacket, PORT_TYPE_TS), kTsFrame, kFrames);
    ASSERT_EQ(RES_OK, encoder->SetVideoStandard(0x10));
    ASSERT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_RUNNING));
    ASSERT_TRUE(capture.WaitFor(kFrames, 4000));
    EXPECT_EQ(RES_OK, encoder->SetState(ENCODER_STATE_STOPPED));

    Bytes stream;
    const auto frames = capture.Frames();
    for (const auto& [bytes, time] : frames) stream.insert(stream.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(0u, stream.size() % kTsPacket);

    std::map<uint16_t, int> continuity;
    std::map<uint16_t, Bytes> firstTable;
    std::vector<uint32_t> videoFrames;
    std::vector<uint64_t> clock; // PCRs on PID 0x104
    for (size_t at = 0; at < stream.size(); at += kTsPacket) {
        const uint8_t* p = &stream[at];
        ASSERT_EQ(0x47, p[0]) << "packet at " << at;
        const uint16_t pid = (uint16_t)((p[1] & 0x1F) << 8 | p[2]);
        const int cc = p[3] & 0x0F;
        if (pid == 0x104 && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10))
            clock.push_back(((uint64_t)p[6] << 25 | (uint64_t)p[7] << 17 | (uint64_t)p[8] << 9 |
                             (uint64_t)p[9] << 1 | p[10] >> 7) * 300 + ((p[10] & 1) << 8 | p[11]));
        // Null packets of the constant rate carry no counter; a packet
        // without payload (an adaptation field alone) repeats it.
        if (pid == 0x1FFF || !(p[3] & 0x10)) continue;
        if (continuity.count(pid)) {
            ASSERT_EQ((continuity[pid] + 1) & 0x0F, cc) << "PID " << pid << " at " << at;
        }
        continuity[pid] = cc;
        if ((pid == 0x00 || pid == 0x10 || pid == 0x20) && !firstTable.count(pid)) firstTable[pid] = Bytes(p, p + kTsPacket);
        uint32_t number = 0;
#if OCQ_HAVE_LIBAV
        // A video PES packet starts every encoded picture.
        const size_t payload = (p[3] & 0x20) ? 5u + p[4] : 4u;
        if (pid == sim::EncoderStream::kVideoPid && (p[1] & 0x40) && payload + 4 <= kTsPacket &&
            std::memcmp(p + payload, "\x00\x00\x01\xE0", 4) == 0)
            videoFrames.push_back(videoFrames.empty() ? 0 : videoFrames.back() + 1);
        (void)number;
#else
        if (pid == sim::EncoderStream::kVideoPid && (p[1] & 0x40) &&
            sim::EncoderStream::FrameNumber(p + 4, kTsPacket - 4, sim::EncoderStream::kVideoStreamId, &number))
            videoFrames.push_back(number);
#endif
    }
    // PAT on PID 0, PMT on 0x20, SIT on 0x10: the command bytes after
    // [0xC2, table number], then stuffing.
    const uint16_t pids[] = {0x00, 0x20, 0x10};
    for (ULONG t = 0; t < I2C_ENCODER_TABLE_COUNT; ++t) {
        SCOPED_TRACE(t);
        const I2cEncoderBlock& table = I2C_ENCODER_TABLES[t];
        Bytes expected(table.Bytes + 2, table.Bytes + table.Length);
        expected.resize(kTsPacket, 0xFF);
        EXPECT_EQ(expected, firstTable[pids[t]]);
    }
#if OCQ_HAVE_LIBAV
    // The encoding chip sends its clock on the PCR PID of the PMT it was
    // given, rising, at least every 100 ms of stream (27 MHz units).
    ASSERT_GT(clock.size(), 20u);
    for (size_t i = 1; i < clock.size(); ++i) {
        ASSERT_GT(clock[i], clock[i - 1]) << i;
        ASSERT_LE(clock[i] - clock[i - 1], 2'700'000u) << i;
    }
#endif
    // The frame counter: consecutive, 25 a second of the time the frames
    // took to arrive.
    ASSERT_GT(videoFrames.size(), 50u);
    for (size_t i = 1; i < videoFrames.size(); ++i) ASSERT_EQ(videoFrames[i - 1] + 1, videoFrames[i]);
    const double seconds = (double)(frames.back().second - frames.front().second) / 1e9;
    const double counted = (double)videoFrames.size() * (frames.size() - 1) / frames.size();
    EXPECT_NEAR(25.0, counted / seconds, 1.0);
}

// A sub-type without a model: the path keeps no encoder, the entry records
// 12, and the card starts.
TEST_F(SingleChannelCardTest, AnEncoderRecordOfAnUnknownSubTypeLeavesThePathWithoutAnEncoder) {
    sim::BoardImageBuilder layout = board_.Layout();
    for (sim::BoardComponent& c : layout.Components())
        if (c.id == sim::Board550x::kEncoderId) c.subType = 1;
    board_.Bridge().Eeprom().Load(layout.Image());
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(nullptr, Path(0)->encoder);
    EXPECT_FALSE(Path(0)->componentMask & 0x400);
    ComponentDirectoryEntry* entry = nullptr;
    ASSERT_EQ(RES_OK, card_->directory.Get(sim::Board550x::kEncoderId, &entry));
    EXPECT_EQ(nullptr, entry->Object);
    EXPECT_EQ((RESULT)RES_NO_MEMORY, entry->CreateResult);
    EXPECT_TRUE(board_.Encoder().Writes().Empty()) << "nothing probed the chip";
}

// Both channels of the chip run at once; each channel's buffers, filtered
// by its path's encoder, join into that channel's program stream, at the
// picture size its driver object gave the chip (channel 0 the default 720 x
// 576, channel 1 picture size code 1: 352 x 288) and a group of 12 pictures
// at 25 frames a second.
TEST_F(DualChannelCardTest, BothChannelsFilteredJoinIntoUnbrokenProgramStreams) {
    ASSERT_NO_FATAL_FAILURE(Start());
    CDualEncoder* encoders[2] = {static_cast<CDualEncoder*>(Path(0)->encoder),
                                 static_cast<CDualEncoder*>(Path(1)->encoder)};
    ASSERT_NE(nullptr, encoders[0]);
    ASSERT_NE(nullptr, encoders[1]);
    EXPECT_EQ(0u, encoders[0]->Channel());
    EXPECT_EQ(1u, encoders[1]->Channel());
    EXPECT_EQ(encoders[0], ENCODER_PAIR_TABLE[0].Master);
    EXPECT_EQ(encoders[1], ENCODER_PAIR_TABLE[0].Slave);

    constexpr ULONG kFrames = 40; // 1.3 MB a channel: 1.5 s at 7 Mbit/s
    std::unique_ptr<Capture> captures[2];
    for (ULONG c = 0; c < 2; ++c) {
        ASSERT_EQ(RES_OK, encoders[c]->SetState(ENCODER_STATE_READY));
        captures[c] = std::make_unique<Capture>(
            *card_, Path(c)->encoderConfig1,
            port550x_test::MakeFormat(8, kPsUnit, kPsUnits, kPsUnit, PORT_TYPE_MPEG), kPsFrame, kFrames);
    }
    const ULONG smallPicture = 1;
    ASSERT_EQ(RES_OK, encoders[1]->SetProperty(53, 4, &smallPicture));
    for (ULONG c = 0; c < 2; ++c) ASSERT_EQ(RES_OK, encoders[c]->SetState(ENCODER_STATE_RUNNING));
    EXPECT_EQ(0x200u, encoders[1]->FirmwareVersion());
    for (ULONG c = 0; c < 2; ++c) ASSERT_TRUE(captures[c]->WaitFor(kFrames, 4000)) << c;
    for (ULONG c = 0; c < 2; ++c) EXPECT_EQ(RES_OK, encoders[c]->SetState(ENCODER_STATE_STOPPED_AFTER_RUN));
    EXPECT_EQ(board_.Encoder().Refused(), std::vector<sim::DualEncoderCommand>{}) << "every setting within the chip's map";

    Bytes streams[2];
    for (ULONG c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        Bytes joined;
        for (auto& [bytes, time] : captures[c]->Frames()) {
            EncoderBufferRecord record = {(ULONG)bytes.size(), 0, bytes.data(), 0};
            ASSERT_EQ(RES_OK, encoders[c]->FilterBuffer(&record));
            joined.insert(joined.end(), bytes.begin(), bytes.begin() + record.OutputLength);
        }
        // The chip's program stream at 7 Mbit/s of packets, 25 frames a second.
        Bytes expected;
#if OCQ_HAVE_LIBAV
        // The channel's own encoding of its own input.
        sim::AvEncoderSettings settings;
        settings.kind = sim::AvOutputKind::Program;
        settings.ntsc = false;
        settings.width = c ? 352 : 720;
        settings.height = c ? 288 : 576;
        settings.gopSize = 12;
        settings.totalBitRate = 7'000'000ull * 184 / 188;
        settings.videoBitRate = settings.totalBitRate * 8 / 10;
        settings.audioBitRate = 256'000;
        settings.seed = c;
        sim::AvProgramEncoder program(settings);
        ASSERT_TRUE(program.Produce(joined.size(), expected));
#else
        sim::EncoderStreamSettings settings;
        settings.kind = sim::EncoderStreamKind::Program;
        settings.bitRate = 7'000'000ull * 184 / 188;
        sim::EncoderStream program(settings);
        program.Produce(joined.size(), expected);
#endif
        EXPECT_GT(joined.size(), kFrames * 31000u);
        EXPECT_TRUE(joined == expected);
        streams[c] = joined;
#if OCQ_HAVE_LIBAV
        const VideoHeaders headers = ReadVideoHeaders(VideoOfProgramStream(joined));
        EXPECT_EQ(c ? 352u : 720u, headers.width);
        EXPECT_EQ(c ? 288u : 576u, headers.height);
        // In stream order the first group lacks the two B pictures that
        // the next group's I picture brings along.
        ASSERT_GE(headers.groupPictures.size(), 3u);
        EXPECT_EQ(10u, headers.groupPictures[0]);
        for (size_t g = 1; g < headers.groupPictures.size(); ++g) EXPECT_EQ(12u, headers.groupPictures[g]) << g;
#endif
    }
    EXPECT_NE(streams[0], streams[1]) << "each channel encodes its own input";
    captures[0].reset();
    captures[1].reset();
}

} // namespace
} // namespace ocq
