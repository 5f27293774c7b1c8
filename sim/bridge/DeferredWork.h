// Work a block model does some time after a register access (a transfer that
// finishes, a divider that settles), as clock events that die with the block:
// an event that comes due after the owner was destroyed does nothing, and the
// destructor waits for an event that is running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ocq::sim {

class DeferredWork {
public:
    DeferredWork();
    ~DeferredWork();
    DeferredWork(const DeferredWork&) = delete;
    DeferredWork& operator=(const DeferredWork&) = delete;

    // Runs work delayNs of clock time from now, on the clock's event thread.
    // The work must not destroy the owner. Called from inside deferred work,
    // the delay counts from the time that work was due rather than from when
    // the event thread got to it: a chain of periodic work (a field every
    // 16.7 ms) keeps its rate in real time even when the host runs each step
    // late. In virtual time the two are the same.
    void After(uint64_t delayNs, std::function<void()> work);

private:
    struct Token {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Token> token_;
};

} // namespace ocq::sim
