// The video core of the 5631's decoder block, as far as its detection goes
// (BAR0 + 0x202000; the core's noise-reduction registers are the block at
// 0x201000, its output registers part of the analog block at 0x203000).
//   0x200-0x6FC  stored, except the read-only status words below;
//   0x330        composite lock code, bits 0..2 (7 locked, 6 partly
//                locked, 2 sync only, 0 nothing);
//   0x338        bit 7 sync type, bit 5 60 fields, bits 2..4 colour system,
//                bits 0..1 colour detected (a partly locked signal shows
//                its field rate but no colour);
//   0x33C        composite lock bits (bit 0 locked; none partly locked;
//                bit 1 sync only; bits 1 and 2 no signal);
//   0x3AC        component format in bits 3..5 (while locked);
//   0x3B0        component status: bit 0 locked, bit 1 lock flag, bit 5 60
//                fields, bit 6 signal (alone for a signal not locked).
// The core follows the signal at the front end's active connection: on the
// composite path (0x39C bit 0 clear) a composite signal locks, on the
// component path a component signal does, each as far as the signal's lock
// says. A composite signal is decoded as the core's detection allows: with
// automatic detection (0x244 bit 7, set out of reset) as it comes; with a
// forced standard, a forced field rate (0x244 bit 6) other than the
// signal's holds no field (sync only), and a forced colour standard (0x288
// bits 4..6, the same code as the detected colour system) other than the
// signal's finds no colour. Each change of the sync-type flag raises bridge source 97, of the
// component status source 101, of the composite status source 107. A fault
// switch keeps the core on the composite path whatever 0x39C asks (a path
// select the chip did not take).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/bridge/5631/DecoderInputs5631.h"
#include "sim/bridge/5631/FrontEndBlock5631.h"
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class VideoCoreBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x202000;
    static constexpr uint32_t kDetection = 0x244;
    static constexpr uint32_t kColourStandard = 0x288;
    static constexpr uint32_t kLockCode = 0x330;
    static constexpr uint32_t kCompositeStatus = 0x338;
    static constexpr uint32_t kCompositeLock = 0x33C;
    static constexpr uint32_t kCompositePath = 0x398;
    static constexpr uint32_t kComponentPath = 0x39C;
    static constexpr uint32_t kComponentFormat = 0x3AC;
    static constexpr uint32_t kComponentStatus = 0x3B0;
    static constexpr unsigned kSyncTypeSource = 97;
    static constexpr unsigned kComponentSource = 101;
    static constexpr unsigned kCompositeSource = 107;

    VideoCoreBlock5631(const DecoderInputs5631& inputs, const FrontEndBlock5631& frontEnd);

    // Where status changes go (the bridge's interrupt block).
    void SetRaise(std::function<void(unsigned source)> raise);
    // Follows the inputs and the front end again; raises what changed.
    void Update();
    // Fault switch: writes of 0x39C bit 0 are not taken.
    void SetPathSelectStuck(bool stuck);

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    const DecoderInputs5631& inputs_;
    const FrontEndBlock5631& frontEnd_;
    std::mutex mutex_; // one Update at a time
    std::function<void(unsigned)> raise_;
    bool pathStuck_ = false;
};

// The core's noise-reduction and output-rate registers (BAR0 + 0x201000):
// 0x000-0x0FC stored.
class VideoFilterBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x201000;
    VideoFilterBlock5631();
};

} // namespace ocq::sim
