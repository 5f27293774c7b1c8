// The interrupt output of a PCI function (a level-triggered INTx line).
//
// The chip model asserts and deasserts it; the function masks it (command
// register interrupt disable, surprise removal). The level the host sees is
// "asserted and not masked"; the platform binds a listener that is told every
// change of that level. The listener runs on the thread that changed the
// level, serialised with other changes; it may re-enter the line (an ISR run
// synchronously that deasserts it), but must not wait.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace ocq::sim {

class InterruptLine {
public:
    using Listener = std::function<void(bool level)>;

    // Platform side: the listener, told the current level at once when bound.
    void SetListener(Listener listener);
    bool Level() const;

    // Chip side.
    void Assert() { SetAsserted(true); }
    void Deassert() { SetAsserted(false); }
    void SetAsserted(bool asserted);
    bool IsAsserted() const;

    // Function side.
    void SetMasked(bool masked);
    bool IsMasked() const;

    // Number of times the visible level went from low to high.
    uint64_t RisingEdges() const;

private:
    void UpdateLocked();

    mutable std::recursive_mutex mutex_;
    Listener listener_;
    bool asserted_ = false;
    bool masked_ = false;
    bool level_ = false;
    uint64_t risingEdges_ = 0;
};

} // namespace ocq::sim
