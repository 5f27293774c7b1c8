// Time functions of the Windows run-time library, on the simulated install's
// wall clock and time zone.
#pragma once

#include "platform/win32/types.h"

#include <ctime>

// Seconds since 1970-01-01 00:00 UTC.
__time64_t _time64(__time64_t* timer);
errno_t _localtime64_s(struct tm* result, const __time64_t* time);
errno_t _gmtime64_s(struct tm* result, const __time64_t* time);
// Local time to UTC seconds; normalises the fields (a day beyond the month's
// end moves into the next month). tm_isdst -1 leaves daylight saving to the
// system. -1 for a time before 1970-01-01 00:00 UTC or after 3000-12-31.
__time64_t _mktime64(struct tm* time);
// In the "C" locale: %c is "%m/%d/%y %H:%M:%S", %x "%m/%d/%y", %X "%H:%M:%S".
// Returns the characters written, 0 when they do not fit.
size_t wcsftime(WCHAR* buffer, size_t size, const WCHAR* format, const struct tm* time);
