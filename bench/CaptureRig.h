// Capture on a modelled bridge through the real bridge device, for the
// capture benchmarks: the bridge made by CreateBridgeDevice on the model's
// BAR0 (and its configuration space), the model's interrupt line delivered
// by the platform to the bridge's interrupt controller through a connected
// ISR and its DPC (ISR: retire and refill slots; DPC: complete frames, which
// are queued again at once), a port opened with OpenPort and driven by its
// CPortStream over host frames locked into the physical address space.
#pragma once

#include "driver/bridge/PortRecords.h"
#include "platform/nt.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ocq::bench {

enum class BridgeModel { Bridge5631, Bridge550x };

struct CaptureSetup {
    BridgeModel model;
    ULONG port;
    ULONG format[PORT_FORMAT_WORDS]; // the port format block a pin would fill
    ULONG frameBytes;                // bytes of one frame
};

class CaptureRig {
public:
    // Frames kept queued, more than the largest ring has slots (8 on the
    // 5631), as an application keeps them: a slot the hardware finished
    // finds a queued frame (with only as many frames as slots, every
    // finished slot was given the scratch table until the next frame came);
    // and the application buffers the rig maps in turn.
    static constexpr ULONG kFramesInFlight = 12;
    static constexpr ULONG kAppBuffers = kFramesInFlight + 4;

    explicit CaptureRig(const CaptureSetup& setup);
    ~CaptureRig();
    CaptureRig(const CaptureRig&) = delete;
    CaptureRig& operator=(const CaptureRig&) = delete;

    // Empty when the capture runs, else what failed.
    const std::string& Error() const;
    // Frames completed so far.
    uint64_t Completed() const;
    // Waits (on the clock) until `count` frames are complete; false after
    // a second of clock time without them.
    bool WaitCompleted(uint64_t count);
    // Unlocks the buffers of the frames that came back and queues as many
    // fresh ones; false when one could not be mapped or queued.
    bool QueueFreshFrames();
    // Host time the rig spent on the framework's part (locking and unlocking
    // buffers, their mappings), in ns.
    uint64_t FrameworkNs() const;
    // DMA faults the model saw (frames it could not write).
    uint64_t ModelFaults() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ocq::bench
