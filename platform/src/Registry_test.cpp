/*
 * Drives the kernel registry calls against a small seeded tree and checks the statuses, sizes and
 * names they return. Each test starts from a reset tree loaded with the same seed, then reaches
 * keys through the two fixture helpers, which wrap a path in object attributes. The handles matter
 * as much as the tree: they carry the granted access, and they stay open, but unusable for values,
 * after their key is deleted.
 */
#include "platform/nt.h"
#include "platform/testing/RegistryHooks.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ocq::platform;

namespace {

// The raw string keeps backslashes single, as in a seed file. The PCI keys are deliberately out of
// name order, 5631 before 5500, so that the enumeration test can tell sorting from insertion
// order.
const char kSeed[] = R"(; the card's keys
[\Registry\Machine\System\CurrentControlSet\Services\OCQelHCap\Parameters]
"PowerSaveMode"=dword:00000001
"Prefix"="Kalvo TV"

[\Registry\Machine\System\CurrentControlSet\Enum\PCI\VEN_1234&DEV_5631\0]
[\Registry\Machine\System\CurrentControlSet\Enum\PCI\VEN_1234&DEV_5500\0]
[\Registry\Machine\System\CurrentControlSet\Enum\PCI\XYZ\0]
)";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegistryReset();
        std::string error;
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // against a half-prepared tree.
        ASSERT_TRUE(RegistryLoadText(kSeed, &error)) << error;
    }
    void TearDown() override { RegistryReset(); }

    // With a null root the path must be absolute; otherwise it is taken relative to the root
    // handle. The UNICODE_STRING only points at the caller's text, which therefore has to outlive
    // the call.
    static NTSTATUS OpenKey(const char16_t* path, HANDLE* key, ACCESS_MASK access = KEY_READ,
                            HANDLE root = nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return ZwOpenKey(key, access, &attributes);
    }
    static NTSTATUS CreateKey(const char16_t* path, HANDLE root, HANDLE* key, ULONG* disposition) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
    }
};

// Callers first ask for the size and then allocate. A buffer too small for the fixed header gives
// STATUS_BUFFER_TOO_SMALL, one that holds the header but not the data gives
// STATUS_BUFFER_OVERFLOW, and in both cases the full size is still reported.
TEST_F(RegistryTest, TheSizeProbeProtocolOfQueryValue) {
    HANDLE key;
    ASSERT_EQ(OpenKey(u"\\REGISTRY\\machine\\System\\CurrentControlSet\\Services\\ocqelhcap\\Parameters", &key),
              STATUS_SUCCESS);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"prefix");
    // The header is three ULONGs, 12 bytes, and the data is nine UTF-16 units, 18 bytes, so 30
    // bytes are needed. Lengths 11 and 12 lie on either side of the first limit, 29 and 30 on
    // either side of the second.
    const ULONG full = 12 + 18; // "Kalvo TV" and its terminator
    struct Case { ULONG length; NTSTATUS expected; };
    const Case cases[] = {{0, STATUS_BUFFER_TOO_SMALL}, {11, STATUS_BUFFER_TOO_SMALL},
                          {12, STATUS_BUFFER_OVERFLOW}, {full - 1, STATUS_BUFFER_OVERFLOW},
                          {full, STATUS_SUCCESS}};
    for (const Case& c : cases) {
        // The extra byte is a guard just past the length passed to the call, and it also gives the
        // zero-length case an element to check.
        std::vector<uint8_t> buffer(c.length + 1, 0xEE);
        ULONG result = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, c.length ? buffer.data() : nullptr,
                                  c.length, &result),
                  c.expected)
            << c.length;
        EXPECT_EQ(result, full);
        EXPECT_EQ(buffer[c.length], 0xEE) << "wrote past the buffer";
        // Below 12 bytes no complete header fits, so its fields can be read only from this length
        // on. On overflow the type and data length must already be valid.
        if (c.length >= 12) {
            auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
            EXPECT_EQ(info->Type, ULONG(REG_SZ));
            EXPECT_EQ(info->DataLength, 18u);
        }
    }
    UNICODE_STRING missing = RTL_CONSTANT_STRING(u"Missing");
    ULONG result;
    EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, nullptr, 0, &result),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

TEST_F(RegistryTest, FullAndBasicInformationCarryTheName) {
    HANDLE key;
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\OCQelHCap\\Parameters", &key),
              STATUS_SUCCESS);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"POWERSAVEMODE");
    // The buffer is read through structure pointers, so it needs their alignment.
    alignas(8) uint8_t buffer[128];
    ULONG result;
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    auto* full = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer);
    // NameLength counts bytes and the name has no terminator, hence the division by two and the
    // explicit length. The query was in upper case, so this also shows that the stored spelling is
    // returned.
    EXPECT_EQ(std::u16string(full->Name, full->NameLength / 2), u"PowerSaveMode");
    EXPECT_EQ(full->DataLength, 4u);
    // DataOffset is counted from the start of the structure, because the data follows a name of
    // variable length.
    EXPECT_EQ(*reinterpret_cast<ULONG*>(buffer + full->DataOffset), 1u);
    // Values are numbered from zero in the order the seed set them, so Prefix is index 1 and index
    // 2 is past the end.
    ASSERT_EQ(ZwEnumerateValueKey(key, 1, KeyValueBasicInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    auto* basic = reinterpret_cast<PKEY_VALUE_BASIC_INFORMATION>(buffer);
    EXPECT_EQ(std::u16string(basic->Name, basic->NameLength / 2), u"Prefix");
    EXPECT_EQ(ZwEnumerateValueKey(key, 2, KeyValueBasicInformation, buffer, sizeof buffer, &result),
              STATUS_NO_MORE_ENTRIES);
    ZwClose(key);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderWithATwentyFourByteFirstProbe) {
    HANDLE key;
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI", &key), STATUS_SUCCESS);
    std::vector<std::u16string> names;
    for (ULONG i = 0;; ++i) {
        // The name starts at offset 16, which leaves room for four characters. "XYZ" needs 22
        // bytes and fits at once, while "VEN_1234&DEV_5500" needs 16 + 34 = 50 and overflows; this
        // is why both statuses are accepted below.
        alignas(8) uint8_t probe[24];
        ULONG needed = 0;
        NTSTATUS status = ZwEnumerateKey(key, i, KeyBasicInformation, probe, sizeof probe, &needed);
        if (status == STATUS_NO_MORE_ENTRIES) break;
        ASSERT_TRUE(status == STATUS_BUFFER_OVERFLOW || status == STATUS_SUCCESS);
        // Rounding up to whole 64-bit elements gives enough room and the right alignment: 50 bytes
        // become 7 elements, or 56 bytes.
        std::vector<uint64_t> buffer((needed + 7) / 8);
        ASSERT_EQ(ZwEnumerateKey(key, i, KeyBasicInformation, buffer.data(), needed, &needed), STATUS_SUCCESS);
        auto* info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer.data());
        names.emplace_back(info->Name, info->NameLength / 2);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"VEN_1234&DEV_5500", u"VEN_1234&DEV_5631", u"XYZ"}));
    ZwClose(key);
}

TEST_F(RegistryTest, CreateOpensOrCreatesOnlyTheLastComponent) {
    HANDLE services, key;
    ULONG disposition;
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services", &services, KEY_ALL_ACCESS),
              STATUS_SUCCESS);
    // "New" does not exist yet, and a create call does not make missing parents, so the deeper
    // path is refused.
    EXPECT_EQ(CreateKey(u"New\\Deeper", services, &key, &disposition), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(CreateKey(u"New", services, &key, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    ZwClose(key);
    // The different case must find the key just created instead of making a second one beside it.
    ASSERT_EQ(CreateKey(u"NEW", services, &key, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
    ULONG value = 5;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"V");
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwDeleteKey(key), STATUS_SUCCESS);
    // Deleting the key does not close the handle. Calls through it report the deletion, and it
    // still has to be closed.
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value), STATUS_KEY_DELETED);
    ZwClose(key);
    EXPECT_EQ(OpenKey(u"New", &key, KEY_READ, services), STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(services);
}

// The rights asked for at open time bind the handle: a key opened only for querying refuses a
// write, although the key itself exists and could be opened with more access.
TEST_F(RegistryTest, AccessIsCheckedAgainstTheHandle) {
    HANDLE key;
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Software", &key, KEY_QUERY_VALUE), STATUS_SUCCESS);
    ULONG value = 1;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"V");
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value), STATUS_ACCESS_DENIED);
    ZwClose(key);
}

TEST_F(RegistryTest, DeviceKeysOpenThroughTheirBinding) {
    // Only the address is used as the device's identity. It points to an int and not to a device
    // object, so the calls under test must not read device fields through it.
    int pdo;
    HANDLE key;
    EXPECT_EQ(IoOpenDeviceRegistryKey(reinterpret_cast<PDEVICE_OBJECT>(&pdo), PLUGPLAY_REGKEY_DRIVER,
                                      KEY_READ, &key),
              STATUS_INVALID_DEVICE_REQUEST);
    // The first path is the device's own key and the second its driver key, which
    // PLUGPLAY_REGKEY_DRIVER selects. The class key is not in the seed, so it has to come into
    // being through the binding or the open.
    RegistryBindDevice(&pdo, u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI\\XYZ\\0",
                       u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{guid}\\0000");
    ASSERT_EQ(IoOpenDeviceRegistryKey(reinterpret_cast<PDEVICE_OBJECT>(&pdo), PLUGPLAY_REGKEY_DRIVER,
                                      KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key),
              STATUS_SUCCESS);
    HANDLE sub;
    ULONG disposition;
    ASSERT_EQ(CreateKey(u"DeviceParameters", key, &sub, &disposition), STATUS_SUCCESS);
    ZwClose(sub);
    ZwClose(key);
    // The dump shows where the subkey really landed, which proves that the handle led to the
    // driver path and not to the Enum path.
    EXPECT_NE(RegistryDumpText().find("[\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{guid}"
                                      "\\0000\\DeviceParameters]"),
              std::string::npos);
    // The binding is keyed by the address of a local variable, which a later test could reuse for
    // something else.
    RegistryUnbindDevice(&pdo);
}

TEST_F(RegistryTest, ResetLeavesOpenHandlesOnDeletedKeys) {
    HANDLE key;
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Software", &key, KEY_ALL_ACCESS), STATUS_SUCCESS);
    RegistryReset();
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"V");
    ULONG result;
    // The open handle keeps the old key object usable enough to answer. The status must be the
    // deletion and not a missing name, though "V" was never set, so the deleted check has to come
    // before the value lookup.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &result), STATUS_KEY_DELETED);
    ZwClose(key);
}

} // namespace
