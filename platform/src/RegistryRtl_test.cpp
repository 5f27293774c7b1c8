/*
 * Checks the Rtl registry calls against a small set of values that is loaded from seed text before
 * each test and reset afterwards. Most tests go through one helper, which builds a table with a
 * single DIRECT entry and its terminator and passes back the status. The buffer tests put marker
 * values just behind the caller's storage, so a write past the end is noticed as well as a wrong
 * status. The others cover type checks, defaults, missing keys, query routines, and the order of
 * creating a key before writing to it.
 */
#include "platform/nt.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ocq::platform;

namespace {

// Relative to the services root, which is the helper's default; it names the key seeded in SetUp.
const char16_t kParameters[] = u"OCQelHCap\\Parameters";

class RtlRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegistryReset();
        std::string seed = "[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\OCQelHCap\\Parameters]\n"
                           "\"Mode\"=dword:00000007\n"
                           "\"Name\"=\"0123456789\"\n"
                           "\"List\"=multi_sz:\"a\",\"bc\"\n";
        // Two blobs one byte apart let the tests approach a size limit from both sides.
        seed += "\"Blob1023\"=hex:" + Bytes(1023) + "\n";
        seed += "\"Blob1024\"=hex:" + Bytes(1024) + "\n";
        std::string error;
        ASSERT_TRUE(RegistryLoadText(seed, &error)) << error;
    }
    void TearDown() override { RegistryReset(); }
    // Gives n bytes in the seed's hex form, so 3 becomes "5a,5a,5a" with no comma at the end.
    static std::string Bytes(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string("5a");
        return s;
    }
    // One DIRECT entry and the terminator.
    static NTSTATUS QueryDirect(const char16_t* name, void* target, ULONG flags = 0, ULONG defaultType = REG_NONE,
                                void* defaultData = nullptr, ULONG relativeTo = RTL_REGISTRY_SERVICES,
                                const char16_t* path = kParameters) {
        // The second entry stays zeroed, and that is what ends the table.
        RTL_QUERY_REGISTRY_TABLE table[2] = {};
        table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | flags;
        table[0].Name = const_cast<PWSTR>(name);
        table[0].EntryContext = target;
        table[0].DefaultType = defaultType;
        table[0].DefaultData = defaultData;
        // For string defaults the length is 0, which leaves the measuring to the call under test.
        table[0].DefaultLength = defaultType == REG_DWORD ? sizeof(ULONG) : 0;
        return RtlQueryRegistryValues(relativeTo, path, table, nullptr, nullptr);
    }
};

TEST_F(RtlRegistryTest, DirectBinaryNeverOverrunsTheCallersSize) {
    struct Case { const char16_t* name; LONG room; NTSTATUS expected; };
    const Case cases[] = {
        {u"Blob1023", 1024, STATUS_SUCCESS},
        {u"Blob1024", 1024, STATUS_SUCCESS},
        {u"Blob1024", 1023, STATUS_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        // One byte more than the call is told about. It must still hold 0xEE afterwards.
        std::vector<uint8_t> buffer(size_t(c.room) + 1, 0xEE);
        // A negative size asks for the data alone, without a header in front.
        const LONG size = -c.room;
        std::memcpy(buffer.data(), &size, sizeof size);
        EXPECT_EQ(QueryDirect(c.name, buffer.data()), c.expected);
        EXPECT_EQ(buffer[size_t(c.room)], 0xEE) << "wrote past the caller's room";
        if (c.expected == STATUS_SUCCESS) {
            // The data starts at offset 0 and so replaces the size that was stored there.
            EXPECT_EQ(buffer[0], 0x5A);
        }
    }
    // A positive size: length, type, then the data.
    std::vector<uint8_t> buffer(1024 + 8);
    const LONG size = LONG(buffer.size());
    std::memcpy(buffer.data(), &size, sizeof size);
    ASSERT_EQ(QueryDirect(u"Blob1024", buffer.data()), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<ULONG*>(buffer.data())[0], 1024u);
    EXPECT_EQ(reinterpret_cast<ULONG*>(buffer.data())[1], ULONG(REG_BINARY));
}

TEST_F(RtlRegistryTest, DirectStringsFitMaximumLengthOrFail) {
    // "0123456789" needs 22 bytes with its terminator.
    for (USHORT room : {USHORT(20), USHORT(21), USHORT(22)}) {
        // One extra unit serves as the marker. For 21 bytes room / 2 is 10, so units 0 to 9 are
        // the usable ones and unit 10 is the marker.
        std::vector<WCHAR> storage(room / 2 + 1, 0xEEEE);
        UNICODE_STRING target{0, room, storage.data()};
        const NTSTATUS status = QueryDirect(u"Name", &target);
        EXPECT_EQ(status, room >= 22 ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL) << room;
        EXPECT_EQ(storage[room / 2], 0xEEEE) << "wrote past MaximumLength";
        if (room < 22) {
            EXPECT_EQ(storage[0], 0xEEEE) << "nothing is written on failure";
        } else {
            EXPECT_EQ(std::u16string(target.Buffer, target.Length / 2), u"0123456789");
        }
    }
    // A null buffer makes the call allocate one from the pool, and the pool count shows that
    // freeing the string gives everything back.
    UNICODE_STRING allocated{};
    const size_t before = PoolOutstandingTotal();
    ASSERT_EQ(QueryDirect(u"Name", &allocated), STATUS_SUCCESS);
    // Ten characters of two bytes each; the terminator is not counted.
    EXPECT_EQ(allocated.Length, 20u);
    RtlFreeUnicodeString(&allocated);
    EXPECT_EQ(PoolOutstandingTotal(), before);
}

TEST_F(RtlRegistryTest, TypeCheckKeepsAStringOutOfADword) {
    ULONG value = 99;
    // The wanted type sits in the high bits of DefaultType, while the low bits say that there is
    // no default.
    EXPECT_EQ(QueryDirect(u"Name", &value, RTL_QUERY_REGISTRY_TYPECHECK,
                          (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_NONE),
              STATUS_OBJECT_TYPE_MISMATCH);
    // The check comes before the copy, so the old number is still there.
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(QueryDirect(u"Mode", &value, RTL_QUERY_REGISTRY_TYPECHECK,
                          (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_NONE),
              STATUS_SUCCESS);
    EXPECT_EQ(value, 7u);
}

TEST_F(RtlRegistryTest, MissingValuesAndKeys) {
    ULONG value = 99, fallback = 3;
    // A missing value without a default is no error, and the target keeps its 99.
    EXPECT_EQ(QueryDirect(u"Missing", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(QueryDirect(u"Missing", &value, 0, REG_DWORD, &fallback), STATUS_SUCCESS);
    EXPECT_EQ(value, 3u);
    // The same missing value becomes an error once the entry is marked as required.
    EXPECT_EQ(QueryDirect(u"Missing", &value, RTL_QUERY_REGISTRY_REQUIRED), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(QueryDirect(u"Mode", &value, 0, REG_NONE, nullptr, RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Nope"),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The optional flag turns a missing key into success, without looking at any entry of the
    // table.
    EXPECT_EQ(QueryDirect(u"Mode", &value, 0, REG_NONE, nullptr, RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL,
                          u"\\Registry\\Machine\\Nope"),
              STATUS_SUCCESS);
}

TEST_F(RtlRegistryTest, QueryRoutinesSeeEachStringOfAMultiString) {
    std::vector<std::u16string> seen;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // A lambda without captures converts to the plain function pointer the table needs, so the
    // results travel through the context pointer.
    table[0].QueryRoutine = [](PWSTR, ULONG type, PVOID data, ULONG, PVOID context, PVOID) -> NTSTATUS {
        EXPECT_EQ(type, ULONG(REG_SZ));
        // Each string arrives with its own terminator, so it can be read from the pointer alone.
        static_cast<std::vector<std::u16string>*>(context)->push_back(static_cast<PWSTR>(data));
        return STATUS_SUCCESS;
    };
    table[0].Name = const_cast<PWSTR>(u"List");
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParameters, table, &seen, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"a", u"bc"}));
}

TEST_F(RtlRegistryTest, WriteCheckAndCreate) {
    // An array rather than a literal, because the call takes a non-const pointer. Its size of 8
    // bytes includes the terminator.
    WCHAR text[] = u"Svc";
    // Writing does not create the key, so this fails until the key is made below.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Ehrecvr", u"ObjectName", REG_SZ, text, sizeof text),
              STATUS_OBJECT_NAME_NOT_FOUND);
    WCHAR path[] = u"Ehrecvr\\Sub";
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, path), STATUS_OBJECT_NAME_NOT_FOUND);
    // Creating the path also makes the key in the middle, which the write below relies on.
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, path), STATUS_SUCCESS);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, path), STATUS_SUCCESS);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Ehrecvr", u"ObjectName", REG_SZ, text, sizeof text),
              STATUS_SUCCESS);
    WCHAR storage[8];
    UNICODE_STRING read{0, sizeof storage, storage};
    EXPECT_EQ(QueryDirect(u"ObjectName", &read, 0, REG_NONE, nullptr, RTL_REGISTRY_SERVICES, u"Ehrecvr"),
              STATUS_SUCCESS);
    // Reading up to the terminator shows that the stored string is terminated in the caller's
    // buffer.
    EXPECT_EQ(std::u16string(storage), u"Svc");
}

} // namespace
