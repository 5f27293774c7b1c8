/*
 * Checks the string routines declared in platform/nt.h: formatted printing, bounded copies,
 * counted strings, number and pool-backed conversions, and GUID text. Each test works on small
 * stack buffers, so the expected status and the text left behind both follow from the buffer's
 * size. The tests share only the Narrow helper, and the pool test compares against a count taken
 * at its own start.
 */
#include "platform/nt.h"
#include "platform/testing/PoolHooks.h"

#include <gtest/gtest.h>

#include <string>

using namespace ocq::platform;

namespace {

// Converts unit by unit, which keeps the text intact only for ASCII, as in the strings compared
// here. A WCHAR array passed in becomes a u16string first and so ends at its terminator.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(StringPrintf, WideFormats) {
    UNICODE_STRING counted = RTL_CONSTANT_STRING(u"Counted");
    struct Case { std::u16string expected; std::u16string got; };
    WCHAR b[64];
    // Every call prints into the same buffer b, so the result must be returned as a copy, or later
    // cases would overwrite earlier ones.
    auto f = [&b](auto... args) {
        EXPECT_EQ(RtlStringCbPrintfW(b, sizeof b, args...), STATUS_SUCCESS);
        return std::u16string(b);
    };
    // The third value of the second case is -42 read as unsigned 32-bit: 4294967296 - 42 =
    // 4294967254.
    const Case cases[] = {
        {u"\\SystemRoot\\12345678_abcd0001_2.bin",
         f(u"\\SystemRoot\\%04x%04x_%04x%04x_%x.bin", 0x1234, 0x5678, 0xabcd, 1, 2)},
        {u"-42|42|4294967254|7", f(u"%d|%i|%u|%lu", -42, 42, -42, 7u)},
        {u"00ff|00FF|  -7|-7  |+3", f(u"%04x|%04X|%4ld|%-4d|%+d", 255, 255, -7, -7, 3)},
        {u"wide narrow wide2 ws", f(u"%s %S %ls %ws", u"wide", "narrow", u"wide2", u"ws")},
        {u"Counted|x|%", f(u"%wZ|%c|%%", &counted, u'x')},
        {u"Kalvo (0)", f(u"%s (%d)", u"Kalvo", 0)},
        {u"1234567890123", f(u"%I64u", 1234567890123ull)},
        {u"ffffffffffffffff", f(u"%llx", ~0ull)},
    };
    for (const Case& c : cases) EXPECT_EQ(Narrow(c.got), Narrow(c.expected));
}

TEST(StringPrintf, NarrowFormatsSwapSAndCapitalS) {
    char b[32];
    // In the narrow function %s takes a narrow string and %S a wide one, the reverse of the wide
    // function above; %hs is narrow in either.
    ASSERT_EQ(RtlStringCbPrintfA(b, sizeof b, "%s+%S+%hs", "a", u"b", "c"), STATUS_SUCCESS);
    EXPECT_STREQ(b, "a+b+c");
}

TEST(StringPrintf, TruncationIsReportedAndTerminated) {
    WCHAR b[6];
    for (size_t i = 0; i < 6; ++i) b[i] = u'#';
    // Six units hold five characters and the terminator, so "abcdefgh" is cut to "abcde" and the
    // status reports it.
    EXPECT_EQ(RtlStringCchPrintfW(b, 6, u"%s", u"abcdefgh"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Narrow(b), "abcde");
    // Five digits and the terminator fill the buffer exactly; the sixth digit in the next call is
    // one too many.
    EXPECT_EQ(RtlStringCbPrintfW(b, 6 * sizeof(WCHAR), u"%d", 12345), STATUS_SUCCESS);
    EXPECT_EQ(RtlStringCbPrintfW(b, 6 * sizeof(WCHAR), u"%d", 123456), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Narrow(b), "12345");
    // A size of zero leaves no room even for the terminator, so it is refused as a bad parameter
    // and not reported as truncation.
    EXPECT_EQ(RtlStringCchPrintfW(b, 0, u"x"), STATUS_INVALID_PARAMETER);
    // The AddIndex suffix: at most 5 characters with the terminator.
    WCHAR suffix[5];
    // " (12)" is five characters and needs six units, so the closing parenthesis is lost.
    EXPECT_EQ(RtlStringCchPrintfW(suffix, 5, u" (%d)", 12), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Narrow(suffix), " (12");
}

TEST(SafeStrings, CopyCatAndLength) {
    WCHAR b[8];
    EXPECT_EQ(RtlStringCbCopyW(b, sizeof b, u"abc"), STATUS_SUCCESS);
    // 3 + 4 characters and the terminator fill all 8 units, so the next append has no room and
    // leaves the text as it was.
    EXPECT_EQ(RtlStringCbCatW(b, sizeof b, u"defg"), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(b), "abcdefg");
    EXPECT_EQ(RtlStringCbCatW(b, sizeof b, u"h"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Narrow(b), "abcdefg");
    size_t bytes = 99;
    EXPECT_EQ(RtlStringCbLengthW(b, sizeof b, &bytes), STATUS_SUCCESS);
    // The length is in bytes without the terminator: 7 units of 2 bytes.
    EXPECT_EQ(bytes, 14u);
    EXPECT_EQ(RtlStringCbLengthW(b, 14, &bytes), STATUS_INVALID_PARAMETER); // no terminator within 14 bytes
    char a[4];
    EXPECT_EQ(RtlStringCbCopyA(a, sizeof a, "abcd"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(a, "abc");
}

TEST(CountedStrings, CopyAppendCompare) {
    WCHAR storage[8];
    UNICODE_STRING s{0, sizeof storage, storage};
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"Path"), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"\\12"), STATUS_SUCCESS);
    // "Path" and "\12" take 14 of the 16 bytes. "34" needs 4 more, and unlike the printf functions
    // this append writes no partial text: Length stays 14.
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"34"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.Length, 14u);
    UNICODE_STRING upper = RTL_CONSTANT_STRING(u"PATH\\12");
    EXPECT_TRUE(RtlEqualUnicodeString(&s, &upper, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&s, &upper, FALSE));
    // Case-sensitive order goes by code unit: the first difference is 'A' (0x41) against 'a'
    // (0x61).
    EXPECT_LT(RtlCompareUnicodeString(&upper, &s, FALSE), 0);
    WCHAR small[4];
    UNICODE_STRING copy{0, sizeof small, small};
    // The copy is cut silently to the 8 bytes that fit, "PATH", with no terminator.
    RtlCopyUnicodeString(&copy, &upper);
    EXPECT_EQ(copy.Length, 8u);
    EXPECT_EQ(RtlUpcaseUnicodeChar(u'\u00e4'), u'\u00c4');
}

TEST(CountedStrings, IntegersBothWays) {
    WCHAR storage[12];
    UNICODE_STRING s{0, sizeof storage, storage};
    ASSERT_EQ(RtlIntegerToUnicodeString(0xBEEF, 16, &s), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(std::u16string(storage, s.Length / 2)), "BEEF");
    // MaximumLength is in bytes: 4 bytes are two units, too few for "123".
    UNICODE_STRING tiny{0, 4, storage};
    EXPECT_EQ(RtlIntegerToUnicodeString(123, 10, &tiny), STATUS_BUFFER_OVERFLOW);
    struct Case { const char16_t* text; ULONG base; ULONG value; };
    // Base 0 takes the base from the prefix, 0x or 0b. Leading blanks are skipped, a minus sign
    // wraps the value to 32 bits, and parsing stops at the first character that is no digit, so
    // "17z" gives 17.
    const Case cases[] = {{u"  42", 10, 42}, {u"0x1F", 0, 31}, {u"-1", 10, 0xFFFFFFFF}, {u"17z", 10, 17}, {u"0b101", 0, 5}};
    for (const Case& c : cases) {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, c.text);
        ULONG value = 0;
        EXPECT_EQ(RtlUnicodeStringToInteger(&text, c.base, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, c.value);
    }
}

TEST(CountedStrings, AnsiConversionsAllocateFromThePool) {
    const size_t before = PoolOutstandingTotal();
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "Parameters");
    UNICODE_STRING wide;
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(std::u16string(wide.Buffer, wide.Length / 2)), "Parameters");
    ANSI_STRING back;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &wide, TRUE), STATUS_SUCCESS);
    EXPECT_STREQ(back.Buffer, "Parameters");
    // With TRUE each conversion allocates its own result buffer, hence two more outstanding blocks
    // until both are freed.
    EXPECT_EQ(PoolOutstandingTotal(), before + 2);
    RtlFreeUnicodeString(&wide);
    RtlFreeAnsiString(&back);
    EXPECT_EQ(PoolOutstandingTotal(), before);
    char small[4];
    ANSI_STRING cut{0, sizeof small, small};
    UNICODE_STRING source = RTL_CONSTANT_STRING(u"abcdef");
    // With FALSE the caller's buffer is used: 4 bytes keep three characters and the terminator.
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&cut, &source, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(small, "abc");
}

TEST(GuidStrings, RoundTrip) {
    const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    UNICODE_STRING text;
    // The text buffer is allocated by the call and must be freed with RtlFreeUnicodeString, as
    // done below.
    ASSERT_EQ(RtlStringFromGUID(guid, &text), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(std::u16string(text.Buffer, text.Length / 2)), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    GUID back{};
    ASSERT_EQ(RtlGUIDFromString(&text, &back), STATUS_SUCCESS);
    EXPECT_EQ(back, guid);
    RtlFreeUnicodeString(&text);

    UNICODE_STRING lower = RTL_CONSTANT_STRING(u"{12345678-9abc-def0-0123-456789abcdef}");
    ASSERT_EQ(RtlGUIDFromString(&lower, &back), STATUS_SUCCESS);
    EXPECT_EQ(back, guid);
    // In turn: no braces, a digit that is not hexadecimal, a wrong separator, and a text that is
    // too short.
    for (const char16_t* bad : {u"12345678-9abc-def0-0123-456789abcdef", u"{12345678-9abc-def0-0123-456789abcdeg}",
                                u"{12345678-9abc-def0-0123+456789abcdef}", u"{1234}"}) {
        UNICODE_STRING s;
        RtlInitUnicodeString(&s, bad);
        EXPECT_EQ(RtlGUIDFromString(&s, &back), STATUS_INVALID_PARAMETER);
    }
}

} // namespace
