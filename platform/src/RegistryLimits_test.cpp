// The registry stand-in under hostile input: the Windows registry's limits
// on seeds, seed files that are no text file, trees far deeper than any seed
// may make, and keys with very many values.
#include "platform/nt.h"
#include "platform/testing/RegistryHooks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace ocq::platform;

namespace {

// The registry tree is shared by the whole process, so each test resets it on the way in and on
// the way out; keys left by one test would show up in another test's dump.
class RegistryLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { RegistryReset(); }
    void TearDown() override { RegistryReset(); }

    // "[\Registry\Machine\L\L\...]" with `depth` levels in all.
    static std::string KeyOfDepth(size_t depth, const std::string& name = "L") {
        // Machine counts as level 1 and the root above it is not counted, so depth 1 gives
        // \Registry\Machine and depth 3 gives \Registry\Machine\L\L.
        std::string path = "\\Registry\\Machine";
        for (size_t level = 1; level < depth; ++level) path += "\\" + name;
        return path;
    }
};

TEST_F(RegistryLimitsTest, SeedsBeyondTheRegistryLimitsAreRefusedWithTheirLine) {
    // Both names sit exactly on their limit: the seed below must load with them, and the cases add
    // one more character to each.
    const std::string longName(255, 'k');
    const std::string longValue(16383, 'v');
    std::string error;
    ASSERT_TRUE(RegistryLoadText("[" + KeyOfDepth(512) + "]\n"
                                 "[\\Registry\\Machine\\" + longName + "]\n\"" + longValue + "\"=dword:1\n",
                                 &error))
        << error;
    // The dump taken here is compared after each refused seed, which shows that a failed load left
    // no key or value behind.
    const std::string before = RegistryDumpText();

    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"; deep\n[" + KeyOfDepth(513) + "]\n", "line 2: key path is 513 levels deep; the registry allows 512"},
        {"[" + KeyOfDepth(10000) + "]\n", "line 1: key path is 10000 levels deep"},
        {"[\\Registry\\Machine\\" + longName + "k]\n", "line 1: bad key path"},
        {"[\\Registry\\Machine\\A]\n\"" + longValue + "v\"=dword:1\n",
         "line 2: value name of 16384 characters; the registry allows 16383"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(RegistryLoadText(c.text, &error));
        // With a start position of 0, rfind returns 0 only when the error begins with the expected
        // text, so a case may leave out the tail of a long message.
        EXPECT_EQ(0u, error.rfind(c.message, 0)) << error;
        EXPECT_EQ(before, RegistryDumpText()) << "all or nothing";
    }
}

TEST_F(RegistryLimitsTest, ASeedFileMustBeARegularFileOfAtMost64MB) {
    std::string error;
    EXPECT_FALSE(RegistryLoadFile(".", &error));
    EXPECT_EQ(".: not a regular file", error);
    EXPECT_FALSE(RegistryLoadFile("/dev/zero", &error));
    EXPECT_EQ("/dev/zero: not a regular file", error);

    // A sparse file: its size without its disk space.
    const std::string big = ::testing::TempDir() + "registry_limits_big_" + std::to_string(::getpid()) + ".reg";
    const int fd = ::open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit, 67108865 in all, so the size check is tested at its edge.
    ASSERT_EQ(0, ::ftruncate(fd, (64 << 20) + 1));
    ::close(fd);
    EXPECT_FALSE(RegistryLoadFile(big, &error));
    EXPECT_EQ(big + ": larger than the 64 MB a seed may have", error);
    std::remove(big.c_str());
}

// Keys far deeper than a seed may make, through the Zw routines: dumping,
// resetting and freeing the tree walk it without recursion.
TEST_F(RegistryLimitsTest, AVeryDeepTreeIsDumpedAndDroppedWithoutRecursion) {
    // The text loader refuses a path of 513 levels, so a tree of this depth has to be built one
    // key at a time.
    constexpr int kDepth = 30000;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\Software");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes));
    UNICODE_STRING level = RTL_CONSTANT_STRING(u"D");
    for (int i = 0; i < kDepth; ++i) {
        // The previous key is the root directory of the attributes, so the one-letter name is
        // resolved relative to it and no long path is ever built.
        InitializeObjectAttributes(&attributes, &level, OBJ_CASE_INSENSITIVE, key, nullptr);
        HANDLE child = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, ZwCreateKey(&child, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr));
        // The parent's handle can go as soon as the child exists, since the tree keeps the key;
        // this leaves one open handle instead of 30000.
        ZwClose(key);
        key = child;
    }
    UNICODE_STRING value = RTL_CONSTANT_STRING(u"Bottom");
    ULONG one = 1;
    ASSERT_EQ(STATUS_SUCCESS, ZwSetValueKey(key, &value, 0, REG_DWORD, &one, sizeof one));

    const std::string dump = RegistryDumpText(u"\\Registry\\Machine\\Software");
    // The keys in between have subkeys but no values, so the dump gives them no line of their own
    // and the bottom key's line carries the whole path.
    EXPECT_NE(std::string::npos, dump.find("\\D\\D]\n\"Bottom\"=dword:00000001\n"));
    // That path alone holds 30000 times "\D", which is 60000 characters.
    EXPECT_GT(dump.size(), size_t(2 * kDepth));

    RegistryReset();
    // The handle outlives the reset, but its key is now marked deleted, so the write must fail
    // rather than bring the key back. The handle still has to be closed.
    EXPECT_EQ(STATUS_KEY_DELETED, ZwSetValueKey(key, &value, 0, REG_DWORD, &one, sizeof one));
    ZwClose(key);
}

TEST_F(RegistryLimitsTest, AKeyWithAHundredThousandValuesLoadsAndKeepsItsNames) {
    constexpr int kValues = 100000;
    std::string seed = "[\\Registry\\Machine\\Software\\Many]\n";
    // The data is the last digit of the number, so V501 holds 1 and V99999 would hold 9 without
    // the extra line below.
    for (int i = 0; i < kValues; ++i) seed += "\"V" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\n";
    seed += "\"v99999\"=dword:7\n"; // the same name in another case replaces the value
    std::string error;
    ASSERT_TRUE(RegistryLoadText(seed, &error)) << error;

    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\Software\\Many");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes));
    auto query = [&](const char16_t* valueName, ULONG* data) {
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, valueName);
        UCHAR buffer[64] = {};
        ULONG length = 0;
        const NTSTATUS status =
            ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, sizeof buffer, &length);
        // The caller's variable is written only on success, so a failed query leaves the earlier
        // result in place.
        if (NT_SUCCESS(status))
            *data = *reinterpret_cast<ULONG*>(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Data);
        return status;
    };
    ULONG data = 0;
    ASSERT_EQ(STATUS_SUCCESS, query(u"V99999", &data));
    EXPECT_EQ(7u, data);

    // Deleting one value keeps the others found by name and in their order.
    UNICODE_STRING doomed = RTL_CONSTANT_STRING(u"v500");
    ASSERT_EQ(STATUS_SUCCESS, ZwDeleteValueKey(key, &doomed));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, query(u"V500", &data));
    ASSERT_EQ(STATUS_SUCCESS, query(u"V501", &data));
    EXPECT_EQ(1u, data);
    UCHAR buffer[64] = {};
    ULONG length = 0;
    // V0 to V499 fill the indexes 0 to 499, so with V500 gone V501 has moved up to index 500.
    ASSERT_EQ(STATUS_SUCCESS,
              ZwEnumerateValueKey(key, 500, KeyValueBasicInformation, buffer, sizeof buffer, &length));
    const auto* basic = reinterpret_cast<KEY_VALUE_BASIC_INFORMATION*>(buffer);
    // NameLength counts bytes and the name has no terminator, so the string is built from a length
    // in characters.
    EXPECT_EQ(u"V501", std::u16string(basic->Name, basic->NameLength / sizeof(WCHAR)));
    ZwClose(key);
}

} // namespace
