// The encoding core of the modelled MPEG encoder chips: MPEG-2 video and
// MPEG-1 layer II audio encoded with the distribution's libavcodec from the
// picture and sound the chip's input gives it, muxed by libavformat as the
// chip's output format (transport stream at a constant total rate, program
// stream in 2048-byte packs, or the video or audio elementary stream), into
// a byte queue the chip's output port drains.
//
// The picture is the capture models' colour bars (ColourBarPattern, each
// frame's lines stamped with the frame number) at the programmed size, or
// black when the input carries no picture; the sound is the audio ramp
// (AudioRampSource) at 48 kHz. A seed makes two channels' pictures differ
// (the stamp and the bar order start from it).
//
// Where the encoding runs: in virtual time on the thread that asks for the
// output (so a test's output never depends on thread timing); in real time
// on a worker of the encoder's own (at a lower priority than the clock's
// event thread), which starts encoding when the encoder is made and keeps
// about a quarter of a second of output encoded ahead of what the chip has
// put out, so that a frame's encoding does not hold up the clock's event
// thread (and with it every other modelled chip) for milliseconds. The asking thread never waits for the worker: output the
// worker has not encoded yet is not there to take, and the chip sends
// nothing until it is. The worker encodes each frame with the picture state
// the chip's input last reported (when the encoder was made, then on the
// asking thread), and its output leaves the chip only when the chip asks for
// those bytes, as the encoding on the asking thread would give them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/encoders/TransportProgram.h"

namespace ocq::sim {

enum class AvOutputKind { Transport, Program, VideoElementary, AudioElementary };

// The thread that encodes (see above): ByClockMode picks the worker in real
// time and the asking thread in virtual time.
enum class AvEncodingThread { ByClockMode, Asking, Worker };

struct AvEncoderSettings {
    AvOutputKind kind = AvOutputKind::Transport;
    uint32_t width = 720;
    uint32_t height = 480;
    bool ntsc = true;                  // 30000/1001 frames a second, else 25
    uint64_t totalBitRate = 7'000'000; // the transport stream's constant rate
    uint64_t videoBitRate = 6'000'000;
    uint64_t audioBitRate = 384'000;
    uint32_t gopSize = 15;             // N: pictures per group
    uint32_t anchorDistance = 3;       // M: 1 + B pictures between anchors
    uint32_t seed = 0;
    // Transport stream: the program the chip was given; its tables replace
    // the multiplexer's and its PIDs carry the streams.
    std::optional<TransportProgram> program;
    bool operator==(const AvEncoderSettings&) const = default;
};

class AvProgramEncoder {
public:
    // Whether the picture carries the bars (true) or is black.
    using PictureSource = std::function<bool()>;

    explicit AvProgramEncoder(const AvEncoderSettings& settings, PictureSource picture = {},
                              AvEncodingThread thread = AvEncodingThread::ByClockMode);
    ~AvProgramEncoder();
    AvProgramEncoder(const AvProgramEncoder&) = delete;
    AvProgramEncoder& operator=(const AvProgramEncoder&) = delete;

    // False when the codecs or the muxer could not be set up.
    bool Ok() const;
    const AvEncoderSettings& Settings() const { return settings_; }
    // Appends the next `bytes` bytes of the output, encoding frames as needed
    // on the asking thread. With the worker, false (nothing appended) while
    // the worker has not encoded them yet; ask again later. False also when
    // the encoding failed (Ok() tells). The picture source is asked here and
    // when the encoder is made, on the calling threads only.
    bool Produce(size_t bytes, std::vector<uint8_t>& out);
    uint64_t FramesEncoded() const;

    struct Codec;
    class Worker;

private:
    AvEncoderSettings settings_;
    PictureSource picture_;
    std::deque<uint8_t> pending_; // before codec_: the muxer writes into it up to its trailer
    std::unique_ptr<Codec> codec_;
    std::unique_ptr<Worker> worker_; // after codec_: ends before the codec goes
};

} // namespace ocq::sim
