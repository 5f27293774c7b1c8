// Code-page conversions over iconv (the C library's converters hold the
// Windows code pages 932 and 1252).
#include "platform/win32/codepage.h"
#include "platform/win32/internal/Sim.h"

#include "platform/internal/Utf.h"

#include <cerrno>
#include <iconv.h>

#include <string>

namespace {

// CP_ACP and CP_OEMCP both resolve to the install's one ansiCodePage, read under the Sim lock;
// another number passes through unchecked and is judged later by IconvName.
UINT Resolve(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_OEMCP) {
        ocq::win32::SimGuard guard(ocq::win32::Sim().lock);
        return ocq::win32::Sim().options.ansiCodePage;
    }
    return codePage;
}

// Null marks a code page without a converter; both conversion directions turn it into
// ERROR_INVALID_PARAMETER, so a code page added here becomes available to both.
const char* IconvName(UINT codePage) {
    switch (codePage) {
    case 932: return "CP932";
    case 1252: return "CP1252";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

// Converts one UTF-16 character (one or two units) to the code page; false
// when the code page cannot hold it.
bool ConvertOne(iconv_t cd, const char16_t* unit, size_t units, std::string* out) {
    // The bytes are laid out low byte first to match the "UTF-16LE" descriptor the caller opened:
    // 0x3042 goes in as 42 30.
    char in[4];
    for (size_t i = 0; i < units; ++i) {
        in[2 * i] = char(unit[i] & 0xFF);
        in[2 * i + 1] = char(unit[i] >> 8);
    }
    char buffer[8];
    char* inPtr = in;
    size_t inLeft = units * 2;
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    // Puts the converter back into its initial state, so that a character that failed before
    // cannot affect this one. On failure nothing is appended to out, which lets the caller add its
    // default instead.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1)) return false;
    out->append(buffer, size_t(outPtr - buffer));
    return true;
}

} // namespace

UINT GetACP() { return Resolve(CP_ACP); }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int count, LPWSTR wide,
                        int wideSize) {
    if (!text || count == 0 || wideSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count takes in the terminator, so "abc" with -1 converts 4 characters and the
    // result counts the null; an explicit count converts just that many and adds no terminator.
    const size_t length = count < 0 ? std::char_traits<char>::length(text) + 1 : size_t(count);
    const char* name = IconvName(Resolve(codePage));
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == iconv_t(-1)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string out;
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    while (inLeft) {
        char16_t buffer[256];
        char* outPtr = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof(buffer);
        // iconv advances in and inLeft itself. When the 256-unit buffer fills up it stops with
        // E2BIG, and the next pass resumes where it left off.
        const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, (sizeof(buffer) - outLeft) / 2);
        if (r == size_t(-1) && errno != E2BIG) {
            if (flags & MB_ERR_INVALID_CHARS) {
                iconv_close(cd);
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            // Covers an invalid byte as well as a lead byte cut off at the end of the input. One
            // byte is skipped per replacement, so inLeft shrinks and the loop ends.
            out += char16_t(0xFFFD); // the replacement character, as Vista and later
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    // Size 0 asks for the length needed, which is known only after the whole conversion; wide is
    // not touched, nor is it when the buffer proves too small.
    if (wideSize == 0) return int(out.size());
    if (out.size() > size_t(wideSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(wide, out.size());
    return int(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int count, LPSTR text, int size,
                        LPCSTR defaultChar, LPBOOL usedDefault) {
    if (!wide || count == 0 || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length = count < 0 ? std::char_traits<char16_t>::length(wide) + 1 : size_t(count);
    const char* name = IconvName(Resolve(codePage));
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    iconv_t cd = iconv_open(name, "UTF-16LE");
    if (cd == iconv_t(-1)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefault) *usedDefault = FALSE;
    std::string out;
    // Converting character by character confines a failure to the one character that caused it.
    for (size_t i = 0; i < length;) {
        // A surrogate pair has to go in as one character: D83D DE00 in code page 1252 then gives
        // one default, not two. A lone surrogate goes in as a single unit, fails and gets the
        // default too.
        const bool pair = i + 1 < length && wide[i] >= 0xD800 && wide[i] < 0xDC00 &&
                          wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000;
        const size_t units = pair ? 2 : 1;
        if (!ConvertOne(cd, wide + i, units, &out)) {
            out += defaultChar && *defaultChar ? defaultChar : "?";
            if (usedDefault) *usedDefault = TRUE;
        }
        i += units;
    }
    iconv_close(cd);
    if (size == 0) return int(out.size());
    if (out.size() > size_t(size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(text, out.size());
    return int(out.size());
}
