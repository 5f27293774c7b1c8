// The scheduling core: registered threads, platform waits, and the clock.
//
// The clock keeps an ordered queue of entries (timed-wait deadlines, timers,
// device-model callbacks). A dedicated clock thread, not registered itself,
// runs the entries that are due. In virtual mode it moves time on to the
// earliest entry as soon as no registered thread can run; in real mode it
// sleeps until the entry's real time. Everything here is guarded by the one
// dispatcher lock.
//
// In real mode the clock never runs more than kRealHoldSlackNs past an entry
// its thread has not run yet: while the host keeps that thread from running
// (descheduled on a loaded machine, or busy in a long model callback), time
// stands still for everyone, and it goes on from there once the entry has
// run. The device models are the card's hardware and run on this thread; a
// card never pauses while its host is busy, so a host delay of the model's
// thread that let time run on would come back as a burst of everything that
// fell due meanwhile (a second's frames in a few milliseconds), which the
// driver and the application, running at their own pace, could not serve as
// they serve a real card. Standing still keeps every event at its spacing.
// A thread that is late itself (an application that does not queue its
// buffers in time, an interrupt or DPC thread that does not run) is not
// held for: the entries that wake it ran, and the hardware goes on without
// it as a card would. ClockHeldNs reports how long the clock stood still.
#include "platform/device/Clock.h"
#include "platform/internal/Scheduler.h"
#include "platform/internal/SeamMeterHooks.h"
#include "platform/testing/KernelHooks.h"

#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ocq::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How far real-mode time may run past an entry the clock thread has not run
// yet: the thread's ordinary wake-up latency, within which events still run
// as they fall due.
constexpr uint64_t kRealHoldSlackNs = 2'000'000;

struct ClockEntry {
    LockedClockFn lockedFn = nullptr; // runs under the dispatcher lock
    void* context = nullptr;
    std::function<void()> userFn; // device-model callback, runs unlocked
};

struct Scheduler {
    std::mutex lock;
    std::condition_variable clockWake; // the clock thread waits here

    ClockMode mode = ClockMode::Virtual;
    uint64_t virtualNowNs = 0;
    uint64_t realBaseNs = 0; // clock time at realStart
    SteadyClock::time_point realStart = SteadyClock::now();
    uint64_t heldNs = 0;     // real time the clock stood still since realStart
    uint64_t heldTotalNs = 0; // the same over every stretch of real mode
    uint64_t lastRealNs = 0; // the last real-mode time handed out

    std::map<std::pair<uint64_t, uint64_t>, ClockEntry> entries; // (due, id)
    std::unordered_map<uint64_t, uint64_t> dueById;
    uint64_t nextEntryId = 1;

    std::vector<PKTHREAD> threads; // registered
    size_t runnable = 0;
    size_t clients = 0; // registered client threads
    uint64_t generation = 0; // bumped by every change that can end a hang
    uint64_t hangGraceMs = 500;
    // Virtual time at which a client or system thread last became runnable;
    // when only timers, DPCs and callbacks keep running for idleLimitNs past
    // it, nothing can end the wait of the blocked threads either.
    uint64_t lastProgressNs = 0;
    uint64_t idleLimitNs = 3600ULL * 1000000000ULL; // one hour of virtual time
    bool clockThreadStarted = false;
    bool clockInCallback = false; // the clock thread runs a device-model callback
    unsigned autoNames = 0;
};

Scheduler& S() {
    static Scheduler* s = new Scheduler; // never destroyed: threads outlive statics
    return *s;
}

thread_local PKTHREAD t_current = nullptr;

void KickClockLocked() {
    ++S().generation;
    meter::ExcludedCall wake(meter::Excluded::ThreadWake);
    S().clockWake.notify_one();
}

const char* RoleName(ThreadRole role) {
    switch (role) {
    case ThreadRole::Client: return "client";
    case ThreadRole::System: return "system";
    case ThreadRole::Service: return "service";
    case ThreadRole::Clock: return "clock";
    }
    return "?";
}

const char* ObjectTypeName(const DISPATCHER_HEADER* h) {
    switch (h->Type) {
    case EventNotificationObject: return "notification event";
    case EventSynchronizationObject: return "synchronization event";
    case SemaphoreObject: return "semaphore";
    case ThreadObject: return "thread";
    case TimerNotificationObject: return "notification timer";
    case TimerSynchronizationObject: return "synchronization timer";
    default: return "object";
    }
}

std::string DescribeWaitLocked(const KTHREAD* t) {
    char buf[160];
    if (!t->blocked) return "running";
    std::string out;
    switch (t->waitKind) {
    case WaitKind::Objects:
        out = t->waitCount > 1 ? (t->waitType == WaitAll ? "waits for all of" : "waits for any of")
                               : "waits for";
        for (ULONG i = 0; i < t->waitCount; ++i) {
            auto* h = static_cast<const DISPATCHER_HEADER*>(t->waitBlocks[i].Object);
            std::snprintf(buf, sizeof buf, "%s %s %p (state %d)", i ? "," : "",
                          ObjectTypeName(h), static_cast<const void*>(h), h->SignalState);
            out += buf;
            if (h->Type == ThreadObject)
                out += " '" + reinterpret_cast<const KTHREAD*>(h)->name + "'";
        }
        break;
    case WaitKind::Delay: out = "sleeps"; break;
    case WaitKind::SpinLock: {
        auto word = *static_cast<const volatile ULONG_PTR*>(t->waitObject);
        auto* holder = reinterpret_cast<const KTHREAD*>(word);
        std::snprintf(buf, sizeof buf, "waits for spin lock %p held by '%s'", t->waitObject,
                      holder ? holder->name.c_str() : "nobody");
        out = buf;
        break;
    }
    case WaitKind::DpcQueue: return "idle (DPC queue empty)";
    default: out = "waits"; break;
    }
    if (t->hasDeadline) {
        std::snprintf(buf, sizeof buf, " until %.3f ms", t->deadlineNs / 1e6);
        out += buf;
    } else {
        out += " without time-out";
    }
    if (t->alertable) out += ", alertable";
    return out;
}

std::string DescribeThreadsLocked() {
    std::string out;
    char buf[96];
    for (const KTHREAD* t : S().threads) {
        std::snprintf(buf, sizeof buf, "  '%s' (%s): ", t->name.c_str(), RoleName(t->role));
        out += buf;
        out += DescribeWaitLocked(t);
        out += '\n';
    }
    return out;
}

[[noreturn]] void ReportHangLocked(const char* why) {
    std::fprintf(stderr, "PLATFORM HANG: at %.3f ms of virtual time %s.\nRegistered threads:\n%s",
                 NowNsLocked() / 1e6, why, DescribeThreadsLocked().c_str());
    std::fflush(stderr);
    std::abort();
}

thread_local uint64_t t_registerReadsSinceWait = 0;
std::atomic<uint64_t> g_registerPollLimit{1'000'000};

// A client or system thread in a timed wait will run again when it times out.
bool TimedWaitPendingLocked() {
    for (const KTHREAD* t : S().threads)
        if ((t->role == ThreadRole::Client || t->role == ThreadRole::System) && t->blocked &&
            t->hasDeadline)
            return true;
    return false;
}

SteadyClock::time_point RealTimeOfLocked(uint64_t clockNs) {
    auto& s = S();
    uint64_t offset = clockNs > s.realBaseNs ? clockNs - s.realBaseNs : 0;
    constexpr uint64_t kFarNs = 1ULL << 60; // decades: an entry due never
    if (offset > kFarNs) offset = kFarNs;
    return s.realStart + std::chrono::nanoseconds(static_cast<int64_t>(offset + s.heldNs));
}

// In virtual mode a state with no runnable thread and nothing pending is a
// hang unless a thread outside the clock's knowledge changes it; the grace
// period gives such a thread its chance.
bool HangPersistsLocked(DispatcherGuard& guard) {
    auto& s = S();
    uint64_t seen = s.generation;
    s.clockWake.wait_for(guard, std::chrono::milliseconds(s.hangGraceMs),
                         [&] { return s.generation != seen; });
    return s.generation == seen && s.mode == ClockMode::Virtual && s.runnable == 0 &&
           s.entries.empty() && s.clients > 0;
}

void ClockThreadMain(KernelThreadObject* self) {
    BindCurrentThread(&self->thread);
    auto& s = S();
    DispatcherGuard guard(s.lock);
    for (;;) {
        uint64_t now = NowNsLocked();
        if (!s.entries.empty() && s.entries.begin()->first.first <= now) {
            auto node = s.entries.extract(s.entries.begin());
            uint64_t id = node.key().second;
            s.dueById.erase(id);
            ClockEntry& e = node.mapped();
            if (e.lockedFn) {
                e.lockedFn(e.context, id);
            } else {
                // The clock thread is not counted as runnable, but it does
                // not move time while it is busy here either.
                s.clockInCallback = true;
                guard.unlock();
                {
                    meter::ModelCall call;
                    e.userFn();
                }
                e.userFn = nullptr; // destroy captures outside the lock too
                guard.lock();
                s.clockInCallback = false;
            }
            ++s.generation;
            continue;
        }
        if (s.mode == ClockMode::Virtual) {
            if (s.runnable == 0 && !s.entries.empty()) {
                uint64_t next = s.entries.begin()->first.first;
                if (s.clients > 0 && next > s.lastProgressNs &&
                    next - s.lastProgressNs > s.idleLimitNs && !TimedWaitPendingLocked())
                    ReportHangLocked("only timers, DPCs and clock callbacks have run for the idle "
                                     "limit while every other thread stays blocked");
                s.virtualNowNs = next;
                continue;
            }
            if (s.runnable == 0 && s.clients > 0) {
                if (HangPersistsLocked(guard))
                    ReportHangLocked("no registered thread can run and nothing is pending on the "
                                     "clock");
                continue;
            }
            s.clockWake.wait(guard);
        } else if (s.entries.empty()) {
            s.clockWake.wait(guard);
        } else {
            s.clockWake.wait_until(guard, RealTimeOfLocked(s.entries.begin()->first.first));
        }
    }
}

void EnsureClockThreadLocked() {
    auto& s = S();
    if (s.clockThreadStarted) return;
    s.clockThreadStarted = true;
    auto* obj = new KernelThreadObject("clock", ThreadRole::Clock);
    std::thread(ClockThreadMain, obj).detach();
}

void TimeOutWait(void* context, uint64_t entryId) {
    auto* t = static_cast<PKTHREAD>(context);
    if (t->deadlineEntry != entryId) return;
    t->deadlineEntry = 0;
    ReadyLocked(t, STATUS_TIMEOUT);
}

// Registration of the calling thread, ended when the OS thread exits (for
// threads that registered themselves by calling into the platform).
struct AutoRegistration {
    ~AutoRegistration() {
        if (t_current && t_current->role == ThreadRole::Client) EndCurrentThread();
    }
};
thread_local AutoRegistration t_autoRegistration;

PKTHREAD RegisterCallingThread(std::string name) {
    auto* obj = new KernelThreadObject(std::move(name), ThreadRole::Client);
    {
        DispatcherGuard guard(DispatcherLock());
        RegisterThreadLocked(&obj->thread);
    }
    BindCurrentThread(&obj->thread);
    (void)&t_autoRegistration; // instantiate the thread's exit hook
    return &obj->thread;
}

} // namespace

std::mutex& DispatcherLock() { return S().lock; }

void NoteRegisterRead(const volatile void* address, uint64_t physical) {
    const uint64_t reads = ++t_registerReadsSinceWait;
    if (reads < g_registerPollLimit.load(std::memory_order_relaxed)) return;
    t_registerReadsSinceWait = 0;
    if (ClockGetMode() != ClockMode::Virtual) return;
    // The polling thread's own stack, before the report takes the lock.
    void* frames[24];
    const int depth = backtrace(frames, 24);
    DispatcherGuard guard(DispatcherLock());
    char why[320];
    std::snprintf(why, sizeof why,
                  "thread '%s' read registers %llu times without a platform wait in between (last the "
                  "register at %p, physical 0x%llx), so the clock cannot move on; its call stack is above",
                  t_current ? t_current->name.c_str() : "(unregistered)", (unsigned long long)reads,
                  const_cast<const void*>(address), (unsigned long long)physical);
    std::fprintf(stderr, "PLATFORM: call stack of a thread that polls registers without waiting:\n");
    backtrace_symbols_fd(frames, depth, 2);
    ReportHangLocked(why);
}

void NoteApplicationRequest() { t_registerReadsSinceWait = 0; }

KernelThreadObject::KernelThreadObject(std::string name, ThreadRole role)
    : KernelObjectBase(ObjectKind::Thread) {
    thread.Header.Type = ThreadObject;
    thread.Header.Size = sizeof(DISPATCHER_HEADER) / sizeof(LONG);
    thread.Header.SignalState = 0;
    thread.Header.WaitListHead.Flink = thread.Header.WaitListHead.Blink =
        &thread.Header.WaitListHead;
    thread.name = std::move(name);
    thread.role = role;
    thread.object = this;
}

PKTHREAD CurrentThread() {
    if (t_current) return t_current;
    unsigned n;
    {
        DispatcherGuard guard(DispatcherLock());
        n = ++S().autoNames;
    }
    return RegisterCallingThread("thread " + std::to_string(n));
}

void BindCurrentThread(PKTHREAD thread) { t_current = thread; }

void RegisterThreadLocked(PKTHREAD thread) {
    auto& s = S();
    EnsureClockThreadLocked();
    thread->registered = true;
    thread->blocked = false;
    s.threads.push_back(thread);
    ++s.runnable;
    if (thread->role == ThreadRole::Client) ++s.clients;
    s.lastProgressNs = NowNsLocked();
    KickClockLocked();
}

void EndCurrentThread() {
    PKTHREAD self = t_current;
    if (!self) return;
    {
        DispatcherGuard guard(DispatcherLock());
        auto& s = S();
        self->Header.SignalState = 1;
        WaitTestLocked(&self->Header);
        if (self->registered) {
            s.threads.erase(std::find(s.threads.begin(), s.threads.end(), self));
            self->registered = false;
            --s.runnable;
            if (self->role == ThreadRole::Client) --s.clients;
            KickClockLocked();
        }
    }
    t_current = nullptr;
    // The thread's kernel object holds the KTHREAD; drop the reference the
    // running thread held.
    self->object->Release();
}

NTSTATUS BlockLocked(DispatcherGuard& guard, PKTHREAD self, WaitKind kind, bool hasDeadline,
                     uint64_t deadlineNs) {
    auto& s = S();
    if (!self->registered) {
        std::fprintf(stderr,
                     "PLATFORM: thread '%s' tried to block in a platform wait; clock callbacks "
                     "must not wait.\n",
                     self->name.c_str());
        std::abort();
    }
    t_registerReadsSinceWait = 0;
    self->waitStatus = STATUS_PENDING;
    self->waitKind = kind;
    self->hasDeadline = hasDeadline;
    self->deadlineNs = deadlineNs;
    if (hasDeadline) self->deadlineEntry = ScheduleLocked(deadlineNs, TimeOutWait, self);
    self->blocked = true;
    if (--s.runnable == 0) KickClockLocked();
    while (self->waitStatus == STATUS_PENDING) self->wakeup.wait(guard);
    if (self->deadlineEntry) {
        CancelLocked(self->deadlineEntry);
        self->deadlineEntry = 0;
    }
    self->hasDeadline = false;
    self->waitKind = WaitKind::None;
    self->waitObject = nullptr;
    return self->waitStatus;
}

void ReadyLocked(PKTHREAD thread, NTSTATUS status) {
    if (!thread->blocked || thread->waitStatus != STATUS_PENDING) return;
    auto& s = S();
    thread->waitStatus = status;
    thread->blocked = false;
    if (thread->role == ThreadRole::Client || thread->role == ThreadRole::System)
        s.lastProgressNs = NowNsLocked();
    if (s.runnable++ == 0) KickClockLocked();
    meter::ExcludedCall wake(meter::Excluded::ThreadWake);
    thread->wakeup.notify_one();
}

uint64_t NowNsLocked() {
    auto& s = S();
    if (s.mode == ClockMode::Virtual) return s.virtualNowNs;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() -
                                                                        s.realStart);
    uint64_t now = s.realBaseNs + static_cast<uint64_t>(elapsed.count()) - s.heldNs;
    if (!s.entries.empty()) {
        // Time stands still while the earliest entry is overdue (see the top
        // of this file); never going back on what was handed out already.
        const uint64_t due = s.entries.begin()->first.first;
        const uint64_t limit =
            std::max(due > UINT64_MAX - kRealHoldSlackNs ? UINT64_MAX : due + kRealHoldSlackNs, s.lastRealNs);
        if (now > limit) {
            s.heldNs += now - limit;
            s.heldTotalNs += now - limit;
            now = limit;
        }
    }
    s.lastRealNs = now;
    return now;
}

uint64_t DeadlineFromNtTimeLocked(LONGLONG ntTime) {
    uint64_t now = NowNsLocked();
    if (ntTime < 0) {
        // Relative; clamp absurd intervals instead of overflowing.
        uint64_t interval = static_cast<uint64_t>(-(ntTime + 1)) + 1;
        if (interval > (UINT64_MAX - now) / 100) return UINT64_MAX;
        return now + interval * 100;
    }
    if (ntTime <= kBootSystemTime) return 0;
    uint64_t sinceBoot = static_cast<uint64_t>(ntTime - kBootSystemTime);
    if (sinceBoot > UINT64_MAX / 100) return UINT64_MAX;
    return sinceBoot * 100;
}

uint64_t ScheduleLocked(uint64_t dueNs, LockedClockFn fn, void* context) {
    auto& s = S();
    EnsureClockThreadLocked();
    uint64_t id = s.nextEntryId++;
    ClockEntry e;
    e.lockedFn = fn;
    e.context = context;
    s.entries.emplace(std::make_pair(dueNs, id), std::move(e));
    s.dueById.emplace(id, dueNs);
    KickClockLocked();
    return id;
}

bool CancelLocked(uint64_t entryId) {
    auto& s = S();
    auto it = s.dueById.find(entryId);
    if (it == s.dueById.end()) return false;
    s.entries.erase(std::make_pair(it->second, entryId));
    s.dueById.erase(it);
    ++s.generation;
    return true;
}

size_t PendingClockEntriesLocked() { return S().entries.size(); }

// --- device-side clock API ---------------------------------------------------

void ClockSetMode(ClockMode mode) {
    DispatcherGuard guard(DispatcherLock());
    auto& s = S();
    if (s.mode == mode) return;
    uint64_t now = NowNsLocked();
    if (mode == ClockMode::Real) {
        s.realBaseNs = now;
        s.realStart = SteadyClock::now();
        s.heldNs = 0;
        s.lastRealNs = now;
    } else {
        s.virtualNowNs = now;
    }
    s.mode = mode;
    KickClockLocked();
}

ClockMode ClockGetMode() {
    DispatcherGuard guard(DispatcherLock());
    return S().mode;
}

uint64_t ClockNowNs() {
    DispatcherGuard guard(DispatcherLock());
    return NowNsLocked();
}

uint64_t ClockHeldNs() {
    DispatcherGuard guard(DispatcherLock());
    if (S().mode == ClockMode::Real) (void)NowNsLocked(); // counts a hold going on now
    return S().heldTotalNs;
}

ClockEventId ClockScheduleEvent(uint64_t dueNs, std::function<void()> fn) {
    DispatcherGuard guard(DispatcherLock());
    auto& s = S();
    EnsureClockThreadLocked();
    uint64_t id = s.nextEntryId++;
    ClockEntry e;
    e.userFn = std::move(fn);
    s.entries.emplace(std::make_pair(dueNs, id), std::move(e));
    s.dueById.emplace(id, dueNs);
    KickClockLocked();
    return id;
}

bool ClockCancelEvent(ClockEventId id) {
    DispatcherGuard guard(DispatcherLock());
    return CancelLocked(id);
}

ClockThreadScope::ClockThreadScope(const char* name) {
    if (t_current) {
        DispatcherGuard guard(DispatcherLock());
        t_current->name = name;
        return;
    }
    RegisterCallingThread(name);
    owns_ = true;
}

ClockThreadScope::~ClockThreadScope() {
    if (owns_) EndCurrentThread();
}

bool PassTimeAloneLocked(PKTHREAD self, uint64_t dueNs) {
    auto& s = S();
    if (s.mode != ClockMode::Virtual || !self->registered || self->blocked || s.runnable != 1 ||
        s.clockInCallback || (self->role != ThreadRole::Client && self->role != ThreadRole::System))
        return false;
    if (!s.entries.empty() && s.entries.begin()->first.first <= dueNs) return false;
    if (dueNs > s.virtualNowNs) s.virtualNowNs = dueNs;
    s.lastProgressNs = s.virtualNowNs;
    t_registerReadsSinceWait = 0;
    ++s.generation;
    return true;
}

void PlatformSleepNs(uint64_t ns) {
    PKTHREAD self = CurrentThread();
    DispatcherGuard guard(DispatcherLock());
    uint64_t now = NowNsLocked();
    uint64_t due = ns > UINT64_MAX - now ? UINT64_MAX : now + ns;
    if (PassTimeAloneLocked(self, due)) return;
    BlockLocked(guard, self, WaitKind::Delay, true, due);
}

void PlatformSleepMs(uint64_t ms) {
    PlatformSleepNs(ms > UINT64_MAX / 1000000 ? UINT64_MAX : ms * 1000000);
}

bool PlatformWaitFor(const std::function<bool()>& pred, uint64_t timeoutMs, uint64_t pollMs) {
    uint64_t start = ClockNowNs();
    uint64_t limit = timeoutMs * 1000000;
    for (;;) {
        if (pred()) return true;
        if (ClockNowNs() - start >= limit) return false;
        PlatformSleepMs(pollMs ? pollMs : 1);
    }
}

// --- test hooks ----------------------------------------------------------------

size_t ClockTestPendingEventCount() {
    DispatcherGuard guard(DispatcherLock());
    return S().entries.size();
}

size_t ClockTestRegisteredThreadCount() {
    DispatcherGuard guard(DispatcherLock());
    return S().threads.size();
}

size_t ClockTestRunnableThreadCount() {
    DispatcherGuard guard(DispatcherLock());
    return S().runnable;
}

std::string ClockTestDescribeThreads() {
    DispatcherGuard guard(DispatcherLock());
    return DescribeThreadsLocked();
}

void ClockTestSetRegisterPollLimit(uint64_t reads) {
    g_registerPollLimit.store(reads ? reads : 1, std::memory_order_relaxed);
}

void ClockTestSetHangGraceMs(uint64_t ms) {
    DispatcherGuard guard(DispatcherLock());
    S().hangGraceMs = ms;
}

void ClockTestSetIdleLimitMs(uint64_t ms) {
    DispatcherGuard guard(DispatcherLock());
    S().idleLimitNs = ms * 1000000;
}

void KeTestAlertThread(PKTHREAD Thread) {
    DispatcherGuard guard(DispatcherLock());
    bool alertableWait = Thread->waitKind == WaitKind::Objects || Thread->waitKind == WaitKind::Delay;
    if (Thread->blocked && Thread->alertable && alertableWait)
        ReadyLocked(Thread, STATUS_ALERTED);
    else
        Thread->alertPending = true;
}

KPRIORITY KeTestThreadPriority(PKTHREAD Thread) {
    DispatcherGuard guard(DispatcherLock());
    return Thread->priority;
}

std::string KeTestThreadName(PKTHREAD Thread) {
    DispatcherGuard guard(DispatcherLock());
    return Thread->name;
}

} // namespace ocq::platform
