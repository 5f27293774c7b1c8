// The main dialog run modally on a laid-out package: its start, the install
// and uninstall sequences on their worker thread, the refusal, the buttons,
// keys and navigation lock, and a configuration it refuses.
#include "utility/install/tests/InstallFixture.h"
#include "utility/package/ExtractDlg.h"
#include "utility/res/resource.h"

#include "platform/device/Clock.h"
#include "platform/win32/testing/SimApplication.h"

#include <gmock/gmock.h>

namespace ocq::utility_tests {
namespace {

using ::testing::ElementsAre;

// A test drives the modal dialog from an idle callback on the dialog's own thread: it looks at the
// state, clicks or posts, and returns so that the message loop can go on. What a sequence showed
// is copied into the members at the end, because the dialog no longer exists when the test body
// checks them.
class MainDialog : public InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        LayOutPackage();
        SimWriteFile(Driver() + u"main.htm", "<html><body>package</body></html>");
        SimWriteFile(u"C:\\Windows\\INF\\machine.inf", "[Version]\r\nClass=System\r\n");
    }
    void TearDown() override {
        EXPECT_EQ(SimDeviceNotificationCount(), 0u) << "unregistered at exit";
        InstallFixture::TearDown();
    }

    static std::u16string Driver() { return kBase + DriverFolderName(IsWow64()) + u"\\"; }

    // Opens the dialog on the package; idle runs each time its loop runs dry
    // (with the dialog's window), until the dialog ends. Waits for the
    // workers the dialog started.
    INT_PTR RunDialog(const std::function<void(CkvDrvMgrDlg&, HWND)>& idle) {
        CkvDrvMgrDlg dialog;
        dialog.SetBasePath(kBase);
        // The hook holds references to this dialog and to the caller's callback, so it is taken
        // out again before either goes out of scope.
        SimSetModalIdleHook([&](HWND window) { idle(dialog, window); });
        const INT_PTR result = dialog.DoModal();
        SimSetModalIdleHook(nullptr);
        // A worker has the dialog as its parameter, so it must have ended before the dialog is
        // destroyed at the closing brace. The next RunDialog call overwrites the count.
        workers = SimWaitForAfxThreads();
        return result;
    }

    static std::vector<std::u16string> Lines(CkvDrvMgrDlg& dialog) {
        std::vector<std::u16string> lines;
        for (int i = 0; i < dialog.m_statusList.GetCount(); ++i) {
            WCHAR line[2048] = {};
            dialog.m_statusList.GetText(i, line);
            lines.push_back(line);
        }
        return lines;
    }
    static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
    static bool AllButtons(HWND dialog, bool enabled) {
        return Enabled(dialog, IDC_INSTALL) == enabled && Enabled(dialog, IDC_UNINSTALL) == enabled &&
               Enabled(dialog, IDC_EXIT) == enabled;
    }
    // Sent rather than posted, so the button's handler has finished on return and the caller can
    // check its effects at once.
    static void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

    // A string of the table with its "%s" filled.
    static std::u16string Text(UINT id, const char16_t* arg = nullptr) {
        WCHAR format[512] = {};
        LoadStringW(AfxGetResourceHandle(), id, format, 512);
        std::u16string text = format;
        // A string without "%s" makes find answer npos and replace throw, so an argument given for
        // the wrong id fails the test instead of passing unnoticed.
        if (arg) text.replace(text.find(u"%s"), 2, arg);
        return text;
    }

    // Runs one sequence to its end: clicks the button at the first idle,
    // checks the buttons are disabled from the click until the worker ends, and ends the
    // dialog with the exit button once they are enabled again.
    void RunSequence(int button, int times = 1) {
        int started = 0;
        bool running = false;
        RunDialog([&](CkvDrvMgrDlg& dialog, HWND window) {
            // The worker enables install, uninstall and exit, in that order,
            // at its very end, on its own thread: read against that order (exit
            // first), a button seen enabled means every button enabled before
            // it is seen enabled too, whenever the worker gets in between.
            if (running && !Enabled(window, IDC_EXIT)) {
                const bool uninstall = Enabled(window, IDC_UNINSTALL);
                const bool install = Enabled(window, IDC_INSTALL);
                EXPECT_TRUE(!uninstall || install) << "uninstall enabled while the worker runs";
                return;
            }
            // Exit is enabled last, so the sequence is over and its lines, counter and bar are
            // final. They are copied now because the next click empties the list and resets the
            // other two.
            if (running) {
                EXPECT_TRUE(AllButtons(window, true));
                running = false;
                finishedLines.push_back(Lines(dialog));
                finishedSteps.push_back(dialog.m_progressStep);
                finishedBar.push_back(dialog.m_progress.GetPos());
            }
            // With times at 2, the first idle clicks; the idle that sees the first run finished
            // records it and clicks again in the same call; the one that sees the second finished
            // records it and goes on to the exit button.
            if (started < times) {
                ++started;
                Click(window, button);
                // These checks do not race with the worker: its status lines are messages that
                // this thread has to run, and this thread stays in the callback until it returns.
                EXPECT_TRUE(AllButtons(window, false)) << "disabled from the click";
                EXPECT_EQ(dialog.m_statusList.GetCount(), 0) << "the list is emptied";
                EXPECT_EQ(dialog.m_progress.GetPos(), 0);
                running = true;
                return;
            }
            Click(window, IDC_EXIT);
        });
    }

    size_t workers = 0;
    // One entry per finished sequence, with the same index in all three vectors. They go on
    // growing over several RunSequence calls in one test, so an install followed by an uninstall
    // gives entries 0 and 1.
    std::vector<std::vector<std::u16string>> finishedLines;
    std::vector<int> finishedSteps;
    std::vector<int> finishedBar;
};

TEST_F(MainDialog, OpensOnThePackagePage) {
    SimWriteFile(Driver() + u"Uninst\\Ver1\\old.inf", DriverInf("11/20/2009,1.0.0.5"));
    RunDialog([&](CkvDrvMgrDlg& dialog, HWND window) {
        EXPECT_THAT(dialog.m_pBrowserApp->PropertyCalls(),
                    ElementsAre(u"RegisterAsBrowser=0", u"RegisterAsDropTarget=0"));
        EXPECT_THAT(dialog.m_pBrowserApp->NavigateCalls(),
                    ElementsAre(u"res://kvDrvMgr.exe/104", Driver() + u"main.htm"));
        EXPECT_EQ(dialog.m_pBrowserApp->LocationURL(), Driver() + u"main.htm");
        EXPECT_THAT(Lines(dialog), ElementsAre(Text(IDS_WELCOME, u"Kalvo Capture Driver")));
        WCHAR caption[128] = {};
        GetWindowTextW(window, caption, 128);
        EXPECT_EQ(std::u16string(caption), u"Kalvo Capture Driver");
        EXPECT_NE(dialog.GetIcon(TRUE), nullptr);
        EXPECT_EQ(dialog.GetIcon(TRUE), dialog.m_hIcon);
        EXPECT_EQ(dialog.GetIcon(FALSE), dialog.m_hIcon);
        EXPECT_EQ(SimDeviceNotificationCount(), 1u);
        EXPECT_TRUE(TraceLog_IsOpen()) << "Log=2";
        EXPECT_TRUE(AllButtons(window, true));
        Click(window, IDC_EXIT);
    });
    EXPECT_FALSE(TraceLog_IsOpen()) << "closed with the dialog";
    EXPECT_TRUE(SimJournal().empty());
}

TEST_F(MainDialog, InstallRunsTheSequenceAndFindsTheCard) {
    SimWriteFile(Driver() + u"Uninst\\Ver1\\old.inf", DriverInf("11/20/2009,1.0.0.5"));
    SimAddDevice(Card(2), false); // left behind by an earlier installation
    SimAttachDevice(Card());
    SimWriteFile(u"C:\\Windows\\System32\\Drivers\\kvcap.sys", "old driver");
    const uint64_t start = ocq::platform::ClockNowNs();
    RunSequence(IDC_INSTALL);
    ASSERT_EQ(finishedLines.size(), 1u);
    EXPECT_THAT(finishedLines[0], ElementsAre(Text(IDS_INSTALLING), Text(IDS_INSTALL_FINISHED),
                                              Text(IDS_CHECKING_DEVICE), Text(IDS_READY, u"Kalvo Capture")));
    // The counter runs to 10 while the bar stops at 9, the end of its range, so the two values
    // differ by one.
    EXPECT_EQ(finishedSteps[0], 10);
    EXPECT_EQ(finishedBar[0], 9) << "full";
    EXPECT_EQ(workers, 1u);
    // PerformInstallCheck sleeps 30,000 ms once per round, which is 30,000,000,000 ns. The
    // attached card is found in the first round, so no prompt to connect it appears and the
    // message boxes checked at the end stay empty.
    EXPECT_GE(ocq::platform::ClockNowNs() - start, 30000000000ull) << "the rescan's 30 s";

    // The old package uninstalled, the devices removed, then the install and the rescans.
    const auto commands = SimJournalCommandLines();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0], u"\"" + Driver() + u"dpinst.exe\" /u \"" + Driver() + u"Uninst\\Ver1\\old.inf\" /q");
    EXPECT_EQ(commands[1], u"\"" + Driver() + u"dpinst.exe\" /q /se");
    EXPECT_EQ(commands[2], u"\"" + Driver() + u"devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5631*");
    EXPECT_EQ(commands[3], u"\"" + Driver() + u"devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5632*");
    EXPECT_FALSE(SimDeviceEnumerated(Card(2).instanceId)) << "the leftover was removed";
    EXPECT_TRUE(SimDevicePresent(Card().instanceId));
    EXPECT_FALSE(SimDeviceDriverInf(Card().instanceId).empty());
    std::string driver;
    ASSERT_TRUE(SimReadFile(u"C:\\Windows\\System32\\Drivers\\kvcap.sys", &driver));
    EXPECT_EQ(driver, "driver image") << "the old file deleted, the package's installed";
    EXPECT_TRUE(SimMessageBoxes().empty());
}

TEST_F(MainDialog, UninstallEndsAtSeven) {
    RunSequence(IDC_UNINSTALL);
    ASSERT_EQ(finishedLines.size(), 1u);
    EXPECT_THAT(finishedLines[0], ElementsAre(Text(IDS_UNINSTALLING), Text(IDS_UNINSTALLED, u"Kalvo Capture")));
    EXPECT_EQ(finishedSteps[0], 7);
    EXPECT_EQ(finishedBar[0], 7);
}

TEST_F(MainDialog, ANewerInstalledDriverRefusesBothSequences) {
    SimWriteFile(u"C:\\Windows\\INF\\oem3.inf", DriverInf("03/16/2010,2.0.0.2"));
    SimWriteFile(u"C:\\Windows\\System32\\Drivers\\kvcap.sys", "newer driver");
    RunSequence(IDC_INSTALL);
    RunSequence(IDC_UNINSTALL);
    ASSERT_EQ(finishedLines.size(), 2u);
    EXPECT_THAT(finishedLines[0],
                ElementsAre(Text(IDS_INSTALLING), Text(IDS_INSTALLED_DRIVER_FOUND, u"2.0.0.2"),
                            Text(IDS_OLDER_THAN_INSTALLED_INSTALL), Text(IDS_CANNOT_INSTALL)));
    // Text() reads the same string table as the dialog, so a wording changed there would go
    // unnoticed above; this literal pins the form the user sees.
    EXPECT_NE(finishedLines[0][1].find(u"[Ver 2.0.0.2]"), std::u16string::npos);
    EXPECT_EQ(finishedBar[0], 9);
    EXPECT_THAT(finishedLines[1],
                ElementsAre(Text(IDS_UNINSTALLING), Text(IDS_INSTALLED_DRIVER_FOUND, u"2.0.0.2"),
                            Text(IDS_OLDER_THAN_INSTALLED_UNINSTALL), Text(IDS_CANNOT_UNINSTALL)));
    EXPECT_EQ(finishedBar[1], 7);
    EXPECT_TRUE(SimJournal().empty()) << "nothing started";
    EXPECT_TRUE(SimExists(u"C:\\Windows\\INF\\oem3.inf"));
    EXPECT_TRUE(SimExists(u"C:\\Windows\\System32\\Drivers\\kvcap.sys"));
}

TEST_F(MainDialog, ASecondInstallEmptiesTheListAndRestartsTheBar) {
    SimAttachDevice(Card());
    RunSequence(IDC_INSTALL, 2); // the click checks the emptied list and the bar at 0
    ASSERT_EQ(finishedLines.size(), 2u);
    // Lines kept from the first run would make the second list longer, and a counter not set back
    // would stand at 20 instead of 10.
    EXPECT_EQ(finishedLines[1], finishedLines[0]);
    EXPECT_EQ(finishedSteps[1], 10);
    EXPECT_EQ(workers, 2u);
}

TEST_F(MainDialog, InstallerThatDoesNotStartIsReported) {
    // The installer's start fails, so RunCommand and PerformDPInst answer false and the sequence
    // ends before the install check. That is why the list has a single line and the journal shows
    // no rescan either.
    SimSetProgramSwitches(u"dpinst", {ERROR_ACCESS_DENIED});
    RunSequence(IDC_INSTALL);
    ASSERT_EQ(finishedLines.size(), 1u);
    EXPECT_THAT(finishedLines[0], ElementsAre(Text(IDS_INSTALLING))) << "no lines 139 and 150";
    const auto boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"(0x204)"), std::u16string::npos);
    EXPECT_EQ(boxes[0].caption, Text(IDS_ERROR_CAPTION));
    EXPECT_EQ(boxes[0].style, UINT(MB_OK));
    EXPECT_NE(boxes[0].owner, nullptr) << "owned by the dialog";
    EXPECT_TRUE(SimJournalCommandLines().empty());
}

// Enter, Esc and a posted IDCANCEL come first, then a click on the disabled exit button. The
// result alone would not tell an early end by OK from a proper exit, so the count of idle calls
// shows that the dialog outlived those attempts.
TEST_F(MainDialog, OnlyTheExitButtonEndsIt) {
    SimAttachDevice(Card());
    int step = 0;
    bool installing = false;
    const INT_PTR result = RunDialog([&](CkvDrvMgrDlg& dialog, HWND window) {
        switch (step++) {
        case 0:
            // Posted so that they pass through the dialog's message loop, which turns the keys
            // into OK and Cancel; they are handled after this callback returns.
            PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
            PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            return;
        case 1:
            Click(window, IDC_INSTALL);
            installing = true;
            Click(window, IDC_EXIT); // disabled: nothing happens
            return;
        default:
            if (installing && !Enabled(window, IDC_EXIT)) return;
            Click(window, IDC_EXIT);
        }
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_GE(step, 3);
    EXPECT_EQ(workers, 1u);
}

// A sequence whose worker cannot start leaves the buttons usable: the exit
// button still ends the dialog.
TEST_F(MainDialog, AWorkerThatCannotStartGivesTheButtonsBack) {
    SimFailAfxThreadStarts(true);
    int step = 0;
    bool enabledAfterClick = false;
    const INT_PTR result = RunDialog([&](CkvDrvMgrDlg& dialog, HWND window) {
        if (step++ == 0) {
            Click(window, IDC_INSTALL);
            enabledAfterClick = AllButtons(window, true);
            return;
        }
        // The else branch keeps a failure from hanging the test: with exit disabled nothing would
        // end the loop. IDCANCEL then differs from the IDOK expected below.
        if (Enabled(window, IDC_EXIT)) {
            Click(window, IDC_EXIT);
        } else {
            dialog.m_closeAllowed = TRUE; // stuck: end it from here, and fail
            dialog.EndDialog(IDCANCEL);
        }
    });
    SimFailAfxThreadStarts(false);
    EXPECT_TRUE(enabledAfterClick);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(workers, 0u);
}

TEST_F(MainDialog, NavigationLocksFiveSecondsAfterOpening) {
    int step = 0;
    uint64_t opened = 0;
    std::vector<bool> went;
    RunDialog([&](CkvDrvMgrDlg& dialog, HWND window) {
        switch (step++) {
        case 0:
            opened = ocq::platform::ClockNowNs();
            // Sleep moves the clock but lets no message through, so the link at 4900 ms still
            // goes. The timer falls due at 5000 ms, yet it is only handled once this callback has
            // returned, at 4900 + 200 = 5100 ms.
            Sleep(4900);
            went.push_back(dialog.m_pBrowserApp->FollowLink(u"http://www.example.com/a"));
            Sleep(200); // the lock's timer message now waits in the queue
            return;
        case 1:
            EXPECT_EQ((ocq::platform::ClockNowNs() - opened) / 1000000, 5100u);
            went.push_back(dialog.m_pBrowserApp->FollowLink(u"http://www.example.com/b"));
            // The lock cancels the second link, so the browser stays on the first page although
            // the base class has already taken the new address as current.
            EXPECT_EQ(dialog.m_pBrowserApp->LocationURL(), u"http://www.example.com/a");
            EXPECT_EQ(dialog.m_strCurrentUrl, u"http://www.example.com/b") << "the base class was told";
            Click(window, IDC_EXIT);
            return;
        }
    });
    EXPECT_THAT(went, ElementsAre(true, false));
}

TEST_F(MainDialog, ARefusedConfigurationIsReportedAndEndsTheDialog) {
    std::string config = kConfig;
    // If the fixture's text no longer held this section, find would give npos and erase would
    // throw, so the test cannot quietly run on a complete configuration.
    config.erase(config.find("[Uninstaller]"), std::string("[Uninstaller]\r\nParam=/q\r\n").size());
    LayOutPackage(config);
    bool idled = false;
    // IDOK is also what the exit button gives, so the result alone does not show the refusal: the
    // idle flag and the message box do.
    EXPECT_EQ(RunDialog([&](CkvDrvMgrDlg&, HWND) { idled = true; }), IDOK);
    EXPECT_FALSE(idled) << "it ends before its loop runs";
    const auto boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"(0x203)"), std::u16string::npos);
    EXPECT_EQ(boxes[0].caption, Text(IDS_ERROR_CAPTION));
    EXPECT_NE(boxes[0].owner, nullptr) << "owned by the dialog";
    EXPECT_TRUE(SimJournal().empty());
}

} // namespace
} // namespace ocq::utility_tests
