/*
 * Simulates an infrared unit whose counter is computed from the platform clock and not ticked.
 * Register writes start and stop the counter and feed compare values to the emitters, while
 * injected pulses become timed captures through work_. Both paths end in the wired request lines,
 * which tell the other side when to supply or fetch a word. The state is shared between register
 * access and deferred callbacks under mutex_, and the request callback is called with it released.
 */
#include "sim/bridge/5631/InfraredBlock5631.h"

#include <utility>

#include "platform/device/Clock.h"

namespace ocq::sim {

namespace {

constexpr uint32_t kControl = 0x000;
constexpr uint32_t kCounter = 0x004;
constexpr uint32_t kOutput = 0x010;
constexpr uint32_t kCompare0 = 0x014;
constexpr uint32_t kCompare1 = 0x018;
constexpr uint32_t kReceiveSetup = 0x024;
constexpr uint32_t kCapture = 0x034;
constexpr uint32_t kEnableClear = 0xFD8;
constexpr uint32_t kStatus = 0xFE0;
constexpr uint32_t kEnables = 0xFE4;
constexpr uint32_t kStatusClear = 0xFE8;
constexpr uint32_t kCaptureEnabled = 0xC0;
constexpr uint32_t kSendMask[2] = {0x30, 0xC0};
constexpr uint8_t kTransmitRequest[2] = {InfraredBlock5631::kRequestTransmit0, InfraredBlock5631::kRequestTransmit1};

// 54 ticks give 1000 ns. The product fits 64 bits for each 32-bit compare value.
uint64_t TicksToNs(uint64_t ticks) { return ticks * 1'000'000'000ull / InfraredBlock5631::kCounterHz; }

} // namespace

InfraredBlock5631::InfraredBlock5631() : RegisterBlock("infrared-5631") {}

// work_ is the last member and so is destroyed first, while the state its callbacks use still
// exists.
InfraredBlock5631::~InfraredBlock5631() = default;

void InfraredBlock5631::SetWiring(Wiring wiring) {
    std::lock_guard lock(mutex_);
    wiring_ = std::move(wiring);
}

// The caller must hold mutex_. The result wraps at 32 bits.
uint32_t InfraredBlock5631::CounterLocked() const {
    uint64_t ticks = counterBase_;
    if (running_) ticks += (platform::ClockNowNs() - runStartNs_) * kCounterHz / 1'000'000'000ull;
    return static_cast<uint32_t>(ticks);
}

uint32_t InfraredBlock5631::Counter() const {
    std::lock_guard lock(mutex_);
    return CounterLocked();
}

uint32_t InfraredBlock5631::Captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
}

std::vector<InfraredBlock5631::Edge> InfraredBlock5631::Edges() const {
    std::lock_guard lock(mutex_);
    return edges_;
}

std::vector<uint32_t> InfraredBlock5631::OutputHistory() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

// Control, counter and capture come from their own members, so a value written to 0x004 or 0x034
// does not change what is read there.
uint32_t InfraredBlock5631::Read32(uint32_t offset) {
    std::lock_guard lock(mutex_);
    switch (offset) {
    case kControl: return control_;
    case kCounter: return CounterLocked();
    case kCapture: return capture_;
    default: return words_[offset / 4];
    }
}

void InfraredBlock5631::WriteMasked(uint32_t offset, uint32_t value, uint32_t laneMask) {
    bool update = false;
    int compared = -1;
    uint64_t dueNs = 0;
    {
        std::lock_guard lock(mutex_);
        const uint32_t merged = (words_[offset / 4] & ~laneMask) | (value & laneMask);
        switch (offset) {
        case kControl:
            control_ = merged;
            if (merged == 2) {
                counterBase_ = 0;
                running_ = false;
            } else if (merged & 1u) {
                // Writing 1 again while running keeps the start time, so the count goes on without
                // a jump.
                if (!running_) runStartNs_ = platform::ClockNowNs();
                running_ = true;
            } else if (running_) {
                // The elapsed ticks must be saved before running_ is cleared, because
                // CounterLocked adds them only while it is set.
                counterBase_ = CounterLocked();
                running_ = false;
            }
            update = true;
            break;
        case kOutput:
            words_[offset / 4] = merged;
            outputs_.push_back(merged);
            update = true;
            break;
        case kCompare0:
        case kCompare1: {
            const unsigned emitter = offset == kCompare0 ? 0 : 1;
            words_[offset / 4] = merged;
            const uint32_t out = words_[kOutput / 4];
            // When the unit is stopped or the emitter is not sending, the value is stored but
            // makes no edge.
            if (running_ && (out & kSendMask[emitter]) == kSendMask[emitter]) {
                level_[emitter] = !level_[emitter];
                edges_.push_back({emitter, merged, level_[emitter]});
                waiting_[emitter] = true;
                compared = static_cast<int>(emitter);
                const uint64_t now = platform::ClockNowNs();
                // From a base of 0, compare value 54000 falls due 1 ms after the run started. A
                // value the counter has already passed gets a delay of 0.
                const uint64_t due = runStartNs_ + TicksToNs(merged > counterBase_ ? merged - counterBase_ : 0);
                dueNs = due > now ? due - now : 0;
            }
            break;
        }
        // One bits written here clear bits in the enables register at 0xFE4; zero bits leave them
        // alone.
        case kEnableClear: words_[kEnables / 4] &= ~(value & laneMask); break;
        case kStatusClear: words_[kStatus / 4] &= ~(value & laneMask); break;
        case kStatus: break; // read-only
        default: words_[offset / 4] = merged; break;
        }
    }
    if (compared >= 0) {
        const unsigned emitter = static_cast<unsigned>(compared);
        Wiring wiring;
        {
            std::lock_guard lock(mutex_);
            wiring = wiring_;
        }
        // The request is dropped before Compared is scheduled, so that even with a delay of 0 the
        // drop comes ahead of the next request.
        if (wiring.request) wiring.request(kTransmitRequest[emitter], false);
        work_.After(dueNs, [this, emitter] { Compared(emitter); });
    }
    // UpdateRequests locks mutex_ itself, so it can run only after the locked scope above has
    // ended.
    if (update) UpdateRequests();
}

// Ends the wait for a compare value. The request rises again only if the emitter is still sending
// and the unit still runs.
void InfraredBlock5631::Compared(unsigned emitter) {
    {
        std::lock_guard lock(mutex_);
        waiting_[emitter] = false;
    }
    UpdateRequests();
}

void InfraredBlock5631::UpdateRequests() {
    Wiring wiring;
    bool want[2] = {};
    {
        std::lock_guard lock(mutex_);
        wiring = wiring_;
        const uint32_t out = words_[kOutput / 4];
        for (unsigned e = 0; e < 2; ++e) {
            want[e] = running_ && (out & kSendMask[e]) == kSendMask[e] && !waiting_[e];
            // An emitter that stops sending falls back to low, so the first edge of its next burst
            // goes high.
            if ((out & kSendMask[e]) != kSendMask[e]) level_[e] = false;
        }
    }
    if (!wiring.request) return;
    for (unsigned e = 0; e < 2; ++e) wiring.request(kTransmitRequest[e], want[e]);
}

void InfraredBlock5631::Capture() {
    Wiring wiring;
    {
        std::lock_guard lock(mutex_);
        // Edges arriving while the unit is stopped or the setup word is not exactly 0xC0 are lost,
        // not queued.
        if (!running_ || words_[kReceiveSetup / 4] != kCaptureEnabled) return;
        capture_ = CounterLocked();
        ++captures_;
        wiring = wiring_;
    }
    if (wiring.request) wiring.request(kRequestReceive, true);
}

void InfraredBlock5631::InjectPulses(const std::vector<int32_t>& microseconds, uint32_t carrierHz) {
    bool raw = false;
    {
        std::lock_guard lock(mutex_);
        // rawReceiver is called with mutex_ held, so it must not call back into this block. The
        // choice is made once for the whole train.
        raw = wiring_.rawReceiver && wiring_.rawReceiver();
    }
    // 38000 Hz gives 13157 ns; a carrier of 0 gives 0 and thus no edges inside the marks.
    const uint64_t halfPeriodNs = carrierHz ? 500'000'000'000ull / carrierHz / 1000 : 0;
    uint64_t t = 1000; // the train starts a microsecond from now
    for (int32_t v : microseconds) {
        // Widening before the negation keeps the smallest int32_t value from overflowing.
        const uint64_t length = static_cast<uint64_t>(v < 0 ? -static_cast<int64_t>(v) : v) * 1000;
        if (v > 0) {
            work_.After(t, [this] { Capture(); });
            if (raw && halfPeriodNs) {
                // Carrier edges stop more than a quarter period before the mark ends, so none
                // crowds the closing edge. A 100 µs mark at 38000 Hz gets seven of them, the last
                // 92099 ns in, plus its two boundaries.
                for (uint64_t k = t + halfPeriodNs; k + halfPeriodNs / 2 < t + length; k += halfPeriodNs)
                    work_.After(k, [this] { Capture(); });
            }
            work_.After(t + length, [this] { Capture(); });
        }
        // Spaces only move the time on, as the marks around them already supply the boundary
        // edges.
        t += length;
    }
}

} // namespace ocq::sim
