// Stops the process the way a Windows bug check stops the machine: prints the
// check's name and a message to stderr, then aborts.
#pragma once

namespace ocq::platform {

[[noreturn]] void BugCheck(const char* name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace ocq::platform
