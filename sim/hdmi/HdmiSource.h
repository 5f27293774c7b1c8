// An HDMI source (a player or set-top box) at the other end of the card's
// HDMI cable. It sends the CEA-861 timing of one video format, audio at one
// sample rate with its IEC 60958 channel status, and AVI and audio
// InfoFrames.
//
// Which format: when the receiver raises the hot-plug line, the source reads
// the receiver's EDID; with sound checksums it takes the EDID's preferred
// timing, otherwise 640 x 480p60, as a source does that cannot trust the
// EDID. A test can pin a format (or any timing) instead, which then holds
// across hot-plug until FollowEdid. It sends only while the hot-plug line is
// high.
//
// Fault switches: SetNoSignal (the link carries nothing, as a source in
// standby), SetMeasurementNeverValid (a signal whose timing a receiver never
// manages to measure as stable).
//
// The source is also a VideoSignal and AudioSignal, for a bridge input wired
// straight to it. Thread-safe; it never calls its receiver with its own lock
// held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/hdmi/HdmiSink.h"
#include "sim/hdmi/HdmiTiming.h"
#include "sim/source/SignalInput.h"

namespace ocq::sim {

class HdmiSource : public VideoSignal, public AudioSignal {
public:
    // InfoFrames: three header bytes, the checksum, the payload.
    static constexpr size_t kAviFrameBytes = 4 + 13, kAudioFrameBytes = 4 + 10;
    using AviFrame = std::array<uint8_t, kAviFrameBytes>;
    using AudioFrame = std::array<uint8_t, kAudioFrameBytes>;

    HdmiSource();
    ~HdmiSource() override;
    HdmiSource(const HdmiSource&) = delete;
    HdmiSource& operator=(const HdmiSource&) = delete;

    // The cable. Plugging into another receiver unplugs from the first.
    void Plug(HdmiSink& sink);
    void Unplug();
    bool Plugged() const;
    // The receiver's hot-plug line; a rising edge reads the EDID.
    void SetHotPlug(bool high);
    bool HotPlug() const;

    // Format by call: pins a format of the table, or any timing.
    void SetFormat(HdmiVideoMode mode);
    void SetTiming(const HdmiTiming& timing);
    // Back to the format the EDID chose.
    void FollowEdid();

    // Audio: the sample rate, and the channel-status byte 3 derived from it
    // unless a test sets the byte itself (nullopt: derived again).
    void SetAudioRate(uint32_t hz);
    void SetChannelStatusByte3(std::optional<uint8_t> byte3);
    // AVI InfoFrame colour space (0 RGB, 1 YCbCr 4:2:2, 2 YCbCr 4:4:4).
    void SetColourSpace(uint8_t colourSpace);

    // Fault switches.
    void SetNoSignal(bool noSignal);
    void SetMeasurementNeverValid(bool never);

    // What goes down the cable: the timing sent now (none while unplugged,
    // with the hot-plug line low, or without signal).
    std::optional<HdmiTiming> Timing() const;
    bool MeasurementValid() const;
    uint32_t AudioRate() const;
    uint8_t ChannelStatusByte3() const;
    // The InfoFrames; the bytes of each sum to 0 modulo 256. They are built
    // when what they carry changes, not on each read (a receiver reads them
    // at every register access).
    AviFrame AviInfoFrame() const;
    AudioFrame AudioInfoFrame() const;
    // The EDID bytes of the last read (empty when nothing answered), the
    // number of reads, and the timing the EDID gave.
    std::vector<uint8_t> LastEdid() const;
    uint64_t EdidReads() const;
    HdmiTiming EdidChoice() const;

    // VideoSignal, AudioSignal
    std::optional<VideoFieldTiming> FieldTiming() const override;
    std::optional<uint32_t> SampleRate() const override;

    // IEC 60958 byte 3 of a sample rate (0x01, not indicated, for a rate
    // without a code).
    static uint8_t ChannelStatusOfRate(uint32_t hz);

private:
    void Notify();
    // The timing sent now, and the AVI InfoFrame built again from it; the
    // caller holds the lock.
    std::optional<HdmiTiming> TimingLocked() const;
    void BuildAviFrameLocked();

    mutable std::mutex mutex_;
    HdmiSink* sink_ = nullptr;
    bool hotPlug_ = false;
    std::optional<HdmiTiming> pinned_;
    HdmiTiming edidChoice_;
    std::vector<uint8_t> lastEdid_;
    uint64_t edidReads_ = 0;
    uint32_t audioRate_ = 48'000;
    std::optional<uint8_t> channelStatus3_;
    uint8_t colourSpace_ = 0;
    bool noSignal_ = false;
    bool neverValid_ = false;
    AviFrame avi_{};
    AudioFrame audio_{};
};

} // namespace ocq::sim
