/*
 * Converts text between UTF-16 and UTF-8, and compares UTF-16 text without regard to case for
 * ASCII and Latin-1 letters. Upcase and EqualNoCase both fold through UpcaseChar, so they agree on
 * what counts as the same letter.
 */
#include "platform/internal/Utf.h"

#include "platform/nt.h"

namespace ocq::platform {

// A surrogate pair is joined before encoding: D83D DE00 becomes 1F600, written as F0 9F 98 80. A
// surrogate without its partner is not rejected; it takes the three-byte branch, so a lone D800
// becomes ED A0 80.
std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Returns false on a bad lead byte, a cut-off sequence or a bad continuation byte; out then holds
// whatever was decoded before it.
bool Utf8ToUtf16(const std::string& text, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        size_t extra;
        if (b < 0x80) { c = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
        else return false;
        // The last continuation byte would sit at i + extra. With two bytes left and extra 2, that
        // is past the end.
        if (i + extra >= text.size() && extra != 0) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            c = (c << 6) | (n & 0x3F);
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // For 1F600 this leaves F600, whose high ten bits (3D) and low ten bits (200) give
            // D83D DE00.
            c -= 0x10000;
            *out += static_cast<char16_t>(0xD800 + (c >> 10));
            *out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *out += static_cast<char16_t>(c);
        }
    }
    return true;
}

char16_t UpcaseChar(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    // Latin-1 lower case sits 20 hex above upper case, so E9 becomes C9. F7 is the division sign,
    // not a letter, and FF has its capital outside this block.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    return c;
}

std::u16string Upcase(const std::u16string& text) {
    std::u16string out = text;
    for (auto& c : out) c = UpcaseChar(c);
    return out;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    // Folding maps one unit to one unit, so texts of different length can't be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpcaseChar(a[i]) != UpcaseChar(b[i])) return false;
    return true;
}

std::u16string FromCounted(const void* unicodeString) {
    auto* s = static_cast<const UNICODE_STRING*>(unicodeString);
    if (!s || !s->Buffer) return {};
    // Length counts bytes, not characters, and no terminator is looked for: 8 bytes give 4 units.
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

} // namespace ocq::platform
