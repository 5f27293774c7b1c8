// For the few device-model threads that run beside the clock's event thread
// on the host (an encoder's real-time worker): work with time in hand that
// must not take the processor from the event thread, whose events are due at
// their time.
#pragma once

namespace ocq::platform {

// Lowers the calling thread's scheduling priority below the other threads of
// the process (a nicer value by `steps`); the host may refuse, which changes
// nothing else.
void HostThreadYieldPriority(int steps);

} // namespace ocq::platform
