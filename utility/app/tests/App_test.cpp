// The utility from start to end on the simulated install: the package check,
// the error box or the main dialog, the extraction folder removed, and the
// single-instance guard between two copies (two application objects on two
// threads of the test process).
#include "utility/app/kvDrvMgrApp.h"

#include "platform/testing/TestThread.h"
#include "platform/win32/testing/PackageFixtures.h"
#include "platform/win32/testing/SimApplication.h"
#include "platform/win32/testing/SimDevices.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/testing/SimPrograms.h"
#include "platform/win32/testing/SimSecurity.h"
#include "platform/win32/testing/SimTrust.h"
#include "utility/dialog/kvDrvMgrDlg.h"
#include "utility/log/TraceLog.h"
#include "utility/os/OsVersion.h"
#include "utility/package/ExtractDlg.h"
#include "utility/res/Resources.h"
#include "utility/res/resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

using namespace ocq::win32;

const char16_t kPackage[] = u"C:\\Program Files\\kvDrvMgr\\data.dat";
const char16_t kTemp[] = u"C:\\Users\\user\\AppData\\Local\\Temp";

// A copy of the program that keeps what its InitInstance answered.
class Copy : public CkvDrvMgrApp {
public:
    BOOL InitInstance() override {
        answered = CkvDrvMgrApp::InitInstance();
        return answered;
    }
    // Neither TRUE nor FALSE: a copy whose InitInstance did not run fails the checks for FALSE.
    BOOL answered = -1;
};

class Utility : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        LinkUtilityResources();
        LoadOsVersion();
        // A fatal failure in SetUp makes the test framework skip the test body.
        ASSERT_TRUE(SimAddTrustedRoot(ReadPackageFixture("root.pem")));
    }
    void TearDown() override {
        // Run clears the hook itself; this covers a Run that did not reach its end, as the hook
        // refers to Run's own parameters.
        SimSetModalIdleHook(nullptr);
        TraceLog_Close();
        SimFixture::TearDown();
    }

    // Runs the program; main runs at each idle of its main dialog.
    int Run(Copy& app, const std::function<void(CkvDrvMgrDlg&, HWND)>& main, const char16_t* commandLine = u"") {
        // The hook sees the idle of whichever modal dialog is running. The thread is noted before
        // the cast, so the package check's dialog counts as well, while the test's function gets
        // the main dialog alone.
        SimSetModalIdleHook([&](HWND window) {
            idleThreads.insert(GetCurrentThreadId());
            if (auto* dialog = dynamic_cast<CkvDrvMgrDlg*>(CWnd::FromHandlePermanent(window))) {
                sawMainDialog = true;
                main(*dialog, window);
            }
        });
        std::u16string line = commandLine;
        // No application object is passed in: AfxWinMain finds the one already constructed on this
        // thread, which is the test's Copy.
        const int code = AfxWinMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL);
        SimSetModalIdleHook(nullptr);
        // Worker threads may outlast the dialog; waiting here lets a test read their results right
        // after Run.
        SimWaitForAfxThreads();
        return code;
    }
    // Extraction folders left in the temporary folder.
    size_t TempFolders() {
        size_t count = 0;
        // Looks at the host folder behind the simulated path. An rfind from position 0 that
        // returns 0 means the name starts with the prefix.
        for (const auto& entry : std::filesystem::directory_iterator(SimHostPath(kTemp)))
            if (entry.path().filename().string().rfind("kvTempInst", 0) == 0) ++count;
        return count;
    }
    // SendMessageW returns after the click has been handled, so the dialog's handler has run by
    // then.
    static void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

    // A set, so many idles of one thread count once; its size tells how many threads showed a
    // dialog.
    std::set<DWORD> idleThreads;
    bool sawMainDialog = false;
};

// No data.dat is written to the simulated disk, so the extraction dialog ends with a code other
// than PKG_OK and InitInstance takes its error branch.
TEST_F(Utility, WithoutAPackageOnlyTheErrorBoxShows) {
    Copy app;
    EXPECT_EQ(Run(app, [](CkvDrvMgrDlg&, HWND) {}), 0);
    EXPECT_FALSE(app.answered);
    EXPECT_FALSE(sawMainDialog);
    const auto boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"(0x201)"), std::u16string::npos);
    EXPECT_EQ(boxes[0].text.back(), u')');
    // Loaded from the same resources the program uses, so the check holds whatever the caption's
    // wording is.
    WCHAR caption[64] = {};
    LoadStringW(AfxGetResourceHandle(), IDS_ERROR_CAPTION, caption, 64);
    EXPECT_EQ(boxes[0].caption, caption);
    EXPECT_EQ(boxes[0].style, UINT(MB_OK));
    EXPECT_EQ(TempFolders(), 0u);
}

TEST_F(Utility, InstallsFromTheSignedPackageAndRemovesTheFolder) {
    SimWriteFile(kPackage, ReadPackageFixture("kvdrvmgr.dat"));
    SimWriteFile(u"C:\\Windows\\INF\\machine.inf", "[Version]\r\nClass=System\r\n");
    // The first two numbers, 0x1C97 and 0x5631, come back as VEN_1C97&DEV_5631 in the rescan
    // command expected below.
    SimAttachDevice(SimPciDevice(0x1C97, 0x5631, 0x1C97, 0x0001, 0x01, 1));
    Copy app;
    bool clicked = false;
    size_t foldersDuring = 0;
    // The function plays the user: the first idle clicks Install, and later idles wait for the
    // Exit button to be enabled before they click it.
    Run(app, [&](CkvDrvMgrDlg& dialog, HWND window) {
        // Idle comes repeatedly; without the flag each one would click Install again and Exit
        // would not be reached.
        if (!clicked) {
            clicked = true;
            // Counted while the dialog is open, because InitInstance removes the folder before Run
            // returns.
            foldersDuring = TempFolders();
            EXPECT_EQ(AfxGetMainWnd(), &dialog) << "the application's main window";
            Click(window, IDC_INSTALL);
            return;
        }
        if (IsWindowEnabled(GetDlgItem(window, IDC_EXIT))) {
            EXPECT_EQ(dialog.m_progressStep, 10);
            Click(window, IDC_EXIT);
        }
    });
    EXPECT_FALSE(app.answered);
    EXPECT_EQ(foldersDuring, 1u);
    EXPECT_EQ(TempFolders(), 0u) << "removed at the end";
    const auto commands = SimJournalCommandLines();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_NE(commands[0].find(u"dpinst.exe\" /u \""), std::u16string::npos);
    EXPECT_NE(commands[1].find(u"dpinst.exe\" /q /se /sw"), std::u16string::npos);
    EXPECT_NE(commands[2].find(u"devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5631*"), std::u16string::npos);
    EXPECT_TRUE(SimMessageBoxes().empty());
}

// The package passes its check here, so the main dialog is created; it is the dialog that refuses
// the configuration. The idle hook does not run for it, which keeps sawMainDialog false.
TEST_F(Utility, ARefusedConfigurationEndsTheProgramWithItsBox) {
    SimWriteFile(kPackage, ReadPackageFixture("good.dat")); // its config.ini has a title only
    Copy app;
    Run(app, [](CkvDrvMgrDlg&, HWND) {});
    EXPECT_FALSE(sawMainDialog) << "it closes before it waits for the user";
    const auto boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"(0x203)"), std::u16string::npos);
    // An owner tells this box, shown from inside the main dialog, from one shown after a failed
    // package check.
    EXPECT_NE(boxes[0].owner, nullptr) << "owned by the main dialog";
    EXPECT_EQ(TempFolders(), 0u);
    EXPECT_TRUE(SimJournal().empty());
}

TEST_F(Utility, ASecondCopyHandsOverAndEnds) {
    SimWriteFile(kPackage, ReadPackageFixture("kvdrvmgr.dat"));
    Copy first;
    int step = 0;
    std::vector<BOOL> answers;
    HWND main = nullptr;
    Run(first, [&](CkvDrvMgrDlg&, HWND window) {
        switch (step++) {
        case 0: {
            main = window;
            // Minimized so that the hand-over has to take the SW_RESTORE path of
            // OnAnotherInstance.
            ShowWindow(window, SW_MINIMIZE);
            // Drops the calls made so far, so what is read at the end comes from the hand-over and
            // what follows it.
            SimClearWindowCalls();
            // A copy started with a file, then one started for another shell
            // command: both tell the first and end.
            for (const char16_t* line : {u"C:\\Users\\user\\Documents\\a.txt", u"/dde"}) {
                ocq::platform::TestThread other("second copy", [&, line] {
                    Copy second;
                    std::u16string text = line;
                    AfxWinMain(nullptr, nullptr, text.data(), SW_SHOWNORMAL);
                    answers.push_back(second.answered);
                });
                // The first copy's thread waits here inside its idle hook and handles no messages.
                // That doesn't block the second copy, because its broadcast is posted rather than
                // sent.
                other.Join();
            }
            // Both messages are still in the queue, so the file's atom exists. The "/dde" start
            // added none, as its shell command is not FileOpen.
            EXPECT_THAT(SimGlobalAtoms(), ::testing::ElementsAre(u"C:\\Users\\user\\Documents\\a.txt"));
            // Returning lets the message loop take both hand-over messages before the next idle
            // clicks Exit.
            return;
        }
        default:
            Click(window, IDC_EXIT);
        }
    });
    EXPECT_THAT(answers, ::testing::ElementsAre(FALSE, FALSE));
    EXPECT_EQ(idleThreads.size(), 1u) << "no package check in the second copies";
    EXPECT_TRUE(SimGlobalAtoms().empty()) << "the first deleted the atom";
    const auto broadcasts = SimBroadcasts();
    ASSERT_EQ(broadcasts.size(), 2u);
    // BSF_IGNORECURRENTTASK (0x2), BSF_POSTMESSAGE (0x10) and BSF_FORCEIFHUNG (0x20) together.
    EXPECT_EQ(broadcasts[0].flags, DWORD(0x32));
    EXPECT_EQ(broadcasts[0].recipients, DWORD(BSM_APPLICATIONS)) << "an administrator lacks SeTcbPrivilege";
    EXPECT_EQ(broadcasts[0].message, RegisterWindowMessageW(kInstanceName));
    EXPECT_NE(broadcasts[0].wParam, 0u);
    EXPECT_EQ(broadcasts[0].windowsReached, 1u);
    EXPECT_EQ(broadcasts[1].wParam, 0u);
    bool restored = false, foreground = false;
    for (const auto& call : SimWindowCalls()) {
        if (call.call == u"ShowWindow" && call.window == main && call.argument == SW_RESTORE) restored = true;
        // Counts only after the restore, so the loop checks the order of the two calls as well.
        if (call.call == u"SetForegroundWindow" && call.window == main && restored) foreground = true;
    }
    EXPECT_TRUE(restored);
    EXPECT_TRUE(foreground);
    EXPECT_EQ(TempFolders(), 0u);
}

TEST_F(Utility, TheSystemAccountBroadcastsToAllDesktops) {
    SimSetProcessToken(SimToken::System);
    CWinAppEx app;
    // Set by hand because CheckSingleInstance, which registers the message, is not called in this
    // test.
    app.m_nInstanceMessage = RegisterWindowMessageW(kInstanceName);
    EXPECT_TRUE(app.EnablePrivilege(SE_TCB_NAME, TRUE));
    EXPECT_TRUE(app.NotifyRunningInstance(0, 0));
    ASSERT_EQ(SimBroadcasts().size(), 1u);
    EXPECT_EQ(SimBroadcasts()[0].recipients, DWORD(BSM_APPLICATIONS | BSM_ALLDESKTOPS));
    // A mutex that may not be opened: this copy starts normally.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceName);
    SimDenyNamedObject(kInstanceName);
    // The mutex does exist, but CreateMutexW gives no handle for it, and IsInstanceRunning answers
    // FALSE without looking at the error code.
    EXPECT_FALSE(app.IsInstanceRunning(kInstanceName));
    CloseHandle(mutex);
}

} // namespace
