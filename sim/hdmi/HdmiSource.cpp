/*
 * Models the sending end of the cable as a set of switches behind one mutex. A setter changes its
 * field, rebuilds the AVI InfoFrame if the frame depends on it, releases the lock and, in most
 * cases, tells the sink, which may then call the getters. What is sent is decided in one place:
 * nothing without hot-plug or signal, otherwise the pinned timing, otherwise the one chosen from
 * the EDID at the last rising edge. Calls into the sink happen outside the lock, because sinks
 * call back into the source.
 */
#include "sim/hdmi/HdmiSource.h"

#include <numeric>

#include "sim/hdmi/Edid.h"

namespace ocq::sim {

namespace {

// The timing of a source that cannot trust the EDID.
HdmiTiming SafeTiming() { return *HdmiTimingOf(HdmiVideoMode::k640x480p60); }

struct RateCode {
    uint32_t hz;
    uint8_t code;
};

// IEC 60958 channel status, byte 3 bits 3-0.
constexpr RateCode kRateCodes[] = {
    {44'100, 0x00}, {48'000, 0x02}, {32'000, 0x03}, {22'050, 0x04}, {24'000, 0x06},
    {88'200, 0x08}, {96'000, 0x0A}, {176'400, 0x0C}, {192'000, 0x0E},
};

constexpr uint8_t kRateNotIndicated = 0x01;

// Sets the checksum byte so that the frame's bytes sum to 0 modulo 256.
template <size_t N> void SetChecksum(std::array<uint8_t, N>& frame) {
    // Cleared first so that an old checksum is not summed in. The audio frame's other bytes add up
    // to 0x90, which gives 0x70; if the sum is already 0, the cast turns 0x100 into 0.
    frame[3] = 0;
    const unsigned sum = std::accumulate(frame.begin(), frame.end(), 0u);
    frame[3] = (uint8_t)(0x100 - (sum & 0xFF));
}

} // namespace

// The EDID choice starts as the safe timing, so it holds a usable value before any read. No lock
// is needed here, as no other thread can have the object yet.
HdmiSource::HdmiSource() : edidChoice_(SafeTiming()) {
    audio_[0] = 0x84; // audio
    audio_[1] = 0x01;
    audio_[2] = 10;
    audio_[4] = 0x01; // two channels, coding and rate as in the stream
    SetChecksum(audio_);
    BuildAviFrameLocked();
}

HdmiSource::~HdmiSource() = default;

void HdmiSource::Plug(HdmiSink& sink) {
    HdmiSink* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        old = sink_;
        sink_ = &sink;
        // The line starts low on a new cable, so the receiver raising it from OnPlug counts as a
        // rising edge and reads its EDID.
        hotPlug_ = false;
        BuildAviFrameLocked();
    }
    // The old receiver hears of the loss before the new one hears of the source; plugging into the
    // same receiver again skips the null call.
    if (old && old != &sink) old->OnPlug(nullptr);
    sink.OnPlug(this);
}

void HdmiSource::Unplug() {
    HdmiSink* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        old = sink_;
        sink_ = nullptr;
        hotPlug_ = false;
        BuildAviFrameLocked();
    }
    if (old) old->OnPlug(nullptr);
}

bool HdmiSource::Plugged() const {
    std::lock_guard lock(mutex_);
    return sink_ != nullptr;
}

// Works in two locked steps with the EDID read between them, since the read calls into the sink.
// The sink is told even when the level did not change.
void HdmiSource::SetHotPlug(bool high) {
    HdmiSink* sink = nullptr;
    bool rising = false;
    {
        std::lock_guard lock(mutex_);
        rising = high && !hotPlug_;
        hotPlug_ = high;
        sink = sink_;
        BuildAviFrameLocked();
    }
    if (rising) {
        std::vector<uint8_t> edid;
        // A failed read may have left bytes behind; clearing them keeps LastEdid empty when
        // nothing answered.
        if (!sink || !sink->ReadEdid(edid)) edid.clear();
        std::optional<HdmiTiming> preferred;
        if (EdidChecksumsValid(edid)) preferred = EdidPreferredTiming(edid);
        std::lock_guard lock(mutex_);
        lastEdid_ = std::move(edid);
        ++edidReads_;
        // Stored even while a format is pinned, so that FollowEdid finds the current receiver's
        // choice.
        edidChoice_ = preferred.value_or(SafeTiming());
        BuildAviFrameLocked();
    }
    Notify();
}

bool HdmiSource::HotPlug() const {
    std::lock_guard lock(mutex_);
    return hotPlug_;
}

void HdmiSource::SetFormat(HdmiVideoMode mode) {
    // A mode without a table row, such as kCustom, is ignored and the current format stays.
    if (std::optional<HdmiTiming> timing = HdmiTimingOf(mode)) SetTiming(*timing);
}

void HdmiSource::SetTiming(const HdmiTiming& timing) {
    {
        std::lock_guard lock(mutex_);
        pinned_ = timing;
        BuildAviFrameLocked();
    }
    Notify();
}

void HdmiSource::FollowEdid() {
    {
        std::lock_guard lock(mutex_);
        pinned_.reset();
        BuildAviFrameLocked();
    }
    Notify();
}

void HdmiSource::SetAudioRate(uint32_t hz) {
    {
        std::lock_guard lock(mutex_);
        audioRate_ = hz;
    }
    Notify();
}

void HdmiSource::SetChannelStatusByte3(std::optional<uint8_t> byte3) {
    {
        std::lock_guard lock(mutex_);
        channelStatus3_ = byte3;
    }
    Notify();
}

void HdmiSource::SetColourSpace(uint8_t colourSpace) {
    {
        std::lock_guard lock(mutex_);
        // Keeps two bits, so 5 is taken as 1 and cannot spill into the bit above the field in the
        // AVI frame.
        colourSpace_ = colourSpace & 3;
        BuildAviFrameLocked();
    }
    Notify();
}

void HdmiSource::SetNoSignal(bool noSignal) {
    {
        std::lock_guard lock(mutex_);
        noSignal_ = noSignal;
        BuildAviFrameLocked();
    }
    Notify();
}

// Sends no notification: a receiver sees the change when it next asks for MeasurementValid.
void HdmiSource::SetMeasurementNeverValid(bool never) {
    std::lock_guard lock(mutex_);
    neverValid_ = never;
}

std::optional<HdmiTiming> HdmiSource::Timing() const {
    std::lock_guard lock(mutex_);
    return TimingLocked();
}

// The caller must hold the mutex, which is not recursive; Timing is the locking form.
std::optional<HdmiTiming> HdmiSource::TimingLocked() const {
    if (!hotPlug_ || noSignal_) return std::nullopt;
    return pinned_ ? *pinned_ : edidChoice_;
}

bool HdmiSource::MeasurementValid() const {
    std::lock_guard lock(mutex_);
    return hotPlug_ && !noSignal_ && !neverValid_;
}

uint32_t HdmiSource::AudioRate() const {
    std::lock_guard lock(mutex_);
    return audioRate_;
}

uint8_t HdmiSource::ChannelStatusByte3() const {
    std::lock_guard lock(mutex_);
    // Tests for presence, not for value, so an override of 0x00 also wins over the derived code.
    return channelStatus3_ ? *channelStatus3_ : ChannelStatusOfRate(audioRate_);
}

uint8_t HdmiSource::ChannelStatusOfRate(uint32_t hz) {
    for (const RateCode& r : kRateCodes)
        if (r.hz == hz) return r.code;
    return kRateNotIndicated;
}

// Starts from a zeroed frame, so the aspect, VIC and repetition bytes are 0 when no timing is
// sent. For 1080i50, byte 5 is 0x28 and byte 7 is 20.
void HdmiSource::BuildAviFrameLocked() {
    const std::optional<HdmiTiming> timing = TimingLocked();
    AviFrame frame{};
    frame[0] = 0x82; // AVI
    frame[1] = 0x02;
    frame[2] = 13;
    frame[4] = (uint8_t)(colourSpace_ << 5 | 0x10); // active format present
    if (timing) {
        const uint8_t aspect = timing->width >= 1280 ? 2 : 1; // 16:9 or 4:3
        frame[5] = (uint8_t)(aspect << 4 | 0x08);           // active format as picture
        frame[7] = timing->vic;
        // True for 480i and 576i, whose links carry 1440 pixels for 720 active ones.
        frame[8] = (timing->interlaced && timing->width == 720) ? 1 : 0; // pixels sent twice
    }
    SetChecksum(frame);
    avi_ = frame;
}

HdmiSource::AviFrame HdmiSource::AviInfoFrame() const {
    std::lock_guard lock(mutex_);
    return avi_;
}

HdmiSource::AudioFrame HdmiSource::AudioInfoFrame() const {
    std::lock_guard lock(mutex_);
    return audio_;
}

std::vector<uint8_t> HdmiSource::LastEdid() const {
    std::lock_guard lock(mutex_);
    return lastEdid_;
}

uint64_t HdmiSource::EdidReads() const {
    std::lock_guard lock(mutex_);
    return edidReads_;
}

HdmiTiming HdmiSource::EdidChoice() const {
    std::lock_guard lock(mutex_);
    return edidChoice_;
}

std::optional<VideoFieldTiming> HdmiSource::FieldTiming() const {
    const std::optional<HdmiTiming> timing = Timing();
    if (!timing) return std::nullopt;
    return timing->Field();
}

std::optional<uint32_t> HdmiSource::SampleRate() const {
    std::lock_guard lock(mutex_);
    if (!hotPlug_ || noSignal_) return std::nullopt;
    return audioRate_;
}

// Copies the pointer under the lock and calls after releasing it, because the sink may read the
// timing back. A sink has to be unplugged before it is destroyed, as sink_ does not own it.
void HdmiSource::Notify() {
    HdmiSink* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink) sink->OnSourceChanged();
}

} // namespace ocq::sim
