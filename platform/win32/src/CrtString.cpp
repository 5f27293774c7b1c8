// Wide-string functions of the Windows run-time library.
#include "platform/win32/crt/string.h"
#include "platform/win32/internal/Format.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

WCHAR UpperC(WCHAR c) { return c >= u'a' && c <= u'z' ? WCHAR(c - 32) : c; }
WCHAR LowerC(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c + 32) : c; }

// The run-time library's invalid-parameter handler ends the program.
[[noreturn]] void InvalidParameter(const char* routine) {
    std::fprintf(stderr, "%s: invalid parameter (buffer too small or null); the program ends\n",
                 routine);
    std::abort();
}

bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// Common part of wcstol and wcstoul: the magnitude (saturated), its sign and
// where the digits ended.
bool ParseInteger(const WCHAR* s, WCHAR** end, int base, uint64_t* magnitude, bool* negative) {
    const WCHAR* p = s;
    while (IsSpace(*p)) ++p;
    *negative = false;
    if (*p == u'+' || *p == u'-') *negative = *p++ == u'-';
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
        DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    const WCHAR* digits = p;
    uint64_t value = 0;
    bool overflow = false;
    for (; DigitValue(*p) < base; ++p) {
        value = value * unsigned(base) + unsigned(DigitValue(*p));
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0x100000000ull;
        }
    }
    if (p == digits) {
        if (end) *end = const_cast<WCHAR*>(s);
        *magnitude = 0;
        *negative = false;
        return true;
    }
    if (end) *end = const_cast<WCHAR*>(p);
    *magnitude = overflow ? 0x100000000ull : value;
    return true;
}

} // namespace

size_t wcslen(const WCHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

size_t wcsnlen(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, SIZE_MAX); }

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        // The "C" locale compares lower-cased characters.
        const WCHAR x = LowerC(*a), y = LowerC(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (!*s) return nullptr;
    }
}
WCHAR* wcschr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
    const WCHAR* found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (!*s) return found;
    }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find) {
    if (!*find) return s;
    for (; *s; ++s) {
        size_t i = 0;
        while (find[i] && s[i] == find[i]) ++i;
        if (!find[i]) return s;
    }
    return nullptr;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* find) {
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), find));
}

WCHAR* _wcsupr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p) *p = UpperC(*p);
    return s;
}

errno_t _wcsupr_s(WCHAR* s, size_t size) {
    if (!s || wcsnlen(s, size) == size) InvalidParameter("_wcsupr_s");
    _wcsupr(s);
    return 0;
}

errno_t wcsncpy_s(WCHAR* dest, size_t size, const WCHAR* src, size_t count) {
    if (!dest || size == 0 || !src) InvalidParameter("wcsncpy_s");
    size_t n = 0;
    while (n < count && src[n]) {
        if (n + 1 >= size) {
            if (count == _TRUNCATE) {
                dest[n] = 0;
                return STRUNCATE;
            }
            dest[0] = 0;
            InvalidParameter("wcsncpy_s");
        }
        dest[n] = src[n];
        ++n;
    }
    dest[n] = 0;
    return 0;
}

errno_t wcscpy_s(WCHAR* dest, size_t size, const WCHAR* src) {
    if (!dest || !src || wcslen(src) + 1 > size) InvalidParameter("wcscpy_s");
    return wcsncpy_s(dest, size, src, SIZE_MAX - 1);
}

errno_t wcscat_s(WCHAR* dest, size_t size, const WCHAR* src) {
    if (!dest || !src) InvalidParameter("wcscat_s");
    const size_t used = wcsnlen(dest, size);
    if (used == size || used + wcslen(src) + 1 > size) InvalidParameter("wcscat_s");
    return wcscpy_s(dest + used, size - used, src);
}

LONG wcstol(const WCHAR* s, WCHAR** end, int base) {
    uint64_t magnitude;
    bool negative;
    ParseInteger(s, end, base, &magnitude, &negative);
    if (!negative && magnitude > 0x7FFFFFFF) {
        errno = ERANGE;
        return 0x7FFFFFFF;
    }
    if (negative && magnitude > 0x80000000ull) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return negative ? LONG(-int64_t(magnitude)) : LONG(magnitude);
}

ULONG wcstoul(const WCHAR* s, WCHAR** end, int base) {
    uint64_t magnitude;
    bool negative;
    ParseInteger(s, end, base, &magnitude, &negative);
    if (magnitude > 0xFFFFFFFFull) {
        errno = ERANGE;
        return 0xFFFFFFFFu;
    }
    return negative ? ULONG(0 - uint32_t(magnitude)) : ULONG(magnitude);
}

int _wtoi(const WCHAR* s) { return int(wcstol(s, nullptr, 10)); }

int _vsnwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, va_list args) {
    if (!buffer || size == 0 || !format) InvalidParameter("_vsnwprintf_s");
    const std::u16string text = ocq::win32::FormatWide(format, args);
    const size_t limit = count == _TRUNCATE ? size - 1 : count < size ? count : size - 1;
    if (text.size() > limit) {
        if (count != _TRUNCATE && count >= size) {
            buffer[0] = 0;
            InvalidParameter("_vsnwprintf_s");
        }
        text.copy(buffer, limit);
        buffer[limit] = 0;
        return -1;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return int(text.size());
}

int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = _vsnwprintf_s(buffer, size, count, format, args);
    va_end(args);
    return n;
}

int vswprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, va_list args) {
    if (!buffer || size == 0 || !format) InvalidParameter("vswprintf_s");
    const std::u16string text = ocq::win32::FormatWide(format, args);
    if (text.size() + 1 > size) {
        buffer[0] = 0;
        InvalidParameter("vswprintf_s");
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return int(text.size());
}

int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vswprintf_s(buffer, size, format, args);
    va_end(args);
    return n;
}

int _vscwprintf(const WCHAR* format, va_list args) {
    return int(ocq::win32::FormatWide(format, args).size());
}

namespace {

errno_t CopyPart(const WCHAR* from, size_t n, WCHAR* dest, size_t size) {
    if (!dest) return 0;
    if (n + 1 > size) {
        if (size) dest[0] = 0;
        return ERANGE;
    }
    for (size_t i = 0; i < n; ++i) dest[i] = from[i];
    dest[n] = 0;
    return 0;
}

} // namespace

errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveSize, WCHAR* dir,
                      size_t dirSize, WCHAR* fname, size_t fnameSize, WCHAR* ext, size_t extSize) {
    if (!path) return EINVAL;
    const WCHAR* p = path;
    size_t driveLength = 0;
    if (p[0] && p[1] == u':') driveLength = 2;
    const WCHAR* rest = p + driveLength;
    const WCHAR* lastSep = nullptr;
    const WCHAR* lastDot = nullptr;
    for (const WCHAR* q = rest; *q; ++q) {
        if (*q == u'\\' || *q == u'/') lastSep = q, lastDot = nullptr;
        else if (*q == u'.') lastDot = q;
    }
    const WCHAR* nameStart = lastSep ? lastSep + 1 : rest;
    const WCHAR* end = rest + wcslen(rest);
    const WCHAR* nameEnd = lastDot ? lastDot : end;
    errno_t error = CopyPart(p, driveLength, drive, driveSize);
    if (!error) error = CopyPart(rest, size_t(nameStart - rest), dir, dirSize);
    if (!error) error = CopyPart(nameStart, size_t(nameEnd - nameStart), fname, fnameSize);
    if (!error) error = CopyPart(nameEnd, size_t(end - nameEnd), ext, extSize);
    if (error) {
        // The secure form clears every part when one does not fit.
        CopyPart(u"", 0, drive, driveSize);
        CopyPart(u"", 0, dir, dirSize);
        CopyPart(u"", 0, fname, fnameSize);
        CopyPart(u"", 0, ext, extSize);
    }
    return error;
}

errno_t _wmakepath_s(WCHAR* path, size_t size, const WCHAR* drive, const WCHAR* dir,
                     const WCHAR* fname, const WCHAR* ext) {
    std::u16string out;
    if (drive && *drive) {
        out += drive[0];
        out += u':';
    }
    if (dir && *dir) {
        out += dir;
        if (out.back() != u'\\' && out.back() != u'/') out += u'\\';
    }
    if (fname) out += fname;
    if (ext && *ext) {
        if (ext[0] != u'.') out += u'.';
        out += ext;
    }
    if (!path || out.size() + 1 > size) {
        if (path && size) path[0] = 0;
        return ERANGE;
    }
    out.copy(path, out.size());
    path[out.size()] = 0;
    return 0;
}
