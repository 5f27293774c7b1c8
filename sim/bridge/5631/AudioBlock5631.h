// The TV-sound decoder of the 5631's decoder block with the block's
// interrupt registers (BAR0 + 0x280000).
//   0x000-0x1FC  stored, except the read-only words: 0x004 the detected
//                status word (standard code in bits 0..4), 0x01C, 0x020,
//                0x028, 0x034 further status values, 0x030 identification,
//                0x03C samples per 10 ms in bits 12..23, 0x190 the pilot
//                value, 0x1D8 and 0x1DC the two captured words;
//   0xFE0        read-only: pending events; 0xFE4 enables; 0xFE8 clear
//                (write 1s); an enabled pending bit raises its bridge source:
//                bit 0 -> 71, 5 -> 72, 6 -> 73, 8..21 -> 75..88, 24..26 ->
//                89..91, 31 -> 92;
//   0xFF0        read-only: revision in bits 16..31.
//   0x020        read-only: the FM carrier's offset from the tuned frequency,
//                24-bit two's complement, 2^24 units per 384 kHz;
//   0x028        read-only: the FM carrier's noise figure in bits 2..23
//                (smaller is better): 0x3FFFFF at full scale without a
//                carrier, else full scale x 10^(-C/N / 20). Both come from the
//                FM carrier that the IF demodulator in front of the block
//                hands it (SetFmInput); no carrier, no FM figures.
// While the bridge holds the block in reset (bits 5..7 of the clock and
// power block's second reset strobe) every register reads 0 and writes are
// dropped; entering reset clears the block. The block runs while out of
// reset, powered (0x198 = 7, 0x1EC bit 1 clear) and not held (0x188 bits
// 29..30 clear). A running block detects the test sound 30 ms after it
// starts running, after a restart pulse (0x05C bit 7 set then cleared) or
// after a new sound: the status word then reads the sound's, and event bit 0
// (standard detected) is raised. With a capture rate set, the block captures
// two status words every period while the capture event (bit 31) is
// enabled: n and ~n for the n-th capture from 1, so a reader can check
// their order.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "sim/bridge/DeferredWork.h"
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

// A TV sound as the decoder detects it: its status word (standard code in
// bits 0..4, status flags above) and its pilot value.
struct TvSound {
    uint32_t status = 0;
    uint8_t pilot = 0;
};

// An FM carrier as the IF demodulator hands it on: its offset from the
// tuned frequency and its C/N.
struct FmCarrier {
    int64_t offsetHz = 0;
    double cnDb = 0.0;
};

class AudioBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x280000;
    static constexpr uint32_t kStatus = 0x004;
    static constexpr uint32_t kFmOffset = 0x020;
    static constexpr uint32_t kFmNoise = 0x028;
    static constexpr uint32_t kFmNoiseFullScale = 0x3FFFFF;
    static constexpr uint32_t kSampleCount = 0x03C;
    static constexpr uint32_t kStandard = 0x05C;
    static constexpr uint32_t kRate = 0x08C;
    static constexpr uint32_t kVolume = 0x0B8;
    static constexpr uint32_t kMute = 0x0A8;
    static constexpr uint32_t kProcessing = 0x188;
    static constexpr uint32_t kPilot = 0x190;
    static constexpr uint32_t kPower = 0x198;
    static constexpr uint32_t kCaptureFirst = 0x1D8;
    static constexpr uint32_t kCaptureSecond = 0x1DC;
    static constexpr uint32_t kPowerDown = 0x1EC;
    static constexpr uint32_t kInterruptStatus = 0xFE0;
    static constexpr uint32_t kInterruptEnable = 0xFE4;
    static constexpr uint32_t kInterruptClear = 0xFE8;
    static constexpr uint32_t kRevision = 0xFF0;
    static constexpr uint32_t kRevisionValue = 0x00020000;
    static constexpr uint64_t kDetectionNs = 30'000'000;
    static constexpr uint32_t kStandardDetected = 1u << 0;
    static constexpr uint32_t kCapturePending = 1u << 31;

    AudioBlock5631();

    // Where enabled events go (the bridge's interrupt block).
    void SetRaise(std::function<void(unsigned source)> raise);
    // The bridge's reset strobe for the block.
    void SetHeldInReset(bool held);
    bool HeldInReset() const;
    bool Running() const;

    // The sound at the decoder's input (none: nothing is detected).
    void SetSound(const std::optional<TvSound>& sound);
    // Where the block's FM carrier comes from (unset, or none answered: no
    // carrier).
    void SetFmInput(std::function<std::optional<FmCarrier>()> input);
    // Audio samples per second; the block reports them per 10 ms.
    void SetSampleRate(uint32_t samplesPerSecond);
    // Two status words captured now (event bit 31).
    void Capture(uint32_t first, uint32_t second);
    // Periodic captures while the capture event is enabled (0 ns: none).
    void SetCaptureRate(uint64_t periodNs);
    uint32_t Captures() const;
    // Raises event bits directly (pilot changes, ...).
    void SetPending(uint32_t bits);
    // The bridge source of an event bit (0: none).
    static unsigned SourceOfBit(unsigned bit);

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void ClearBlock();
    void Detect();
    void StartDetection();
    void RaiseEnabled(uint32_t bits);
    void FollowRunning();
    void FollowCaptureEnable();
    void CaptureTick(uint64_t generation);

    mutable std::mutex mutex_;
    std::function<void(unsigned)> raise_;
    std::optional<TvSound> sound_;
    std::function<std::optional<FmCarrier>()> fmInput_;
    uint32_t sampleRate_ = 48000;
    bool held_ = false;
    bool running_ = false;
    uint64_t detection_ = 0; // generation of the pending detection
    uint64_t capturePeriodNs_ = 0;
    bool capturing_ = false;
    uint64_t captureGeneration_ = 0;
    uint32_t captures_ = 0;
    DeferredWork work_;
};

// The bridge's PCIe core (BAR0 + 0x140000): stored registers, and at 0x054
// the read-only core identification, 0x20070926 by default (the revision
// the bridge and the decoder block's front end tell apart; SetIdentification
// switches it).
class PcieCoreBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x140000;
    static constexpr uint32_t kIdentification = 0x054;
    static constexpr uint32_t kDefaultIdentification = 0x20070926;

    PcieCoreBlock5631();
    void SetIdentification(uint32_t value) { Reg(kIdentification).Set(value); }
};

} // namespace ocq::sim
