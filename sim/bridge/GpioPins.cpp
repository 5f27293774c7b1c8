/*
 * Merges what the board and the chip put on each pin into one level and reports when that level
 * changes. SetBoardLevel and Drive compare the level before and after their update under the
 * mutex, append real changes to the history and copy the listener list. They call the listeners
 * after releasing the lock, so a listener may call back into the pins. LastPulseNs works from the
 * recorded history alone.
 */
#include "sim/bridge/GpioPins.h"

#include "platform/device/Clock.h"

namespace ocq::sim {

GpioPins::GpioPins(unsigned count)
    : count_(count), board_(count, true), enabled_(count, false), driven_(count, false) {}

// The caller holds mutex_ and passes a pin below count_, since the vectors are indexed without a
// check.
bool GpioPins::LevelLocked(unsigned pin) const { return enabled_[pin] ? driven_[pin] : board_[pin]; }

void GpioPins::AddListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void GpioPins::SetBoardLevel(unsigned pin, bool level) {
    if (pin >= count_) {
        return;
    }
    std::vector<Change> changes;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        const bool before = LevelLocked(pin);
        board_[pin] = level;
        // While the chip drives the pin, the new board level is stored but changes nothing
        // visible. It takes effect once Drive disables the output.
        if (LevelLocked(pin) != before) {
            changes.push_back({platform::ClockNowNs(), pin, level});
            history_.push_back(changes.back());
            listeners = listeners_;
        }
    }
    for (const Change& c : changes) {
        for (const Listener& l : listeners) l(c.pin, c.level);
    }
}

void GpioPins::Drive(unsigned bank, uint32_t outputEnable, uint32_t outputLevel) {
    std::vector<Change> changes;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        // One time serves the whole call, so pins switched together carry equal times in the
        // history.
        const uint64_t now = platform::ClockNowNs();
        for (unsigned bit = 0; bit < 32; ++bit) {
            // With 40 pins, bank 1 starts at pin 32 and the loop ends at bit 8; the mask bits
            // above that are ignored.
            const unsigned pin = bank * 32 + bit;
            if (pin >= count_) {
                break;
            }
            const bool before = LevelLocked(pin);
            enabled_[pin] = (outputEnable >> bit) & 1u;
            driven_[pin] = (outputLevel >> bit) & 1u;
            const bool after = LevelLocked(pin);
            if (after != before) {
                changes.push_back({now, pin, after});
                history_.push_back(changes.back());
            }
        }
        if (!changes.empty()) {
            listeners = listeners_;
        }
    }
    for (const Change& c : changes) {
        for (const Listener& l : listeners) l(c.pin, c.level);
    }
}

bool GpioPins::Level(unsigned pin) const {
    std::lock_guard lock(mutex_);
    return pin < count_ && LevelLocked(pin);
}

bool GpioPins::IsOutput(unsigned pin) const {
    std::lock_guard lock(mutex_);
    return pin < count_ && enabled_[pin];
}

uint32_t GpioPins::BankLevels(unsigned bank) const {
    std::lock_guard lock(mutex_);
    uint32_t levels = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const unsigned pin = bank * 32 + bit;
        if (pin < count_ && LevelLocked(pin)) {
            levels |= 1u << bit;
        }
    }
    return levels;
}

std::vector<GpioPins::Change> GpioPins::History() const {
    std::lock_guard lock(mutex_);
    return history_;
}

std::vector<GpioPins::Change> GpioPins::History(unsigned pin) const {
    std::lock_guard lock(mutex_);
    std::vector<Change> out;
    for (const Change& c : history_) {
        if (c.pin == pin) out.push_back(c);
    }
    return out;
}

void GpioPins::ClearHistory() {
    std::lock_guard lock(mutex_);
    history_.clear();
}

std::optional<uint64_t> GpioPins::LastPulseNs(unsigned pin, bool level) const {
    // History returns a copy made under the lock, so the search below needs no lock of its own.
    const std::vector<Change> changes = History(pin);
    // Walks neighbouring changes from the newest back, and needs at least two. With a fall at 1000
    // and a rise at 6000, level false gives 5000, while level true finds no matching pair and
    // gives nullopt.
    for (size_t i = changes.size(); i >= 2; --i) {
        const Change& end = changes[i - 1];
        const Change& start = changes[i - 2];
        if (start.level == level && end.level != level) {
            return end.timeNs - start.timeNs;
        }
    }
    return std::nullopt;
}

} // namespace ocq::sim
