// The package check and extraction dialog on the simulated install, with the
// OpenSSL trust back end and the build's signed test packages: the result
// codes, the temporary folder, and a system left as it was by bad packages.
#include "utility/package/ExtractDlg.h"

#include "platform/win32/testing/PackageFixtures.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/testing/SimSecurity.h"
#include "platform/win32/testing/SimTrust.h"
#include "platform/win32/wintrust.h"
#include "utility/res/Resources.h"

#include "platform/device/Clock.h"

#include <gtest/gtest.h>

namespace {

using namespace ocq::win32;

// The tests write each fixture to this one path, beside the simulated program, because the dialog
// takes no path argument and finds data.dat by itself.
const char16_t kPackage[] = u"C:\\Program Files\\kvDrvMgr\\data.dat";
// The trailing backslash matters: ExpectedFolder appends the folder's name directly, and the
// result is compared with GetTempFolder character for character.
const char16_t kTemp[] = u"C:\\Users\\user\\AppData\\Local\\Temp\\";

class ExtractDialog : public SimFixture {
protected:
    // The dialog's template comes from the linked resources, so they must be in place before
    // DoModal. The ASSERT is fatal: without the test root the expected codes would mean nothing,
    // and the test body is then skipped.
    void SetUp() override {
        SimFixture::SetUp();
        LinkUtilityResources();
        ASSERT_TRUE(SimAddTrustedRoot(ReadPackageFixture("root.pem")));
    }
    // Dialogs local to a test body are already destroyed here, so the three counts cover what
    // their destructors release as well. The idle hook is cleared first, because a hook left by
    // one test would post Esc into the dialogs of the next.
    void TearDown() override {
        SimSetModalIdleHook(nullptr);
        EXPECT_EQ(SimOpenHandleCount(), 0u) << "no handle stays open";
        EXPECT_EQ(SimTrustStateCount(), 0u) << "the trust state is closed";
        EXPECT_EQ(SimLocalAllocCount(), 0u);
        SimFixture::TearDown();
    }
    // The folder this run will use: the tick count when the dialog starts.
    std::u16string ExpectedFolder() {
        // The unsigned tick is read as a signed 32-bit number: 5000 gives "kvTempInst5000", while
        // 4294967291 gives "kvTempInst-5". Call this before Run, which moves the clock on by a
        // second and would change the name.
        const std::string tick = std::to_string(int32_t(GetTickCount()));
        return kTemp + std::u16string(u"kvTempInst") + std::u16string(tick.begin(), tick.end()) + u"\\";
    }
    // Runs the dialog; the check happens one second after it appears.
    DWORD Run(CExtractDlg& dialog) {
        const uint64_t start = ocq::platform::ClockNowNs();
        // A finished check closes the dialog with -1 whether it passed or failed, so only
        // GetResultCode tells the outcomes apart. Closing with Esc returns IDCANCEL instead.
        EXPECT_EQ(dialog.DoModal(), -1);
        elapsedMs_ = (ocq::platform::ClockNowNs() - start) / 1000000;
        return dialog.GetResultCode();
    }
    uint64_t elapsedMs_ = 0;
};

TEST_F(ExtractDialog, ResultCodesOfTheTestPackages) {
    const struct {
        const char* fixture;
        DWORD code;
    } cases[] = {
        {"good.dat", PKG_OK},
        {"unsigned.dat", PKG_NO_SIGNATURE},
        {"other.dat", PKG_WRONG_SIGNER},
        {"ltd.dat", PKG_WRONG_SIGNER},   // contains "CN=OCQel Devices", but is not its common name
        {"twocn.dat", PKG_WRONG_SIGNER}, // a second common name
        {"altered.dat", PKG_BAD_DIGEST},
        {"truncated.dat", PKG_NO_SIGNATURE},
        {"untrusted.dat", PKG_UNTRUSTED},
        {"expired.dat", PKG_UNTRUSTED},
    };
    // The cases share one path, so each write replaces the package before it, and a fresh dialog
    // keeps no result code or folder flag from the previous case.
    for (const auto& c : cases) {
        SimWriteFile(kPackage, ReadPackageFixture(c.fixture));
        CExtractDlg dialog;
        const std::u16string folder = ExpectedFolder();
        EXPECT_EQ(Run(dialog), c.code) << c.fixture;
        // The count is exact because the clock is simulated: the one-second timer accounts for the
        // whole run, and checking and unpacking add no time.
        EXPECT_EQ(elapsedMs_, 1000u);
        EXPECT_EQ(dialog.GetTempFolder(), folder);
        // The folder appears only once the signature has passed. A refused package still has a
        // folder name, but nothing on disk.
        EXPECT_EQ(SimExists(folder), c.code == PKG_OK) << c.fixture;
        if (c.code == PKG_OK) {
            std::string bytes;
            EXPECT_TRUE(SimReadFile(folder + u"Driver64\\kvcap.sys", &bytes));
            EXPECT_EQ(bytes, ReadPackageFixture("ref/Driver64/kvcap.sys"));
        }
        // False here means there was nothing of this run's own to remove, not that a deletion
        // failed.
        EXPECT_EQ(dialog.RemoveTempFolder(), c.code == PKG_OK);
        EXPECT_FALSE(SimExists(folder));
        ocq::platform::PlatformSleepMs(1); // the next run's folder gets another tick
    }
}

TEST_F(ExtractDialog, NoPackageAndNoTrustProvider) {
    CExtractDlg missing;
    EXPECT_EQ(Run(missing), PKG_MISSING);
    EXPECT_EQ(SimTrustVerifyCount(), 0u) << "no signature check without a package";

    SimWriteFile(kPackage, ReadPackageFixture("good.dat"));
    // The fake replaces the OpenSSL back end with a fixed status and signer, so the good package
    // on disk no longer decides the outcome.
    SimUseTrustFake({TRUST_E_PROVIDER_UNKNOWN, ""});
    CExtractDlg noProvider;
    EXPECT_EQ(Run(noProvider), PKG_NO_PROVIDER);
    // Status 0 says that the file verified. Without a signer to compare, the result is the general
    // PKG_UNTRUSTED and not PKG_WRONG_SIGNER.
    SimUseTrustFake({0, ""});
    CExtractDlg noSigner;
    EXPECT_EQ(Run(noSigner), PKG_UNTRUSTED) << "trusted, but no signer to read";
}

TEST_F(ExtractDialog, EscBeforeTheTimerLeavesNotRunAndNoFolder) {
    SimWriteFile(kPackage, ReadPackageFixture("good.dat"));
    // The message loop is idle while it waits for the one-second timer, so Esc arrives before the
    // check can start. The result code then keeps its initial value.
    SimSetModalIdleHook([](HWND dialog) { PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0); });
    CExtractDlg dialog;
    const std::u16string folder = ExpectedFolder();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.GetResultCode(), PKG_NOT_RUN);
    EXPECT_FALSE(SimExists(folder));
    EXPECT_FALSE(dialog.RemoveTempFolder());
    EXPECT_EQ(SimTrustVerifyCount(), 0u);
}

TEST_F(ExtractDialog, ANegativeTickNamesTheFolderWithAMinus) {
    SimWriteFile(kPackage, ReadPackageFixture("good.dat"));
    // The offset cancels the milliseconds already on the clock and leaves -5. With the clock at
    // 3000 ms it is -3005, so the tick reads 4294967291, which is -5 as a signed number.
    SimSetTickOffset(-5 - int64_t(ocq::platform::ClockNowNs() / 1000000));
    CExtractDlg dialog;
    EXPECT_EQ(Run(dialog), PKG_OK);
    EXPECT_EQ(dialog.GetTempFolder(), std::u16string(kTemp) + u"kvTempInst-5\\");
    EXPECT_TRUE(SimExists(dialog.GetTempFolder() + u"config.ini"));
    // A read-only file in it goes all the same.
    SetFileAttributesW((dialog.GetTempFolder() + u"config.ini").c_str(), FILE_ATTRIBUTE_READONLY);
    // Windows refuses to delete a file marked read-only, so the removal has to clear the attribute
    // first.
    EXPECT_TRUE(dialog.RemoveTempFolder());
    EXPECT_FALSE(SimExists(dialog.GetTempFolder()));
}

TEST_F(ExtractDialog, AClimbingMemberLeavesNothingOutsideTheFolder) {
    SimWriteFile(kPackage, ReadPackageFixture("escape.dat"));
    CExtractDlg dialog;
    // Extraction stops at the bad member without undoing earlier ones. The folder therefore still
    // exists and still counts as made by this run, which is why RemoveTempFolder succeeds below.
    EXPECT_EQ(Run(dialog), PKG_EXTRACT_FAILED);
    const std::u16string folder = dialog.GetTempFolder();
    EXPECT_TRUE(SimExists(folder + u"Driver64\\inside.txt")) << "what came before the bad member";
    // These are the places a climbing name would reach from the folder inside Temp: three levels
    // up is AppData, two is Local and one is Temp itself.
    EXPECT_FALSE(SimExists(u"C:\\Users\\user\\AppData\\x"));
    EXPECT_FALSE(SimExists(u"C:\\Users\\user\\AppData\\Local\\x"));
    EXPECT_FALSE(SimExists(u"C:\\Users\\user\\AppData\\Local\\Temp\\x"));
    EXPECT_TRUE(dialog.RemoveTempFolder());
    EXPECT_FALSE(SimExists(folder));
}

TEST_F(ExtractDialog, ThePackageIsHeldAndTheFolderProtected) {
    SimWriteFile(kPackage, ReadPackageFixture("good.dat"));
    // During the check another (standard user's) program can neither change
    // nor replace data.dat.
    DWORD writeError = 0, renameError = 0;
    // The observer is called during verification, while the dialog holds data.dat open. It stores
    // the errors for checking after Run; had it never been called, both would stay 0 and the
    // checks would fail.
    SimSetTrustObserver([&](const std::u16string&) {
        SimRunAs user(SimToken::StandardUser);
        // Every share mode is offered, so a sharing violation can only come from what the dialog's
        // own handle denies.
        HANDLE h = CreateFileW(kPackage, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        writeError = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // A rename needs delete access to the file, so it fails as long as the dialog's handle
        // does not share deletion.
        renameError = MoveFileW(kPackage, u"C:\\Program Files\\kvDrvMgr\\old.dat") ? 0 : GetLastError();
    });
    CExtractDlg dialog;
    EXPECT_EQ(Run(dialog), PKG_OK);
    EXPECT_EQ(writeError, DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(renameError, DWORD(ERROR_SHARING_VIOLATION));

    // Afterwards a standard user cannot change what the elevated program will
    // run; the elevated program itself can.
    const std::u16string dpinst = dialog.GetTempFolder() + u"Driver64\\dpinst.exe";
    {
        // The standard user's token applies to this block alone; the open after it runs elevated
        // again.
        SimRunAs user(SimToken::StandardUser);
        HANDLE h = CreateFileW(dpinst.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(DeleteFileW(dpinst.c_str()));
        // Protecting the existing files is not enough: the folder must also refuse new entries, or
        // something could be placed beside the programs that are run from it.
        EXPECT_FALSE(CreateDirectoryW((dialog.GetTempFolder() + u"planted").c_str(), nullptr));
        HANDLE read = CreateFileW(dpinst.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(read, INVALID_HANDLE_VALUE) << "reading is allowed";
        CloseHandle(read);
    }
    // This open also shows that the extraction left no handle on the file, which would cause a
    // sharing violation. It must be closed before the removal, since an open file that does not
    // share deletion cannot be deleted.
    HANDLE h = CreateFileW(dpinst.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(dialog.RemoveTempFolder());
}

TEST_F(ExtractDialog, AFolderPlantedBeforehandIsNeitherUsedNorRemoved) {
    SimWriteFile(kPackage, ReadPackageFixture("good.dat"));
    CExtractDlg dialog;
    const std::u16string folder = ExpectedFolder();
    // The name follows from the tick and can be predicted, so the folder may exist beforehand.
    // Extraction must then fail instead of unpacking into it, and since this run did not make the
    // folder, RemoveTempFolder leaves it alone.
    SimWriteFile(folder + u"Driver64\\dpinst.exe", "planted");
    EXPECT_EQ(Run(dialog), PKG_EXTRACT_FAILED);
    EXPECT_FALSE(dialog.RemoveTempFolder());
    std::string bytes;
    EXPECT_TRUE(SimReadFile(folder + u"Driver64\\dpinst.exe", &bytes));
    EXPECT_EQ(bytes, "planted");
    EXPECT_FALSE(SimExists(folder + u"config.ini"));
}

// A plain TEST is enough, as the function works on strings alone. The false cases show that a
// plain text search would not do: a "CN=" inside quotes belongs to the quoted value, a name joined
// with "+" counts as a second common name, and a longer name that merely begins with the expected
// one does not match.
TEST(ExtractSigner, OnlyTheOneCommonNameCounts) {
    const struct {
        const char16_t* subject;
        bool match;
    } cases[] = {
        {u"C=JP, O=OCQel Devices, CN=OCQel Devices", true},
        {u"CN=OCQel Devices", true},
        {u"C=JP, O=OCQel Devices Ltd, CN=OCQel Devices Ltd", false},
        {u"C=JP, CN=OCQel Devices, CN=Someone Else", false},
        {u"CN=OCQel Devices + CN=Other", false},
        {u"O=\"CN=OCQel Devices\", CN=Other", false},
        {u"CN=\"OCQel Devices, CN=OCQel Devices\"", false},
        {u"OU=OCQel Devices", false},
        {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SubjectCommonNameIs(c.subject, u"OCQel Devices"), c.match);
}

} // namespace
