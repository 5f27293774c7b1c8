#include "sim/encoders/AvProgramEncoder.h"

#if OCQ_HAVE_LIBAV

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/device/Clock.h"
#include "platform/device/HostThread.h"
#include "sim/source/AudioRampSource.h"
#include "sim/source/ColourBarPattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace ocq::sim {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kIoBufferBytes = 4096;
constexpr int kPackBytes = 2048;
// How much output the real-time worker keeps encoded ahead of the chip, in
// time at the output's rate: several frames, so that the worker's turn on a
// loaded machine comes long before the chip runs short.
constexpr uint64_t kAheadMs = 250;

const char* MuxerName(AvOutputKind kind) {
    switch (kind) {
    case AvOutputKind::Transport: return "mpegts";
    case AvOutputKind::Program: return "vob";
    case AvOutputKind::VideoElementary: return "mpeg2video";
    case AvOutputKind::AudioElementary: return "mp2";
    }
    return "mpegts";
}

// The rate the output leaves the chip at.
uint64_t OutputBitRate(const AvEncoderSettings& s) {
    switch (s.kind) {
    case AvOutputKind::VideoElementary: return s.videoBitRate;
    case AvOutputKind::AudioElementary: return s.audioBitRate;
    default: return s.totalBitRate;
    }
}

} // namespace

struct AvProgramEncoder::Codec {
    AVFormatContext* mux = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    AudioRampSource ramp;
    std::vector<uint8_t> samples;
    std::deque<uint8_t>* sink = nullptr;
    std::unique_ptr<TransportTableSplicer> splicer;
    int64_t frames = 0;
    int64_t audioSamples = 0;
    bool ok = false;

    ~Codec() {
        if (mux && ok) av_write_trailer(mux);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&picture);
        av_frame_free(&sound);
        av_packet_free(&packet);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (mux) avformat_free_context(mux);
    }

    static int Write(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<Codec*>(opaque);
        if (self->splicer)
            self->splicer->Push(data, (size_t)size, *self->sink);
        else
            self->sink->insert(self->sink->end(), data, data + size);
        return size;
    }

    bool OpenVideo(const AvEncoderSettings& s) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
        video = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!video) return false;
        video->width = (int)s.width;
        video->height = (int)s.height;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->time_base = s.ntsc ? AVRational{1001, 30000} : AVRational{1, 25};
        video->framerate = s.ntsc ? AVRational{30000, 1001} : AVRational{25, 1};
        video->bit_rate = (int64_t)s.videoBitRate;
        video->rc_max_rate = (int64_t)s.videoBitRate;
        video->rc_min_rate = (int64_t)s.videoBitRate;
        video->rc_buffer_size = 1835008;
        video->gop_size = (int)std::max<uint32_t>(1, s.gopSize);
        video->max_b_frames = (int)std::min<uint32_t>(s.anchorDistance > 0 ? s.anchorDistance - 1 : 0, 2);
        video->sample_aspect_ratio = AVRational{1, 1};
        if (mux->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(video, codec, nullptr) < 0) return false;
        videoStream = avformat_new_stream(mux, nullptr);
        if (!videoStream || avcodec_parameters_from_context(videoStream->codecpar, video) < 0) return false;
        if (s.program) videoStream->id = s.program->videoPid;
        videoStream->time_base = video->time_base;
        picture = av_frame_alloc();
        if (!picture) return false;
        picture->format = video->pix_fmt;
        picture->width = video->width;
        picture->height = video->height;
        return av_frame_get_buffer(picture, 0) >= 0;
    }

    bool OpenAudio(const AvEncoderSettings& s) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
        audio = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!audio) return false;
        audio->sample_fmt = AV_SAMPLE_FMT_S16;
        audio->sample_rate = kSampleRate;
        av_channel_layout_default(&audio->ch_layout, 2);
        audio->bit_rate = (int64_t)s.audioBitRate;
        audio->time_base = AVRational{1, kSampleRate};
        if (avcodec_open2(audio, codec, nullptr) < 0) return false;
        audioStream = avformat_new_stream(mux, nullptr);
        if (!audioStream || avcodec_parameters_from_context(audioStream->codecpar, audio) < 0) return false;
        if (s.program) audioStream->id = s.program->audioPid;
        audioStream->time_base = audio->time_base;
        sound = av_frame_alloc();
        if (!sound) return false;
        sound->format = audio->sample_fmt;
        sound->nb_samples = audio->frame_size;
        sound->sample_rate = kSampleRate;
        if (av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout) < 0) return false;
        return av_frame_get_buffer(sound, 0) >= 0;
    }

    bool Open(const AvEncoderSettings& s, std::deque<uint8_t>* out) {
        sink = out;
        // The libraries' notices (rate control hints) are not the model's output.
        av_log_set_level(AV_LOG_ERROR);
        if (avformat_alloc_output_context2(&mux, nullptr, MuxerName(s.kind), nullptr) < 0 || !mux) return false;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &Codec::Write, nullptr) : nullptr;
        if (!io) {
            av_free(buffer);
            return false;
        }
        mux->pb = io;
        mux->flags |= AVFMT_FLAG_CUSTOM_IO;
        packet = av_packet_alloc();
        if (!packet) return false;
        if (s.kind != AvOutputKind::AudioElementary && !OpenVideo(s)) return false;
        if (s.kind != AvOutputKind::VideoElementary && !OpenAudio(s)) return false;
        AVDictionary* options = nullptr;
        if (s.kind == AvOutputKind::Transport) {
            av_dict_set_int(&options, "muxrate", (int64_t)s.totalBitRate, 0);
            av_dict_set_int(&options, "mpegts_flags", 0, 0);
            if (s.program) {
                // The multiplexer's tables on the program's PIDs, which the
                // splicer then fills with the chip's own.
                av_dict_set_int(&options, "mpegts_pmt_start_pid", s.program->pmtPid, 0);
                av_dict_set_int(&options, "mpegts_service_id", s.program->programNumber, 0);
                splicer = std::make_unique<TransportTableSplicer>(*s.program, s.totalBitRate);
            }
        }
        if (s.kind == AvOutputKind::Program) av_dict_set_int(&options, "packet_size", kPackBytes, 0);
        const int written = avformat_write_header(mux, &options);
        av_dict_free(&options);
        ok = written >= 0;
        return ok;
    }

    bool Drain(AVCodecContext* context, AVStream* stream) {
        for (;;) {
            const int got = avcodec_receive_packet(context, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(mux, packet) < 0) return false;
        }
    }

    void Paint(const AvEncoderSettings& s, bool bars) {
        if (av_frame_make_writable(picture) < 0) return;
        const uint32_t width = s.width, height = s.height;
        std::vector<uint8_t> line((size_t)width * 2);
        if (bars) ColourBarPattern::MakeLine((uint32_t)frames + s.seed, 0, line.data(), line.size());
        // The second channel's bars run the other way round.
        if (bars && (s.seed & 1)) {
            std::vector<uint8_t> turned(line);
            for (uint32_t x = 0; x + 1 < width; x += 2)
                std::memcpy(&turned[(size_t)x * 2], &line[(size_t)(width - 2 - x) * 2], 4);
            line.swap(turned);
        }
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* luma = picture->data[0] + (size_t)y * picture->linesize[0];
            for (uint32_t x = 0; x < width; ++x) luma[x] = bars ? line[(size_t)x * 2] : 0x10;
            // The frame number in the top lines' first bytes.
            if (bars && y < 16)
                for (uint32_t b = 0; b < 32 && b < width; ++b)
                    luma[b] = (((uint32_t)frames >> (b / 4)) & 1) ? 0xEB : 0x10;
        }
        for (uint32_t y = 0; y < height / 2; ++y) {
            uint8_t* cb = picture->data[1] + (size_t)y * picture->linesize[1];
            uint8_t* cr = picture->data[2] + (size_t)y * picture->linesize[2];
            for (uint32_t x = 0; x < width / 2; ++x) {
                cb[x] = bars ? line[(size_t)x * 4 + 1] : 0x80;
                cr[x] = bars ? line[(size_t)x * 4 + 3] : 0x80;
            }
        }
    }

    bool EncodeFrame(const AvEncoderSettings& s, bool bars) {
        if (video) {
            Paint(s, bars);
            picture->pts = frames;
            if (avcodec_send_frame(video, picture) < 0 || !Drain(video, videoStream)) return false;
        }
        ++frames;
        if (audio) {
            // The sound up to the end of this frame.
            const int64_t until = s.ntsc ? frames * kSampleRate * 1001 / 30000 : frames * kSampleRate / 25;
            while (audioSamples + audio->frame_size <= until) {
                if (av_frame_make_writable(sound) < 0) return false;
                samples.clear();
                ramp.Produce((size_t)audio->frame_size, samples);
                std::memcpy(sound->data[0], samples.data(), samples.size());
                sound->pts = audioSamples;
                audioSamples += audio->frame_size;
                if (avcodec_send_frame(audio, sound) < 0 || !Drain(audio, audioStream)) return false;
            }
        }
        return true;
    }
};

// The encoding on a thread of its own (real time). The worker alone drives
// the codec and the muxer (whose output lands in the owner's pending_, moved
// to ready_ after each frame); the asking thread takes from ready_ and hands
// the worker the picture state of the chip's input. Everything shared is
// guarded by mutex_.
class AvProgramEncoder::Worker {
public:
    // Starts encoding at once, with the picture state the input has now, so
    // that the chip's first request finds output ready.
    Worker(AvProgramEncoder& owner, bool bars)
        : owner_(owner), aheadBytes_(OutputBitRate(owner.settings_) / 8 * kAheadMs / 1000), target_(aheadBytes_),
          bars_(bars) {
        thread_ = std::thread([this] { Run(); });
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Never waits: the asking thread is the clock's event thread, which every
    // other modelled chip shares. While the worker is behind (a machine too
    // loaded to give it its turn), the bytes are not there yet and nothing is
    // taken; the chip sends nothing this time and asks again later.
    bool Take(size_t bytes, bool bars, std::vector<uint8_t>& out) {
        std::lock_guard lock(mutex_);
        bars_ = bars;
        target_ = std::max(target_, bytes + aheadBytes_);
        if (failed_) return false;
        if (ready_.size() < bytes) {
            wake_.notify_one();
            return false;
        }
        out.insert(out.end(), ready_.begin(), ready_.begin() + (std::ptrdiff_t)bytes);
        ready_.erase(ready_.begin(), ready_.begin() + (std::ptrdiff_t)bytes);
        if (ready_.size() < target_) wake_.notify_one();
        return true;
    }

    bool Failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

    uint64_t Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    void Run() {
        // The worker yields to the clock's event thread, whose events are
        // due at their time, and to the driver's threads: it has a quarter
        // second of output in hand. (Run at their priority, a woken worker
        // took the event thread's processor for a frame's encoding.)
        platform::HostThreadYieldPriority(5);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (!failed_ && ready_.size() < target_); });
            if (stop_) return;
            const bool bars = bars_;
            lock.unlock();
            Codec& codec = *owner_.codec_;
            const bool ok = codec.EncodeFrame(owner_.settings_, bars);
            if (ok) avio_flush(codec.io);
            lock.lock();
            ready_.insert(ready_.end(), owner_.pending_.begin(), owner_.pending_.end());
            owner_.pending_.clear();
            frames_ = (uint64_t)codec.frames;
            if (!ok) failed_ = true;
        }
    }

    AvProgramEncoder& owner_;
    const size_t aheadBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_; // the worker waits here for room ahead
    std::deque<uint8_t> ready_;    // encoded, not yet taken
    size_t target_;                // the output the worker keeps ready
    bool bars_;
    bool failed_ = false;
    bool stop_ = false;
    uint64_t frames_ = 0;
    std::thread thread_;
};

AvProgramEncoder::AvProgramEncoder(const AvEncoderSettings& settings, PictureSource picture,
                                   AvEncodingThread thread)
    : settings_(settings), picture_(std::move(picture)), codec_(std::make_unique<Codec>()) {
    if (!codec_->Open(settings_, &pending_)) {
        codec_->ok = false;
        return;
    }
    const bool worker = thread == AvEncodingThread::Worker ||
                        (thread == AvEncodingThread::ByClockMode &&
                         platform::ClockGetMode() == platform::ClockMode::Real);
    // What the muxer wrote at opening goes out ahead of the first frame,
    // moved by the worker with it.
    if (worker) worker_ = std::make_unique<Worker>(*this, !picture_ || picture_());
}

AvProgramEncoder::~AvProgramEncoder() { worker_.reset(); }

bool AvProgramEncoder::Ok() const { return codec_->ok && !(worker_ && worker_->Failed()); }

uint64_t AvProgramEncoder::FramesEncoded() const {
    return worker_ ? worker_->Frames() : (uint64_t)codec_->frames;
}

bool AvProgramEncoder::Produce(size_t bytes, std::vector<uint8_t>& out) {
    if (!codec_->ok) return false;
    if (worker_) return worker_->Take(bytes, !picture_ || picture_(), out);
    while (pending_.size() < bytes) {
        const bool bars = !picture_ || picture_();
        if (!codec_->EncodeFrame(settings_, bars)) {
            codec_->ok = false;
            return false;
        }
        avio_flush(codec_->io);
    }
    out.insert(out.end(), pending_.begin(), pending_.begin() + (std::ptrdiff_t)bytes);
    pending_.erase(pending_.begin(), pending_.begin() + (std::ptrdiff_t)bytes);
    return true;
}

} // namespace ocq::sim

#else // without libavcodec: nothing is encoded (the chip models keep their synthetic stream)

namespace ocq::sim {

struct AvProgramEncoder::Codec {};
class AvProgramEncoder::Worker {};

AvProgramEncoder::AvProgramEncoder(const AvEncoderSettings& settings, PictureSource picture, AvEncodingThread)
    : settings_(settings), picture_(std::move(picture)), codec_(std::make_unique<Codec>()) {}

AvProgramEncoder::~AvProgramEncoder() = default;

bool AvProgramEncoder::Ok() const { return false; }

uint64_t AvProgramEncoder::FramesEncoded() const { return 0; }

bool AvProgramEncoder::Produce(size_t, std::vector<uint8_t>&) { return false; }

} // namespace ocq::sim

#endif
