// The seam meter (platform/testing/SeamMeter.h).
#include "platform/internal/SeamMeterHooks.h"
#include "platform/testing/SeamMeter.h"

#include <chrono>
#include <ctime>

namespace ocq::platform {
namespace meter {

std::atomic<bool> g_enabled{false};

namespace {

struct Counters {
    std::atomic<uint64_t> registerReads{0}, registerWrites{0}, interrupts{0}, dpcs{0}, driverNs{0}, modelNs{0},
        wakeNs{0};
};
Counters g_counters;

// Excluded time on this thread so far, and whether an excluded stretch or a
// driver routine is under way here.
thread_local uint64_t t_excludedNs = 0;
thread_local bool t_inExcluded = false;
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

void Add(std::atomic<uint64_t>& counter, uint64_t amount) { counter.fetch_add(amount, std::memory_order_relaxed); }

} // namespace

ExcludedCall::ExcludedCall(Excluded kind) : kind_(kind) {
    if (!Enabled() || t_inExcluded) return;
    t_inExcluded = true;
    outermost_ = true;
    start_ = NowNs();
}

ExcludedCall::~ExcludedCall() {
    if (!outermost_) return;
    const uint64_t spent = NowNs() - start_;
    t_excludedNs += spent;
    t_inExcluded = false;
    Add(kind_ == Excluded::Model ? g_counters.modelNs : g_counters.wakeNs, spent);
}

DriverCall::DriverCall(DriverRoutine routine) {
    if (!Enabled() || t_inDriver) return;
    Add(routine == DriverRoutine::Interrupt ? g_counters.interrupts : g_counters.dpcs, 1);
    t_inDriver = true;
    active_ = true;
    excludedStart_ = t_excludedNs;
    cpuStart_ = ThreadCpuNs();
}

DriverCall::~DriverCall() {
    if (!active_) return;
    const uint64_t cpu = ThreadCpuNs() - cpuStart_;
    const uint64_t excluded = t_excludedNs - excludedStart_;
    t_inDriver = false;
    Add(g_counters.driverNs, cpu > excluded ? cpu - excluded : 0);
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
    for (auto* counter : {&meter::g_counters.registerReads, &meter::g_counters.registerWrites,
                          &meter::g_counters.interrupts, &meter::g_counters.dpcs, &meter::g_counters.driverNs,
                          &meter::g_counters.modelNs, &meter::g_counters.wakeNs})
        counter->store(0);
    meter::g_enabled.store(true);
}

void SeamMeterStop() { meter::g_enabled.store(false); }

SeamCounts SeamMeterRead() {
    SeamCounts counts;
    counts.registerReads = meter::g_counters.registerReads.load();
    counts.registerWrites = meter::g_counters.registerWrites.load();
    counts.interrupts = meter::g_counters.interrupts.load();
    counts.dpcs = meter::g_counters.dpcs.load();
    counts.driverNs = meter::g_counters.driverNs.load();
    counts.modelNs = meter::g_counters.modelNs.load();
    counts.wakeNs = meter::g_counters.wakeNs.load();
    return counts;
}

} // namespace ocq::platform
