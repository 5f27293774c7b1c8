// Test hooks of the kernel stand-in: things a test may inspect or provoke that
// the driver's interface does not offer.
#pragma once

#include "platform/nt.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ocq::platform {

// Everything DbgPrint / DbgPrintEx wrote since the last clear.
std::string DbgPrintOutput();
void DbgPrintClear();

// The flags of every PoSetSystemState call since the last clear, in order.
std::vector<ULONG> PoTestSystemStateCalls();
void PoTestClearSystemStateCalls();

// Alerts a thread: an alertable wait it is in (or its next one) returns
// STATUS_ALERTED.
void KeTestAlertThread(PKTHREAD Thread);
// The priority last set with KeSetPriorityThread (8 at start).
KPRIORITY KeTestThreadPriority(PKTHREAD Thread);
// The thread's name as registered with the clock ("system thread N" for
// PsCreateSystemThread threads).
std::string KeTestThreadName(PKTHREAD Thread);

// DPCs waiting in the DPC queue (not counting one that is running).
size_t KeTestQueuedDpcCount();
// Timers armed on the clock.
size_t KeTestQueuedTimerCount();
// Events pending on the clock: timers, timed waits and scheduled callbacks.
size_t ClockTestPendingEventCount();
// Registered threads, and those of them that can run (not in a platform wait).
size_t ClockTestRegisteredThreadCount();
size_t ClockTestRunnableThreadCount();
// One line per registered thread: its name and what it waits on.
std::string ClockTestDescribeThreads();
// Virtual mode: how long (real time) the clock lets a state with no runnable
// thread and nothing pending stand before it reports a hang and aborts.
// Default 500 ms; it only covers threads that signal without being registered.
void ClockTestSetHangGraceMs(uint64_t ms);
// Virtual mode: how many register reads a thread may make without a platform
// wait in between before the clock reports it as polling forever (the clock
// cannot move while it runs) and aborts. Default 1,000,000.
void ClockTestSetRegisterPollLimit(uint64_t reads);
// Virtual mode: how much virtual time may pass with only timers, DPCs and
// clock callbacks running (no client or system thread woken) before the clock
// reports a hang. Default one hour; catches a blocked test kept "alive" by a
// periodic timer.
void ClockTestSetIdleLimitMs(uint64_t ms);

} // namespace ocq::platform
