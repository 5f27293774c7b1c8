// What a modelled MPEG encoder chip puts out: a byte stream whose content a
// test can check, paced by the stream's bit rate (byte b leaves the chip
// b x 8 / rate seconds after the start), so that its counters follow clock
// time wherever the stream is cut into buffers.
//
// Three forms:
//  - transport stream: 188-byte packets with per-PID continuity counters:
//    the table packets the chip was given (PAT, PMT, SIT: sent at the start
//    and every 100 ms, the first time exactly as given, later with their
//    continuity counter running on), a video PES packet on PID 0x100 for
//    every frame (its payload starts with the frame number), an audio PES
//    packet on PID 0x103 for every 24 ms audio frame (the audio frame
//    number), and video payload packets on PID 0x100 in between;
//  - program stream: 2048-byte packs (pack header, then one PES packet:
//    video 0xE0 with the frame number at a frame's first pack, audio 0xC0
//    with the audio frame number, video payload otherwise);
//  - program stream in packets: the program stream cut into the 184-byte
//    payloads of 188-byte transport packets on one PID.
// Video frames come at 25 or 30000/1001 a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace ocq::sim {

enum class EncoderStreamKind { Transport, Program, ProgramInPackets };

struct EncoderStreamSettings {
    EncoderStreamKind kind = EncoderStreamKind::Transport;
    uint64_t bitRate = 7'000'000; // bit/s of the whole stream
    bool ntsc = false;            // 30000/1001 frames a second, else 25
    // Transport stream: the table packets (each the start of one packet; the
    // rest is stuffing 0xFF).
    std::vector<std::vector<uint8_t>> tables;
    // Program stream in packets: the PID of the packets.
    uint16_t pid = 0x100;
    bool operator==(const EncoderStreamSettings&) const = default;
};

class EncoderStream {
public:
    static constexpr size_t kPacketSize = 188;
    static constexpr size_t kPackSize = 2048;
    static constexpr uint16_t kVideoPid = 0x100, kAudioPid = 0x103;
    static constexpr uint8_t kVideoStreamId = 0xE0, kAudioStreamId = 0xC0;
    static constexpr uint64_t kTablePeriodNs = 100'000'000;
    static constexpr uint64_t kAudioFrameNs = 24'000'000; // 1152 samples at 48 kHz
    // In a PES packet that starts a frame: the frame number (big-endian)
    // follows the 14-byte PES header (start code, id, length, flags, PTS).
    static constexpr size_t kPesHeaderSize = 14;

    explicit EncoderStream(EncoderStreamSettings settings);
    ~EncoderStream();
    EncoderStream(const EncoderStream&) = delete;
    EncoderStream& operator=(const EncoderStream&) = delete;

    const EncoderStreamSettings& Settings() const { return settings_; }
    // Appends the next `bytes` bytes of the stream.
    void Produce(size_t bytes, std::vector<uint8_t>& out);
    uint64_t BytesProduced() const { return produced_; }

    // The frame number of a PES packet that starts a frame, given the PES
    // packet's first byte; false for anything else.
    static bool FrameNumber(const uint8_t* pes, size_t available, uint8_t streamId, uint32_t* number);

    // The unit makers behind the three forms (EncoderStream.cpp).
    class Units;

private:
    EncoderStreamSettings settings_;
    std::unique_ptr<Units> units_;
    std::deque<uint8_t> pending_;
    uint64_t produced_ = 0;
};

} // namespace ocq::sim
