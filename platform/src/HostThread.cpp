#include "platform/device/HostThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace ocq::platform {

void HostThreadYieldPriority(int steps) {
    // On Linux the nice value is the calling thread's own (who 0).
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0) return;
    (void)setpriority(PRIO_PROCESS, 0, current + steps);
}

} // namespace ocq::platform
