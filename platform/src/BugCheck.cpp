/*
 * Reports a fatal error on stderr, printf style, and flushes it before aborting, since abort need
 * not flush open streams.
 */
#include "platform/internal/BugCheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace ocq::platform {

void BugCheck(const char* name, const char* format, ...) {
    std::fprintf(stderr, "*** BUG CHECK %s: ", name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

} // namespace ocq::platform
