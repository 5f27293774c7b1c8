// Counted strings, conversions and GUID strings of the run-time library.
#include "platform/internal/Utf.h"
#include "platform/nt.h"

#include <cstring>

namespace {

// Allocation and release must use the same tag: the converters below allocate with it and the
// RtlFree routines pass it back.
constexpr ULONG kStringTag = MAKE_POOL_TAG("Strg");
// The terminator is added to MaximumLength, which must still fit a USHORT: 0xFFFC + 2 = 0xFFFE.
constexpr size_t kMaxUnicodeBytes = 0xFFFC; // largest even length below 64 KB
constexpr size_t kMaxAnsiBytes = 0xFFFE;

// Covers ASCII and Latin-1 capitals, which lie 0x20 below their small letters. 0xD7 is the
// multiplication sign and has no case; 0x178 is the one handled capital whose small letter, 0xFF,
// does not follow that distance. Other characters come back unchanged.
WCHAR DownChar(WCHAR c) {
    if (c >= u'A' && c <= u'Z') return WCHAR(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return WCHAR(c + 0x20);
    if (c == 0x178) return 0xFF;
    return c;
}

int DigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than any base in use, so a caller's comparison with the base rejects it along with
    // digits that are too big.
    return 99;
}

// Shared by the wide and narrow integer parsers.
template <class C>
NTSTATUS ParseInteger(const C* s, size_t n, ULONG base, PULONG value) {
    if (!value) return STATUS_ACCESS_VIOLATION;
    // Leading blanks, then one optional sign, then an optional base prefix, in that order. With
    // base 0, "  -0x1F" skips two blanks, notes the sign, switches to base 16 and reads 31, which
    // is stored as 0xFFFFFFE1.
    size_t i = 0;
    while (i < n && (s[i] == C(' ') || s[i] == C('\t'))) ++i;
    bool negative = false;
    if (i < n && (s[i] == C('+') || s[i] == C('-'))) negative = s[i++] == C('-');
    // Prefixes are recognised only when the caller leaves the base open, and only in lower case.
    // With an explicit base 16, "0x1F" stops at the x and yields 0.
    if (base == 0) {
        base = 10;
        if (i + 1 < n && s[i] == C('0')) {
            const C p = s[i + 1];
            if (p == C('x')) { base = 16; i += 2; }
            else if (p == C('o')) { base = 8; i += 2; }
            else if (p == C('b')) { base = 2; i += 2; }
        }
    } else if (base != 2 && base != 8 && base != 10 && base != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG result = 0;
    for (; i < n; ++i) {
        const int d = DigitValue(int(s[i]));
        // Parsing ends quietly at the first character that is no digit of the base, so "12ab" in
        // base 10 gives 12 and text without digits gives 0, both with success.
        if (d >= int(base)) break;
        // Overflow is not reported: the value wraps modulo 2^32.
        result = result * base + ULONG(d);
    }
    *value = negative ? ULONG(0u - result) : result;
    return STATUS_SUCCESS;
}

} // namespace

// Points the string at the caller's text without copying, so that text must outlive it. For "abc"
// Length is 6 and MaximumLength 8, since only the latter counts the terminator.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    if (!SourceString) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    size_t bytes = 0;
    while (SourceString[bytes / 2]) bytes += 2;
    if (bytes > kMaxUnicodeBytes) bytes = kMaxUnicodeBytes;
    DestinationString->Length = USHORT(bytes);
    DestinationString->MaximumLength = USHORT(bytes + 2);
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    if (!SourceString) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    size_t bytes = std::strlen(SourceString);
    // Cuts at 0xFFFD so that the length plus terminator is 0xFFFE and fits a USHORT.
    if (bytes > kMaxAnsiBytes - 1) bytes = kMaxAnsiBytes - 1;
    DestinationString->Length = USHORT(bytes);
    DestinationString->MaximumLength = USHORT(bytes + 1);
}

VOID RtlInitString(PSTRING DestinationString, PCSTR SourceString) {
    RtlInitAnsiString(DestinationString, SourceString);
}

// Copies what fits and reports nothing when it cuts; callers that care compare the lengths. A
// missing source leaves an empty string.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    if (!SourceString || !SourceString->Buffer) {
        DestinationString->Length = 0;
        return;
    }
    USHORT bytes = SourceString->Length;
    // Clearing the low bit avoids half a character: with MaximumLength 7 and 10 source bytes, 6
    // are copied. The terminator would need 8, so it is left out.
    if (bytes > DestinationString->MaximumLength) bytes = DestinationString->MaximumLength & ~1;
    std::memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
    DestinationString->Length = bytes;
    if (size_t(bytes) + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
}

// All or nothing: when the sum does not fit, the destination keeps its old text and length.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    if (!Source || Source->Length == 0) return STATUS_SUCCESS;
    // Summed as size_t because two USHORT lengths can exceed 0xFFFF; once the check passes, the
    // cast back is lossless.
    const size_t total = size_t(Destination->Length) + Source->Length;
    if (total > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length,
                 Source->Buffer, Source->Length);
    Destination->Length = USHORT(total);
    if (total + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[total / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

// A null Source becomes an empty string here, so the append succeeds and changes nothing.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, Source);
    return RtlAppendUnicodeStringToString(Destination, &source);
}

WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter) { return ocq::platform::UpcaseChar(SourceCharacter); }
WCHAR RtlDowncaseUnicodeChar(WCHAR SourceCharacter) { return DownChar(SourceCharacter); }

// Orders by the first differing 16-bit unit, with no locale rules. If one string is the start of
// the other, the shorter sorts first: "AB" against "abc" without case gives 2 - 3 = -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive) {
    const size_t n1 = String1->Length / sizeof(WCHAR), n2 = String2->Length / sizeof(WCHAR);
    for (size_t i = 0; i < n1 && i < n2; ++i) {
        WCHAR a = String1->Buffer[i], b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = RtlUpcaseUnicodeChar(a);
            b = RtlUpcaseUnicodeChar(b);
        }
        if (a != b) return LONG(a) - LONG(b);
    }
    return LONG(n1) - LONG(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive) {
    // Unequal lengths settle the answer before any character is read.
    return String1->Length == String2->Length &&
           RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                               BOOLEAN CaseInSensitive) {
    if (String1->Length > String2->Length) return FALSE;
    // A view of the first part of String2, sharing its buffer. The length check above keeps it
    // within the text; an empty String1 is a prefix of everything.
    UNICODE_STRING head = *String2;
    head.Length = String1->Length;
    return RtlCompareUnicodeString(String1, &head, CaseInSensitive) == 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
    if (Base == 0) Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
    // Base 2 is the longest case, with 32 digits for a ULONG.
    WCHAR digits[33];
    size_t n = 0;
    // Digits come out lowest first and are reversed when stored: 26 in base 16 yields A, then 1,
    // and is written as "1A". Testing at the end of the loop lets zero produce one digit.
    do {
        digits[n++] = WCHAR("0123456789ABCDEF"[Value % Base]);
        Value /= Base;
    } while (Value);
    // Only the digits must fit; the terminator is optional. On failure the string is left
    // untouched.
    if (n * sizeof(WCHAR) > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < n; ++i) String->Buffer[i] = digits[n - 1 - i];
    String->Length = USHORT(n * sizeof(WCHAR));
    if ((n + 1) * sizeof(WCHAR) <= String->MaximumLength) String->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

// The counted length bounds the parse, so the buffer needs no terminator.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
    return ParseInteger(String->Buffer, String->Length / sizeof(WCHAR), Base, Value);
}

NTSTATUS RtlCharToInteger(PCSTR String, ULONG Base, PULONG Value) {
    return ParseInteger(String, std::strlen(String), Base, Value);
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString,
                                      PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    const size_t chars = SourceString->Length / sizeof(WCHAR);
    if (chars + 1 > kMaxAnsiBytes + 1) return STATUS_INVALID_PARAMETER_2;
    size_t room = chars;
    NTSTATUS status = STATUS_SUCCESS;
    if (AllocateDestinationString) {
        DestinationString->Buffer =
            static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, chars + 1, kStringTag));
        if (!DestinationString->Buffer) return STATUS_NO_MEMORY;
        // The new buffer always has room for the terminator. The caller releases it with
        // RtlFreeAnsiString.
        DestinationString->MaximumLength = USHORT(chars + 1);
    } else if (chars >= DestinationString->MaximumLength) {
        if (DestinationString->MaximumLength == 0) return STATUS_BUFFER_OVERFLOW;
        room = DestinationString->MaximumLength - 1u;
        status = STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < room; ++i) {
        const WCHAR c = SourceString->Buffer[i];
        // Codes up to 0xFF map straight to one byte (Latin-1); higher ones become a question mark.
        DestinationString->Buffer[i] = c <= 0xFF ? char(c) : '?';
    }
    DestinationString->Buffer[room] = 0;
    DestinationString->Length = USHORT(room);
    return status;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString,
                                      PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    const size_t chars = SourceString->Length;
    // The byte count with terminator must fit a USHORT: 32766 characters need 65534 bytes and
    // pass, 32767 need 65536 and fail. This holds for a caller's buffer as well.
    if ((chars + 1) * sizeof(WCHAR) > 0xFFFF) return STATUS_INVALID_PARAMETER_2;
    if (AllocateDestinationString) {
        DestinationString->Buffer = static_cast<PWSTR>(
            ExAllocatePoolWithTag(PagedPool, (chars + 1) * sizeof(WCHAR), kStringTag));
        if (!DestinationString->Buffer) return STATUS_NO_MEMORY;
        DestinationString->MaximumLength = USHORT((chars + 1) * sizeof(WCHAR));
    } else if (chars * sizeof(WCHAR) > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < chars; ++i)
        DestinationString->Buffer[i] = WCHAR(static_cast<unsigned char>(SourceString->Buffer[i]));
    DestinationString->Length = USHORT(chars * sizeof(WCHAR));
    if ((chars + 1) * sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[chars] = 0;
    return STATUS_SUCCESS;
}

// Only for buffers allocated here with kStringTag, not for strings set up by RtlInitUnicodeString,
// whose buffer is the caller's text. Clearing the fields makes a second call harmless.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer) ExFreePoolWithTag(UnicodeString->Buffer, kStringTag);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

VOID RtlFreeAnsiString(PANSI_STRING AnsiString) {
    if (AnsiString->Buffer) ExFreePoolWithTag(AnsiString->Buffer, kStringTag);
    AnsiString->Buffer = nullptr;
    AnsiString->Length = AnsiString->MaximumLength = 0;
}

NTSTATUS RtlStringFromGUID(REFGUID Guid, PUNICODE_STRING GuidString) {
    // Two braces, four hyphens and 32 hex digits.
    constexpr size_t kChars = 38;
    auto* buffer = static_cast<PWSTR>(
        ExAllocatePoolWithTag(PagedPool, (kChars + 1) * sizeof(WCHAR), kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    const NTSTATUS status = RtlStringCchPrintfW(
        buffer, kChars + 1, u"{%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}", Guid.Data1,
        Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
        Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(buffer, kStringTag);
        return status;
    }
    // GuidString is filled in only after formatting succeeded. It then owns the buffer, to be
    // released with RtlFreeUnicodeString.
    GuidString->Buffer = buffer;
    GuidString->Length = USHORT(kChars * sizeof(WCHAR));
    GuidString->MaximumLength = USHORT((kChars + 1) * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID* Guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: hex digit groups of 8, 4, 4, 4, 12.
    if (!GuidString || !GuidString->Buffer || GuidString->Length != 38 * sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    const WCHAR* s = GuidString->Buffer;
    if (s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
        s[24] != u'-')
        return STATUS_INVALID_PARAMETER;
    // Reads count hex digits from position at, high digit first, and sets the result only if all
    // of them are valid. The longest group, 12 digits, needs 48 bits, hence the 64-bit value.
    auto hex = [s](size_t at, size_t count, uint64_t* out) {
        uint64_t v = 0;
        for (size_t i = 0; i < count; ++i) {
            const int d = DigitValue(int(s[at + i]));
            if (d > 15 || s[at + i] > 0x7F) return false;
            v = v * 16 + uint64_t(d);
        }
        *out = v;
        return true;
    };
    uint64_t d1, d2, d3, d4a, d4b;
    if (!hex(1, 8, &d1) || !hex(10, 4, &d2) || !hex(15, 4, &d3) || !hex(20, 4, &d4a) ||
        !hex(25, 12, &d4b))
        return STATUS_INVALID_PARAMETER;
    // Guid is written only from here on, so malformed text leaves it unchanged.
    Guid->Data1 = ULONG(d1);
    Guid->Data2 = USHORT(d2);
    Guid->Data3 = USHORT(d3);
    // The last two groups are bytes in text order, not integers: "0123" gives 0x01, then 0x23. For
    // the 12-digit group the shift runs from 40 down to 0.
    Guid->Data4[0] = UCHAR(d4a >> 8);
    Guid->Data4[1] = UCHAR(d4a);
    for (int i = 0; i < 6; ++i) Guid->Data4[2 + i] = UCHAR(d4b >> (8 * (5 - i)));
    return STATUS_SUCCESS;
}
