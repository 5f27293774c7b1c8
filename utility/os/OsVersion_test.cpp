/*
 * Checks the version codes, the choice of version record and the redirection switch on a series of
 * simulated systems. Run installs a system and then reloads the module's globals from it, so each
 * case sees that system's version and kernel32 functions. The fixture restores those globals at
 * the end, since they outlive a test.
 */
#include "utility/os/OsVersion.h"

#include "platform/win32/testing/SimFixture.h"

namespace {

using ocq::win32::SimOptions;
using ocq::win32::SimVersion;

class OsVersion : public ocq::win32::SimFixture {
protected:
    // The version is reloaded only after the base teardown, so that the record no longer describes
    // the system the test installed.
    void TearDown() override {
        g_wow64Disable = nullptr;
        g_wow64Revert = nullptr;
        SimFixture::TearDown();
        LoadOsVersion(); // back to the default system's record
    }
    void Run(const SimVersion& version, bool wow64 = true, bool kernel32Switch = true) {
        SimOptions options;
        options.version = version;
        options.wow64 = wow64;
        options.kernel32HasWow64Functions = kernel32Switch;
        Install(options);
        // Calls LoadOsVersion directly: EnsureOsVersion would keep the previous system's record,
        // as g_osVersionRead is already true.
        LoadOsVersion();
        LoadWow64RedirectionFunctions();
    }
};

TEST_F(OsVersion, CodesOfTheVersionTable) {
    // The expected codes are plain numbers, so a changed enum value fails here too. The rows
    // include gaps between ranges: on 4.0, build 1214 is above 1080 and gives 3, while build 900
    // is below 950 and gives 0.
    struct Case {
        DWORD platform, major, minor, build;
        int code;
    } cases[] = {
        {1, 4, 0, 950, 1},   {1, 4, 0, 1000, 2},  {1, 4, 3, 1214, 3},  {1, 4, 0, 900, 0},
        {1, 4, 10, 1998, 4}, {1, 4, 10, 2000, 5}, {1, 4, 10, 2222, 6}, {1, 4, 10, 1500, 0},
        {1, 4, 90, 3000, 7}, {1, 4, 50, 3000, 0}, {1, 5, 0, 950, 0},   {2, 3, 51, 1057, 101},
        {2, 4, 0, 1381, 102}, {2, 5, 0, 2195, 103}, {2, 5, 1, 2600, 104}, {2, 5, 2, 3790, 105},
        {2, 6, 0, 6002, 106}, {2, 6, 1, 7601, 107}, {2, 6, 2, 9200, 0},  {2, 10, 0, 19045, 0},
        {3, 5, 0, 1, 201},   {0, 3, 1, 1, 0},
    };
    for (const auto& c : cases) {
        Run(SimVersion{c.platform, c.major, c.minor, c.build, u"", 0, 0, 0, 1});
        EXPECT_EQ(GetOsVersionCode(), c.code) << c.platform << " " << c.major << "." << c.minor << " " << c.build;
        EXPECT_EQ(IsWindowsXp(), c.code == 104);
    }
}

TEST_F(OsVersion, TheExtendedRecordOnNtFromVersionFive) {
    Run(SimVersion{2, 5, 1, 2600, u"Service Pack 3", 3, 0, 0x100, 1});
    EXPECT_TRUE(g_osVersionRead);
    // The plain record takes 276 bytes: five DWORDs (20) and 128 wide characters (256). The
    // extended one adds three WORDs and two BYTEs, which makes 284.
    EXPECT_EQ(g_osVersion.dwOSVersionInfoSize, 284u);
    EXPECT_EQ(g_osVersion.wServicePackMajor, 3);
    Run(SimVersion{2, 4, 0, 1381, u"Service Pack 6", 6, 0, 0, 1});
    EXPECT_EQ(g_osVersion.dwOSVersionInfoSize, 276u);
    EXPECT_EQ(g_osVersion.wServicePackMajor, 0) << "the plain record has no service pack fields";
}

TEST_F(OsVersion, Wow64PicksTheDriverFolderAndItsSwitch) {
    Run(SimVersion{});
    ASSERT_TRUE(IsWow64());
    EXPECT_EQ(std::u16string(DriverFolderName(IsWow64())), u"Driver64");
    ASSERT_TRUE(g_wow64Disable && g_wow64Revert);
    ocq::win32::SimWriteFile(u"C:\\Windows\\System32\\Drivers\\native.sys", "64");
    ocq::win32::SimWriteFile(u"C:\\Windows\\SysWOW64\\Drivers\\wow.sys", "32");
    const WCHAR* native = u"C:\\Windows\\System32\\Drivers\\native.sys";
    const WCHAR* wow = u"C:\\Windows\\System32\\Drivers\\wow.sys";
    // A 32-bit process that names System32 is sent to SysWOW64, so at first only wow.sys is found
    // there. Off reverses which of the two is visible, and Restore puts the first view back.
    EXPECT_EQ(GetFileAttributesW(native), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(wow), INVALID_FILE_ATTRIBUTES);
    CWow64RedirectionOff redirection;
    ASSERT_TRUE(redirection.Off(TRUE));
    EXPECT_NE(GetFileAttributesW(native), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(wow), INVALID_FILE_ATTRIBUTES);
    redirection.Restore();
    EXPECT_NE(GetFileAttributesW(wow), INVALID_FILE_ATTRIBUTES);

    // Without the switch in kernel32 the 32-bit view cannot be left.
    Run(SimVersion{2, 5, 2, 3790, u"", 0, 0, 0, 1}, true, false);
    EXPECT_EQ(g_wow64Disable, nullptr);
    EXPECT_FALSE(redirection.Off(TRUE));
    // Has nothing to revert, since the failed Off left disabled_ false.
    redirection.Restore();

    // 32-bit Windows: "Driver", nothing redirected, and the switch (which
    // fails there) is not needed.
    Run(SimVersion{2, 6, 1, 7601, u"", 0, 0, 0, 1}, false, true);
    EXPECT_FALSE(IsWow64());
    EXPECT_EQ(std::u16string(DriverFolderName(IsWow64())), u"Driver");
    // Off answers true before it looks at the function pointer.
    EXPECT_TRUE(redirection.Off(FALSE));
    EXPECT_FALSE(g_wow64Disable(nullptr));
}

} // namespace
