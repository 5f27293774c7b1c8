// The two-channel MPEG encoder chip on an I2C bus, reached through its
// mailbox.
//
// Mailbox: three 8-byte writes make one command: the preamble FC 10 00 00
// FF FF FF FF, the frame 50 30 00 00 id channel d0 d1, and the trigger
// 20 30 00 00 FF FF FF FF. The chip then answers polls (a write of FC 10 00
// 00, or the same four bytes reversed, followed by a 4-byte read) with
// FF FF FF FF until a set number of polls has passed, then with its answer
// [id, channel, b2, b3]: a set command's result code in b3 (0, or a code a
// test injects per command id), a query's value in b3 (and b2 for the two-
// byte queries), the ready query 1, and for id 0xFC the firmware version
// byte whose index came in the channel byte (byte 0 the high byte; version 0
// answers 0x80, 0x80).
//
// The reset line (a GPIO pin, low holds the chip) clears both channels;
// after it rises the chip boots for a while and answers no poll. Each
// channel has an enable line (high enables it): a channel started with
// command 0x01 and enabled feeds its transport-stream input with a program
// stream carried in 188-byte packets, at the bit rate of command 0x0E (units
// of 125 kbit/s) and 30000/1001 frames a second when command 0x1C said 30,
// else 25. Built with libavcodec (OCQ_HAVE_LIBAV) each channel encodes its
// own input for real (AvProgramEncoder: the second channel's bars the other
// way round and its stamps from another seed) into an MPEG-2 program stream:
// the picture width of command 0x10 and height of command 0x12 (new
// firmware, 0x102, 0x103 and from 0x200: two bytes, low first; older
// firmware: one byte in units of 16; unset or out of range: 720 pixels and
// the line standard's 480 or 576 lines), a group of half a second's pictures
// (15 or 12) with two B pictures between anchors; without it the channel
// puts out EncoderStream's synthetic program stream. Command 0x02 stops it.
//
// The chip checks the values of the set commands it knows before it takes
// them: start and stop carry 0; the output format (0x0C), rate mode (0x1A)
// and 0x24 flags 0 or 1; the bit rate (0x0E) 10 to 80 units; the picture
// width (0x10) and height (0x12) 16 to 720 and 576 pixels, even (older
// firmware: 1 to 45 and 36 units of 16); 0x14 a code 0 to 2; the standard
// code (0x18) 1 to 19; the frame rate (0x1C) 25 or 30, and 30 exactly for
// the 60-field codes 1, 2, 3 and 11 once a standard is set. A one-byte set
// has 0 in its second data byte. A value it refuses is answered with result
// code 1 and not taken (the setting keeps what it had); Refused() lists them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bridge/GpioPins.h"
#include "sim/core/TransactionLog.h"
#include "sim/encoders/AvProgramEncoder.h"
#include "sim/encoders/EncoderStream.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/source/StreamFeed.h"

namespace ocq::sim {

// One command the mailbox took.
struct DualEncoderCommand {
    uint8_t id;
    uint8_t channel; // the frame's channel byte (the version index for 0xFC)
    uint8_t data0;
    uint8_t data1;
    bool operator==(const DualEncoderCommand&) const = default;
};

class DualEncoderChip : public I2cDevice {
public:
    static constexpr unsigned kChannels = 2;
    static constexpr uint8_t kCmdReady = 0x00, kCmdStart = 0x01, kCmdStop = 0x02, kCmdOutputFormat = 0x0C,
                             kCmdBitRate = 0x0E, kCmdWidth = 0x10, kCmdHeight = 0x12, kCmdFilter = 0x14,
                             kCmdStandard = 0x18, kCmdRateMode = 0x1A, kCmdFrameRate = 0x1C, kCmdFlag24 = 0x24,
                             kCmdVersion = 0xFC;
    static constexpr uint8_t kAnswerBadValue = 1; // a set command's result code for a refused value
    static constexpr uint64_t kBitRateUnit = 125'000;
    static constexpr uint64_t kDefaultBootNs = 200'000'000;
    static constexpr uint16_t kPidBase = 0x100; // channel c's packets on PID 0x100 + c
    static constexpr uint32_t kMaxWidth = 720;

    explicit DualEncoderChip(uint16_t firmware = 0x0200);
    ~DualEncoderChip() override;
    DualEncoderChip(const DualEncoderChip&) = delete;
    DualEncoderChip& operator=(const DualEncoderChip&) = delete;

    // Wiring: the reset line and the channels' enable lines on the bridge's
    // pins (the pins outlive the chip's use of them).
    void WireReset(GpioPins& pins, unsigned pin);
    void WireEnable(unsigned channel, GpioPins& pins, unsigned pin);

    // Settings and fault switches.
    void SetFirmware(uint16_t version);
    void SetAnswerAfterPolls(unsigned polls); // 1: the first poll answers
    void SetNeverAnswer(bool never);
    void InjectSetResult(uint8_t id, uint8_t code); // a set command's answer code
    void SetBootTimeNs(uint64_t ns);

    // Every write transfer (8 bytes each), the commands taken, polls by wire
    // order.
    TransactionLog<std::vector<uint8_t>>& Writes() { return writes_; }
    std::vector<DualEncoderCommand> Commands() const;
    // The set commands whose value the chip refused.
    std::vector<DualEncoderCommand> Refused() const;
    void ClearCommands();
    unsigned ForwardPolls() const;
    unsigned ReversedPolls() const;
    unsigned Resets() const;
    // The last value a channel was sent with a set command.
    std::optional<uint8_t> Setting(unsigned channel, uint8_t id) const;
    bool Running(unsigned channel) const;

    // What channel c puts out (the feed of its transport-stream input).
    StreamFeed& Output(unsigned channel);

    // I2cDevice
    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    class ChannelOutput;
    struct Channel {
        std::map<uint8_t, std::array<uint8_t, 2>> settings; // by set command: data bytes 0 and 1
        bool started = false;
        std::unique_ptr<EncoderStream> stream;
        // The real encoding (OCQ_HAVE_LIBAV), cut into 184-byte payloads of
        // packets on the channel's PID.
        std::unique_ptr<AvProgramEncoder> encoder;
        uint64_t payloadOffset = 0;
        uint8_t continuity = 0;
        std::vector<uint8_t> packets;
    };

    void FinishWriteLocked();
    void ExecuteLocked(const DualEncoderCommand& command);
    void OnPin(unsigned pin, bool level);
    void ResetLocked();
    bool BootedLocked() const;
    bool EnabledLocked(unsigned channel) const;
    bool ChannelProduces(unsigned channel, size_t bytes, std::vector<uint8_t>* out);
    uint64_t ChannelRate(unsigned channel) const;
    bool NewFirmwareLocked() const;
    bool AcceptsLocked(const Channel& channel, const DualEncoderCommand& command) const;
    // A picture size set command's value, 0 when unset or out of 16..largest.
    uint32_t PictureSizeLocked(unsigned channel, uint8_t id, uint32_t largest) const;
    AvEncoderSettings EncodingLocked(unsigned channel, const EncoderStreamSettings& stream) const;

    mutable std::mutex mutex_;
    uint16_t firmware_;
    unsigned answerAfter_ = 1;
    bool neverAnswer_ = false;
    uint64_t bootNs_ = kDefaultBootNs;
    std::map<uint8_t, uint8_t> setResults_;
    std::vector<uint8_t> transfer_;
    bool reading_ = false;
    std::array<uint8_t, 4> readData_{};
    size_t readAt_ = 0;
    bool armed_ = false;                      // preamble seen
    std::optional<std::array<uint8_t, 8>> frame_;
    std::optional<std::array<uint8_t, 4>> answer_;
    unsigned pollsLeft_ = 0;
    unsigned forwardPolls_ = 0, reversedPolls_ = 0, resets_ = 0;
    bool held_ = false;
    uint64_t bootedAt_ = 0;
    GpioPins* resetPins_ = nullptr;
    unsigned resetPin_ = 0;
    std::array<GpioPins*, kChannels> enablePins_{};
    std::array<unsigned, kChannels> enablePin_{};
    std::array<Channel, kChannels> channels_;
    std::array<std::unique_ptr<ChannelOutput>, kChannels> outputs_;
    std::vector<DualEncoderCommand> commands_;
    std::vector<DualEncoderCommand> refused_;
    TransactionLog<std::vector<uint8_t>> writes_;
};

} // namespace ocq::sim
