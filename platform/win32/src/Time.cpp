// Wall clock, tick count and time conversions of kernel32 and the run-time
// library, on the simulated install's clock and time zone.
#include "platform/win32/crt/time.h"
#include "platform/win32/internal/Calendar.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/wintime.h"

#include "platform/device/Clock.h"

#include <cerrno>
#include <string>

namespace ocq::win32 {

// Converts between calendar dates, file times and Unix times, and serves the clock functions from
// the install's wall time, tick offset and time zone. Conversions go through a count of days from
// 1970-01-01: this function and CivilFromDays translate dates to and from it, while SplitFileTime
// and FillTm cut a time into days and a rest. Local time is UTC minus the bias, so the way back
// adds it.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, which puts the leap day at the end of the year. January 2010
    // becomes month 10 of 2009.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Taking off 399 makes the division round down for
    // negative years: year -1 falls in era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // The fraction gives the days before a month when March is 0: 0 for March, 31 for April, 61
    // for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, becomes
    // 145999 and gives year 399; without the correction it would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = int64_t(yoe) + era * 400 + (*month <= 2);
}

// 2000 is a leap year, 1900 is not.
bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(int64_t year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace ocq::win32

using namespace ocq::win32;

namespace {

constexpr int64_t k100nsPerSecond = 10000000LL;
constexpr int64_t k100nsPerDay = 86400LL * k100nsPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

// Needs a value of zero or more, because the divisions round toward zero. Parts of a millisecond
// are dropped.
void SplitFileTime(int64_t value, SYSTEMTIME* st) {
    int64_t days = value / k100nsPerDay;
    int64_t rest = value % k100nsPerDay;
    int64_t year;
    unsigned month, day;
    CivilFromDays(days - kDays1601To1970, &year, &month, &day);
    st->wYear = WORD(year);
    st->wMonth = WORD(month);
    st->wDay = WORD(day);
    // Sunday is 0, so day 0 has to give 1.
    st->wDayOfWeek = WORD((days + 1) % 7); // 1601-01-01 was a Monday
    st->wHour = WORD(rest / (3600 * k100nsPerSecond));
    rest %= 3600 * k100nsPerSecond;
    st->wMinute = WORD(rest / (60 * k100nsPerSecond));
    rest %= 60 * k100nsPerSecond;
    st->wSecond = WORD(rest / k100nsPerSecond);
    st->wMilliseconds = WORD(rest % k100nsPerSecond / 10000);
}

void FillTm(int64_t unixSeconds, struct tm* out) {
    int64_t days = unixSeconds / 86400, rest = unixSeconds % 86400;
    // Times before 1970 leave a negative rest, so a day is borrowed: -1 becomes day -1 at
    // 23:59:59. This arises when a zone behind UTC shows a time close to the epoch.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    *out = {};
    out->tm_year = int(year - 1900);
    out->tm_mon = int(month - 1);
    out->tm_mday = int(day);
    out->tm_hour = int(rest / 3600);
    out->tm_min = int(rest % 3600 / 60);
    out->tm_sec = int(rest % 60);
    // Adding 11 gives 4, Thursday, for day 0 and keeps the sum positive for a remainder as low as
    // -6.
    out->tm_wday = int(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    out->tm_yday = int(days - DaysFromCivil(year, 1, 1));
    out->tm_isdst = 0;
}

constexpr __time64_t kMaxTime64 = 32535215999LL; // 3000-12-31 23:59:59 UTC

} // namespace

void GetSystemTimeAsFileTime(LPFILETIME time) { *time = ToFileTime(NowFileTime()); }

void GetSystemTime(LPSYSTEMTIME time) { SplitFileTime(NowFileTime(), time); }

void GetLocalTime(LPSYSTEMTIME time) { SplitFileTime(NowFileTime() - LocalBias100ns(), time); }

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    // The month is tested before DaysInMonth is called, since that function needs it in range. On
    // failure the output is left untouched.
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Moves the count to start in 1601, so 1601-01-01 at midnight gives a file time of 0.
    const int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDays1601To1970;
    const int64_t value = days * k100nsPerDay +
                          (int64_t(st->wHour) * 3600 + st->wMinute * 60 + st->wSecond) * k100nsPerSecond +
                          int64_t(st->wMilliseconds) * 10000;
    *ft = ToFileTime(value);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    const int64_t value = FromFileTime(*ft);
    // A file time with its top bit set turns negative here and is refused.
    if (value < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SplitFileTime(value, st);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
    *local = ToFileTime(FromFileTime(*ft) - LocalBias100ns());
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
    *ft = ToFileTime(FromFileTime(*local) + LocalBias100ns());
    return TRUE;
}

// The date packs 7 bits of years since 1980, 4 of month and 5 of day: 0x3C6F is 2010-03-15.
// Seconds are stored halved. A month or day of 0 fails in SystemTimeToFileTime.
BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME ft) {
    SYSTEMTIME st{};
    st.wYear = WORD(1980 + (fatDate >> 9));
    st.wMonth = WORD((fatDate >> 5) & 0xF);
    st.wDay = WORD(fatDate & 0x1F);
    st.wHour = WORD(fatTime >> 11);
    st.wMinute = WORD((fatTime >> 5) & 0x3F);
    st.wSecond = WORD((fatTime & 0x1F) * 2);
    return SystemTimeToFileTime(&st, ft);
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // Compared as unsigned, so values with the top bit set sort last.
    const uint64_t x = uint64_t(FromFileTime(*a)), y = uint64_t(FromFileTime(*b));
    return x < y ? -1 : x > y ? 1 : 0;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
    *info = {};
    SimGuard guard(Sim().lock);
    info->Bias = Sim().options.timeZoneBias;
    // This result says the zone has no daylight saving, which fits the zero bias fields left
    // beside Bias.
    return TIME_ZONE_ID_UNKNOWN;
}

ULONGLONG GetTickCount64() {
    int64_t offset;
    {
        SimGuard guard(Sim().lock);
        offset = Sim().options.tickOffsetMs;
    }
    // The offset may be negative; a sum below zero wraps to a very large count.
    return ULONGLONG(int64_t(ocq::platform::ClockNowNs() / 1000000) + offset);
}

// Keeps the low 32 bits, which wrap after about 49.7 days. Unsigned subtraction of two readings
// still gives the right interval across one wrap.
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

void Sleep(DWORD milliseconds) { ocq::platform::PlatformSleepMs(milliseconds); }

// --- run-time library --------------------------------------------------------

__time64_t _time64(__time64_t* timer) {
    const __time64_t now = (NowFileTime() - kFileTimeOfUnixEpoch) / k100nsPerSecond;
    if (timer) *timer = now;
    return now;
}

errno_t _gmtime64_s(struct tm* result, const __time64_t* time) {
    if (!result || !time) return EINVAL;
    if (*time < 0 || *time > kMaxTime64) {
        *result = {};
        result->tm_year = result->tm_mon = result->tm_mday = -1;
        return EINVAL;
    }
    FillTm(*time, result);
    return 0;
}

errno_t _localtime64_s(struct tm* result, const __time64_t* time) {
    if (!result || !time) return EINVAL;
    // The limits apply to the UTC value. The local time passed to FillTm may lie slightly outside
    // them.
    if (*time < 0 || *time > kMaxTime64) {
        *result = {};
        result->tm_year = result->tm_mon = result->tm_mday = -1;
        return EINVAL;
    }
    FillTm(*time - LocalBias100ns() / k100nsPerSecond, result);
    return 0;
}

__time64_t _mktime64(struct tm* time) {
    if (!time) return -1;
    // Normalise seconds, minutes and hours into days, months into years, then
    // days through the months.
    int64_t sec = time->tm_sec, min = time->tm_min, hour = time->tm_hour;
    int64_t mon = time->tm_mon, year = int64_t(time->tm_year) + 1900;
    // Negative months borrow whole years: -1 gives December of the year before, and -12 gives
    // January of it.
    year += mon >= 0 ? mon / 12 : -((11 - mon) / 12);
    mon = ((mon % 12) + 12) % 12;
    // The day is an offset from the first of the month, so 31 February 2010 is 30 days after the
    // 1st, which is 3 March.
    const int64_t days = DaysFromCivil(year, unsigned(mon + 1), 1) + time->tm_mday - 1;
    const int64_t local = days * 86400 + hour * 3600 + min * 60 + sec;
    const int64_t utc = local + LocalBias100ns() / k100nsPerSecond;
    if (utc < 0 || utc > kMaxTime64) return -1;
    // The caller's fields are rewritten only after the range check, from local time, so weekday
    // and day of year come out right as well.
    FillTm(local, time);
    return utc;
}

// Builds the whole text first and copies it only if it fits with its null, so the caller does not
// get a partial result.
size_t wcsftime(WCHAR* buffer, size_t size, const WCHAR* format, const struct tm* t) {
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
    std::u16string out;
    auto put = [&](const char* text) {
        while (*text) out += char16_t(*text++);
    };
    // The sign goes on after the padding: -5 at width 2 becomes -05.
    auto num = [&](int value, int width) {
        std::string digits = std::to_string(value < 0 ? -value : value);
        while (int(digits.size()) < width) digits = "0" + digits;
        if (value < 0) digits = "-" + digits;
        put(digits.c_str());
    };
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == u'#') ++p; // the alternate form changes nothing that is used here
        // Brings any weekday or month into the range of the name tables, negative ones too:
        // weekday -1 becomes 6.
        const int wday = ((t->tm_wday % 7) + 7) % 7, mon = ((t->tm_mon % 12) + 12) % 12;
        switch (*p) {
        case u'c': num(t->tm_mon + 1, 2); put("/"); num(t->tm_mday, 2); put("/");
                   num((t->tm_year + 1900) % 100, 2); put(" "); num(t->tm_hour, 2); put(":");
                   num(t->tm_min, 2); put(":"); num(t->tm_sec, 2); break;
        case u'x': num(t->tm_mon + 1, 2); put("/"); num(t->tm_mday, 2); put("/");
                   num((t->tm_year + 1900) % 100, 2); break;
        case u'X': num(t->tm_hour, 2); put(":"); num(t->tm_min, 2); put(":"); num(t->tm_sec, 2); break;
        case u'a': out.append(std::u16string(kDays[wday], kDays[wday] + 3)); break;
        case u'A': put(kDays[wday]); break;
        case u'b': out.append(std::u16string(kMonths[mon], kMonths[mon] + 3)); break;
        case u'B': put(kMonths[mon]); break;
        case u'd': num(t->tm_mday, 2); break;
        case u'H': num(t->tm_hour, 2); break;
        // Hours 0 and 12 both show as 12, and 13 shows as 01.
        case u'I': num(t->tm_hour % 12 == 0 ? 12 : t->tm_hour % 12, 2); break;
        case u'j': num(t->tm_yday + 1, 3); break;
        case u'm': num(t->tm_mon + 1, 2); break;
        case u'M': num(t->tm_min, 2); break;
        case u'p': put(t->tm_hour < 12 ? "AM" : "PM"); break;
        case u'S': num(t->tm_sec, 2); break;
        case u'w': num(wday, 1); break;
        case u'y': num((t->tm_year + 1900) % 100, 2); break;
        case u'Y': num(t->tm_year + 1900, 1); break;
        case u'%': out += u'%'; break;
        // The format ended right after a percent sign. Stepping back lets the loop's own increment
        // land on the null and stop.
        case 0: --p; break;
        default: errno = EINVAL; if (size) buffer[0] = 0; return 0;
        }
    }
    if (out.size() + 1 > size) {
        if (size) buffer[0] = 0;
        errno = ERANGE;
        return 0;
    }
    out.copy(buffer, out.size());
    buffer[out.size()] = 0;
    return out.size();
}
