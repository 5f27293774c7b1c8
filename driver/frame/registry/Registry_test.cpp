/*
 * Runs CRegistry against the platform's simulated registry. Each test usually loads keys from
 * registry-file text, calls the object and checks the result code together with the output buffer,
 * since many failures still leave a defined default there. What a call did to the stored keys is
 * seen through text dumps. The fixture binds one device to its keys before the test and afterwards
 * compares the open handle count, so a path that leaks a key handle fails even when its results
 * are right.
 */
#include "driver/frame/registry/Registry.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/internal/ObjectManager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
using namespace ocq;
using frame_test::FakeDeviceObject;
using frame_test::IrqlScope;
using frame_test::kDeviceKey;
using frame_test::kDriverKey;
using frame_test::LoadRegistry;
using frame_test::PoolCheckedTest;

// Must name the same key as kDriverKey: LoadDriverKey writes through this text, while
// DumpDriverKey reads through kDriverKey.
const char* const kDriverKeyText =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    "{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";

// Byte i is the low byte of i * 7 + 1, so a count of 3 gives "01,08,0f". The pattern repeats only
// after 256 bytes, which makes shifted or cut copies show.
std::string HexBytes(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof(byte), "%02x", (unsigned)((i * 7 + 1) & 0xFF));
        if (i) text += ",";
        text += byte;
    }
    return text;
}

// The handle count is taken while the fixture is constructed, before SetUp binds the device, and
// compared again in TearDown.
class RegistryTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        // The reset comes first, so that keys from an earlier test cannot answer a read here.
        platform::RegistryReset();
        platform::RegistryBindDevice(device.get(), kDeviceKey, kDriverKey);
        registry = new CRegistry(device.get());
        ASSERT_NE(registry, nullptr);
    }
    void TearDown() override {
        // The object goes and the registry is reset before the handles are counted, so neither can
        // hide or cause a difference.
        delete registry;
        platform::RegistryReset();
        EXPECT_EQ(platform::ObOpenHandleCount(), handlesBefore);
        PoolCheckedTest::TearDown();
    }
    // An empty subkey puts the values directly into the driver key; "Parameters" gives a header
    // ending in "\0007\Parameters]".
    void LoadDriverKey(const std::string& subkey, const std::string& values) {
        LoadRegistry("[" + std::string(kDriverKeyText) + (subkey.empty() ? "" : "\\" + subkey) +
                     "]\n" + values);
    }
    std::string DumpDriverKey(const std::u16string& subkey) {
        return platform::RegistryDumpText(kDriverKey + u"\\" + subkey);
    }

    FakeDeviceObject device;
    CRegistry* registry = nullptr;
    size_t handlesBefore = platform::ObOpenHandleCount();
};

// The default 7 differs from the stored 1, so the value cannot have come from the default.
TEST_F(RegistryTest, ReadsADwordUnderASubkey) {
    LoadDriverKey("Parameters", "\"PowerSaveMode\"=dword:00000001\n");
    ULONG value = 0;
    EXPECT_EQ(registry->ReadDword("PowerSaveMode", &value, "Parameters", 7), RES_OK);
    EXPECT_EQ(value, 1u);
}

TEST_F(RegistryTest, AMissingDwordKeepsTheDefaultAndCreatesTheSubkeyButNotTheValue) {
    ULONG value = 0;
    EXPECT_EQ(registry->ReadDword("AudioTimer", &value, "Parameters", 5000), RES_NO_RESOURCE);
    EXPECT_EQ(value, 5000u);
    std::string dump = DumpDriverKey(u"Parameters");
    // The closing bracket ties the match to a key header. The key is there although the read
    // failed, because opening the subkey creates it.
    EXPECT_NE(dump.find("Parameters]"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("AudioTimer"), std::string::npos) << dump;
}

// hex(4) is REG_DWORD data, so "Short" and "Long" have the right type with 2 and 8 bytes, while
// "Text" and "Wide" have another type. Each must leave the default 9.
TEST_F(RegistryTest, ADwordOfTheWrongTypeOrSizeKeepsTheDefault) {
    LoadDriverKey("Parameters",
                  "\"Text\"=\"5\"\n"
                  "\"Short\"=hex(4):01,00\n"
                  "\"Long\"=hex(4):01,00,00,00,00,00,00,00\n"
                  "\"Wide\"=qword:0000000000000001\n");
    for (const char* name : {"Text", "Short", "Long", "Wide"}) {
        ULONG value = 0;
        EXPECT_EQ(registry->ReadDword(name, &value, "Parameters", 9), RES_NO_RESOURCE) << name;
        EXPECT_EQ(value, 9u) << name;
    }
}

TEST_F(RegistryTest, ATwoComponentSubkeyIsCreatedLevelByLevel) {
    ULONG value = 0;
    // The value is missing, so the read fails, but walking the path has already created both PBDA
    // and DVBT below it.
    EXPECT_EQ(registry->ReadDword("GPNVConfig", &value, "PBDA\\DVBT", 3), RES_NO_RESOURCE);
    std::string dump = DumpDriverKey(u"PBDA");
    EXPECT_NE(dump.find("\\0007\\PBDA\\DVBT]"), std::string::npos) << dump;
    EXPECT_EQ(registry->WriteDword("GPNVConfig", 12, "PBDA\\DVBT"), RES_OK);
    EXPECT_EQ(registry->ReadDword("GPNVConfig", &value, "PBDA\\DVBT", 3), RES_OK);
    EXPECT_EQ(value, 12u);
}

// Null on the write and "" on the read must reach the same key, as the component loop does not run
// for either.
TEST_F(RegistryTest, WithoutSubkeyTheDriverKeyItselfIsUsed) {
    EXPECT_EQ(registry->WriteDword("Top", 4, nullptr), RES_OK);
    ULONG value = 0;
    EXPECT_EQ(registry->ReadDword("Top", &value, "", 0), RES_OK);
    EXPECT_EQ(value, 4u);
}

TEST_F(RegistryTest, WritesAndReadsAString) {
    EXPECT_EQ(registry->WriteString("Prefix", "Kalvo TV", "Parameters"), RES_OK);
    EXPECT_NE(DumpDriverKey(u"Parameters").find("\"Prefix\"=\"Kalvo TV\""), std::string::npos);
    char buffer[32];
    // The default "5631" is copied in first, so finding the stored text shows that it replaced the
    // default completely.
    EXPECT_EQ(registry->ReadString("Prefix", buffer, sizeof(buffer), "Parameters", "5631"),
              RES_OK);
    EXPECT_STREQ(buffer, "Kalvo TV");
}

TEST_F(RegistryTest, AMissingStringLeavesTheDefault) {
    // The old content must go as well: the default is copied over it before the stored value is
    // looked for.
    char buffer[32] = "garbage";
    EXPECT_EQ(registry->ReadString("Prefix", buffer, sizeof(buffer), "Parameters", "5631"),
              RES_NO_RESOURCE);
    EXPECT_STREQ(buffer, "5631");
}

// "5631" takes 5 bytes with its terminator and the buffer has 4. The check comes before the key is
// opened, so "Fresh" is not created and the old "abc" stays.
TEST_F(RegistryTest, ADefaultLongerThanTheBufferGives32WithoutTouchingTheKey) {
    char buffer[4] = "abc";
    EXPECT_EQ(registry->ReadString("Prefix", buffer, sizeof(buffer), "Fresh", "5631"),
              RES_TOO_LONG);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(DumpDriverKey(u"Fresh").find("Fresh]"), std::string::npos);
}

// Ten characters and the terminator are 11 wide characters, 22 bytes. The room is measured against
// that stored size plus 1, so 23 bytes are needed even though the ANSI result fills only 11.
TEST_F(RegistryTest, AStringNeedsItsStoredLengthPlusOneBytes) {
    LoadDriverKey("Parameters", "\"Ten\"=\"0123456789\"\n"); // 22 bytes stored
    char buffer[32];
    EXPECT_EQ(registry->ReadString("Ten", buffer, 23, "Parameters", "d"), RES_OK);
    EXPECT_STREQ(buffer, "0123456789");
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(registry->ReadString("Ten", buffer, 22, "Parameters", "d"), RES_NO_RESOURCE);
    EXPECT_STREQ(buffer, "d");
    // The default "d" and its terminator take indexes 0 and 1.
    EXPECT_EQ(buffer[2], 'x'); // nothing written past the default
}

TEST_F(RegistryTest, AStringOfAnyTypeIsReadAsWideTextAndStaysTerminated) {
    // Wide data without a terminator and of odd length.
    LoadDriverKey("Parameters", "\"Raw\"=hex:41,00,42,00,43\n");
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(registry->ReadString("Raw", buffer, sizeof(buffer), "Parameters", nullptr), RES_OK);
    // 41,00 is A and 42,00 is B; the fifth byte is half a character and is dropped. With no
    // default given, the terminator has to come from the read itself.
    EXPECT_STREQ(buffer, "AB");
}

// The data needs one byte more than its count: 1023 + 1 just fits the 1024 byte buffer, 1024 + 1
// does not.
TEST_F(RegistryTest, BslConfigurationOf1023BytesIsReadAnd1024IsRefused) {
    std::vector<unsigned char> buffer(REGISTRY_BSL_BUFFER_SIZE, 0xEE);
    LoadDriverKey("DeviceParameters", "\"BSL_Configuration\"=hex:" + HexBytes(1023) + "\n");
    ULONG size = REGISTRY_BSL_BUFFER_SIZE;
    EXPECT_EQ(registry->ReadBslConfiguration("ignored", buffer.data(), &size, "ignored", "x"),
              RES_OK);
    EXPECT_EQ(size, 1023u);
    EXPECT_EQ(buffer[0], 0x01);
    // 1022 * 7 + 1 is 7155, whose low byte is 0xF3, so this checks that the copy reaches the last
    // byte.
    EXPECT_EQ(buffer[1022], (unsigned char)((1022 * 7 + 1) & 0xFF));

    LoadDriverKey("DeviceParameters", "\"BSL_Configuration\"=hex:" + HexBytes(1024) + "\n");
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // The size is in and out. The first call left 1023 in it, so it must be set again before the
    // buffer is reused.
    size = REGISTRY_BSL_BUFFER_SIZE;
    EXPECT_EQ(registry->ReadBslConfiguration(nullptr, buffer.data(), &size, nullptr, nullptr),
              RES_NO_RESOURCE);
    EXPECT_EQ(buffer[0], 0); // the empty string
    // Only the terminator of the empty string was written; no part of the refused data was copied.
    EXPECT_EQ(buffer[1], 0xEE);
}

TEST_F(RegistryTest, BslConfigurationMissingOrWithoutRoom) {
    char buffer[8] = "xxxxxxx";
    ULONG size = sizeof(buffer);
    EXPECT_EQ(registry->ReadBslConfiguration(nullptr, buffer, &size, nullptr, nullptr),
              RES_NO_RESOURCE);
    EXPECT_EQ(buffer[0], 0);
    // With a size of 0 there is no room even for the terminator of the empty string, which is a
    // different result from a missing value.
    size = 0;
    EXPECT_EQ(registry->ReadBslConfiguration(nullptr, buffer, &size, nullptr, nullptr),
              RES_TOO_LONG);
    EXPECT_EQ(registry->ReadBslConfiguration(nullptr, nullptr, &size, nullptr, nullptr),
              RES_NULL_ARG);
}

TEST_F(RegistryTest, ReadsAbsoluteStringsCutToTheBuffer) {
    LoadRegistry(
        "[\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n"
        "\"ProductName\"=\"Windows 10 Pro\"\n\"CurrentBuild\"=\"19045\"\n");
    // The path is spelled in another case than the loaded key, so the lookup has to ignore case.
    const char* key = "\\REGISTRY\\MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion";
    char buffer[260];
    EXPECT_EQ(registry->ReadStringAbsolute(100, buffer, key, "CurrentBuild", 0), RES_OK);
    EXPECT_STREQ(buffer, "19045");
    std::memset(buffer, 'x', sizeof(buffer));
    // "Windows 10 Pro" is cut to 7 characters plus the terminator, which fill indexes 0 to 7.
    // Index 8 must keep its mark.
    EXPECT_EQ(registry->ReadStringAbsolute(8, buffer, key, "ProductName", 0), RES_OK);
    EXPECT_STREQ(buffer, "Windows");
    EXPECT_EQ(buffer[8], 'x');
}

// Both ends of the range are tried from each side. The value "Any" does not exist, so an accepted
// size gives RES_OK, as a missing value is no error here.
TEST_F(RegistryTest, AbsoluteStringSizesOutside2To260AreRefused) {
    char buffer[300];
    const char* key = "\\Registry\\Machine\\Software";
    EXPECT_EQ(registry->ReadStringAbsolute(1, buffer, key, "Any", 0), RES_NO_RESOURCE);
    EXPECT_EQ(registry->ReadStringAbsolute(261, buffer, key, "Any", 0), RES_NO_RESOURCE);
    EXPECT_EQ(registry->ReadStringAbsolute(2, buffer, key, "Any", 0), RES_OK);
    EXPECT_EQ(registry->ReadStringAbsolute(260, buffer, key, "Any", 0), RES_OK);
}

// Here the key itself is missing, not just the value. The "xxxx" must still be cleared, so callers
// have to test for an empty string as well as the result.
TEST_F(RegistryTest, AMissingAbsoluteStringIsEmpty) {
    char buffer[16] = "xxxx";
    EXPECT_EQ(registry->ReadStringAbsolute(16, buffer, "\\Registry\\Machine\\Software\\Nowhere",
                                           "Ident", 0),
              RES_OK);
    EXPECT_STREQ(buffer, "");
}

// "sBinary" holds the bytes of the wide text AB and is still refused, because this read insists on
// REG_SZ, while ReadString takes any type.
TEST_F(RegistryTest, AbsoluteStringsOfAnotherTypeOrTooLongAreRefused) {
    std::string longText(200, 'L'); // 402 bytes stored, more than the 260-byte buffer
    LoadRegistry("[\\Registry\\User\\S-1-5-19\\Control Panel\\International]\n"
                 "\"iCountry\"=dword:00000031\n"
                 "\"sLong\"=\"" + longText + "\"\n"
                 "\"sBinary\"=hex:41,00,42,00\n");
    const char* key = "\\REGISTRY\\User\\S-1-5-19\\Control Panel\\International";
    for (const char* name : {"iCountry", "sLong", "sBinary"}) {
        char buffer[300];
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(registry->ReadStringAbsolute(260, buffer, key, name, 0), RES_NO_RESOURCE)
            << name;
        // Index 260 is the first byte past the size passed in, so a write beyond the caller's
        // output would show here.
        EXPECT_EQ(buffer[260], 'x') << name;
    }
}

// "Bin" has the right size but the wrong type, and "Long" the right type but 8 bytes, so both
// checks are needed for the refusals.
TEST_F(RegistryTest, ReadsAbsoluteDwordsAndRefusesAnythingElse) {
    LoadRegistry("[\\Registry\\Machine\\Software\\Vendor]\n"
                 "\"Good\"=dword:0000002a\n"
                 "\"Text\"=\"a much longer text than four bytes\"\n"
                 "\"Long\"=hex(4):01,02,03,04,05,06,07,08\n"
                 "\"Bin\"=hex:01,02,03,04\n");
    const char* key = "\\Registry\\Machine\\Software\\Vendor";
    // The field after the output catches a read that copies more than 4 bytes.
    struct Guarded {
        ULONG value;
        ULONG after;
    };
    Guarded out{7, 0xA5A5A5A5};
    EXPECT_EQ(registry->ReadValueAbsolute("Good", key, &out.value, 0), RES_OK);
    EXPECT_EQ(out.value, 42u);
    for (const char* name : {"Text", "Long", "Bin"}) {
        out = {7, 0xA5A5A5A5};
        EXPECT_EQ(registry->ReadValueAbsolute(name, key, &out.value, 0), RES_NO_RESOURCE) << name;
        EXPECT_EQ(out.value, 7u) << name;
        EXPECT_EQ(out.after, 0xA5A5A5A5u) << name;
    }
}

// RES_OK does not mean that a value was found. Callers must preset the output, as the 77 does
// here, to tell the difference.
TEST_F(RegistryTest, AMissingAbsoluteValueOrKeyLeavesTheOutputUntouched) {
    ULONG value = 77;
    EXPECT_EQ(registry->ReadValueAbsolute("None", "\\Registry\\Machine\\Software", &value, 0),
              RES_OK);
    EXPECT_EQ(registry->ReadValueAbsolute("None", "\\Registry\\Machine\\Software\\Nowhere",
                                          &value, 0),
              RES_OK);
    EXPECT_EQ(value, 77u);
}

// With the flag set the path is relative, without a leading backslash, and resolves here below the
// .Default user key. 0x10 reads as 16.
TEST_F(RegistryTest, TheUserFlagReadsBelowTheCurrentUsersKey) {
    LoadRegistry("[\\Registry\\User\\.Default\\Software\\Tv]\n\"Volume\"=dword:00000010\n"
                 "\"Name\"=\"den\"\n");
    ULONG value = 0;
    EXPECT_EQ(registry->ReadValueAbsolute("Volume", "Software\\Tv", &value, 1), RES_OK);
    EXPECT_EQ(value, 16u);
    char buffer[8];
    EXPECT_EQ(registry->ReadStringAbsolute(8, buffer, "Software\\Tv", "Name", 1), RES_OK);
    EXPECT_STREQ(buffer, "den");
}

TEST_F(RegistryTest, WritesAnAbsoluteString) {
    LoadRegistry("[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ehRecvr]\n"
                 "\"ObjectName\"=\"NT AUTHORITY\\\\LocalService\"\n");
    const char* key = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ehRecvr";
    EXPECT_EQ(registry->WriteStringAbsolute(RTL_REGISTRY_ABSOLUTE, "LocalSystem", key,
                                            "ObjectName"),
              RES_OK);
    char buffer[50];
    EXPECT_EQ(registry->ReadStringAbsolute(50, buffer, key, "ObjectName", 0), RES_OK);
    EXPECT_STREQ(buffer, "LocalSystem");
    // The null value is reported as a missing argument; it does not delete the stored string or
    // write an empty one.
    EXPECT_EQ(registry->WriteStringAbsolute(RTL_REGISTRY_ABSOLUTE, nullptr, key, "ObjectName"),
              RES_NULL_ARG);
}

// The key holds a long device name, another vendor and a name that is exactly a prefix, "VEN_80",
// to try both ends of the comparison.
TEST_F(RegistryTest, FindsASubkeyByNamePrefix) {
    LoadRegistry("[\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI\\VEN_1131&DEV_5631]\n"
                 "[\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI\\VEN_80]\n"
                 "[\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI\\"
                 "VEN_8086&DEV_2918&SUBSYS_00000000&REV_02]\n");
    const WCHAR* key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI";
    EXPECT_EQ(registry->FindPciDevice(key, u"VEN_8086&DEV_2"), RES_OK);
    EXPECT_EQ(registry->FindPciDevice(key, u"VEN_80"), RES_OK);
    // Case-sensitive, and a subkey shorter than the prefix never matches.
    EXPECT_EQ(registry->FindPciDevice(key, u"ven_8086&dev_2"), RES_NO_RESOURCE);
    // "VEN_80" is shorter than this prefix, and the long name has & where the prefix has its last
    // 0, so neither matches.
    EXPECT_EQ(registry->FindPciDevice(key, u"VEN_80860"), RES_NO_RESOURCE);
    EXPECT_EQ(registry->FindPciDevice(u"\\Registry\\Machine\\Nowhere", u"VEN_"), RES_NO_RESOURCE);
    EXPECT_EQ(registry->FindPciDevice(key, nullptr), RES_NULL_ARG);
}

TEST_F(RegistryTest, MissingArgumentsGive40) {
    ULONG value = 0;
    char buffer[8];
    EXPECT_EQ(registry->ReadDword(nullptr, &value, "Parameters", 0), RES_NULL_ARG);
    EXPECT_EQ(registry->ReadDword("X", nullptr, "Parameters", 0), RES_NULL_ARG);
    EXPECT_EQ(registry->ReadString(nullptr, buffer, 8, "Parameters", nullptr), RES_NULL_ARG);
    EXPECT_EQ(registry->ReadString("X", nullptr, 8, "Parameters", nullptr), RES_NULL_ARG);
    EXPECT_EQ(registry->ReadValueAbsolute("X", nullptr, &value, 0), RES_NULL_ARG);
    EXPECT_EQ(registry->ReadStringAbsolute(8, buffer, "\\Registry", nullptr, 0), RES_NULL_ARG);
    // WriteDword reports a missing name as RES_NO_RESOURCE, where the reads give RES_NULL_ARG. The
    // object without a device below shows the same split.
    EXPECT_EQ(registry->WriteDword(nullptr, 1, "Parameters"), RES_NO_RESOURCE);

    CRegistry unbound(nullptr);
    EXPECT_EQ(unbound.ReadDword("X", &value, "Parameters", 0), RES_NULL_ARG);
    EXPECT_EQ(unbound.WriteDword("X", 1, "Parameters"), RES_NO_RESOURCE);
}

TEST_F(RegistryTest, ADeviceWithoutKeysGives20) {
    // This device was never bound to any keys, so opening its driver key fails. ReadDword must
    // still have stored the default 3.
    FakeDeviceObject stranger;
    CRegistry other(stranger.get());
    ULONG value = 0;
    EXPECT_EQ(other.ReadDword("X", &value, "Parameters", 3), RES_NO_RESOURCE);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(other.WriteString("X", "y", "Parameters"), RES_NO_RESOURCE);
}

TEST_F(RegistryTest, EverythingIsRefusedAbovePassiveLevel) {
    // Both values exist, so the failed reads below come from the level and not from a missing
    // value.
    LoadDriverKey("Parameters", "\"PowerSaveMode\"=dword:00000001\n\"Prefix\"=\"p\"\n");
    IrqlScope apc(APC_LEVEL);
    ULONG value = 0;
    char buffer[16];
    EXPECT_EQ(registry->ReadDword("PowerSaveMode", &value, "Parameters", 5), RES_NO_RESOURCE);
    // The default is stored even when the level is refused, so a caller that ignores the result
    // still has a defined value.
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(registry->ReadString("Prefix", buffer, 16, "Parameters", "d"), RES_NO_RESOURCE);
    EXPECT_STREQ(buffer, "d");
    EXPECT_EQ(registry->WriteDword("PowerSaveMode", 0, "Parameters"), RES_NO_RESOURCE);
    EXPECT_EQ(registry->WriteString("Prefix", "q", "Parameters"), RES_NO_RESOURCE);
    EXPECT_EQ(registry->ReadValueAbsolute("X", "\\Registry", &value, 0), RES_NO_RESOURCE);
    EXPECT_EQ(registry->ReadStringAbsolute(16, buffer, "\\Registry", "X", 0), RES_NO_RESOURCE);
    // 0 is RTL_REGISTRY_ABSOLUTE.
    EXPECT_EQ(registry->WriteStringAbsolute(0, "v", "\\Registry", "X"), RES_NO_RESOURCE);
    EXPECT_EQ(registry->FindPciDevice(u"\\Registry", u"M"), RES_NO_RESOURCE);
    ULONG size = 16;
    EXPECT_EQ(registry->ReadBslConfiguration(nullptr, buffer, &size, nullptr, nullptr),
              RES_NO_RESOURCE);
}

// The limit holds for value names and for subkey paths: 261 characters are refused in either
// place, and a value name of exactly 260 is still written.
TEST_F(RegistryTest, NamesLongerThan260CharactersAreRefused) {
    std::string longName(261, 'n');
    ULONG value = 0;
    EXPECT_EQ(registry->ReadDword(longName.c_str(), &value, "Parameters", 1), RES_NO_RESOURCE);
    EXPECT_EQ(registry->WriteDword("X", 1, longName.c_str()), RES_NO_RESOURCE);
    std::string maxName(260, 'n');
    EXPECT_EQ(registry->WriteDword(maxName.c_str(), 1, "Parameters"), RES_OK);
}
} // namespace
