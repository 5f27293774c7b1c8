// The pins of a bridge's GPIO block as the board sees them.
//
// A pin whose output is enabled is at the level the chip drives; any other
// pin is at the level the board puts on it (pulled high unless a test sets
// it). Every change of a pin's level is recorded with the clock time, so a
// test can see a reset pulse and how long it lasted. Listeners (an SPI chip
// select, a board component) hear each change, outside the pins' lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ocq::sim {

class GpioPins {
public:
    struct Change {
        uint64_t timeNs;
        unsigned pin;
        bool level;
        bool operator==(const Change&) const = default;
    };
    using Listener = std::function<void(unsigned pin, bool level)>;

    explicit GpioPins(unsigned count);
    GpioPins(const GpioPins&) = delete;
    GpioPins& operator=(const GpioPins&) = delete;

    unsigned Count() const { return count_; }

    // Board side: the level on a pin that the chip does not drive.
    void SetBoardLevel(unsigned pin, bool level);
    void AddListener(Listener listener);

    // Chip side: what the block drives on the 32 pins of a bank.
    void Drive(unsigned bank, uint32_t outputEnable, uint32_t outputLevel);

    bool Level(unsigned pin) const;
    bool IsOutput(unsigned pin) const;
    // The levels of the 32 pins of a bank (pins beyond the count read 0).
    uint32_t BankLevels(unsigned bank) const;

    std::vector<Change> History() const;
    std::vector<Change> History(unsigned pin) const;
    void ClearHistory();
    // Length of the last completed pulse to the given level on the pin (the
    // time from the change to that level until the change back), if any.
    std::optional<uint64_t> LastPulseNs(unsigned pin, bool level) const;

private:
    bool LevelLocked(unsigned pin) const;

    const unsigned count_;
    mutable std::mutex mutex_;
    std::vector<bool> board_;
    std::vector<bool> enabled_;
    std::vector<bool> driven_;
    std::vector<Change> history_;
    std::vector<Listener> listeners_;
};

} // namespace ocq::sim
