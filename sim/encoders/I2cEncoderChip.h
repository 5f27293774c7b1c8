// The single-channel MPEG encoder chip on an I2C bus.
//
// Protocol: a write of one byte 0x00, 0x02 or 0x07 is a command (stop,
// start, abort); a write of a register byte followed by a repeated START and
// a read reads: 0x10 the status byte (1 stopped, 2 encoding), 0x12 the
// status word (big-endian: 0x200 done some time after each command, 0x400
// error, and the fault bits 0x10, 0x800 and 0x8000 a test sets), 0x13 the
// twelve version bytes (version = byte 0 x 16 + byte 1); a read without a
// write before it reads what the last write asked for: after 0xE1 plus a
// 4-byte address (and a length byte) four bytes of the chip's memory. Any
// other write is a register write [register, data...]: kept per register, 0xC2
// keeps a table packet per table number, 0xE0 plus a 4-byte address writes
// memory. The memory word kNoiseAddress holds the picture noise a test sets
// in its fourth byte. Every write transfer is logged byte for byte.
//
// While encoding with its output selected (register 0xD0 = 0x81) the chip
// feeds the transport-stream input it is wired to, at the total rate of
// register 0xB1 (kbit/s), with 30000/1001 frames a second when register 0x40
// is 1, else 25. Built with libavcodec (OCQ_HAVE_LIBAV) it encodes the
// picture and sound of its input for real (AvProgramEncoder): register 0xB0
// = 5 a transport stream at the total rate (carrying the program of the
// table packets given with 0xC2: their PAT, PMT and SIT are the stream's
// tables and its PIDs those the PMT names; without a valid PAT and PMT the
// chip sends nothing), 4 a program stream, 0 the video
// and 1 the audio elementary stream; the picture size by register 0x41 (0
// 720, 1 352, 2 480 pixels on full-height lines, 3 352 on half-height ones:
// 480 or 576 lines by the line standard), the group of pictures by register
// 0x72 [M, N], the video rate by register 0x81 (kbit/s), the audio rate by
// register 0x94 (1: 384 kbit/s, else 256). Without libavcodec it puts out
// the synthetic stream of EncoderStream (formats 5 and 4 only). Register 0x70
// = 1 codes no picture and 0x90 = 1 no sound: the audio stream needs 0x70 = 1
// and 0x90 = 0, the video stream the reverse, the multiplexed streams both 0;
// a start whose registers contradict its output format is refused (error bit
// 0x400 until the next command, nothing encoded). A register write that the
// chip's map does not hold (an unknown register, a wrong length, a setting
// out of its range: an output format other than 0, 1, 4, 5, a group of
// pictures outside M 1..3 and N 1..19, ...) is refused: the register keeps
// its value and the error bit stands until the next register write. A start with
// the same settings as the last one continues that stream; the abort command
// (0x07) stops encoding and clears the fault bits 0x10 and 0x800.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/encoders/AvProgramEncoder.h"
#include "sim/encoders/EncoderStream.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/source/SignalInput.h"
#include "sim/source/StreamFeed.h"

namespace ocq::sim {

class I2cEncoderChip : public I2cDevice, public StreamFeed {
public:
    enum : uint8_t {
        kCmdStop = 0x00,
        kCmdStart = 0x02,
        kCmdAbort = 0x07,
        kRegStatus = 0x10,
        kRegStatusWord = 0x12,
        kRegVersion = 0x13,
        kRegLineStandard = 0x40,
        kRegAudioOnly = 0x70,
        kRegVideoOnly = 0x90,
        kRegOutputFormat = 0xB0,
        kRegTotalRate = 0xB1,
        kRegTable = 0xC2,
        kRegOutputSelect = 0xD0,
        kRegMemoryWrite = 0xE0,
        kRegMemoryRead = 0xE1,
    };
    static constexpr uint8_t kStatusStopped = 1, kStatusEncoding = 2;
    static constexpr uint16_t kWordDone = 0x200, kWordError = 0x400;
    static constexpr uint8_t kOutputSelected = 0x81;
    static constexpr uint8_t kFormatVideo = 0, kFormatAudio = 1, kFormatProgram = 4, kFormatTransport = 5;
    static constexpr uint8_t kRegPictureSize = 0x41, kRegStructure = 0x72, kRegVideoRate = 0x81, kRegAudioRate = 0x94;
    static constexpr uint32_t kNoiseAddress = 0xA7FE81E4;
    static constexpr uint64_t kDefaultCommandNs = 20'000'000;

    explicit I2cEncoderChip(uint16_t version = 0x57);

    // Fault switches and settings.
    void SetVersion(uint16_t version);
    void SetStatusBits(uint16_t bits);   // 0x10, 0x800 (until an abort), 0x8000, 0x400
    void ClearStatusBits(uint16_t bits);
    void SetNoiseLevel(uint8_t level);
    void SetCommandTimeNs(uint64_t ns);
    // The chip in front of the encoder's video input (null: a picture
    // always); it outlives the chip.
    void SetInput(const VideoSignal* input);

    bool Encoding() const;
    // The last value written to a register (the bytes after the register byte).
    std::optional<std::vector<uint8_t>> Register(uint8_t reg) const;
    // The table packet given with 0xC2 under a table number (the bytes after
    // [0xC2, number]).
    std::optional<std::vector<uint8_t>> Table(uint8_t number) const;
    // Every write transfer the chip acknowledged, in order.
    TransactionLog<std::vector<uint8_t>>& Writes() { return writes_; }
    // Commands received (0, 2, 7), in order.
    std::vector<uint8_t> Commands() const;
    // Bytes of stream the chip has put out since it was made.
    uint64_t StreamBytes() const;

    // I2cDevice
    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

    // StreamFeed
    bool Produce(size_t bytes, std::vector<uint8_t>& out) override;
    uint64_t BitRate() const override;

private:
    void FinishWriteLocked();
    void PrepareReadLocked();
    void CommandLocked(uint8_t command);
    uint16_t StatusWordLocked() const;
    bool OutputRegistersAgreeLocked() const;
    std::array<uint8_t, 4> MemoryWordLocked(uint32_t address) const;
    std::optional<EncoderStreamSettings> StreamSettingsLocked() const;
    uint64_t RegisterWordLocked(uint8_t reg) const;
    std::optional<AvEncoderSettings> EncoderSettingsLocked() const;
    // The layout does not depend on OCQ_HAVE_LIBAV: only the code does.
    std::unique_ptr<AvProgramEncoder> encoder_;
    const VideoSignal* input_ = nullptr;

    mutable std::mutex mutex_;
    uint16_t version_;
    std::vector<uint8_t> transfer_;   // bytes of the write in progress
    std::vector<uint8_t> request_;    // the last write (what a plain read reads)
    std::vector<uint8_t> readData_;
    size_t readAt_ = 0;
    bool reading_ = false;
    bool encoding_ = false;
    uint16_t faults_ = 0;
    bool refused_ = false;      // the last start contradicted the output format
    bool writeRefused_ = false; // the last register write was outside the chip's map
    uint8_t noise_ = 0;
    uint64_t commandNs_ = kDefaultCommandNs;
    uint64_t commandAt_ = 0;
    std::map<uint8_t, std::vector<uint8_t>> registers_;
    std::map<uint8_t, std::vector<uint8_t>> tables_;
    std::map<uint32_t, uint8_t> memory_;
    std::vector<uint8_t> commands_;
    std::unique_ptr<EncoderStream> stream_;
    uint64_t streamBytes_ = 0;
    TransactionLog<std::vector<uint8_t>> writes_;
};

} // namespace ocq::sim
