// SetupAPI's device lists over a machine described by a registry seed.
#include "platform/win32/setupapi.h"
#include "platform/win32/testing/SimDevices.h"
#include "platform/win32/testing/SimFixture.h"

#include "platform/testing/RegistryHooks.h"

#include <gmock/gmock.h>

#include <cstring>

namespace ocq::win32 {
namespace {

using ::testing::ElementsAre;

// Loads a registry seed holding one PCI card and one ROOT device, and runs the SetupAPI calls
// against it. One test compares lists filtered by class, presence and enumerator; the other
// follows a single record from enumeration through refused property reads to removal. The seed
// only fills the registry, so no device is present until a test marks it so.
const char kMachine[] =
    "[\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97&REV_01\\4&1]\n"
    "\"HardwareID\"=multi_sz:\"PCI\\\\VEN_1C97&DEV_5631&SUBSYS_00011C97&REV_01\",\"PCI\\\\VEN_1C97&DEV_5631\"\n"
    "\"ClassGUID\"=\"{4d36e96c-e325-11ce-bfc1-08002be10318}\"\n"
    "[\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\LEGACY_X\\0000]\n"
    "\"HardwareID\"=multi_sz:\"ROOT\\\\LEGACY_X\"\n"
    "\"ClassGUID\"=\"{8ecc055d-047f-11d1-a537-0000f8753ed1}\"\n";

std::u16string FirstId(HDEVINFO set, SP_DEVINFO_DATA* device) {
    BYTE buffer[300] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, nullptr, buffer, 300, nullptr)) return {};
    // Stops at the first NUL, so only the first id of the list is returned; the zeroed buffer
    // guarantees there is one for short lists.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer));
}

class Win32SetupApi : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        std::string error;
        ASSERT_TRUE(ocq::platform::RegistryLoadText(kMachine, &error)) << error;
    }
    std::vector<std::u16string> Ids(DWORD flags, const GUID* guid = nullptr, LPCWSTR enumerator = nullptr) {
        std::vector<std::u16string> ids;
        HDEVINFO set = SetupDiGetClassDevsW(guid, enumerator, nullptr, flags);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVINFO_DATA device;
        for (DWORD i = 0;; ++i) {
            // The record is set up afresh each round, because the call rejects one whose cbSize
            // isn't filled in.
            std::memset(&device, 0, sizeof(device));
            device.cbSize = SP_DEVINFO_DATA_SIZE;
            if (!SetupDiEnumDeviceInfo(set, i, &device)) break;
            ids.push_back(FirstId(set, &device));
        }
        // Shows that the loop ended by running out of devices and not on some other error. It has
        // to come before the destroy call, which sets the last error itself.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        return ids;
    }
};

TEST_F(Win32SetupApi, ListsByClassPresenceAndEnumerator) {
    const std::u16string card = u"PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97&REV_01";
    EXPECT_THAT(Ids(DIGCF_ALLCLASSES), ElementsAre(card, u"ROOT\\LEGACY_X"));
    EXPECT_THAT(Ids(DIGCF_ALLCLASSES | DIGCF_PRESENT), ElementsAre()) << "a seed says nothing of presence";
    // The instance id is the card's first hardware id with the instance part added.
    SimSetDevicePresent(card + u"\\4&1", true);
    EXPECT_THAT(Ids(DIGCF_ALLCLASSES | DIGCF_PRESENT), ElementsAre(card));
    // The same class as the card's ClassGUID text in the seed, so the match depends on ParseGuid
    // filling each field correctly.
    const GUID media = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    EXPECT_THAT(Ids(0, &media), ElementsAre(card));
    // The lower-case filter shows that enumerator names are compared without regard to case.
    EXPECT_THAT(Ids(DIGCF_ALLCLASSES, nullptr, u"root"), ElementsAre(u"ROOT\\LEGACY_X"));

    // Neither a class nor DIGCF_ALLCLASSES is given.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetupDiGetClassDevsW(&media, nullptr, nullptr, DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
    // Refused calls open no list, and Ids destroys each one it opens.
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(Win32SetupApi, PropertyReadsAndRemoval) {
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    EXPECT_EQ(SimOpenHandleCount(), 1u) << "an open list counts";
    SP_DEVINFO_DATA device;
    std::memset(&device, 0, sizeof(device));
    device.cbSize = sizeof(SP_DEVINFO_DATA);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &device)) << "the 64-bit size";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    device.cbSize = SP_DEVINFO_DATA_SIZE;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    // Index 0 is the card, whose class text starts with these digits.
    EXPECT_EQ(device.ClassGuid.Data1, 0x4d36e96cu);

    // A list that does not fit: the size it needs, the buffer as it was.
    BYTE small[40];
    // A fill pattern that would reveal even a partial write.
    std::memset(small, 0xAB, sizeof(small));
    DWORD needed = 0, type = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, small, 40, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Units for the 44-character id, the 21-character id, a NUL after each and the closing NUL, at
    // two bytes each: 136 in all, well over the 40 offered.
    EXPECT_EQ(needed, 2u * (44 + 1 + 21 + 1 + 1));
    // The numeric value of REG_MULTI_SZ; the type is reported even though the call fails.
    EXPECT_EQ(type, 7u);
    for (BYTE b : small) EXPECT_EQ(b, 0xAB);
    // The property is refused before the buffer size is looked at, hence ERROR_INVALID_DATA
    // although 40 bytes are offered again.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DRIVER, nullptr, small, 40, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));

    EXPECT_TRUE(SetupDiRemoveDevice(set, &device));
    EXPECT_FALSE(SimDeviceEnumerated(u"PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97&REV_01\\4&1"));
    EXPECT_EQ(ocq::platform::RegistryDumpText(
                  u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\PCI").find("5631"),
              std::string::npos)
        << "the device id's key went with its last instance";
    // The record still matches its entry in the open list, so the failure comes from the live
    // lookup and names the device, not the handle or the record.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, small, 40, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SUCH_DEVINST));
    EXPECT_FALSE(SetupDiRemoveDevice(set, &device));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The handle left the map with the first call, so the second finds nothing to erase.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

} // namespace
} // namespace ocq::win32
