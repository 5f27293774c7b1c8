/*
 * Generates a synthetic MPEG stream one whole packet or pack at a time and cuts it to the byte
 * counts a caller asks for. No clock is read: a unit maker turns the number of units already made
 * into a stream time at the bit rate, and that time decides whether a table, video frame or audio
 * frame is due. Produce buffers what a unit leaves over, so the bytes don't depend on how the
 * calls are sized. FrameNumber reads back what PutPes writes, so the two must keep the same
 * layout.
 */
#include "sim/encoders/EncoderStream.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace ocq::sim {

namespace {

using u128 = unsigned __int128;
constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kPtsClock = 90'000;
constexpr uint8_t kSync = 0x47;
constexpr size_t kTsHeader = 4;
constexpr size_t kTsPayload = EncoderStream::kPacketSize - kTsHeader;
constexpr size_t kPackHeader = 14;

// Frames a second as a fraction.
struct Rate {
    uint64_t num, den;
};
Rate FrameRate(bool ntsc) { return ntsc ? Rate{30000, 1001} : Rate{25, 1}; }

// The clock time of byte `offset` of a stream of `bitRate`.
uint64_t TimeNs(uint64_t offset, uint64_t bitRate) {
    // The product passes 64 bits after about 2.3 GB of stream, hence u128. At 7 Mbit/s, transport
    // packet 187 starts at byte 35156, which gives 40178285 ns.
    return (uint64_t)((u128)offset * 8 * kNsPerSecond / bitRate);
}

// Rounds down: at 25 frames a second 39999999 ns is still frame 0 and 40000000 ns is frame 1.
int64_t FrameAt(uint64_t timeNs, Rate r) { return (int64_t)((u128)timeNs * r.num / ((u128)r.den * kNsPerSecond)); }

// Multiplying before dividing keeps the step exact: 3600 ticks a frame at 25 a second, 90000 *
// 1001 / 30000 = 3003 at the NTSC rate.
uint64_t PtsOfFrame(uint64_t frame, Rate r) { return frame * kPtsClock * r.den / r.num; }

// Spreads the low 33 bits of pts over five bytes as groups of 3, 15 and 15 bits, each closed by a
// marker bit of 1. Higher bits fall away, so the value wraps. 3600 becomes 21 00 01 1C 21.
void PutTimeStamp(uint8_t* p, uint64_t pts) {
    p[0] = (uint8_t)(0x21 | ((pts >> 29) & 0x0E));
    p[1] = (uint8_t)(pts >> 22);
    p[2] = (uint8_t)(((pts >> 14) & 0xFE) | 1);
    p[3] = (uint8_t)(pts >> 7);
    p[4] = (uint8_t)(((pts << 1) & 0xFE) | 1);
}

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// A PES header of `size` bytes in total starting a frame (with a PTS and the
// frame number after it), or continuing one (no PTS); the rest is filled with
// a pattern.
void PutPes(uint8_t* p, size_t size, uint8_t streamId, bool starts, uint64_t pts, uint32_t number,
            bool bounded) {
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = streamId;
    // The field counts the bytes after itself, so a 2034-byte PES packet writes 2028. 0 means
    // unbounded, which MPEG allows for video in a transport stream, where a frame runs on through
    // later packets.
    const size_t length = bounded ? size - 6 : 0;
    p[4] = (uint8_t)(length >> 8);
    p[5] = (uint8_t)length;
    p[6] = 0x80;
    size_t at = 9;
    if (starts) {
        // PTS present, with five more header bytes to hold it. FrameNumber recognises a frame's
        // start by these two values.
        p[7] = 0x80;
        p[8] = 5;
        PutTimeStamp(p + 9, pts);
        PutU32(p + EncoderStream::kPesHeaderSize, number);
        at = EncoderStream::kPesHeaderSize + 4;
    } else {
        p[7] = 0;
        p[8] = 0;
    }
    for (size_t i = at; i < size; ++i) p[i] = (uint8_t)(i * 7 + number);
}

} // namespace

// Next must leave the bytes already in `out` alone, since PacketisedProgramUnits passes a buffer
// that still holds the tail of the previous pack.
class EncoderStream::Units {
public:
    virtual ~Units() = default;
    // Appends the next whole unit (packet or pack).
    virtual void Next(std::vector<uint8_t>& out) = 0;
};

namespace {

// Makes one packet per call. Items that fall due together wait in queue_ and leave one by one, so
// the stream opens with the tables, then video frame 0, then audio frame 0. Video payload goes out
// when nothing waits.
class TransportUnits : public EncoderStream::Units {
public:
    explicit TransportUnits(const EncoderStreamSettings& s) : s_(s), rate_(FrameRate(s.ntsc)) {}

    void Next(std::vector<uint8_t>& out) override {
        const uint64_t t = TimeNs(n_ * EncoderStream::kPacketSize, s_.bitRate);
        const int64_t table = (int64_t)(t / EncoderStream::kTablePeriodNs);
        if (table > lastTable_) {
            lastTable_ = table;
            for (size_t i = 0; i < s_.tables.size(); ++i) queue_.push_back({Kind::Table, (uint32_t)i});
        }
        const int64_t frame = FrameAt(t, rate_);
        if (frame > lastFrame_) {
            lastFrame_ = frame;
            queue_.push_back({Kind::VideoStart, (uint32_t)frame});
        }
        const int64_t audio = (int64_t)(t / EncoderStream::kAudioFrameNs);
        if (audio > lastAudio_) {
            lastAudio_ = audio;
            queue_.push_back({Kind::AudioStart, (uint32_t)audio});
        }
        Item item{Kind::VideoPayload, (uint32_t)std::max<int64_t>(lastFrame_, 0)};
        if (!queue_.empty()) {
            item = queue_.front();
            queue_.pop_front();
        }
        const size_t start = out.size();
        // The 0xFF fill is the stuffing behind a table shorter than a packet.
        out.resize(start + EncoderStream::kPacketSize, 0xFF);
        uint8_t* p = out.data() + start;
        switch (item.kind) {
        case Kind::Table: {
            const std::vector<uint8_t>& table = s_.tables[item.number];
            std::copy_n(table.begin(), std::min(table.size(), EncoderStream::kPacketSize), p);
            // The PID comes from the table packet itself, so tables with the same PID share one
            // counter.
            const uint16_t pid = (uint16_t)((p[1] & 0x1F) << 8 | p[2]);
            p[3] = (uint8_t)((p[3] & 0xF0) | Continuity(pid));
            break;
        }
        case Kind::VideoStart:
            Header(p, EncoderStream::kVideoPid, true);
            PutPes(p + kTsHeader, kTsPayload, EncoderStream::kVideoStreamId, true,
                   PtsOfFrame(item.number, rate_), item.number, false);
            break;
        case Kind::AudioStart:
            Header(p, EncoderStream::kAudioPid, true);
            // Each audio frame moves the PTS on by 2160 ticks (24 ms at 90 kHz).
            PutPes(p + kTsHeader, kTsPayload, EncoderStream::kAudioStreamId, true,
                   item.number * EncoderStream::kAudioFrameNs * kPtsClock / kNsPerSecond, item.number, true);
            break;
        case Kind::VideoPayload:
            Header(p, EncoderStream::kVideoPid, false);
            for (size_t i = kTsHeader; i < EncoderStream::kPacketSize; ++i) p[i] = (uint8_t)(i + n_);
            break;
        }
        ++n_;
    }

private:
    enum class Kind { Table, VideoStart, AudioStart, VideoPayload };
    struct Item {
        Kind kind;
        uint32_t number;
    };

    // The byte wraps at 256, a multiple of 16, so the masked counter goes from 15 to 0 without a
    // jump.
    uint8_t Continuity(uint16_t pid) { return continuity_[pid]++ & 0x0F; }
    void Header(uint8_t* p, uint16_t pid, bool unitStart) {
        p[0] = kSync;
        p[1] = (uint8_t)((unitStart ? 0x40 : 0) | (pid >> 8));
        p[2] = (uint8_t)pid;
        // 0x10 announces payload without an adaptation field.
        p[3] = (uint8_t)(0x10 | Continuity(pid));
    }

    EncoderStreamSettings s_;
    Rate rate_;
    uint64_t n_ = 0;
    // Starting at -1 makes table period, frame and audio frame 0 due at time 0.
    int64_t lastTable_ = -1, lastFrame_ = -1, lastAudio_ = -1;
    std::deque<Item> queue_;
    std::map<uint16_t, uint8_t> continuity_;
};

class ProgramUnits : public EncoderStream::Units {
public:
    ProgramUnits(const EncoderStreamSettings& s, uint64_t bitRate)
        : bitRate_(bitRate), rate_(FrameRate(s.ntsc)) {}

    void Next(std::vector<uint8_t>& out) override {
        const uint64_t t = TimeNs(k_ * EncoderStream::kPackSize, bitRate_);
        const size_t start = out.size();
        out.resize(start + EncoderStream::kPackSize);
        uint8_t* p = out.data() + start;
        PutPackHeader(p, t);
        const int64_t audio = (int64_t)(t / EncoderStream::kAudioFrameNs);
        const int64_t frame = FrameAt(t, rate_);
        uint8_t* pes = p + kPackHeader;
        const size_t size = EncoderStream::kPackSize - kPackHeader;
        // A pack holds one PES packet, so when both are due audio goes first. lastFrame_ is left
        // as it was, which keeps the frame due for a later pack: pack 0 starts audio frame 0 and
        // pack 1 video frame 0.
        if (audio > lastAudio_) {
            lastAudio_ = audio;
            PutPes(pes, size, EncoderStream::kAudioStreamId, true,
                   (uint64_t)audio * EncoderStream::kAudioFrameNs * kPtsClock / kNsPerSecond, (uint32_t)audio, true);
        } else if (frame > lastFrame_) {
            lastFrame_ = frame;
            PutPes(pes, size, EncoderStream::kVideoStreamId, true, PtsOfFrame((uint64_t)frame, rate_),
                   (uint32_t)frame, true);
        } else {
            PutPes(pes, size, EncoderStream::kVideoStreamId, false, 0, (uint32_t)k_, true);
        }
        ++k_;
    }

private:
    void PutPackHeader(uint8_t* p, uint64_t timeNs) const {
        const uint64_t base = (uint64_t)((u128)timeNs * kPtsClock / kNsPerSecond) & ((1ull << 33) - 1);
        // 7 Mbit/s gives 17500, which bytes 10 to 12 carry as 01 11 73, the last two bits being
        // markers.
        const uint32_t mux = (uint32_t)(bitRate_ / 400); // units of 50 bytes a second
        p[0] = 0;
        p[1] = 0;
        p[2] = 1;
        p[3] = 0xBA;
        // The clock reference base is split into 3, 15 and 15 bits with a marker after each group;
        // its extension stays 0.
        p[4] = (uint8_t)(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
        p[5] = (uint8_t)(base >> 20);
        p[6] = (uint8_t)(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
        p[7] = (uint8_t)(base >> 5);
        p[8] = (uint8_t)(((base << 3) & 0xF8) | 0x04);
        p[9] = 0x01;
        p[10] = (uint8_t)(mux >> 14);
        p[11] = (uint8_t)(mux >> 6);
        p[12] = (uint8_t)(((mux << 2) & 0xFC) | 0x03);
        p[13] = 0xF8;
    }

    uint64_t bitRate_;
    Rate rate_;
    uint64_t k_ = 0;
    int64_t lastFrame_ = -1, lastAudio_ = -1;
};

class PacketisedProgramUnits : public EncoderStream::Units {
public:
    // Packet headers take 4 of every 188 bytes, so the packs get the rest of the rate: 7000000
    // leaves 6851063. At the full rate the clock in the pack headers would fall behind the time
    // the packets take.
    explicit PacketisedProgramUnits(const EncoderStreamSettings& s)
        : pid_(s.pid & 0x1FFF), program_(s, s.bitRate * kTsPayload / EncoderStream::kPacketSize) {}

    void Next(std::vector<uint8_t>& out) override {
        // A pack fills 11 payloads and leaves 24 bytes over, so packs and packets don't line up.
        // The used part is dropped before the next pack is appended.
        while (buffer_.size() - used_ < kTsPayload) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + (ptrdiff_t)used_);
            used_ = 0;
            program_.Next(buffer_);
        }
        const size_t start = out.size();
        out.resize(start + EncoderStream::kPacketSize);
        uint8_t* p = out.data() + start;
        p[0] = kSync;
        // used_ is 0 just after a pack was added, so the bit marks the packet in which a pack
        // begins, even behind the tail of the one before.
        p[1] = (uint8_t)((used_ == 0 ? 0x40 : 0) | (pid_ >> 8));
        p[2] = (uint8_t)pid_;
        p[3] = (uint8_t)(0x10 | (continuity_++ & 0x0F));
        std::copy_n(buffer_.begin() + (ptrdiff_t)used_, kTsPayload, p + kTsHeader);
        used_ += kTsPayload;
    }

private:
    uint16_t pid_;
    ProgramUnits program_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint8_t continuity_ = 0;
};

} // namespace

EncoderStream::EncoderStream(EncoderStreamSettings settings) : settings_(std::move(settings)) {
    // TimeNs divides by the rate.
    if (settings_.bitRate == 0) throw std::invalid_argument("an encoder stream needs a bit rate");
    switch (settings_.kind) {
    case EncoderStreamKind::Transport: units_ = std::make_unique<TransportUnits>(settings_); break;
    case EncoderStreamKind::Program: units_ = std::make_unique<ProgramUnits>(settings_, settings_.bitRate); break;
    case EncoderStreamKind::ProgramInPackets: units_ = std::make_unique<PacketisedProgramUnits>(settings_); break;
    }
}

// Defined here because Units is incomplete in the header and unique_ptr needs the full type to
// delete it.
EncoderStream::~EncoderStream() = default;

// pending_ keeps the rest of the last unit: a first request for 100 bytes of a transport stream
// makes 188 and leaves 88 for the next call.
void EncoderStream::Produce(size_t bytes, std::vector<uint8_t>& out) {
    std::vector<uint8_t> unit;
    while (pending_.size() < bytes) {
        unit.clear();
        units_->Next(unit);
        pending_.insert(pending_.end(), unit.begin(), unit.end());
    }
    out.insert(out.end(), pending_.begin(), pending_.begin() + (ptrdiff_t)bytes);
    pending_.erase(pending_.begin(), pending_.begin() + (ptrdiff_t)bytes);
    produced_ += bytes;
}

// Needs 18 bytes, the header and the number. A continuing packet carries no PTS and is refused;
// *number is written on success alone.
bool EncoderStream::FrameNumber(const uint8_t* pes, size_t available, uint8_t streamId, uint32_t* number) {
    if (available < kPesHeaderSize + 4) return false;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != streamId) return false;
    if (!(pes[7] & 0x80) || pes[8] != 5) return false;
    *number = (uint32_t)pes[kPesHeaderSize] << 24 | (uint32_t)pes[kPesHeaderSize + 1] << 16 |
              (uint32_t)pes[kPesHeaderSize + 2] << 8 | pes[kPesHeaderSize + 3];
    return true;
}

} // namespace ocq::sim
