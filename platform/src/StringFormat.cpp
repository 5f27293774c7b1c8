// The safe string routines (ntstrsafe) with one printf for both character widths.
#include "platform/nt.h"

#include <cstring>
#include <string>

namespace {

// Upper limit for buffer sizes in characters. The copy and append routines without a count also
// pass it as their copy limit.
constexpr size_t kMaxCch = NTSTRSAFE_MAX_CCH;

template <class C>
size_t Length(const C* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Output into a fixed buffer of cch characters; remembers whether it was cut.
template <class C>
struct Sink {
    C* dest;
    // Capacity in characters, terminator included.
    size_t cch;
    size_t used = 0;
    bool truncated = false;
    // Holds back the last place for the terminator: with cch 4, three characters are stored and a
    // fourth only sets truncated. Later output is dropped too, so formatting can run on without
    // checks at its call sites.
    void Put(C c) {
        if (used + 1 < cch) dest[used++] = c;
        else truncated = true;
    }
    // Needs cch of at least 1, which CchPrintf ensures; used never passes cch - 1.
    void Finish() { dest[used] = 0; }
};

// Pads with spaces to the width, before the text or after it when left is set. Text longer than
// the width is written in full.
template <class C, class S>
void PutText(Sink<C>& out, const S* text, size_t n, int width, bool left) {
    const size_t pad = width > 0 && size_t(width) > n ? size_t(width) - n : 0;
    if (!left) for (size_t i = 0; i < pad; ++i) out.Put(C(' '));
    for (size_t i = 0; i < n; ++i) {
        // Made unsigned first, so that a narrow byte such as 0xE9 does not widen to 0xFFE9.
        const auto c = static_cast<std::make_unsigned_t<S>>(text[i]);
        // Narrow text in a wide format is Latin-1; wide text in a narrow one
        // keeps the characters that fit.
        out.Put(sizeof(C) == 1 && c > 0xFF ? C('?') : C(c));
    }
    if (left) for (size_t i = 0; i < pad; ++i) out.Put(C(' '));
}

// A negative precision means no limit. The limit is tested before the character is read, so text
// with a precision needs no terminator within that many characters.
template <class S>
size_t BoundedLength(const S* s, int precision) {
    size_t n = 0;
    while ((precision < 0 || n < size_t(precision)) && s[n]) ++n;
    return n;
}

// Walks the format once and takes arguments in the order C prescribes: a starred width, a starred
// precision, then the value. Cut output is still terminated and reported as
// STATUS_BUFFER_OVERFLOW. The caller has checked the pointers and the size.
template <class C>
NTSTATUS Format(C* dest, size_t cch, const C* format, va_list args) {
    Sink<C> out{dest, cch};
    for (const C* p = format; *p; ++p) {
        if (*p != C('%')) {
            out.Put(*p);
            continue;
        }
        ++p;
        bool left = false, zero = false, plus = false, space = false, alt = false;
        // Flags may come in any order. A leading 0 is consumed here before the width is read, so
        // "%08X" means zero padding with width 8.
        for (;; ++p) {
            if (*p == C('-')) left = true;
            else if (*p == C('0')) zero = true;
            else if (*p == C('+')) plus = true;
            else if (*p == C(' ')) space = true;
            else if (*p == C('#')) alt = true;
            else break;
        }
        int width = 0;
        if (*p == C('*')) {
            width = va_arg(args, int);
            // A negative starred width stands for the minus flag plus the positive width.
            if (width < 0) { left = true; width = -width; }
            ++p;
        } else {
            while (*p >= C('0') && *p <= C('9')) width = width * 10 + int(*p++ - C('0'));
        }
        // -1 means that no precision was given, which differs from 0: a lone dot gives 0. A
        // negative starred precision counts as not given too, because the code below tests for
        // less than zero.
        int precision = -1;
        if (*p == C('.')) {
            ++p;
            precision = 0;
            if (*p == C('*')) { precision = va_arg(args, int); ++p; }
            else while (*p >= C('0') && *p <= C('9')) precision = precision * 10 + int(*p++ - C('0'));
        }
        // Size prefixes: h, hh, l, ll, w, z, I64, I32, I.
        int size = 0; // 0 int, 1 long (32-bit here), 2 64-bit, -1 short
        // The forced flags matter for text conversions only; numbers look at size.
        bool wide = sizeof(C) == 2, narrowForced = false, wideForced = false;
        // Consumes prefixes until another character turns up, so combined ones pass through the
        // same switch.
        for (bool more = true; more;) {
            switch (static_cast<char>(*p)) {
            case 'h': size = -1; narrowForced = true; ++p; break;
            case 'l':
                // A single l also makes text wide, as in "%ls"; ll affects only the integer size.
                if (p[1] == C('l')) { size = 2; p += 2; }
                else { size = 1; wideForced = true; ++p; }
                break;
            case 'w': wideForced = true; ++p; break;
            case 'z': size = 2; ++p; break;
            case 'I':
                if (p[1] == C('6') && p[2] == C('4')) { size = 2; p += 3; }
                else if (p[1] == C('3') && p[2] == C('2')) { size = 1; p += 3; }
                else { size = 2; ++p; }
                break;
            default: more = false;
            }
        }
        const C conv = *p;
        // The format ended inside a conversion. Leaving now keeps the loop's increment from
        // stepping over the terminator: "50%" prints "50".
        if (conv == 0) break;
        switch (static_cast<char>(conv)) {
        case '%': out.Put(C('%')); break;
        case 'c': {
            const int c = va_arg(args, int);
            // A code above 0xFF cannot be held in narrow output and becomes a question mark.
            const C ch = C(sizeof(C) == 1 && c > 0xFF ? '?' : c);
            PutText(out, &ch, 1, width, left);
            break;
        }
        case 's':
        case 'S': {
            // %s takes the routine's own width, %S the other one.
            bool wideArg = conv == C('s') ? wide : !wide;
            if (wideForced) wideArg = true;
            // Tested last, so h wins if both kinds of prefix are present.
            if (narrowForced) wideArg = false;
            if (wideArg) {
                const WCHAR* s = va_arg(args, const WCHAR*);
                // The substitute is subject to width and precision like other text: "%.3s" with a
                // null pointer prints "(nu".
                if (!s) s = u"(null)";
                PutText(out, s, BoundedLength(s, precision), width, left);
            } else {
                const char* s = va_arg(args, const char*);
                if (!s) s = "(null)";
                PutText(out, s, BoundedLength(s, precision), width, left);
            }
            break;
        }
        case 'Z': {
            // %wZ: a UNICODE_STRING*, %Z: an ANSI_STRING*.
            if (wideForced) {
                const UNICODE_STRING* s = va_arg(args, const UNICODE_STRING*);
                // The counted length ends the text, so no terminator is needed. Length is in bytes
                // and is halved for wide text. Precision is not applied to this conversion.
                if (s && s->Buffer) PutText(out, s->Buffer, s->Length / sizeof(WCHAR), width, left);
                else PutText(out, u"(null)", 6, width, left);
            } else {
                const ANSI_STRING* s = va_arg(args, const ANSI_STRING*);
                if (s && s->Buffer) PutText(out, s->Buffer, s->Length, width, left);
                else PutText(out, "(null)", 6, width, left);
            }
            break;
        }
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'p': {
            const bool isSigned = conv == C('d') || conv == C('i');
            uint64_t magnitude;
            bool negative = false;
            if (conv == C('p')) {
                magnitude = reinterpret_cast<uintptr_t>(va_arg(args, void*));
                // Pointers get 16 digits with leading zeros unless the format asks for another
                // count.
                if (precision < 0) precision = 16;
            } else if (size == 2) {
                // Sign and magnitude are kept apart so that one digit loop serves signed and
                // unsigned values. The unsigned negation also handles the smallest int64_t, whose
                // magnitude of 2^63 has no signed form.
                const uint64_t v = va_arg(args, uint64_t);
                negative = isSigned && int64_t(v) < 0;
                magnitude = negative ? 0 - v : v;
            } else {
                // Arguments narrower than int arrive promoted, so they are read as 32 bits and cut
                // down afterwards. With "%hd", 0xFFFF becomes -1 and thus a minus sign and
                // magnitude 1; with "%hu" it stays 65535.
                const unsigned v = va_arg(args, unsigned);
                uint64_t value = size == -1 ? (isSigned ? uint64_t(int64_t(int16_t(v))) : uint16_t(v))
                                            : (isSigned ? uint64_t(int64_t(int32_t(v))) : uint32_t(v));
                negative = isSigned && int64_t(value) < 0;
                magnitude = negative ? 0 - value : value;
            }
            const unsigned base = (conv == C('x') || conv == C('X') || conv == C('p')) ? 16
                                  : conv == C('o') ? 8 : 10;
            const char* digitsOf = conv == C('x') ? "0123456789abcdef" : "0123456789ABCDEF";
            // The longest number is a 64-bit value in octal, 22 digits.
            char digits[32];
            int n = 0;
            // Collects digits lowest first; they are printed from the end. Zero still yields one
            // digit.
            do {
                digits[n++] = digitsOf[magnitude % base];
                magnitude /= base;
            } while (magnitude);
            // As in C, an explicit precision of 0 prints no digits for the value zero.
            if (precision == 0 && n == 1 && digits[0] == '0') n = 0;
            char prefix[3] = {};
            // At most one prefix applies: the sign comes first, plus wins over space, and the
            // alternate forms are left for numbers without a sign.
            if (negative) prefix[0] = '-';
            else if (isSigned && plus) prefix[0] = '+';
            else if (isSigned && space) prefix[0] = ' ';
            else if (alt && base == 16 && n) { prefix[0] = '0'; prefix[1] = char(conv == C('X') ? 'X' : 'x'); }
            else if (alt && base == 8) prefix[0] = '0';
            const int prefixLength = int(std::strlen(prefix));
            // Precision is a minimum digit count. "%+8.3d" with 42 has two digits, one added zero
            // and the plus sign, so the padding is 8 - 1 - 1 - 2 = 4 and the result is "    +042".
            const int zeros = precision > n ? precision - n : 0;
            int pad = width - prefixLength - zeros - n;
            if (pad < 0) pad = 0;
            // The minus flag or a given precision turns zero padding off.
            const bool zeroPad = zero && !left && precision < 0;
            // Spaces go before the prefix but padding zeros after it, so "%05d" with -5 gives
            // "-0005" and the sign stays in front.
            if (!left && !zeroPad) for (int i = 0; i < pad; ++i) out.Put(C(' '));
            for (int i = 0; i < prefixLength; ++i) out.Put(C(prefix[i]));
            if (zeroPad) for (int i = 0; i < pad; ++i) out.Put(C('0'));
            for (int i = 0; i < zeros; ++i) out.Put(C('0'));
            while (n) out.Put(C(digits[--n]));
            if (left) for (int i = 0; i < pad; ++i) out.Put(C(' '));
            break;
        }
        default:
            // An unknown conversion is copied as it stands.
            out.Put(C('%'));
            out.Put(conv);
        }
    }
    // Runs for cut output and for an early end of the format too, so the buffer is terminated
    // whenever this function returns.
    out.Finish();
    return out.truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

template <class C>
NTSTATUS CchPrintf(C* dest, size_t cch, const C* format, va_list args) {
    // Rejects a size of 0 before anything is written, because even an empty result needs one place
    // for the terminator.
    if (cch == 0 || cch > kMaxCch) return STATUS_INVALID_PARAMETER;
    if (!dest) return STATUS_INVALID_PARAMETER;
    // The buffer is known to be usable at this point, so the caller finds an empty string rather
    // than stale text.
    if (!format) {
        dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    return Format(dest, cch, format, args);
}

// Copies up to maxCopy characters or to the end of src and then terminates. A null src counts as
// empty and succeeds.
template <class C>
NTSTATUS CchCopyN(C* dest, size_t cch, const C* src, size_t maxCopy) {
    if (cch == 0 || cch > kMaxCch || !dest) return STATUS_INVALID_PARAMETER;
    size_t i = 0;
    // The count is tested before src is read, so a source limited by maxCopy need not be
    // terminated.
    while (i < maxCopy && src && src[i]) {
        // Reached only when another character is waiting. With cch 4, "abc" fits and succeeds,
        // while "abcd" stores "abc" and reports the overflow.
        if (i + 1 >= cch) {
            dest[i] = 0;
            return STATUS_BUFFER_OVERFLOW;
        }
        dest[i] = src[i];
        ++i;
    }
    dest[i] = 0;
    return STATUS_SUCCESS;
}

template <class C>
NTSTATUS CchLength(const C* s, size_t cchMax, size_t* length) {
    if (!s || cchMax > kMaxCch) {
        if (length) *length = 0;
        return STATUS_INVALID_PARAMETER;
    }
    size_t n = 0;
    while (n < cchMax && s[n]) ++n;
    // No terminator was found within the limit. The limit includes the terminator, so "abc" needs
    // cchMax of at least 4, and a limit of 0 fails as well. The length is then reported as 0.
    if (n == cchMax) {
        if (length) *length = 0;
        return STATUS_INVALID_PARAMETER;
    }
    if (length) *length = n;
    return STATUS_SUCCESS;
}

// The destination must already hold a terminated string within cch; otherwise it is left
// untouched. When the addition does not fit, the old text stays and as much as possible of src
// follows it.
template <class C>
NTSTATUS CchCat(C* dest, size_t cch, const C* src) {
    size_t used;
    if (!NT_SUCCESS(CchLength(dest, cch, &used))) return STATUS_INVALID_PARAMETER;
    // CchLength succeeded, so used is below cch and at least one place remains: with cch 8 and
    // "abc" present, 5 are left, for four characters and the terminator.
    return CchCopyN(dest + used, cch - used, src, kMaxCch);
}

} // namespace

// Generates the routines in pairs: Cch forms count characters, Cb forms count bytes and divide by
// the character size. The division rounds down, so 7 bytes hold 3 wide characters and a single
// byte holds none, which is rejected as size 0. RtlStringCbLength multiplies its result back into
// bytes.
#define DEFINE_SAFE_ROUTINES(SUFFIX, C)                                                          \
    NTSTATUS RtlStringCchCopy##SUFFIX(C* d, size_t cch, const C* s) { return CchCopyN(d, cch, s, kMaxCch); } \
    NTSTATUS RtlStringCbCopy##SUFFIX(C* d, size_t cb, const C* s) {                             \
        return CchCopyN(d, cb / sizeof(C), s, kMaxCch);                                         \
    }                                                                                           \
    NTSTATUS RtlStringCchCopyN##SUFFIX(C* d, size_t cch, const C* s, size_t n) {                \
        return CchCopyN(d, cch, s, n);                                                          \
    }                                                                                           \
    NTSTATUS RtlStringCbCopyN##SUFFIX(C* d, size_t cb, const C* s, size_t n) {                  \
        return CchCopyN(d, cb / sizeof(C), s, n / sizeof(C));                                   \
    }                                                                                           \
    NTSTATUS RtlStringCchCat##SUFFIX(C* d, size_t cch, const C* s) { return CchCat(d, cch, s); } \
    NTSTATUS RtlStringCbCat##SUFFIX(C* d, size_t cb, const C* s) {                              \
        return CchCat(d, cb / sizeof(C), s);                                                    \
    }                                                                                           \
    NTSTATUS RtlStringCchLength##SUFFIX(const C* s, size_t cchMax, size_t* n) {                 \
        return CchLength(s, cchMax, n);                                                         \
    }                                                                                           \
    NTSTATUS RtlStringCbLength##SUFFIX(const C* s, size_t cbMax, size_t* n) {                   \
        size_t cch = 0;                                                                         \
        const NTSTATUS status = CchLength(s, cbMax / sizeof(C), &cch);                          \
        if (n) *n = cch * sizeof(C);                                                            \
        return status;                                                                          \
    }                                                                                           \
    NTSTATUS RtlStringCchVPrintf##SUFFIX(C* d, size_t cch, const C* f, va_list a) {             \
        return CchPrintf(d, cch, f, a);                                                         \
    }                                                                                           \
    NTSTATUS RtlStringCbVPrintf##SUFFIX(C* d, size_t cb, const C* f, va_list a) {               \
        return CchPrintf(d, cb / sizeof(C), f, a);                                              \
    }                                                                                           \
    NTSTATUS RtlStringCchPrintf##SUFFIX(C* d, size_t cch, const C* f, ...) {                    \
        va_list a;                                                                              \
        va_start(a, f);                                                                         \
        const NTSTATUS status = CchPrintf(d, cch, f, a);                                        \
        va_end(a);                                                                              \
        return status;                                                                          \
    }                                                                                           \
    NTSTATUS RtlStringCbPrintf##SUFFIX(C* d, size_t cb, const C* f, ...) {                      \
        va_list a;                                                                              \
        va_start(a, f);                                                                         \
        const NTSTATUS status = CchPrintf(d, cb / sizeof(C), f, a);                             \
        va_end(a);                                                                              \
        return status;                                                                          \
    }

// Each use instantiates the templates above for one character type, which also decides whether
// "%s" expects wide or narrow text.
DEFINE_SAFE_ROUTINES(W, WCHAR)
DEFINE_SAFE_ROUTINES(A, char)
