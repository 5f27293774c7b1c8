/*
 * Models a two-channel encoder chip behind an I2C mailbox. The bus callbacks gather one transfer
 * at a time; at STOP an eight-byte write moves the mailbox from preamble to frame to trigger, and
 * the trigger runs the command whose answer later polls read back. A start command turns the
 * channel's stored settings into a stream, and with libavcodec an encoder, from which the
 * channel's feed pulls 188-byte packets. Bus, pins and feeds share one mutex that is not
 * recursive: methods named with Locked expect the caller to hold it, so they must not call a
 * method that takes it.
 */
#include "sim/encoders/DualEncoderChip.h"

#include <algorithm>

#include "platform/device/Clock.h"

namespace ocq::sim {

namespace {

constexpr std::array<uint8_t, 4> kPollForward = {0xFC, 0x10, 0x00, 0x00};
constexpr std::array<uint8_t, 4> kPollReversed = {0x00, 0x00, 0x10, 0xFC};
constexpr std::array<uint8_t, 4> kNoAnswer = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kFrameSize = 8;
constexpr uint8_t kVersionNone = 0x80;
constexpr uint8_t kThirtyFrames = 0x1E;
constexpr uint8_t kDefaultBitRateUnits = 56; // 7 Mbit/s
constexpr size_t kPayloadBytes = 184;        // of a 188-byte packet

// The chip's set commands (the others are queries: a query answers the value
// of the set command one above it).
constexpr uint8_t kSets[] = {0x01, 0x02, 0x0C, 0x0E, 0x10, 0x12, 0x14, 0x18, 0x1A, 0x1C, 0x22,
                             0x24, 0x28, 0x29, 0x2C, 0x2E, 0x31, 0x36, 0x38, 0x3C, 0x3E, 0x40};

bool IsSet(uint8_t id) { return std::find(std::begin(kSets), std::end(kSets), id) != std::end(kSets); }

bool Starts(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

// Keeps no stream state of its own: both calls go to the chip, which checks reset, start and
// enable afresh each time, so one feed object serves across stops and restarts. It refers to the
// chip that owns it and must not be used after the chip is gone.
class DualEncoderChip::ChannelOutput : public StreamFeed {
public:
    ChannelOutput(DualEncoderChip& chip, unsigned channel) : chip_(chip), channel_(channel) {}
    bool Produce(size_t bytes, std::vector<uint8_t>& out) override { return chip_.ChannelProduces(channel_, bytes, &out); }
    uint64_t BitRate() const override { return chip_.ChannelRate(channel_); }

private:
    DualEncoderChip& chip_;
    unsigned channel_;
};

DualEncoderChip::DualEncoderChip(uint16_t firmware) : firmware_(firmware) {
    for (unsigned c = 0; c < kChannels; ++c) outputs_[c] = std::make_unique<ChannelOutput>(*this, c);
}

// Defined here because the header only declares ChannelOutput, and the unique_ptr members need the
// complete type to delete it.
DualEncoderChip::~DualEncoderChip() = default;

StreamFeed& DualEncoderChip::Output(unsigned channel) { return *outputs_.at(channel); }

// The inner block releases the mutex before OnPin, which takes it again. The closing OnPin call
// applies the level the line already has: on a new chip a low line holds it at once and counts as
// a reset, while a high line changes nothing and leaves bootedAt_ at 0, so there is no boot wait.
void DualEncoderChip::WireReset(GpioPins& pins, unsigned pin) {
    {
        std::lock_guard lock(mutex_);
        resetPins_ = &pins;
        resetPin_ = pin;
    }
    pins.AddListener([this](unsigned changed, bool level) { OnPin(changed, level); });
    OnPin(pin, pins.Level(pin));
}

// No listener is needed: the enable level is read whenever it matters, so a change of the line
// shows at the next request for output.
void DualEncoderChip::WireEnable(unsigned channel, GpioPins& pins, unsigned pin) {
    std::lock_guard lock(mutex_);
    enablePins_.at(channel) = &pins;
    enablePin_.at(channel) = pin;
}

void DualEncoderChip::SetFirmware(uint16_t version) {
    std::lock_guard lock(mutex_);
    firmware_ = version;
}

// The count is copied when a command runs, so a change applies from the next command on. 0 is
// taken as 1.
void DualEncoderChip::SetAnswerAfterPolls(unsigned polls) {
    std::lock_guard lock(mutex_);
    answerAfter_ = std::max(polls, 1u);
}

void DualEncoderChip::SetNeverAnswer(bool never) {
    std::lock_guard lock(mutex_);
    neverAnswer_ = never;
}

// The code is used only for a value the chip accepts; a refused value is answered with
// kAnswerBadValue whatever is injected here. Injecting 0 brings back the normal result.
void DualEncoderChip::InjectSetResult(uint8_t id, uint8_t code) {
    std::lock_guard lock(mutex_);
    setResults_[id] = code;
}

// Read when the reset line rises, so a boot already under way keeps its old end time.
void DualEncoderChip::SetBootTimeNs(uint64_t ns) {
    std::lock_guard lock(mutex_);
    bootNs_ = ns;
}

std::vector<DualEncoderCommand> DualEncoderChip::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<DualEncoderCommand> DualEncoderChip::Refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void DualEncoderChip::ClearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
    refused_.clear();
}

unsigned DualEncoderChip::ForwardPolls() const {
    std::lock_guard lock(mutex_);
    return forwardPolls_;
}

unsigned DualEncoderChip::ReversedPolls() const {
    std::lock_guard lock(mutex_);
    return reversedPolls_;
}

unsigned DualEncoderChip::Resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

// Gives data byte 0 only: a width of 720 sent in two bytes, D0 02, reads back as 0xD0. Refused
// values are not stored, but accepted ones are even when an injected result code reports a
// failure.
std::optional<uint8_t> DualEncoderChip::Setting(unsigned channel, uint8_t id) const {
    std::lock_guard lock(mutex_);
    const auto& settings = channels_.at(channel).settings;
    auto it = settings.find(id);
    if (it == settings.end()) return std::nullopt;
    return it->second[0];
}

bool DualEncoderChip::Running(unsigned channel) const {
    std::lock_guard lock(mutex_);
    return channels_.at(channel).started && EnabledLocked(channel);
}

// held_ makes this act on changes only: a repeated low level neither counts another reset nor
// clears the channels again. The state is cleared as the line falls, and the boot time runs from
// its rise.
void DualEncoderChip::OnPin(unsigned pin, bool level) {
    std::lock_guard lock(mutex_);
    if (!resetPins_ || pin != resetPin_) return;
    if (!level && !held_) {
        held_ = true;
        ++resets_;
        ResetLocked();
    } else if (level && held_) {
        held_ = false;
        bootedAt_ = platform::ClockNowNs() + bootNs_;
    }
}

// Drops a half-sent command and a waiting answer too, so polls after a reset find nothing until a
// new command has run. The command lists, poll counts and fault switches are kept, so a test can
// still read them.
void DualEncoderChip::ResetLocked() {
    for (Channel& channel : channels_) {
        channel.settings.clear();
        channel.started = false;
        channel.stream.reset();
    }
    armed_ = false;
    frame_.reset();
    answer_.reset();
}

bool DualEncoderChip::BootedLocked() const { return !held_ && platform::ClockNowNs() >= bootedAt_; }

// A channel whose enable line was not wired counts as enabled.
bool DualEncoderChip::EnabledLocked(unsigned channel) const {
    const GpioPins* pins = enablePins_[channel];
    return !pins || pins->Level(enablePin_[channel]);
}

// A poll is recognised only with a repeated START, because a STOP between the write and the read
// would have OnStop clear transfer_ first. A read after anything else gets FF bytes.
bool DualEncoderChip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    if (!read) {
        transfer_.clear();
        reading_ = false;
        return true;
    }
    // A poll: the four bytes written before the repeated START.
    readData_ = kNoAnswer;
    readAt_ = 0;
    reading_ = true;
    std::array<uint8_t, 4> poll{};
    // The comma expression copies the bytes only once the size is known to be 4, so the comparison
    // never sees a partial poll.
    const bool isPoll = transfer_.size() == 4 && (std::copy_n(transfer_.begin(), 4, poll.begin()), true) &&
                        (poll == kPollForward || poll == kPollReversed);
    if (isPoll) {
        // Polls are counted even while the chip boots or has no answer; only those that find an
        // answer ready use up pollsLeft_.
        ++(poll == kPollForward ? forwardPolls_ : reversedPolls_);
        if (BootedLocked() && answer_ && !neverAnswer_) {
            // With answerAfter_ 3 the first two polls take pollsLeft_ from 3 to 1 and read FF
            // bytes, and the third gets the answer. The count then stays at 1, so further polls
            // repeat the answer until the next preamble or a reset drops it.
            if (pollsLeft_ > 1)
                --pollsLeft_;
            else
                readData_ = *answer_;
        }
    }
    transfer_.clear();
    return true;
}

bool DualEncoderChip::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    transfer_.push_back(value);
    return true;
}

uint8_t DualEncoderChip::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    return readAt_ < readData_.size() ? readData_[readAt_++] : 0xFF;
}

// Only a transfer that ends as a write reaches the mailbox. A poll does not, since its read has
// set reading_ and emptied transfer_.
void DualEncoderChip::OnStop() {
    std::lock_guard lock(mutex_);
    if (!reading_ && !transfer_.empty()) FinishWriteLocked();
    transfer_.clear();
    reading_ = false;
}

// Every finished write is logged, even one that is ignored for its length or because the chip is
// still booting. The order is enforced by armed_ and frame_: a frame counts only after a preamble,
// a second frame replaces the first, and the trigger disarms the mailbox, so each command needs
// its own preamble. Other eight-byte writes leave the state as it is.
void DualEncoderChip::FinishWriteLocked() {
    writes_.Append(transfer_);
    if (transfer_.size() != kFrameSize || !BootedLocked()) return;
    if (Starts(transfer_, {0xFC, 0x10, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})) {
        armed_ = true;
        frame_.reset();
        answer_.reset();
    } else if (armed_ && Starts(transfer_, {0x50, 0x30, 0x00, 0x00})) {
        frame_.emplace();
        std::copy_n(transfer_.begin(), kFrameSize, frame_->begin());
    } else if (armed_ && frame_ && Starts(transfer_, {0x20, 0x30, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})) {
        armed_ = false;
        ExecuteLocked({(*frame_)[4], (*frame_)[5], (*frame_)[6], (*frame_)[7]});
    }
}

// Leaves an answer for any command, refused and unknown ones included. The low bit of the channel
// byte picks the channel, while the answer repeats the whole byte as sent.
void DualEncoderChip::ExecuteLocked(const DualEncoderCommand& command) {
    commands_.push_back(command);
    std::array<uint8_t, 4> answer = {command.id, command.channel, 0, 0};
    const unsigned c = command.channel & 1;
    Channel& channel = channels_[c];
    if (command.id == kCmdVersion) {
        const bool none = firmware_ == 0;
        // For the version the channel byte is an index: firmware 0x0200 answers 0x02 for index 0
        // and 0x00 for index 1.
        if (command.channel == 0) answer[3] = none ? kVersionNone : (uint8_t)(firmware_ >> 8);
        if (command.channel == 1) answer[3] = none ? kVersionNone : (uint8_t)firmware_;
    } else if (command.id == kCmdReady) {
        answer[3] = 1;
    } else if (IsSet(command.id) && !AcceptsLocked(channel, command)) {
        refused_.push_back(command);
        answer[3] = kAnswerBadValue;
    } else if (IsSet(command.id)) {
        channel.settings[command.id] = {command.data0, command.data1};
        auto injected = setResults_.find(command.id);
        answer[3] = injected == setResults_.end() ? 0 : injected->second;
        // Start and stop take effect only with result 0, so an injected code makes them fail as
        // the driver sees it. Settings are read at this point only; a bit rate sent to a running
        // channel waits for the next start.
        if (command.id == kCmdStart && answer[3] == 0) {
            EncoderStreamSettings settings;
            settings.kind = EncoderStreamKind::ProgramInPackets;
            auto rate = channel.settings.find(kCmdBitRate);
            const uint8_t units = rate == channel.settings.end() || rate->second[0] == 0 ? kDefaultBitRateUnits
                                                                                         : rate->second[0];
            // The default of 56 units gives 56 * 125000 = 7000000 bit/s.
            settings.bitRate = units * kBitRateUnit;
            auto frames = channel.settings.find(kCmdFrameRate);
            settings.ntsc = frames != channel.settings.end() && frames->second[0] == kThirtyFrames;
            settings.pid = (uint16_t)(kPidBase + c);
            // Starting again with equal settings keeps the stream, so its output goes on where it
            // was.
            if (!channel.stream || channel.stream->Settings() != settings)
                channel.stream = std::make_unique<EncoderStream>(settings);
#if OCQ_HAVE_LIBAV
            const AvEncoderSettings encoding = EncodingLocked(c, settings);
            // Compared apart from the stream, because the picture size is part of the encoding
            // only: a new width alone replaces the encoder. The offset and waiting packets belong
            // to the old program stream, so they start over with it.
            if (!channel.encoder || channel.encoder->Settings() != encoding) {
                channel.encoder = std::make_unique<AvProgramEncoder>(encoding);
                channel.payloadOffset = 0;
                channel.continuity = 0;
                channel.packets.clear();
            }
#endif
            channel.started = true;
        } else if (command.id == kCmdStop && answer[3] == 0) {
            channel.started = false;
        }
    } else {
        // A query: the value of its set command.
        auto value = channel.settings.find((uint8_t)(command.id + 1));
        // Data byte 0 goes last, so a two-byte size reads high byte first: 720, stored as D0 02,
        // is answered with 02 D0. A setting that was never sent answers 0.
        if (value != channel.settings.end()) {
            answer[3] = value->second[0];
            answer[2] = value->second[1];
        }
    }
    answer_ = answer;
    pollsLeft_ = answerAfter_;
}

// Judges a value before anything is stored. Width and height are the sizes that may use the second
// data byte, and only with new firmware.
bool DualEncoderChip::AcceptsLocked(const Channel& channel, const DualEncoderCommand& command) const {
    const uint8_t v = command.data0;
    const bool oneByte = command.data1 == 0;
    switch (command.id) {
    case kCmdStart:
    case kCmdStop: return v == 0 && oneByte;
    case kCmdOutputFormat:
    case kCmdRateMode:
    case kCmdFlag24: return v <= 1 && oneByte;
    case kCmdBitRate: return v >= 10 && v <= 80 && oneByte; // 1.25 to 10 Mbit/s
    case kCmdFilter: return v <= 2 && oneByte;
    case kCmdStandard: return v >= 1 && v <= 19 && oneByte;
    case kCmdFrameRate: {
        if (!oneByte || (v != 25 && v != 30)) return false;
        auto standard = channel.settings.find(kCmdStandard);
        if (standard == channel.settings.end()) return true;
        const uint8_t code = standard->second[0];
        const bool sixtyFields = code == 1 || code == 2 || code == 3 || code == 11;
        // Both sides must agree: standard code 11 takes 30 and refuses 25, while code 5 takes 25
        // and refuses 30.
        return (v == 30) == sixtyFields;
    }
    case kCmdWidth:
    case kCmdHeight: {
        const uint32_t largest = command.id == kCmdWidth ? kMaxWidth : 576;
        // In units of 16, width 45 is 720 and passes, while 46 would be 736 and is refused.
        if (!NewFirmwareLocked()) return oneByte && v >= 1 && (uint32_t)v * 16 <= largest;
        const uint32_t size = (uint32_t)v | (uint32_t)command.data1 << 8;
        return size >= 16 && size <= largest && size % 2 == 0;
    }
    default: return true; // settings whose meaning the model does not know
    }
}

// Checks the range again because the limit can be tighter than when the value was accepted: a
// height of 576 passes AcceptsLocked, but at 30 frames the limit is 480 lines, so this gives 0 and
// the caller uses 480.
uint32_t DualEncoderChip::PictureSizeLocked(unsigned channel, uint8_t id, uint32_t largest) const {
    const auto& settings = channels_[channel].settings;
    auto it = settings.find(id);
    if (it == settings.end()) return 0;
    // New firmware takes the size in two bytes, low byte first; older
    // firmware one byte of the size in units of 16.
    const uint32_t size = NewFirmwareLocked() ? (uint32_t)it->second[0] | (uint32_t)it->second[1] << 8
                                              : (uint32_t)it->second[0] << 4;
    return size >= 16 && size <= largest && size % 2 == 0 ? size : 0;
}

// Decides how size bytes are read, both on acceptance and at start. Versions 0x104 to 0x1FF count
// as older firmware.
bool DualEncoderChip::NewFirmwareLocked() const {
    return firmware_ == 0x102 || firmware_ == 0x103 || firmware_ >= 0x200;
}

AvEncoderSettings DualEncoderChip::EncodingLocked(unsigned channel, const EncoderStreamSettings& stream) const {
    AvEncoderSettings encoding;
    encoding.kind = AvOutputKind::Program;
    encoding.ntsc = stream.ntsc;
    const uint32_t lines = stream.ntsc ? 480 : 576;
    // The picture the driver sized; a size the chip cannot take (or none)
    // leaves the full picture of the line standard.
    const uint32_t width = PictureSizeLocked(channel, kCmdWidth, kMaxWidth);
    const uint32_t height = PictureSizeLocked(channel, kCmdHeight, lines);
    encoding.width = width ? width : kMaxWidth;
    encoding.height = height ? height : lines;
    // Half a second of pictures to a group, two B pictures between anchors.
    encoding.gopSize = stream.ntsc ? 15 : 12;
    encoding.anchorDistance = 3;
    // The program stream's share of the packets' rate.
    encoding.totalBitRate = stream.bitRate * kPayloadBytes / EncoderStream::kPacketSize;
    encoding.videoBitRate = encoding.totalBitRate * 8 / 10;
    encoding.audioBitRate = 256'000;
    encoding.seed = channel;
    return encoding;
}

// Appends exactly the bytes asked for, or nothing and returns false. Requests need not be whole
// packets: the rest of a packet stays in ch.packets for the next call.
bool DualEncoderChip::ChannelProduces(unsigned channel, size_t bytes, std::vector<uint8_t>* out) {
    std::lock_guard lock(mutex_);
    Channel& ch = channels_.at(channel);
    if (held_ || !ch.started || !ch.stream || !EnabledLocked(channel)) return false;
#if OCQ_HAVE_LIBAV
    if (!ch.encoder) return false;
    const uint16_t pid = (uint16_t)(kPidBase + channel);
    std::vector<uint8_t> payload;
    while (ch.packets.size() < bytes) {
        payload.clear();
        // The encoder may not have these bytes ready yet. Packets already built in this call stay
        // queued, so a later call carries on without losing or repeating any.
        if (!ch.encoder->Produce(kPayloadBytes, payload)) return false;
        const size_t start = ch.packets.size();
        ch.packets.resize(start + EncoderStream::kPacketSize);
        uint8_t* p = ch.packets.data() + start;
        // A packet whose payload starts a 2048-byte pack starts a unit.
        const bool unitStart = ch.payloadOffset % EncoderStream::kPackSize == 0;
        p[0] = 0x47;
        p[1] = (uint8_t)((unitStart ? 0x40 : 0) | (pid >> 8));
        p[2] = (uint8_t)pid;
        // The counter wraps from 255 to 0, and as 256 is a multiple of 16 its low four bits run on
        // without a jump.
        p[3] = (uint8_t)(0x10 | (ch.continuity++ & 0x0F));
        std::copy(payload.begin(), payload.end(), p + 4);
        ch.payloadOffset += kPayloadBytes;
    }
    out->insert(out->end(), ch.packets.begin(), ch.packets.begin() + (std::ptrdiff_t)bytes);
    ch.packets.erase(ch.packets.begin(), ch.packets.begin() + (std::ptrdiff_t)bytes);
#else
    ch.stream->Produce(bytes, *out);
#endif
    return true;
}

// The rate of whole packets, headers included, as fixed at the last start. It is 0 under the same
// reset, start and enable conditions that make ChannelProduces give nothing.
uint64_t DualEncoderChip::ChannelRate(unsigned channel) const {
    std::lock_guard lock(mutex_);
    const Channel& ch = channels_.at(channel);
    if (held_ || !ch.started || !ch.stream || !EnabledLocked(channel)) return 0;
    return ch.stream->Settings().bitRate;
}

} // namespace ocq::sim
