/*
 * Moves data for the DMA channels one word at a time. Enabling the unit or a channel, or asserting
 * a request, schedules Pump, which repeats StepOnce until no channel can proceed. StepOnce picks a
 * channel, moves a word through the Port callbacks, updates the channel's registers and follows
 * its link when the count reaches zero. mutex_ guards the registers and is released around the
 * port's read, write and raise calls, so state is checked again after them; requestSelect is
 * called with it held.
 */
#include "sim/bridge/5631/TransferUnitBlock5631.h"

#include <utility>

namespace ocq::sim {

namespace {

constexpr uint32_t kChannelBase = 0x100;
constexpr uint32_t kChannelStride = 0x20;
constexpr uint32_t kSramSize = 0x4000;
constexpr uint32_t kCountMask = 0xFFF;
constexpr uint32_t kTcInterrupt = 0x80000000u;
constexpr uint32_t kTcMask = 1u << 15;
constexpr uint32_t kErrorMask = 1u << 14;
constexpr unsigned kStepsPerEvent = 4096;
// The record of moves keeps the newest ones only (long tool runs).
constexpr size_t kMaxMoves = 1u << 16;

// The first four words have the same order as a linked descriptor in memory.
enum Word { kSource = 0, kDestination = 1, kLink = 2, kControl = 3, kConfig = 4 };

} // namespace

TransferUnitBlock5631::TransferUnitBlock5631() : RegisterBlock("transfer-unit-5631") {}

TransferUnitBlock5631::~TransferUnitBlock5631() = default;

void TransferUnitBlock5631::SetPort(Port port) {
    std::lock_guard lock(mutex_);
    port_ = std::move(port);
}

void TransferUnitBlock5631::SetRequest(uint8_t peripheral, bool asserted) {
    {
        std::lock_guard lock(mutex_);
        requests_[peripheral] = asserted;
    }
    // Withdrawing a request only clears its flag; no channel can become runnable by it.
    if (asserted) SchedulePump();
}

void TransferUnitBlock5631::InjectError(unsigned channel) {
    bool raise = false;
    {
        std::lock_guard lock(mutex_);
        if (channel >= kChannels) return;
        const uint32_t bit = 1u << channel;
        // The enable state lives both in enabled_ and in bit 0 of the channel's configuration
        // word, so every stop has to clear the two together.
        enabled_ &= ~bit;
        channels_[channel].regs[kConfig] &= ~1u;
        // The channel stops in either case, but the error is recorded and signalled only if its
        // configuration has the error mask bit set.
        if (channels_[channel].regs[kConfig] & kErrorMask) {
            err_ |= bit;
            raise = true;
        }
    }
    RaiseIfPending(raise);
}

void TransferUnitBlock5631::RaiseIfPending(bool raise) {
    std::function<void()> out;
    {
        std::lock_guard lock(mutex_);
        // The callback is copied under the lock and called without it, so it may read or clear
        // this unit's status without deadlock.
        out = port_.raise;
    }
    if (raise && out) out();
}

uint32_t TransferUnitBlock5631::EnabledChannels() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}
uint32_t TransferUnitBlock5631::TerminalCountStatus() const {
    std::lock_guard lock(mutex_);
    return tc_;
}
uint32_t TransferUnitBlock5631::ErrorStatus() const {
    std::lock_guard lock(mutex_);
    return err_;
}
uint32_t TransferUnitBlock5631::UnitConfiguration() const {
    std::lock_guard lock(mutex_);
    return config_;
}
uint32_t TransferUnitBlock5631::ChannelRegister(unsigned channel, unsigned word) const {
    std::lock_guard lock(mutex_);
    return channels_.at(channel).regs[word % 5];
}
std::vector<TransferUnitBlock5631::Move> TransferUnitBlock5631::Moves() const {
    std::lock_guard lock(mutex_);
    return moves_;
}

uint32_t TransferUnitBlock5631::Read32(uint32_t offset) {
    std::lock_guard lock(mutex_);
    switch (offset) {
    case 0x000: return tc_ | err_;
    case 0x004: return tc_;
    case 0x008:
    case 0x00C: return err_;
    case 0x014: return tc_;
    case 0x018: return err_;
    case 0x01C: return enabled_;
    case 0x030: return config_;
    case 0x034: return sync_;
    default: break;
    }
    if (offset >= kChannelBase && offset < kChannelBase + kChannels * kChannelStride) {
        // Offset 0x12C is channel 1, word 3, its control word. Words 5 to 7 of each stride have no
        // register and read 0.
        const unsigned channel = (offset - kChannelBase) / kChannelStride;
        const unsigned word = (offset - kChannelBase) % kChannelStride / 4;
        if (word < 5) return channels_[channel].regs[word];
    }
    return 0;
}

void TransferUnitBlock5631::WriteMasked(uint32_t offset, uint32_t value, uint32_t laneMask) {
    bool pump = false;
    {
        std::lock_guard lock(mutex_);
        switch (offset) {
        // Status bits are cleared by writing ones, and only in the byte lanes actually written.
        case 0x008: tc_ &= ~(value & laneMask); return;
        case 0x010: err_ &= ~(value & laneMask); return;
        case 0x030:
            config_ = (config_ & ~laneMask) | (value & laneMask);
            // Channels enabled while the unit was off begin to move once its enable bit is
            // written.
            pump = (config_ & 1u) != 0;
            break;
        case 0x034: sync_ = (sync_ & ~laneMask) | (value & laneMask); return;
        default:
            if (offset >= kChannelBase && offset < kChannelBase + kChannels * kChannelStride) {
                const unsigned channel = (offset - kChannelBase) / kChannelStride;
                const unsigned word = (offset - kChannelBase) % kChannelStride / 4;
                if (word >= 5) return;
                uint32_t& reg = channels_[channel].regs[word];
                reg = (reg & ~laneMask) | (value & laneMask);
                if (word == kConfig) {
                    // Any write to the configuration word brings enabled_ in line with its bit 0,
                    // even when other lanes were written.
                    if (reg & 1u) {
                        enabled_ |= 1u << channel;
                        pump = true;
                    } else {
                        enabled_ &= ~(1u << channel);
                    }
                }
            }
            break;
        }
    }
    if (pump) SchedulePump();
}

void TransferUnitBlock5631::SchedulePump() {
    {
        std::lock_guard lock(mutex_);
        // At most one pump event is pending, however many writes and requests arrive before it
        // runs.
        if (pumpScheduled_) return;
        pumpScheduled_ = true;
    }
    work_.After(0, [this] { Pump(); });
}

void TransferUnitBlock5631::Pump() {
    {
        std::lock_guard lock(mutex_);
        // The flag is cleared before stepping, so a request arriving during the run schedules a
        // further pump and is not lost.
        pumpScheduled_ = false;
    }
    for (unsigned step = 0; step < kStepsPerEvent; ++step) {
        if (!StepOnce()) return;
    }
    SchedulePump(); // a long memory-to-memory chain goes on in the next event
}

bool TransferUnitBlock5631::StepOnce() {
    Port port;
    unsigned channel = kChannels;
    uint32_t source = 0, destination = 0, control = 0;
    {
        std::lock_guard lock(mutex_);
        if (!(config_ & 1u)) return false;
        port = port_;
        if (!port.read || !port.write) return false;
        // The scan starts at channel 0 for each word, so a lower channel that becomes ready takes
        // over from a higher one between words.
        for (unsigned n = 0; n < kChannels && channel == kChannels; ++n) {
            if (!(enabled_ & (1u << n))) continue;
            const uint32_t config = channels_[n].regs[kConfig];
            const uint32_t flow = (config >> 11) & 7;
            if (flow == 0) {
                channel = n;
            } else if (flow == 1 || flow == 2) {
                const unsigned line = flow == 1 ? (config >> 6) & 0xF : (config >> 1) & 0xF;
                // Peripheral 0 means that nothing is connected to the line, which is also the
                // result when the port has no requestSelect.
                const uint8_t peripheral = port.requestSelect ? port.requestSelect(line) : 0;
                if (peripheral != 0 && requests_[peripheral]) {
                    requests_[peripheral] = false; // one word per request
                    channel = n;
                }
            }
        }
        if (channel == kChannels) return false;
        source = channels_[channel].regs[kSource];
        destination = channels_[channel].regs[kDestination];
        control = channels_[channel].regs[kControl];
    }

    // A channel with a zero count moves nothing but still goes through the end-of-link handling
    // below, so it can load its next descriptor or stop.
    const bool moveWord = (control & kCountMask) != 0;
    if (moveWord) {
        const uint32_t value = port.read(source);
        port.write(destination, value);
        std::lock_guard lock(mutex_);
        // Dropping the older half at once, 32768 of 65536 entries, avoids shifting the vector for
        // each new move.
        if (moves_.size() >= kMaxMoves) moves_.erase(moves_.begin(), moves_.begin() + kMaxMoves / 2);
        moves_.push_back({channel, source, destination, value});
    }

    uint32_t link = 0;
    bool linkEnd = false;
    bool raise = false;
    {
        std::lock_guard lock(mutex_);
        Channel& c = channels_[channel];
        // The channel may have been disabled while the lock was released for the move. Its
        // registers are then left as they are, and true lets the other channels go on.
        if (!(enabled_ & (1u << channel))) return true; // stopped meanwhile
        if (moveWord) {
            // Bits 26 and 27 of the control word select whether source and destination advance by
            // a word; a fixed address suits a peripheral's data register.
            if (c.regs[kControl] & (1u << 26)) c.regs[kSource] += 4;
            if (c.regs[kControl] & (1u << 27)) c.regs[kDestination] += 4;
            c.regs[kControl] = (c.regs[kControl] & ~kCountMask) | ((c.regs[kControl] & kCountMask) - 1);
        }
        if ((c.regs[kControl] & kCountMask) == 0) {
            linkEnd = true;
            // The terminal count is reported only if both the current descriptor and the channel's
            // configuration ask for it.
            if ((c.regs[kControl] & kTcInterrupt) && (c.regs[kConfig] & kTcMask)) {
                tc_ |= 1u << channel;
                raise = true;
            }
            link = c.regs[kLink];
            // A zero link is the normal end of a chain and sets no error. A link at or above
            // 0x4000, or one not word aligned such as 0x202, stops the channel as an error.
            if (link == 0) {
                enabled_ &= ~(1u << channel);
                c.regs[kConfig] &= ~1u;
            } else if (link >= kSramSize || (link & 3) != 0) {
                enabled_ &= ~(1u << channel);
                c.regs[kConfig] &= ~1u;
                if (c.regs[kConfig] & kErrorMask) {
                    err_ |= 1u << channel;
                    raise = true;
                }
                link = 0;
            }
        }
    }
    if (linkEnd && link != 0) {
        uint32_t next[4];
        // A link of 0x200 reads source, destination, next link and control from 0x200, 0x204,
        // 0x208 and 0x20C.
        for (unsigned i = 0; i < 4; ++i) next[i] = port.read(link + 4 * i);
        std::lock_guard lock(mutex_);
        Channel& c = channels_[channel];
        // The channel may have been stopped during these reads, and its registers must then not be
        // replaced.
        if (enabled_ & (1u << channel)) {
            c.regs[kSource] = next[0];
            c.regs[kDestination] = next[1];
            c.regs[kLink] = next[2];
            c.regs[kControl] = next[3];
        }
    }
    // Raised last and without the lock, so the handler sees the next descriptor already loaded and
    // may access the unit. One call covers whatever status this step recorded.
    if (raise && port.raise) port.raise();
    return true;
}

} // namespace ocq::sim
