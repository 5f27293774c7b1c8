/*
 * Character loops over terminated UTF-16 text, with pool blocks and a parameter lookup built on
 * them. GetUrlParameter walks the list and tests each entry with WideStartsWithNoCase;
 * UrlParameterEquals puts the value in a stack buffer and compares it. The blocks share one pool
 * tag, so they go back through WideFree.
 */
#include "driver/streaming/PbdaText.h"

#include "driver/frame/os/PoolMemory.h"
#include "driver/streaming/PbdaEventManager.h"

namespace {

WCHAR Fold(WCHAR c) { return c >= u'a' && c <= u'z' ? (WCHAR)(c - u'a' + u'A') : c; }

} // namespace

ULONG WideLength(PCWSTR text) {
    ULONG n = 0;
    while (text[n]) ++n;
    return n;
}

ULONG BoundedWideLength(PCWSTR text, ULONG limit) {
    // The character at limit is not read: "abc" with a limit of 3 gives 4, though its terminator
    // comes next.
    for (ULONG n = 0; n < limit; ++n)
        if (!text[n]) return n;
    return limit + 1;
}

bool WideEqual(PCWSTR a, PCWSTR b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

bool WideEqualNoCase(PCWSTR a, PCWSTR b) {
    while (*a && Fold(*a) == Fold(*b)) ++a, ++b;
    return Fold(*a) == Fold(*b);
}

bool WideStartsWithNoCase(PCWSTR text, PCWSTR prefix) {
    // A text shorter than the prefix fails at its terminator, so nothing behind it is read.
    for (; *prefix; ++text, ++prefix)
        if (Fold(*text) != Fold(*prefix)) return false;
    return true;
}

PWSTR WideFind(PWSTR text, PCWSTR needle) {
    for (; *text; ++text) {
        ULONG i = 0;
        while (needle[i] && text[i] == needle[i]) ++i;
        if (!needle[i]) return text;
    }
    // Reached with text at its end; an empty needle matches there.
    return *needle ? nullptr : text;
}

PWSTR WideAllocate(ULONG chars) {
    return static_cast<PWSTR>(AllocZeroed(((SIZE_T)chars + 1) * sizeof(WCHAR), PBDA_POOL_TAG));
}

PWSTR WideDuplicate(const WCHAR* text, ULONG chars) {
    PWSTR copy = WideAllocate(chars);
    // The zeroed block already holds the terminator.
    if (copy && chars) RtlCopyMemory(copy, text, (SIZE_T)chars * sizeof(WCHAR));
    return copy;
}

void WideFree(PWSTR text) { FreeMemory(text, PBDA_POOL_TAG); }

bool GetUrlParameter(PCWSTR parameters, PCWSTR key, PWSTR out) {
    out[0] = 0;
    const ULONG keyLength = WideLength(key);
    PCWSTR p = parameters;
    while (*p) {
        // The '=' must follow at once, so key "city" does not match "cityname=x".
        if (WideStartsWithNoCase(p, key) && p[keyLength] == u'=') {
            p += keyLength + 1;
            ULONG n = 0;
            while (p[n] && p[n] != u';') {
                // A value longer than the buffer counts as missing: cut, it
                // would name another file or city.
                if (n == PBDA_TEXT_CHARS - 1) {
                    out[0] = 0;
                    return false;
                }
                out[n] = p[n];
                ++n;
            }
            out[n] = 0;
            return true;
        }
        while (*p && *p != u';') ++p;
        if (*p == u';') ++p;
    }
    return false;
}

bool UrlParameterEquals(PCWSTR parameters, PCWSTR key, PCWSTR text) {
    WCHAR value[PBDA_TEXT_CHARS];
    return GetUrlParameter(parameters, key, value) && WideEqualNoCase(value, text);
}
