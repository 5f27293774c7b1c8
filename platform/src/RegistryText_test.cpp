/*
 * Exercises the registry's text form in both directions: text is loaded into the tree, dumped, and
 * the dump loaded again to see that nothing changes. Malformed text must be refused with the
 * number of the offending line and without touching the tree. The tree is shared by the whole
 * process, so the fixture resets it around each test.
 */
#include "platform/nt.h"
#include "platform/testing/RegistryHooks.h"

#include <gtest/gtest.h>

using namespace ocq::platform;

namespace {

class RegistryTextTest : public ::testing::Test {
protected:
    void SetUp() override { RegistryReset(); }
    void TearDown() override { RegistryReset(); }
};

TEST_F(RegistryTextTest, TheSeedFormatRoundTrips) {
    // Trailing backslash in the hex value continues it on the next line, so the dump below must
    // show the five bytes joined on one line. The escaped quotes and backslashes must come back
    // escaped.
    const std::string seed =
        "; comment line\n"
        "[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\OCQelHCap\\Parameters]\n"
        "\"PowerSaveMode\"=dword:00000001 ; trailing comment\n"
        "\"Prefix\"=\"Kalvo \\\"TV\\\" \\\\ Käse\"\n"
        "\"BSL_Configuration\"=hex:53,54,41,52,\\\n"
        "  54\n"
        "\"Big\"=qword:0000000100000002\n"
        "\"Path\"=expand_sz:\"%SystemRoot%\\\\x\"\n"
        "\"List\"=multi_sz:\"one\",\"two\"\n"
        "\"Odd\"=hex(5):00,00,00,01\n"
        "@=\"default\"\n"
        "[\\Registry\\User\\.Default\\Control Panel\\International]\n"
        "\"iCountry\"=\"49\"\n";
    std::string error;
    ASSERT_TRUE(RegistryLoadText(seed, &error)) << error;
    const std::string dump = RegistryDumpText();
    EXPECT_NE(dump.find("\"BSL_Configuration\"=hex:53,54,41,52,54\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"Prefix\"=\"Kalvo \\\"TV\\\" \\\\ Käse\"\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"Big\"=qword:0000000100000002\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("@=\"default\"\n"), std::string::npos) << dump;

    // Emptying the tree first means the second dump can only come from the first one, so equal
    // text shows that dumping loses nothing it can load.
    RegistryReset();
    ASSERT_TRUE(RegistryLoadText(dump, &error)) << error;
    EXPECT_EQ(RegistryDumpText(), dump);

    ULONG mode = 0;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // With the direct flag the value is stored straight into EntryContext, here a ULONG. The
    // second, zeroed table element ends the list. The lower-case name also checks that lookup
    // ignores case.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(u"powersavemode");
    table[0].EntryContext = &mode;
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"OCQelHCap\\Parameters", table, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(mode, 1u);
}

TEST_F(RegistryTextTest, BadInputNamesTheLineAndLeavesTheTreeUnchanged) {
    const std::string before = RegistryDumpText();
    struct Case { const char* text; const char* message; };
    const Case cases[] = {
        {"[\\Registry\\Machine\\A]\n\"X\"=dword:1\n\"Y\"=dword:123456789\n", "line 3: dword"},
        {"\"X\"=dword:1\n", "line 1: value before any [key]"},
        {"[\\Registry\\Machine\\A\n", "line 1: key line without"},
        {"[\\Registry\\Other\\A]\n", "line 1: key path"},
        {"[\\Registry\\Machine\\A\\..\\B]\n", "line 1: bad key path"},
        {"[\\Registry\\Machine\\A]\n\n\"X\"=hex:1,zz\n", "line 3: bad hex byte 'zz'"},
        {"[\\Registry\\Machine\\A]\n\"X\"=\"open\n", "line 2: unterminated"},
        {"[\\Registry\\Machine\\A]\n\"X\"=word:1\n", "line 2: unknown value data"},
        {"[\\Registry\\Machine\\A]\n\"X\"=dword:1 junk\n", "line 2: unexpected text"},
        {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n",
         "line 1: 'Windows Registry Editor Version 5.00' is the header of a regedit export"},
        {"\xFF\xFEW\0i\0", "line 1: UTF-16 text (as regedit saves it)"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(RegistryLoadText(c.text, &error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the rest of the message may vary.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(RegistryDumpText(), before);
    }
}

TEST_F(RegistryTextTest, DataTheTextFormCannotHoldIsDumpedAsTypedHex) {
    HANDLE key;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\Software");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    ASSERT_EQ(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
    UNICODE_STRING value = RTL_CONSTANT_STRING(u"NoTerminator");
    // Two UTF-16 units without a terminator make four bytes, 61 00 62 00. A quoted string is
    // loaded with a terminator, so dumping this value as "ab" would change its size; hex(1) keeps
    // both the REG_SZ type and the exact bytes.
    WCHAR text[] = {u'a', u'b'};
    ASSERT_EQ(ZwSetValueKey(key, &value, 0, REG_SZ, text, sizeof text), STATUS_SUCCESS);
    ZwClose(key);
    const std::string dump = RegistryDumpText(u"\\Registry\\Machine\\Software");
    EXPECT_NE(dump.find("\"NoTerminator\"=hex(1):61,00,62,00\n"), std::string::npos) << dump;
    std::string error;
    RegistryReset();
    ASSERT_TRUE(RegistryLoadText(dump, &error)) << error;
    EXPECT_EQ(RegistryDumpText(u"\\Registry\\Machine\\Software"), dump);
}

} // namespace
