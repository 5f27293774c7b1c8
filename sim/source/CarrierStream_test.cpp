// The carrier stream: the build's programme looped at a carrier's rate with
// its tables naming the carrier, checked packet by packet over several
// passes, in pieces of any size, and decoded with ffmpeg where installed.
#include "sim/source/CarrierStream.h"

#include "sim/source/TsStreamCheck.h"
#include "sim/source/TsSections.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

namespace ocq::sim {
namespace {

constexpr uint64_t kRate = 2'000'000;

std::vector<uint8_t> Seconds(CarrierStream& stream, double seconds, size_t piece) {
    // Whole packets, as a capture holds.
    const size_t total = (size_t)(seconds * (double)stream.BitRate() / 8 / 188) * 188;
    std::vector<uint8_t> out;
    while (out.size() < total) stream.Produce(std::min(piece, total - out.size()), out);
    return out;
}

CarrierIdentity Atsc521() { return {CarrierServiceName("ATSC", 521'000'000), 521, 521}; }

TEST(CarrierStreamTest, LoopsTheProgrammeWithoutADiscontinuityAndNamesTheCarrier) {
    const TsProgramme& programme = TsProgramme::BuildProgramme();
    EXPECT_EQ(216000u, programme.LoopPts()) << "2.4 s of video and audio";
    CarrierStream stream(programme, Atsc521(), kRate);
    // Five seconds, two passes and more, in pieces that cut packets.
    const std::vector<uint8_t> bytes = Seconds(stream, 5.0, 1000);
    const TsStreamReport report = CheckTransportStream(bytes.data(), bytes.size());
    EXPECT_EQ(0u, report.syncErrors);
    EXPECT_EQ(0u, report.continuityErrors);
    EXPECT_GT(report.pcrs, 100u);
    EXPECT_TRUE(report.pcrsRise);
    EXPECT_EQ(std::vector<std::string>{"ATSC 521000 kHz"}, report.serviceNames);
    EXPECT_EQ(std::vector<uint16_t>{521}, report.transportStreamIds);

    // Each PCR is the time its packet leaves at the carrier's rate, and the
    // PTS of every stream rise across the passes.
    std::optional<uint64_t> firstPcr;
    std::map<uint16_t, uint64_t> lastPts;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        const uint8_t* p = bytes.data() + at;
        const uint64_t slot = at / 188;
        if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
            const uint64_t now = slot * 188 * 8 * 27'000'000 / kRate;
            if (!firstPcr) firstPcr = ReadPcr(p + 6) - now;
            ASSERT_EQ(*firstPcr + now, ReadPcr(p + 6)) << "packet " << slot;
        }
        const size_t payload = (p[3] & 0x20) ? 5 + p[4] : 4;
        if ((p[1] & 0x40) && payload + 14 <= 188 && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1 &&
            (p[payload + 7] & 0x80)) {
            const uint64_t pts = ReadTimeStamp(p + payload + 9);
            const uint16_t pid = TsPid(p);
            if (lastPts.count(pid)) {
                ASSERT_GT(pts, lastPts[pid]) << "packet " << slot;
            }
            lastPts[pid] = pts;
        }
    }
    EXPECT_EQ(2u, lastPts.size()) << "video and audio";
}

TEST(CarrierStreamTest, TheSameBytesWhateverThePieces) {
    CarrierStream whole(TsProgramme::BuildProgramme(), Atsc521(), kRate);
    CarrierStream pieces(TsProgramme::BuildProgramme(), Atsc521(), kRate);
    EXPECT_EQ(Seconds(whole, 0.5, 188 * 100), Seconds(pieces, 0.5, 77));
}

TEST(CarrierStreamTest, FfmpegDecodesFiveSecondsWithoutAnError) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        std::cout << "[  NOTE    ] ffmpeg is not installed (scripts/install-deps.sh installs it): decode check skipped\n";
        return;
    }
    CarrierStream stream(TsProgramme::BuildProgramme(), {CarrierServiceName("DVB-T", 474'000'000), 474, 474}, kRate);
    // Start in the middle of a pass, as a capture does.
    Seconds(stream, 1.3, 188 * 50);
    const std::vector<uint8_t> bytes = Seconds(stream, 5.0, 188 * 50);
    char path[] = "/tmp/carrier-stream-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)bytes.size(), ::write(fd, bytes.data(), bytes.size()));
    ::close(fd);
    auto run = [](const std::string& command) {
        std::string text;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        if (pipe) ::pclose(pipe);
        return text;
    };
    const std::string errors = run(std::string("ffmpeg -nostdin -v error -i ") + path + " -f null - 2>&1");
    const std::string probe = run(std::string("ffprobe -v error -show_entries stream=codec_type:program_tags=service_name "
                                              "-of default=nw=1 ") + path + " 2>&1");
    ::unlink(path);
    EXPECT_EQ("", errors);
    EXPECT_NE(std::string::npos, probe.find("service_name=DVB-T 474000 kHz")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_type=video")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_type=audio")) << probe;
}

} // namespace
} // namespace ocq::sim
