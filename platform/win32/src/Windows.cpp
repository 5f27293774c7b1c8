// Windows and their message queues (filled in with the dialog core).
#include "platform/win32/internal/Sim.h"

namespace ocq::win32 {
void ResetWindows() {}
} // namespace ocq::win32
