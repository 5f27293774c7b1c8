// The platform's side of the seam meter (platform/testing/SeamMeter.h): the
// places that call into device models or run driver interrupt and DPC
// routines put one of these scopes around the call.
#pragma once

#include <atomic>
#include <cstdint>

namespace ocq::platform::meter {

extern std::atomic<bool> g_enabled;

inline bool Enabled() { return g_enabled.load(std::memory_order_relaxed); }

// Time that is not the driver's although a driver routine may spend it.
enum class Excluded {
    Model,      // a call into a device model
    ThreadWake, // the platform waking another of its threads (a futex call
                // that the Windows kernel, running the DPC on the same
                // processor, does not make)
};

// A stretch of excluded time on this thread. Nested stretches count once,
// as the outermost one's kind, but for a thread wake-up inside a model call
// (a model raising its interrupt line wakes the interrupt thread): that is
// the platform's time, counted as a wake-up and not as the model's.
class ExcludedCall {
public:
    explicit ExcludedCall(Excluded kind);
    ~ExcludedCall();
    ExcludedCall(const ExcludedCall&) = delete;
    ExcludedCall& operator=(const ExcludedCall&) = delete;

private:
    uint64_t start_ = 0;
    Excluded kind_;
    bool outermost_ = false;
    bool wakeInModel_ = false;
    bool paused_ = false; // stopped the instruction collection of the driver routine around it
};

class ModelCall : public ExcludedCall {
public:
    ModelCall() : ExcludedCall(Excluded::Model) {}
};

enum class DriverRoutine {
    Interrupt,
    Dpc,
    Process, // a pin's processing routine (queues, maps and completes buffers)
};

// A driver ISR, DPC or pin processing routine run on this thread.
class DriverCall {
public:
    explicit DriverCall(DriverRoutine routine);
    ~DriverCall();
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

private:
    uint64_t cpuStart_ = 0;
    uint64_t clockReadNs_ = 0; // what one read of the thread's CPU clock cost at the start
    uint64_t excludedStart_ = 0;
    uint64_t stretchesStart_ = 0;
    bool active_ = false;
    bool interrupt_ = false;
};

void CountRegisterRead();
void CountRegisterWrite();

} // namespace ocq::platform::meter
