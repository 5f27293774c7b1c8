#include "platform/device/HostThread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <thread>

namespace {

// The calling thread alone yields: a thread of its own lowers its priority,
// the thread that started it keeps its own.
TEST(HostThread, YieldingLowersTheCallingThreadOnly) {
    const int before = getpriority(PRIO_PROCESS, 0);
    int inside = 0, after = 0;
    std::thread worker([&] {
        ocq::platform::HostThreadYieldPriority(3);
        inside = getpriority(PRIO_PROCESS, 0);
    });
    worker.join();
    after = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(inside, std::min(before + 3, 19));
    EXPECT_EQ(after, before);
}

} // namespace
