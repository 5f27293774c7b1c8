// ocqsim as an application, through the same function the program runs, on
// virtual time: filters listed with their pins, a CAM capture to .ts and an
// analog video capture to Y4M checked byte by byte (and with ffprobe when it
// is installed), analog and digital tunes with their statistics, and bad
// input that ends the run with exit code 2 before or after the card starts.
#include "tools/ocqsim/SimSession.h"

#include "platform/ks.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/bridge/550x/VbiEngine550x.h"
#include "sim/source/AudioRampSource.h"
#include "sim/source/ColourBarPattern.h"
#include "sim/source/TsPacketSource.h"
#include "sim/source/TsStreamCheck.h"
#include "tools/ocqsim/CaptureFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ocq::tools {
namespace {

class FilterApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { platform::RegistryReset(); }
    void TearDown() override {
        platform::RegistryReset();
        for (const std::string& file : files_) std::remove(file.c_str());
    }

    // Runs ocqsim with the arguments (after the program name).
    int Run(std::vector<std::string> args) {
        std::vector<const char*> argv{"ocqsim"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        out_.str("");
        err_.str("");
        SimOptions options;
        std::string error;
        if (!ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) {
            err_ << "ocqsim: " << error << "; see --help\n";
            return kSimExitBadInput;
        }
        options.runMs = 20;
        platform::RegistryReset();
        const size_t before = platform::PoolOutstandingTotal();
        const int result = RunSimulation(options, out_, err_);
        EXPECT_EQ(before, platform::PoolOutstandingTotal()) << "no run leaves pool blocks";
        return result;
    }
    // A file name of this process in the test folder, removed at the end.
    std::string File(const std::string& name) {
        files_.push_back(::testing::TempDir() + "ocqsim_" + std::to_string(::getpid()) + "_" + name);
        std::remove(files_.back().c_str());
        return files_.back();
    }
    static std::vector<uint8_t> Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static bool Exists(const std::string& file) {
        struct stat info;
        return ::stat(file.c_str(), &info) == 0;
    }
    // What ffprobe says of the file ("key=value" lines); false, with a note
    // that the check is skipped, when ffprobe is not installed.
    static bool Probe(const std::string& file, const std::string& entries, std::string* report) {
        if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
            std::cout << "[  NOTE    ] ffprobe is not installed (scripts/install-deps.sh installs ffmpeg): "
                         "the ffprobe check of "
                      << file << " is skipped\n";
            return false;
        }
        const std::string command =
            "ffprobe -v error -count_frames -show_entries " + entries + " -of default=nw=1 '" + file + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return false;
        char buffer[256];
        report->clear();
        while (std::fgets(buffer, sizeof buffer, pipe)) *report += buffer;
        ::pclose(pipe);
        return true;
    }
    bool Printed(const std::string& text) const { return out_.str().find(text) != std::string::npos; }

    std::ostringstream out_, err_;
    std::vector<std::string> files_;
};

TEST_F(FilterApplicationTest, ListShowsEachFilterWithItsPinsAndRanges) {
    ASSERT_EQ(kSimExitOk, Run({"--board", "550x", "--list"})) << out_.str() << err_.str();
    for (const char* text : {"filters of the card:\n", "  2: \"5500 BDA Analog Capture\"  KSCATEGORY_CAPTURE|",
                             "     pin 0: out\n       video/YUY2/VideoInfo ", "  5: \"5500 BDA Analog TV Tuner\"",
                             "\"5500 BDA ATSC Tuner\"  KSCATEGORY_BDA_NETWORK_TUNER  path 1",
                             "       stream/BDA MPEG-2 transport/none sample 32900\n"})
        EXPECT_TRUE(Printed(text)) << text << "\n" << out_.str();
}

// The CAM filter records the tuned carrier's stream as it comes back from
// the common-interface module: 40 frames of 131,224 bytes of the ATSC
// carrier's programme, named after it, without a continuity error; without a
// tune (no lock, no stream) the capture delivers nothing, ends by its
// time-out and leaves no file.
TEST_F(FilterApplicationTest, CamCaptureRecordsTheTunedCarrierAndNothingWithoutIt) {
    const std::string file = File("cam.ts");
    ASSERT_EQ(kSimExitOk, Run({"--board", "5631", "--virtual", "--filter", "5631 BDA Dgtl CAM Device",
                               "--tune-digital", "atsc:521000:8vsb", "--capture", "0", "--frames", "40", "--out",
                               file}))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("network tuner of path 0: \"5631 BDA ATSC Tuner\"\n")) << out_.str();
    EXPECT_TRUE(Printed("captured 40 frames, 0 dropped, 5248960 bytes written to " + file + "\n")) << out_.str();
    const std::vector<uint8_t> bytes = Read(file);
    ASSERT_EQ(40u * 131224u, bytes.size());
    const sim::TsStreamReport report = sim::CheckTransportStream(bytes.data(), bytes.size());
    EXPECT_EQ(0u, report.syncErrors);
    EXPECT_EQ(0u, report.continuityErrors);
    EXPECT_EQ(std::vector<std::string>{"ATSC 521000 kHz"}, report.serviceNames);

    const std::string untuned = File("untuned.ts");
    EXPECT_EQ(kSimExitFailed, Run({"--board", "5631", "--virtual", "--filter", "5631 BDA Dgtl CAM Device",
                                   "--capture", "0", "--frames", "2", "--out", untuned, "--timeout-ms", "500"}));
    EXPECT_TRUE(Printed("no frame within 500 ms after 0 frames")) << out_.str();
    struct stat info {};
    EXPECT_NE(0, ::stat(untuned.c_str(), &info)) << "no file is left";
}

// YUY2 frames of the analog capture pin become a Y4M file: the picture of
// the decoder's standard (the 550x offers one scalable range), the header
// from the connected format, planar 4:2:2 frames whose lines hold the
// model's colour bars past each line's counter and number.
TEST_F(FilterApplicationTest, AnalogVideoCaptureWritesPlanarY4mFramesOfTheColourBars) {
    // The first run routes the composite input on the path's crossbar
    // first, as an application's graph does; the model's signal is NTSC
    // unless --video-signal says otherwise.
    const struct {
        std::vector<std::string> extra;
        std::vector<const char*> printed;
        const char* header;
        unsigned frames;
        bool black = false; // the decoder free-runs without a signal: black fields
    } kCases[] = {
        {{"--input", "composite"},
         {"crossbar of path 0: \"5500 BDA Analog Xbar\"\n  open: 0x00000000 STATUS_SUCCESS\ninput composite:\n",
          "    decoder: standard 0x1, 525 lines, locked 1\n"},
         "YUV4MPEG2 W720 H480 F30000:1001 It A1:1 C422", 10},
        {{"--video-signal", "pal"}, {"    decoder: standard 0x10, 625 lines, locked 1\n"},
         "YUV4MPEG2 W720 H576 F25:1 It A1:1 C422", 3},
        {{"--video-signal", "none"}, {"    decoder: standard 0x10, 625 lines, locked 0\n"},
         "YUV4MPEG2 W720 H576 F25:1 It A1:1 C422", 3, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.header);
        const std::string file = File("video.y4m");
        std::vector<std::string> args = {"--board", "550x", "--filter", "5500 BDA Analog Capture", "--capture", "0",
                                         "--frames", std::to_string(c.frames), "--out", file};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(kSimExitOk, Run(args)) << out_.str() << err_.str();
        for (const char* text : c.printed) EXPECT_TRUE(Printed(text)) << text << out_.str();
        const std::vector<uint8_t> bytes = Read(file);
        const std::string text(bytes.begin(), bytes.end());
        const size_t headerEnd = text.find('\n');
        ASSERT_NE(std::string::npos, headerEnd);
        const std::string header = text.substr(0, headerEnd);
        ASSERT_EQ(c.header, header);
        unsigned width = 0, height = 0;
        ASSERT_EQ(2, std::sscanf(header.c_str(), "YUV4MPEG2 W%u H%u", &width, &height)) << header;
        const size_t frameBytes = size_t(width) * height * 2;
        ASSERT_EQ(headerEnd + 1 + c.frames * (6 + frameBytes), bytes.size());
        for (unsigned frame = 0; frame < c.frames; ++frame) {
            const uint8_t* at = bytes.data() + headerEnd + 1 + frame * (6 + frameBytes);
            ASSERT_EQ(0, std::memcmp(at, "FRAME\n", 6));
            const uint8_t* y = at + 6;
            const uint8_t* u = y + size_t(width) * height;
            const uint8_t* v = u + size_t(width / 2) * height;
            // Packed byte x of line 0 is Y (even x), U (x % 4 == 1) or V (3).
            const ULONG lineBytes = width * 2;
            for (ULONG x = 8; x < lineBytes; x += 37) {
                const uint8_t expected = !c.black ? sim::ColourBarPattern::BarByte(x, lineBytes)
                                         : x % 2 == 0 ? 0x10
                                                      : 0x80;
                const uint8_t got = x % 2 == 0 ? y[x / 2] : x % 4 == 1 ? u[x / 4] : v[x / 4];
                ASSERT_EQ(expected, got) << "frame " << frame << " byte " << x;
            }
        }
        std::string report;
        if (Probe(file, "stream=codec_name,pix_fmt,width,height,nb_read_frames", &report)) {
            const std::vector<std::string> entries = {"codec_name=rawvideo", "pix_fmt=yuv422p",
                                                       "width=" + std::to_string(width),
                                                       "height=" + std::to_string(height),
                                                       "nb_read_frames=" + std::to_string(c.frames)};
            for (const std::string& entry : entries)
                EXPECT_NE(std::string::npos, report.find(entry)) << entry << "\n" << report;
        }
    }
}

// A video pin of a filter whose decoder answers only part of the reading
// (the HDMI capture filter: its STANDARD, the HDMI source's format) still
// captures, in the range of that format.
TEST_F(FilterApplicationTest, HdmiVideoCaptureTakesTheRangeOfTheSourcesFormat) {
    const std::string file = File("hdmi.y4m");
    ASSERT_EQ(kSimExitOk, Run({"--board", "550x-hdmi", "--filter", "5500 HD Capture (Path 0)", "--capture", "0",
                               "--frames", "2", "--out", file}))
        << out_.str() << err_.str();
    const std::vector<uint8_t> bytes = Read(file);
    const std::string header = "YUV4MPEG2 W1280 H720 F60000:1001 Ip A1:1 C422\n";
    ASSERT_EQ(header.size() + 2 * (6 + 1280 * 720 * 2), bytes.size());
    EXPECT_EQ(header, std::string(bytes.begin(), bytes.begin() + header.size()));
}

// PCM frames of the audio pin (on the audio capture filter, whose pin 1 is
// the output, and on the analog capture filter) become a WAV file: the
// format the pin's intersection chose, buffers of the size of the pin's
// allocator framing, and samples that continue the model's ramp from buffer
// to buffer (the 550x's audio input: right = left + 0x8000; the 5631
// bridge's audio port: right = -left).
TEST_F(FilterApplicationTest, AudioCaptureWritesAWavFileOfTheModelsRamp) {
    const auto right550x = [](uint16_t left) { return uint16_t(0x8000 + left); };
    const auto right5631 = [](uint16_t left) { return uint16_t(-left); };
    const struct {
        const char* board;
        const char* filter;
        const char* pin;
        uint16_t (*right)(uint16_t left);
    } kCases[] = {{"550x", "5500 BDA Audio Capture", "1", right550x},
                  {"550x", "5500 BDA Analog Capture", "2", right550x},
                  {"5631", "5631 BDA Audio Capture", "1", right5631}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.filter);
        const std::string file = File("audio.wav");
        ASSERT_EQ(kSimExitOk, Run({"--board", c.board, "--filter", c.filter, "--capture", c.pin, "--frames", "10",
                                   "--out", file}))
            << out_.str() << err_.str();
        EXPECT_TRUE(Printed("    format audio/PCM/WaveFormatEx 2 ch 16 bit 48000 Hz -> WAV (PCM audio)\n"))
            << out_.str();
        EXPECT_TRUE(Printed("  queue 8 buffers of 7680 bytes:")) << out_.str();
        const std::vector<uint8_t> bytes = Read(file);
        ASSERT_EQ(44u + 10 * 7680u, bytes.size());
        auto u16 = [&](size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
        auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
        EXPECT_EQ(0, std::memcmp(bytes.data(), "RIFF", 4));
        EXPECT_EQ(36u + 10 * 7680u, u32(4));
        EXPECT_EQ(WAVE_FORMAT_PCM, u16(20));
        EXPECT_EQ(2u, u16(22));
        EXPECT_EQ(48000u, u32(24));
        EXPECT_EQ(192000u, u32(28));
        EXPECT_EQ(16u, u16(34));
        EXPECT_EQ(10 * 7680u, u32(40));
        const uint16_t first = sim::AudioRampSource::Left(bytes.data() + 44);
        for (size_t at = 44, n = 0; at < bytes.size(); at += sim::AudioRampSource::kFrameBytes, ++n) {
            ASSERT_EQ(uint16_t(first + n), sim::AudioRampSource::Left(bytes.data() + at)) << "sample frame " << n;
            ASSERT_EQ(c.right(uint16_t(first + n)), sim::AudioRampSource::Right(bytes.data() + at)) << n;
        }
        std::string report;
        if (Probe(file, "stream=codec_name,sample_rate,channels", &report)) {
            for (const char* entry : {"codec_name=pcm_s16le", "sample_rate=48000", "channels=2"})
                EXPECT_NE(std::string::npos, report.find(entry)) << entry << "\n" << report;
        }
    }
}

// The VBI pin's buffers go to the file as they came: BufferSize bytes per
// frame, 1600-byte lines holding the model's raw samples of the window's
// lines (12 of a 525-line signal, 18 of a 625-line one): on the 550x card
// from the video input block's VBI engine, on the 5631 card from the
// bridge's VBI port (byte i of line l is (l + i) mod 256).
TEST_F(FilterApplicationTest, VbiCaptureWritesTheModelsLines) {
    const auto sample550x = [](uint32_t row, uint32_t x) { return sim::VbiEngine550x::Sample(row + 1, x); };
    const auto sample5631 = [](uint32_t row, uint32_t x) { return uint8_t(row + x); };
    const struct {
        std::vector<std::string> card;
        uint32_t lines;
        uint8_t (*sample)(uint32_t row, uint32_t x);
    } kCases[] = {
        {{"--board", "550x", "--video-signal", "ntsc", "--filter", "5500 BDA Analog Capture"}, 12, sample550x},
        {{"--board", "550x", "--video-signal", "pal", "--filter", "5500 BDA Analog Capture"}, 18, sample550x},
        {{"--board", "5631", "--filter", "5631 BDA Analog Capture"}, 12, sample5631},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.card[1] + " " + c.card[3]);
        const std::string file = File("lines.vbi");
        std::vector<std::string> args = c.card;
        args.insert(args.end(), {"--capture", "1", "--frames", "10", "--out", file});
        ASSERT_EQ(kSimExitOk, Run(args)) << out_.str() << err_.str();
        EXPECT_TRUE(Printed("    format VBI/RAW8/VBI sample 28800 -> raw VBI lines\n")) << out_.str();
        EXPECT_TRUE(Printed("captured 10 frames, 0 dropped, 288000 bytes written to " + file + "\n")) << out_.str();
        const std::vector<uint8_t> bytes = Read(file);
        ASSERT_EQ(10 * 28800u, bytes.size());
        for (size_t frame = 0; frame < 10; ++frame)
            for (uint32_t row = 0; row < c.lines; ++row)
                for (uint32_t x = 0; x < 1600; x += 97)
                    ASSERT_EQ(c.sample(row, x), bytes[frame * 28800 + row * 1600 + x])
                        << "frame " << frame << " line " << row << " byte " << x;
    }
}

#if OCQ_HAVE_LIBAV
// The single-channel encoder's four filters end to end: what each pin
// delivers is the chip's real encoding of the decoder's NTSC picture and
// the sound, muxed as the filter's format: the transport and program
// streams with MPEG-2 video at the programmed 720 x 480 and 29.97 frames and
// MPEG audio, the elementary streams alone; every file decodes without an
// error (the program and video streams end at their last whole picture).
TEST_F(FilterApplicationTest, TheEncoderFiltersCaptureStreamsAPlayerDecodes) {
    const struct {
        const char* filter;
        const char* file;
        std::vector<std::string> entries;
    } kCases[] = {
        // The video rate the driver programs: 7000 kbit/s x 9/10 (TS) or
        // x 19/20 (the others) less the 384 kbit/s of the sound.
        {"5500 BDA MPEG TS Encoder", "enc.ts",
         {"codec_name=mpeg2video", "width=720", "height=480", "r_frame_rate=30000/1001", "bit_rate=5916000",
          "codec_name=mp2", "bit_rate=384000"}},
        {"5500 BDA MPEG PS Encoder", "enc.mpg",
         {"codec_name=mpeg2video", "width=720", "height=480", "bit_rate=6266000", "codec_name=mp2"}},
        {"5500 BDA MPEG VES Encoder", "enc.m2v",
         {"codec_name=mpeg2video", "width=720", "height=480", "bit_rate=6266000"}},
        {"5500 BDA MPEG AES Encoder", "enc.mp2", {"codec_name=mp2", "sample_rate=48000", "bit_rate=384000"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.filter);
        const std::string file = File(c.file);
        ASSERT_EQ(kSimExitOk,
                  Run({"--board", "550x", "--filter", c.filter, "--capture", "0", "--frames", "12", "--out", file}))
            << out_.str() << err_.str();
        EXPECT_TRUE(Printed("captured 12 frames, 0 dropped")) << out_.str();
        std::string report;
        if (!Probe(file, "stream=codec_name,width,height,r_frame_rate,sample_rate,bit_rate", &report)) continue;
        for (const std::string& entry : c.entries)
            EXPECT_NE(std::string::npos, report.find(entry)) << entry << "\n" << report;
        const std::string command = "ffmpeg -v error -i '" + file + "' -f null - 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        std::string errors;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) errors += buffer;
        ::pclose(pipe);
        EXPECT_EQ("", errors);
    }

    // The dual encoder's two channels: each its own input's program stream.
    std::vector<uint8_t> channels[2];
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const std::string file = File(c ? "dual1.mpg" : "dual0.mpg");
        ASSERT_EQ(kSimExitOk, Run({"--board", "550x-dual-mpeg", "--filter", c ? "3" : "2", "--capture", "0",
                                   "--frames", "8", "--out", file}))
            << out_.str() << err_.str();
        channels[c] = Read(file);
        std::string report;
        if (Probe(file, "stream=codec_name,width,height", &report)) {
            for (const char* entry : {"codec_name=mpeg2video", "width=720", "height=576", "codec_name=mp2"})
                EXPECT_NE(std::string::npos, report.find(entry)) << entry << "\n" << report;
        }
    }
    EXPECT_NE(channels[0], channels[1]);
}

// The audio elementary stream comes at the rate the driver programs, not
// faster than the sound it codes: 8192-byte buffers of 384 kbit/s come 5.86
// times a second of clock time (between the first and the last progress
// line, each frames over the clock time since the start), and the file holds
// as much sound as it has bytes of that rate.
TEST_F(FilterApplicationTest, TheAesEncoderDeliversItsSoundAtTheProgrammedRate) {
    const std::string file = File("rate.mp2");
    ASSERT_EQ(kSimExitOk, Run({"--board", "550x", "--filter", "5500 BDA MPEG AES Encoder", "--capture", "0",
                               "--frames", "30", "--out", file}))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("captured 30 frames, 0 dropped, 245760 bytes written")) << out_.str();
    std::vector<std::pair<double, double>> progress; // frames, seconds
    std::istringstream lines(err_.str());
    for (std::string line; std::getline(lines, line);) {
        unsigned frames = 0, total = 0;
        double rate = 0;
        if (std::sscanf(line.c_str(), "ocqsim: capture %u / %u frames, %lf frames/s", &frames, &total, &rate) == 3 &&
            rate > 0)
            progress.emplace_back(frames, frames / rate);
    }
    ASSERT_GE(progress.size(), 2u) << err_.str();
    const double rate = (progress.back().first - progress.front().first) /
                        (progress.back().second - progress.front().second);
    EXPECT_NEAR(384000.0 / 8 / 8192, rate, 0.3) << err_.str();
    std::string report;
    if (!Probe(file, "stream=codec_name,sample_rate,bit_rate:format=duration", &report)) return;
    for (const char* entry : {"codec_name=mp2", "sample_rate=48000", "bit_rate=384000", "duration=5.12"})
        EXPECT_NE(std::string::npos, report.find(entry)) << entry << "\n" << report;
}
#endif

// Every board's capture pins as an application meets them: each analog
// video, VBI, audio, custom-stream, HDMI and encoder pin delivers 100 frames
// in virtual time without a drop (a pin restarted by an event its inputs did
// not cause times out or drops), into a file of its stream's kind.
// Every capture pin of every board, a board a test: the boards run on the
// CTest shards side by side instead of one after another in one test.
struct CaptureBoard {
    const char* board;
    std::vector<std::vector<std::string>> filters; // name or number, then its pins
};

std::vector<CaptureBoard> CaptureBoards() {
    const std::vector<std::string> kAnalog550x = {"5500 BDA Analog Capture", "0", "1", "2"};
    const std::vector<std::string> kAnalog5631 = {"5631 BDA Analog Capture", "0", "1", "2"};
    const std::vector<std::string> kHd = {"5500 HD Capture (Path 0)", "0", "1"};
    return {
        {"5631", {{"5631 BDA Analog Capture", "0", "1", "2", "3"}, {"5631 BDA Audio Capture", "1"}}},
        {"5631-multi", {kAnalog5631, {"5631 BDA Audio Capture", "1"}}},
        {"5631-sat", {kAnalog5631, {"5631 BDA Audio Capture", "1"}}},
        {"550x",
         {kAnalog550x, {"5500 BDA Audio Capture", "1"}, {"5500 BDA MPEG AES Encoder", "0"},
          {"5500 BDA MPEG VES Encoder", "0"}, {"5500 BDA MPEG PS Encoder", "0"}, {"5500 BDA MPEG TS Encoder", "0"}}},
        {"550x-v3", {kAnalog550x, {"5500 BDA Audio Capture", "1"}, {"5500 BDA MPEG TS Encoder", "0"}}},
        {"550x-hdmi", {kHd}},
        {"550x-hdmi-m1", {kHd}},
        {"550x-hdmi-m2", {kHd}},
        {"550x-hdmi-m4", {kHd}},
        {"550x-dual-mpeg", {{"2", "0"}, {"3", "0"}}},
    };
}

class EveryBoardsCapturePins : public FilterApplicationTest, public ::testing::WithParamInterface<CaptureBoard> {};

TEST_P(EveryBoardsCapturePins, DeliverAHundredFramesWithoutADrop) {
    const CaptureBoard& b = GetParam();
    for (const auto& f : b.filters) {
        for (size_t p = 1; p < f.size(); ++p) {
            SCOPED_TRACE(std::string(b.board) + " " + f[0] + " pin " + f[p]);
            const std::string file = File("every.bin");
            ASSERT_EQ(kSimExitOk, Run({"--board", b.board, "--filter", f[0], "--capture", f[p], "--frames", "100",
                                       "--out", file}))
                << out_.str() << err_.str();
            EXPECT_TRUE(Printed("captured 100 frames, 0 dropped")) << out_.str();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, EveryBoardsCapturePins, ::testing::ValuesIn(CaptureBoards()),
                         [](const ::testing::TestParamInfo<CaptureBoard>& info) {
                             std::string name = info.param.board;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(FilterApplicationTest, AnalogTuneSetsStandardAndFrequencyAndReadsTheTunerStatus) {
    ASSERT_EQ(kSimExitOk, Run({"--board", "550x", "--filter", "5", "--tune-analog", "67250000", "--standard", "ntsc-m", "--stats"}))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("  STANDARD set ntsc-m: 0x00000000 STATUS_SUCCESS\n")) << out_.str();
    EXPECT_TRUE(Printed("stats: frequency 67250000 Hz, strength 1, PLL offset 0, busy 0\n")) << out_.str();

    // The 5631's tuner and the bridge's IF demodulator find the scene's NTSC
    // carrier, and nothing where there is none.
    for (const char* hz : {"67250000", "100000000"}) {
        ASSERT_EQ(kSimExitOk, Run({"--board", "5631", "--filter", "5631 BDA Analog TV Tuner", "--tune-analog", hz,
                                   "--standard", "ntsc-m", "--stats"}))
            << out_.str() << err_.str();
        const std::string strength = std::string(hz) == "67250000" ? "1" : "0";
        EXPECT_TRUE(Printed("stats: frequency " + std::string(hz) + " Hz, strength " + strength +
                            ", PLL offset 0, busy 0\n"))
            << out_.str();
    }

    // Below the tuner's range: the driver's refusal, exit 1.
    ASSERT_EQ(kSimExitFailed,
              Run({"--board", "550x", "--filter", "5", "--tune-analog", "40000000"}));
    EXPECT_TRUE(Printed("  FREQUENCY set 40000000 Hz: 0xc000000d STATUS_INVALID_PARAMETER\n")) << out_.str();
}

// The network tuner locks to the scene's transmitter, and not where there is
// none.
TEST_F(FilterApplicationTest, DigitalTuneGoesThroughTheChangeSetAndLocksOnlyOnATransmitter) {
    const struct {
        const char* board;
        const char* tune;
        const char* stats;
    } kCases[] = {
        {"550x", "atsc:521000:8vsb", " present 1 locked 1\n"},
        {"550x", "atsc:473000:8vsb", " present 0 locked 0\n"},
        {"550x-isdbt", "isdbt:473143", " present 1 locked 1\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.tune);
        // A tune that does not lock ends with exit code 1.
        const bool locks = std::string(c.stats).find("locked 1") != std::string::npos;
        ASSERT_EQ(locks ? kSimExitOk : kSimExitFailed, Run({"--board", c.board, "--tune-digital", c.tune, "--stats"}))
            << out_.str() << err_.str();
        for (const char* step : {"START_CHANGES", "FREQUENCY_MULTIPLIER set 1000", "CHECK_CHANGES", "COMMIT_CHANGES"})
            EXPECT_TRUE(Printed(std::string("  ") + step + ": 0x00000000 STATUS_SUCCESS\n")) << step << out_.str();
        EXPECT_TRUE(Printed(c.stats)) << out_.str();
    }
}

// The crossbar routes the named connector's video and its audio, and reads
// the routes back as the decoders have them; on the 5631 card through the
// bridge's clock tree.
TEST_F(FilterApplicationTest, InputRoutesTheConnectorsVideoAndAudio) {
    const struct {
        const char* board;
        const char* crossbar;
        const char* input;
        const char* video;
        const char* audio;
    } kCases[] = {
        {"550x", "5500 BDA Analog Xbar", "composite", "video output routed from input 2\n",
         "audio output routed from input 3\n"},
        {"550x", "5500 BDA Analog Xbar", "svideo", "video output routed from input 4\n",
         "audio output routed from input 3\n"},
        {"550x", "5500 BDA Analog Xbar", "tuner", "video output routed from input 0\n",
         "audio output routed from input 1\n"},
        {"5631", "5631 BDA Analog Xbar", "composite", "video output routed from input 2\n",
         "audio output routed from input 3\n"},
        {"5631", "5631 BDA Analog Xbar", "svideo", "video output routed from input 4\n",
         "audio output routed from input 3\n"},
        {"5631", "5631 BDA Analog Xbar", "tuner", "video output routed from input 0\n",
         "audio output routed from input 1\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.board) + " " + c.input);
        ASSERT_EQ(kSimExitOk, Run({"--board", c.board, "--filter", c.crossbar, "--input", c.input}))
            << out_.str() << err_.str();
        EXPECT_TRUE(Printed(c.video)) << out_.str();
        EXPECT_TRUE(Printed(c.audio)) << out_.str();
    }
}

// A long capture reports its progress once per second of clock time and
// closes with the frames, the drops and the bytes.
TEST_F(FilterApplicationTest, NineHundredFramesPrintProgressAndCloseWithNoDrops) {
    const std::string file = File("long.ts");
    ASSERT_EQ(kSimExitOk, Run({"--board", "550x-isdbt", "--filter", "5500 BDA Digital Capture ISDBT", "--capture", "1",
                               "--frames", "900", "--out", file}))
        << out_.str() << err_.str();
    std::istringstream lines(err_.str());
    std::string line;
    size_t progress = 0;
    while (std::getline(lines, line)) {
        unsigned done = 0, total = 0;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "ocqsim: capture %u / %u frames, ", &done, &total)) << line;
        EXPECT_EQ(900u, total);
        ++progress;
    }
    EXPECT_GE(progress, 3u) << err_.str();
    EXPECT_TRUE(Printed("captured 900 frames, 0 dropped, 29610000 bytes written to " + file + "\n")) << out_.str();
}

// A frame that does not come in time cuts the capture: exit 1 and no file.
TEST_F(FilterApplicationTest, ACaptureThatTimesOutLeavesNoFile) {
    const std::string file = File("cut.y4m");
    ASSERT_EQ(kSimExitFailed, Run({"--board", "550x", "--filter", "5500 BDA Analog Capture", "--capture", "0",
                                   "--frames", "5", "--out", file, "--timeout-ms", "1"}))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("not written")) << out_.str();
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(file + ".partial-" + std::to_string(::getpid())));
}

// Every refusal is one line, the last the run prints, with exit code 2, and
// comes before anything of the card is printed or run: options that need the
// card's filters and paths are checked as soon as the card lists them.
TEST_F(FilterApplicationTest, BadInputEndsWithOneLineAndExitCodeTwoBeforeTheCardRuns) {
    const std::string file = File("never.ts");
    const std::string folder = File("folder");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    const std::string capture[] = {"--capture", "0", "--frames", "2", "--out"};
    auto captureTo = [&](const std::string& out) {
        std::vector<std::string> args(std::begin(capture), std::end(capture));
        args.push_back(out);
        return args;
    };
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        std::vector<std::string> args;
        std::string message;
    } kCases[] = {
        {{"--board", "5631", "--filter", "No Such Filter"},
         "ocqsim: --filter 'No Such Filter': no such filter; the card's filters: 1 \"5631 BDA Main Device\", 2 "},
        {{"--board", "5631", "--filter", "99"}, "ocqsim: --filter '99': no such filter; the card's filters: 1 "},
        {{"--board", "550x", "--filter", "5500 BDA Analog TV Tuner", "--tune-analog", "67250000"},
         "ocqsim: --filter '5500 BDA Analog TV Tuner' names filters "},
        {{"--board", "5631", "--filter", "1", "--capture", "0", "--frames", "0", "--out", file},
         "--frames takes a number"},
        {{"--board", "5631", "--filter", "1", "--capture"}, "--capture needs a value"},
        {{"--board", "5631", "--filter", "1", "--capture", "0", "--out", file},
         "--capture needs --frames N and --out FILE"},
        {{"--board", "5631", "--filter", "1", "--tune-analog", "67250000", "--standard", "ntsc-x"},
         "unknown standard 'ntsc-x'"},
        {{"--board", "5631", "--tune-digital", "atsc"}, "needs STANDARD:KHZ[:MODULATION]"},
        {{"--board", "5631", "--tune-digital", "atsc:521000:9vsb"}, "'9vsb' is no modulation"},
        {with({"--board", "5631", "--filter", "1"}, captureTo("/no/such/folder/x.ts")),
         "ocqsim: --out: cannot write '/no/such/folder/x.ts'"},
        {with({"--board", "5631", "--filter", "1"}, captureTo(folder)),
         "ocqsim: --out: '" + folder + "' is a directory; a capture replaces only a regular file"},
        {with({"--board", "5631", "--filter", "1"}, captureTo("/")), "ocqsim: --out: '/' is a directory"},
        {{"--board", "5631", "--filter", "5631 BDA Dgtl CAM Device", "--capture", "9", "--frames", "2", "--out",
          file},
         "ocqsim: --capture 9: \"5631 BDA Dgtl CAM Device\" has "},
        {{"--board", "5631", "--filter", "5631 BDA Dgtl CAM Device", "--tune-analog", "67250000"},
         "ocqsim: --tune-analog tunes an analog TV tuner filter; \"5631 BDA Dgtl CAM Device\" is none"},
        {with({"--board", "5631", "--filter", "5631 BDA Audio Capture"}, captureTo(file)),
         "ocqsim: --capture 0: pin 0 of \"5631 BDA Audio Capture\" takes data in (an input pin)"},
        {{"--board", "5631", "--video-signal", "pal"},
         "--video-signal needs a card with a modelled analog video decoder"},
        {{"--board", "550x-dual-mpeg", "--fe-tune", "0,atsc,521000000"},
         "ocqsim: --fe-tune '0,atsc,521000000': path 0 has no front end; the card has no path with a front end"},
        {{"--board", "550x-isdbt", "--fe-tune", "5,isdbt,473142857"},
         "ocqsim: --fe-tune '5,isdbt,473142857': path 5 does not exist; paths with a front end: 0, 1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : ""));
        EXPECT_EQ(kSimExitBadInput, Run(c.args));
        EXPECT_EQ(0u, err_.str().rfind("ocqsim: ", 0)) << err_.str();
        EXPECT_NE(std::string::npos, err_.str().find(c.message)) << err_.str();
        const std::string err = err_.str();
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << "one line: " << err;
        EXPECT_EQ("", out_.str()) << "nothing of the card is printed";
        EXPECT_FALSE(Exists(file));
    }
    struct stat info {};
    EXPECT_EQ(0, ::lstat(folder.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << "the folder named by --out is left as it was";
    ::rmdir(folder.c_str());
}

TEST(CaptureFileTest, TheTargetAppearsOnlyOnCommitAndADiscardLeavesNothing) {
    const std::string target = ::testing::TempDir() + "ocqsim_capture_" + std::to_string(::getpid()) + ".bin";
    std::remove(target.c_str());
    std::string error;
    {
        CaptureFile file;
        ASSERT_TRUE(file.Create(target, &error)) << error;
        ASSERT_TRUE(file.Write("abcd", 4));
        struct stat info;
        EXPECT_NE(0, ::stat(target.c_str(), &info)) << "not under its name while it is written";
    } // discarded
    struct stat info;
    EXPECT_NE(0, ::stat(target.c_str(), &info));
    CaptureFile file;
    ASSERT_TRUE(file.Create(target, &error)) << error;
    ASSERT_TRUE(file.Write("abcd", 4));
    ASSERT_TRUE(file.WriteAt(1, "X", 1));
    ASSERT_TRUE(file.Commit(&error)) << error;
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ("aXcd", std::string(std::istreambuf_iterator<char>(in), {}));
    std::remove(target.c_str());
}

// --out replaces only a regular file: a pipe, a link (to a file or to
// nothing) or a folder is refused before anything is written, and again at
// the rename when one took the target's place meanwhile; each is left as it
// was, and no temporary file stays behind.
TEST(CaptureFileTest, OnlyARegularFileIsReplaced) {
    const std::string dir = ::testing::TempDir() + "ocqsim_out_" + std::to_string(::getpid());
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
    const std::string regular = dir + "/regular", fifo = dir + "/fifo", link = dir + "/link",
                      dangling = dir + "/dangling", late = dir + "/late";
    std::ofstream(regular) << "old";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, ::symlink("regular", link.c_str()));
    ASSERT_EQ(0, ::symlink("nothing", dangling.c_str()));
    std::string error;
    for (const auto& [target, what] : {std::pair<std::string, std::string>{fifo, "a pipe"},
                                       {link, "a symbolic link"},
                                       {dangling, "a symbolic link"},
                                       {dir, "a directory"}}) {
        CaptureFile file;
        EXPECT_FALSE(file.Create(target, &error)) << target;
        EXPECT_EQ("'" + target + "' is " + what + "; a capture replaces only a regular file", error);
    }
    {
        // A pipe put in the target's place while the capture ran.
        CaptureFile file;
        ASSERT_TRUE(file.Create(late, &error)) << error;
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_EQ(0, ::mkfifo(late.c_str(), 0600));
        EXPECT_FALSE(file.Commit(&error));
        EXPECT_EQ("'" + late + "' is a pipe; a capture replaces only a regular file", error);
    }
    CaptureFile file;
    ASSERT_TRUE(file.Create(regular, &error)) << error;
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit(&error)) << error;
    std::ifstream in(link, std::ios::binary);
    EXPECT_EQ("new", std::string(std::istreambuf_iterator<char>(in), {})) << "the regular file was replaced";
    struct stat info {};
    for (const std::string& special : {fifo, late}) {
        ASSERT_EQ(0, ::lstat(special.c_str(), &info));
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << special;
    }
    for (const std::string& symlink : {link, dangling}) {
        ASSERT_EQ(0, ::lstat(symlink.c_str(), &info));
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << symlink;
    }
    size_t entries = 0;
    for (const std::string& name : {regular, fifo, link, dangling, late}) entries += std::remove(name.c_str()) == 0;
    EXPECT_EQ(5u, entries);
    EXPECT_EQ(0, ::rmdir(dir.c_str())) << "no temporary file is left";
}

// PCM frames become a WAV file whose header comes from the connected
// WAVEFORMATEX and whose sizes are written when the file is complete.
TEST_F(FilterApplicationTest, PcmFramesMakeAWavFileWithItsSizesFixedAtTheEnd) {
    KSDATAFORMAT_WAVEFORMATEX format{};
    format.DataFormat.FormatSize = sizeof(format);
    format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    format.WaveFormatEx = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    std::unique_ptr<FrameWriter> writer = MakeFrameWriter(&format, sizeof(format));
    const std::string target = File("ramp.wav");
    CaptureFile file;
    std::string error;
    ASSERT_TRUE(file.Create(target, &error)) << error;
    ASSERT_TRUE(writer->Begin(file));
    // Two frames of 1920 sample frames of a 16-bit ramp, left n, right -n.
    std::vector<uint8_t> frame(7680);
    uint16_t n = 0;
    for (int f = 0; f < 2; ++f) {
        for (size_t i = 0; i < frame.size(); i += 4, ++n) {
            const uint16_t right = static_cast<uint16_t>(0u - n);
            frame[i] = uint8_t(n);
            frame[i + 1] = uint8_t(n >> 8);
            frame[i + 2] = uint8_t(right);
            frame[i + 3] = uint8_t(right >> 8);
        }
        ASSERT_TRUE(writer->Frame(file, frame.data(), frame.size()));
    }
    ASSERT_TRUE(writer->End(file));
    ASSERT_TRUE(file.Commit(&error)) << error;
    const std::vector<uint8_t> bytes = Read(target);
    ASSERT_EQ(44u + 2 * 7680u, bytes.size());
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(0, std::memcmp(bytes.data(), "RIFF", 4));
    EXPECT_EQ(36u + 2 * 7680u, u32(4));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(48000u, u32(24));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 36, "data", 4));
    EXPECT_EQ(2 * 7680u, u32(40));
    std::string report;
    if (Probe(target, "stream=codec_name,sample_rate,channels", &report)) {
        for (const char* entry : {"codec_name=pcm_s16le", "sample_rate=48000", "channels=2"})
            EXPECT_NE(std::string::npos, report.find(entry)) << entry << "\n" << report;
    }
}

// The graph an application builds on every board with a digital path: the
// receiver (digital capture filter) opened, the network tuner of its path
// and standard beside it with its output pin connected to the receiver's
// input pin, the tune locked while the receiver's output pin is paused, then
// the pin run and its transport stream written whole.
TEST_F(FilterApplicationTest, ATuneOnAReceiverBuildsTheGraphLocksAndCapturesItsStream) {
    // Frames enough for about 0.7 s of the carrier, which holds its SDT.
    const struct {
        const char* board;
        const char* receiver;
        const char* tune;
        const char* tuner;
        const char* service;
        const char* frames;
    } kCases[] = {
        {"5631", "5631 BDA Digital Capture ATSC", "atsc:521000:8vsb", "5631 BDA ATSC Tuner", "ATSC 521000 kHz", "60"},
        {"550x", "5500 BDA Digital Capture ATSC", "atsc:521000", "5500 BDA ATSC Tuner", "ATSC 521000 kHz", "60"},
        {"550x", "5500 BDA Digital Capture DCABLE", "dvbc:581000", "5500 BDA ATSC DC Tuner", "QAM 581000 kHz", "110"},
        {"5631-atsc", "5631 BDA Digital Capture ATSC", "atsc:521000", "5631 BDA ATSC Tuner", "ATSC 521000 kHz", "60"},
        {"550x-rqt6021", "3", "atsc:63000", "5500 BDA ATSC Tuner", "ATSC 63000 kHz", "60"},
        {"550x-rqt6021", "5", "dvbt:474000", "5500 BDA DVBT Tuner", "DVB-T 474000 kHz", "60"},
        {"550x-rqt2131", "3", "atsc:521000", "5500 BDA ATSC Tuner", "ATSC 521000 kHz", "60"},
        {"550x-rqt2131", "5", "atsc:521000", "5500 BDA ATSC Tuner", "ATSC 521000 kHz", "60"},
        {"550x-rqt2131", "7", "dvbc:581000", "5500 BDA ATSC DC Tuner", "QAM 581000 kHz", "110"},
        {"5631-multi", "5631 BDA Digital Capture ATSC", "atsc:521000", "5631 BDA ATSC Tuner", "ATSC 521000 kHz", "60"},
        {"5631-multi", "5631 BDA Digital Capture DCABLE", "dvbc:579000", "5631 BDA ATSC DC Tuner", "QAM 579000 kHz",
         "110"},
        {"5631-multi", "5631 BDA Digital Capture DVBT", "dvbt:474000", "5631 BDA DVBT Tuner", "DVB-T 474000 kHz", "60"},
        {"550x-hybrid", "3", "dvbt:474000", "5500 BDA DVBT Tuner", "DVB-T 474000 kHz", "60"},
        {"550x-hybrid", "5", "dvbt:506000", "5500 BDA DVBT Tuner", "DVB-T 506000 kHz", "60"},
        {"5631-sat", "5631 BDA Digital Capture DVBT", "dvbt:474000", "5631 BDA DVBT Tuner", "DVB-T 474000 kHz", "60"},
        {"5631-sat", "5631 BDA Digital Capture DVBS", "dvbs:11778000:v", "5631 BDA DVBS Tuner", "DVB-S 11778000 kHz",
         "110"},
        {"550x-dvbs", "3", "dvbs:11778000:v", "5500 BDA DVBS Tuner", "DVB-S 11778000 kHz", "110"},
        {"550x-dvbs", "5", "dvbs:12188000:h:8psk", "5500 BDA DVBS Tuner", "DVB-S2 12188000 kHz", "160"},
        {"5631-dvbs2", "3", "dvbs:11778000:v", "5631 BDA DVBS Tuner", "DVB-S 11778000 kHz", "110"},
        {"5631-dvbs2", "5", "dvbs:12188000:h:8psk", "5631 BDA DVBS Tuner", "DVB-S2 12188000 kHz", "160"},
        {"550x-isdbt", "3", "isdbt:473143", "5500 BDA ISDBT Tuner", "ISDB-T 473143 kHz", "60"},
        {"550x-isdbt", "5500 BDA Digital Capture DMBTH", "dmbth:474000", "5500 BDA DMB-TH Tuner", "DMB-TH 474000 kHz",
         "60"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.board) + " " + c.tune);
        const std::string target = File("digital.ts");
        ASSERT_EQ(kSimExitOk, Run({"--board", c.board, "--virtual", "--filter", c.receiver, "--tune-digital", c.tune,
                                   "--capture", "1", "--frames", c.frames, "--out", target}))
            << out_.str() << err_.str();
        EXPECT_TRUE(Printed(std::string("network tuner of path ")) && Printed(std::string("\"") + c.tuner + "\"\n"))
            << out_.str();
        EXPECT_TRUE(Printed("  create tuner pin 1: 0x00000000 STATUS_SUCCESS\n")) << out_.str();
        EXPECT_TRUE(Printed(" present 1 locked 1\n")) << out_.str();
        // Paused, tuned and locked, then run.
        const std::string text = out_.str();
        EXPECT_LT(text.find("  state PAUSE"), text.find("COMMIT_CHANGES"));
        EXPECT_LT(text.find(" locked 1\n"), text.find("  state RUN"));
        const std::vector<uint8_t> bytes = Read(target);
        ASSERT_EQ(std::stoul(c.frames) * 32900u, bytes.size());
        // The tuned carrier's programme, whole.
        const sim::TsStreamReport report = sim::CheckTransportStream(bytes.data(), bytes.size());
        EXPECT_EQ(0u, report.syncErrors);
        EXPECT_EQ(0u, report.continuityErrors);
        EXPECT_EQ(std::vector<std::string>{c.service}, report.serviceNames);
    }
}

// A tune where no carrier is ends with exit code 1 and the signal figures
// (locked 0); a tune the receiver's standard does not take, or on a path
// without its tuner, is bad input.
TEST_F(FilterApplicationTest, ATuneWithoutACarrierOrForAnotherStandardFails) {
    const std::string target = File("empty.ts");
    EXPECT_EQ(kSimExitFailed, Run({"--board", "5631", "--virtual", "--filter", "5631 BDA Digital Capture ATSC",
                                   "--tune-digital", "atsc:600000", "--capture", "1", "--frames", "2", "--out",
                                   target}));
    EXPECT_TRUE(Printed(" locked 0\n")) << out_.str();
    // The capture gets nothing from an unlocked demodulator and ends by its
    // time-out, leaving no file.
    EXPECT_TRUE(Printed("no frame within 5000 ms after 0 frames")) << out_.str();
    struct stat info {};
    EXPECT_NE(0, ::stat(target.c_str(), &info)) << "no file is left";
    EXPECT_EQ(kSimExitFailed, Run({"--board", "550x-hybrid", "--virtual", "--filter", "3", "--tune-digital",
                                   "dvbt:482000"}));
    EXPECT_TRUE(Printed(" present 0 locked 0\n")) << out_.str();
    EXPECT_EQ(kSimExitBadInput, Run({"--board", "5631", "--virtual", "--filter", "5631 BDA Digital Capture ATSC",
                                     "--tune-digital", "dvbt:474000"}));
    EXPECT_NE(std::string::npos, err_.str().find("has no network tuner for it")) << err_.str();
    EXPECT_EQ(kSimExitBadInput,
              Run({"--board", "550x-dvbs", "--virtual", "--tune-digital", "dvbs:11778000:v:h"}));
    EXPECT_NE(std::string::npos, err_.str().find("'h' is no modulation")) << err_.str();
}

TEST(CaptureFileTest, Y4mRatesInterlaceAndPlanarConversion) {
    EXPECT_EQ("30000:1001", Y4mFrameRate(333667));
    EXPECT_EQ("25:1", Y4mFrameRate(400000));
    EXPECT_EQ("60000:1001", Y4mFrameRate(166833));
    // Woven frames of two fields, fields alone and progressive pictures; a
    // VIDEOINFOHEADER2's flags decide for themselves.
    const uint32_t progressive = 0, topFirst = 0x1 | 0x4, bottomFirst = 0x1;
    EXPECT_EQ('t', Y4mInterlace(480, 333667, nullptr));
    EXPECT_EQ('t', Y4mInterlace(576, 400000, nullptr));
    EXPECT_EQ('p', Y4mInterlace(240, 166833, nullptr));
    EXPECT_EQ('p', Y4mInterlace(480, 166833, nullptr)) << "60 progressive frames";
    EXPECT_EQ('p', Y4mInterlace(720, 333667, nullptr));
    EXPECT_EQ('p', Y4mInterlace(480, 333667, &progressive));
    EXPECT_EQ('t', Y4mInterlace(720, 333667, &topFirst));
    EXPECT_EQ('b', Y4mInterlace(480, 333667, &bottomFirst));
    const uint8_t packed[] = {1, 2, 3, 4, 5, 6, 7, 8, /* line 2 */ 11, 12, 13, 14, 15, 16, 17, 18};
    uint8_t planar[16];
    Yuy2ToPlanar422(packed, 4, 2, 8, planar);
    const uint8_t expected[] = {1, 3, 5, 7, 11, 13, 15, 17, 2, 6, 12, 16, 4, 8, 14, 18};
    EXPECT_EQ(0, std::memcmp(expected, planar, sizeof expected));
}

} // namespace
} // namespace ocq::tools
