// The seam meter (platform/testing/SeamMeter.h).
#include "platform/internal/SeamMeterHooks.h"
#include "platform/testing/SeamMeter.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

// Under valgrind's callgrind tool the driver's routines have their
// instructions collected (scripts/bench.sh --instructions); elsewhere the
// client requests cost a few instructions and do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define OCQ_COLLECT_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#define OCQ_COLLECT_ZERO() CALLGRIND_ZERO_STATS
#define OCQ_COLLECT_DUMP(label) CALLGRIND_DUMP_STATS_AT(label)
#else
#define OCQ_COLLECT_TOGGLE() ((void)0)
#define OCQ_COLLECT_ZERO() ((void)0)
#define OCQ_COLLECT_DUMP(label) ((void)(label))
#endif

namespace ocq::platform {
namespace meter {

std::atomic<bool> g_enabled{false};

namespace {

struct Counters {
    std::atomic<uint64_t> registerReads{0}, registerWrites{0}, interrupts{0}, dpcs{0}, driverNs{0}, interruptNs{0},
        modelNs{0}, wakeNs{0};
};
Counters g_counters;

// Excluded time on this thread so far, and whether an excluded stretch or a
// driver routine is under way here.
thread_local uint64_t t_excludedNs = 0;
thread_local uint64_t t_excludedStretches = 0;
thread_local bool t_inExcluded = false;
thread_local Excluded t_excludedKind = Excluded::Model;
// Wake-up time inside the model call under way on this thread.
thread_local bool t_inWakeInModel = false;
thread_local uint64_t t_wakeInModelNs = 0;
thread_local bool t_inDriver = false;

// Excluded stretches are short and never wait: wall time is their CPU time,
// and the steady clock is far cheaper to read than the thread's CPU clock.
uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Driver routines may wait (the platform's spin locks block): their thread
// CPU time is what counts.
uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(t.tv_nsec);
}

// What reading each clock costs, taken out of the driver's figure: a routine's
// CPU is read by two thread-clock reads around it, and each excluded stretch
// inside it leaves about one steady-clock read outside the stretch, so a
// routine's measure carries one thread-clock read and one steady-clock read
// per stretch that are the meter's, not the driver's. Reading the thread's
// CPU clock is a system call here (about a microsecond, more than many
// service routines take), and what it costs depends on the moment: with ten
// cards' threads busy it takes the scheduler's run-queue lock against them
// and costs several times what it does on a quiet machine. So each routine
// reads the clock twice back to back at its start and takes out what that
// read cost then. The steady clock is cheap and steady: the smallest of a
// few pairs of back-to-back reads is its cost, so what is taken out is never
// more than the meter added.
std::atomic<uint64_t> g_steadyClockNs{0};

template <typename Read> uint64_t ReadCost(Read read) {
    uint64_t least = UINT64_MAX;
    for (int i = 0; i < 64; ++i) {
        const uint64_t first = read();
        const uint64_t second = read();
        if (second - first < least) least = second - first;
    }
    return least;
}

void Add(std::atomic<uint64_t>& counter, uint64_t amount) { counter.fetch_add(amount, std::memory_order_relaxed); }

} // namespace

ExcludedCall::ExcludedCall(Excluded kind) : kind_(kind) {
    if (!Enabled()) return;
    if (t_inExcluded) {
        if (kind == Excluded::ThreadWake && t_excludedKind == Excluded::Model && !t_inWakeInModel) {
            t_inWakeInModel = true;
            wakeInModel_ = true;
            start_ = NowNs();
        }
        return;
    }
    t_inExcluded = true;
    t_excludedKind = kind;
    t_wakeInModelNs = 0;
    outermost_ = true;
    if (t_inDriver) {
        OCQ_COLLECT_TOGGLE(); // not the driver's instructions
        paused_ = true;
    }
    start_ = NowNs();
}

ExcludedCall::~ExcludedCall() {
    if (wakeInModel_) {
        const uint64_t wake = NowNs() - start_;
        t_inWakeInModel = false;
        t_wakeInModelNs += wake;
        Add(g_counters.wakeNs, wake);
        return;
    }
    if (!outermost_) return;
    const uint64_t spent = NowNs() - start_;
    if (paused_) OCQ_COLLECT_TOGGLE();
    t_excludedNs += spent;
    ++t_excludedStretches;
    t_inExcluded = false;
    if (kind_ == Excluded::Model)
        Add(g_counters.modelNs, spent - std::min(spent, t_wakeInModelNs));
    else
        Add(g_counters.wakeNs, spent);
}

DriverCall::DriverCall(DriverRoutine routine) {
    if (!Enabled() || t_inDriver) return;
    if (routine == DriverRoutine::Interrupt) Add(g_counters.interrupts, 1);
    if (routine == DriverRoutine::Dpc) Add(g_counters.dpcs, 1);
    interrupt_ = routine == DriverRoutine::Interrupt;
    t_inDriver = true;
    active_ = true;
    excludedStart_ = t_excludedNs;
    stretchesStart_ = t_excludedStretches;
    const uint64_t before = ThreadCpuNs();
    cpuStart_ = ThreadCpuNs();
    clockReadNs_ = cpuStart_ - before;
    OCQ_COLLECT_TOGGLE(); // the routine's instructions are collected
}

DriverCall::~DriverCall() {
    if (!active_) return;
    OCQ_COLLECT_TOGGLE();
    const uint64_t cpu = ThreadCpuNs() - cpuStart_;
    const uint64_t excluded = t_excludedNs - excludedStart_ + clockReadNs_ +
                              (t_excludedStretches - stretchesStart_) * g_steadyClockNs.load(std::memory_order_relaxed);
    t_inDriver = false;
    const uint64_t own = cpu > excluded ? cpu - excluded : 0;
    Add(g_counters.driverNs, own);
    if (interrupt_) Add(g_counters.interruptNs, own);
}

void CountRegisterRead() {
    if (Enabled()) Add(g_counters.registerReads, 1);
}

void CountRegisterWrite() {
    if (Enabled()) Add(g_counters.registerWrites, 1);
}

} // namespace meter

void SeamMeterStart() {
    meter::g_enabled.store(false);
    meter::g_steadyClockNs.store(meter::ReadCost(meter::NowNs));
    for (auto* counter : {&meter::g_counters.registerReads, &meter::g_counters.registerWrites,
                          &meter::g_counters.interrupts, &meter::g_counters.dpcs, &meter::g_counters.driverNs,
                          &meter::g_counters.interruptNs, &meter::g_counters.modelNs, &meter::g_counters.wakeNs})
        counter->store(0);
    OCQ_COLLECT_ZERO();
    meter::g_enabled.store(true);
}

void SeamMeterStop() { meter::g_enabled.store(false); }

void SeamMeterDumpInstructions(uint64_t frames) {
    char label[48];
    std::snprintf(label, sizeof label, "driver frames=%" PRIu64, frames);
    OCQ_COLLECT_DUMP(label);
}

void SeamMeterRunProcess(void (*work)(void*), void* context) {
    meter::DriverCall call(meter::DriverRoutine::Process);
    work(context);
}

SeamCounts SeamMeterRead() {
    SeamCounts counts;
    counts.registerReads = meter::g_counters.registerReads.load();
    counts.registerWrites = meter::g_counters.registerWrites.load();
    counts.interrupts = meter::g_counters.interrupts.load();
    counts.dpcs = meter::g_counters.dpcs.load();
    counts.driverNs = meter::g_counters.driverNs.load();
    counts.interruptNs = meter::g_counters.interruptNs.load();
    counts.modelNs = meter::g_counters.modelNs.load();
    counts.wakeNs = meter::g_counters.wakeNs.load();
    return counts;
}

} // namespace ocq::platform
