// The one clock of the platform and the device models.
//
// Tests run it as virtual time: a wait, sleep or stall of a platform thread
// lets time move on, and when every registered thread is blocked the clock
// jumps to the next deadline (timer, timed wait, clock event). Tools run it in
// real time. Timers, timed waits, sleeps, stalls, tick counts and device-model
// events all read this one clock.
//
// Device models never run threads that sleep: work that happens later (a DMA
// engine filling a buffer every 33 ms, a ready bit that settles after 2 ms) is
// scheduled here as a clock event. Event callbacks run on the clock's event
// thread, one at a time, in deadline order (ties in scheduling order), while
// the clock stands still; they may raise interrupts and schedule further
// events, but must not wait. The clock does not move while a callback runs.
//
// A registered thread that no platform wait can wake while no deadline is
// pending is a hang: in virtual mode the clock prints every registered
// thread's name and what it waits on to stderr and aborts.
#pragma once

#include <cstdint>
#include <functional>

namespace ocq::platform {

enum class ClockMode { Virtual, Real };

// Chooses the mode (virtual by default). Test main and tool main call it
// first; switching later keeps the current time and is meant for a test that
// checks real mode briefly.
void ClockSetMode(ClockMode mode);
ClockMode ClockGetMode();

// Nanoseconds since the platform booted.
uint64_t ClockNowNs();

// Real time only: how long, in all, the clock has stood still because its
// event thread ran an event later than the event fell due (the host kept the
// thread from running, or a model's callback took that long). Time does not
// run on past an event the thread has not run yet, beyond a small slack, so
// that the host's delays do not come back as bursts of device events. Zero
// in virtual time.
uint64_t ClockHeldNs();

using ClockEventId = uint64_t;

// Runs fn at absolute time dueNs (at once, on the event thread, when dueNs is
// already past). Returns an id for ClockCancelEvent; never 0.
ClockEventId ClockScheduleEvent(uint64_t dueNs, std::function<void()> fn);
// Cancels an event that has not run yet; false when it already ran or is unknown.
bool ClockCancelEvent(ClockEventId id);

// Registers the calling thread with the clock for the scope's lifetime. A
// registered thread counts as running unless it waits through the platform.
// Test and tool threads that call into the driver register themselves (the
// test main does so for the gtest thread); platform threads are registered by
// the platform. A thread must never block on anything but platform waits while
// registered (a std::thread::join or std::mutex held across a driver delay
// would stop virtual time): use PlatformSleepMs / platform events instead.
class ClockThreadScope {
public:
    explicit ClockThreadScope(const char* name);
    ~ClockThreadScope();
    ClockThreadScope(const ClockThreadScope&) = delete;
    ClockThreadScope& operator=(const ClockThreadScope&) = delete;

private:
    bool owns_ = false; // false when the thread was registered already
};

// Lets time pass for the calling (registered) thread: a platform timed wait.
void PlatformSleepMs(uint64_t ms);
void PlatformSleepNs(uint64_t ns);

// Waits (as a platform wait, letting virtual time move) until pred() holds or
// timeoutMs of clock time have passed; pred is re-checked every pollMs of
// clock time. Returns whether pred held.
bool PlatformWaitFor(const std::function<bool()>& pred, uint64_t timeoutMs,
                     uint64_t pollMs = 1);

} // namespace ocq::platform
