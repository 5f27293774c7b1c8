// The install side: installed-driver check, device search, installer runs and
// the install check, on a simulated Windows with an unpacked package.
#include "utility/install/tests/InstallFixture.h"

#include "platform/device/Clock.h"

#include <gmock/gmock.h>

namespace ocq::utility_tests {
namespace {

using ::testing::ElementsAre;

// --- installed-driver check --------------------------------------------------

struct VersionCase {
    // Becomes the last part of the generated test name, so it must be unique and made of letters
    // and digits.
    const char* name;
    // INF files of the Windows INF folder: name and contents.
    std::vector<std::pair<std::u16string, std::string>> infs;
    bool passes;
    // Stays at the preset "untouched" when no INF decides, which shows that the check left the
    // caller's string alone.
    std::u16string version; // handed back
    // True where no INF of the folder belongs to the package, and the log must then say so. The
    // default lets the cases with a package INF leave it out.
    bool noPackageInf = false;
};

class DriverVersionCheck : public InstallFixture, public ::testing::WithParamInterface<VersionCase> {};

// The installed date is measured against DriverVer in the configuration, 03/15/2010. An installed
// driver of that day or earlier passes, a later one does not, and having none passes too.
TEST_P(DriverVersionCheck, TheFirstPackageInfWithADateDecides) {
    LayOutPackage();
    // These files go to the Windows INF folder. The package's own kvcap.inf lies in its driver
    // folder, so it does not take part in the search.
    for (const auto& [name, text] : GetParam().infs) SimWriteFile(kWindows + (u"INF\\" + name), text);
    OpenLog();
    bool passes = false;
    std::u16string version = u"untouched";
    RunInDialog([&](CkvDrvMgrDlg& dialog) { passes = dialog.PerformDrvVerVerification(&version); });
    const std::string log = CloseLog();
    EXPECT_EQ(passes, GetParam().passes);
    EXPECT_EQ(version, GetParam().version);
    EXPECT_EQ(Contains(log, "PerformDrvVerVerification - No INF found"), GetParam().noPackageInf);
    EXPECT_TRUE(Contains(log, "PerformDrvVerVerification - Look for appropriate INF files"));
    // The log's verdict has to agree with the returned value in both directions.
    EXPECT_EQ(Contains(log, "PerformDrvVerVerification - Not Qualified"), !GetParam().passes);
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

// "other" carries a later date but another description, so it is no package INF and the check
// passes. "dayLater" is 03/16/2010 against 03/15/2010 and fails, yet its version is still handed
// back. "olderPasses" shows that the version is the text after the comma as it stands, with its
// leading blank. In "noDateThenNewer" 13/40/2010 is no date, so oem3.inf decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverVersionCheck,
    ::testing::Values(
        VersionCase{"none", {}, true, u"untouched", true},
        VersionCase{"other", {{u"machine.inf", DriverInf("03/16/2011,9.0", "Another Card")}}, true, u"untouched",
                    true},
        VersionCase{"sameDate", {{u"oem3.inf", DriverInf("03/15/2010,2.0.0.1")}}, true, u"2.0.0.1"},
        VersionCase{"dayLater", {{u"oem3.inf", DriverInf("03/16/2010,2.0.0.2")}}, false, u"2.0.0.2"},
        VersionCase{"olderPasses", {{u"oem3.inf", DriverInf("03/14/2010, 1.9")}}, true, u" 1.9"},
        // Without a DriverVer, or without a valid date in it, an INF does not
        // decide: the next package INF does.
        VersionCase{"noDateThenNewer",
                    {{u"oem1.inf", DriverInf("")}, {u"oem2.inf", DriverInf("13/40/2010,7.7")},
                     {u"oem3.inf", DriverInf("04/01/2010,2.1")}},
                    false, u"2.1"},
        // The first package INF with a date decides, later ones are not read.
        VersionCase{"firstDecides",
                    {{u"oem1.inf", DriverInf("01/01/2009,1.0")}, {u"oem2.inf", DriverInf("01/01/2012,3.0")}},
                    true, u"1.0"},
        // Descriptions compare without regard to case.
        VersionCase{"descriptionCase", {{u"oem4.inf", DriverInf("03/16/2010,2.0.0.2", "KALVO capture card")}},
                    false, u"2.0.0.2"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(InstallFixture, AConfiguredTagWithoutDescriptionMatchesAnyValue) {
    std::string config = kConfig;
    // The 30 characters replaced are the whole text "DeviceDesc1=Kalvo Capture Card". The first
    // tag is left with an empty description, and a second tag is added that has no description
    // line at all.
    config.replace(config.find("DeviceDesc1=Kalvo Capture Card"), 30, "DeviceDesc1=\r\nDeviceTag2=X");
    LayOutPackage(config);
    SimWriteFile(u"C:\\Windows\\INF\\oem7.inf", DriverInf("03/15/2010,2.0", "Something Else"));
    SimWriteFile(u"C:\\Windows\\INF\\oem8.inf", "[Strings]\r\nKvCapDesc=\r\n");
    std::vector<bool> matches;
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        // The second tag added no entry to the list. A failed ASSERT leaves just this lambda, but
        // then matches stays empty and the check after the dialog fails as well.
        ASSERT_EQ(dialog.m_config.DeviceDescs, std::vector<std::u16string>{u""});
        // Its description, "Something Else", is not the configured one, so the match can come from
        // the tag alone.
        matches.push_back(dialog.IsPackageInf(u"C:\\Windows\\INF\\oem7.inf"));
        matches.push_back(dialog.IsPackageInf(u"C:\\Windows\\INF\\oem8.inf"));
    });
    EXPECT_THAT(matches, ElementsAre(true, false)) << "an empty value in the INF does not match";
}

// --- device search -------------------------------------------------------------

TEST_F(InstallFixture, DeviceSearchUsesTheFirstIdOnlyWithoutRegardToCase) {
    LayOutPackage();
    SimDevice present = Card(1), leftover = Card(2), other = SimPciDevice(0x8086, 0x1234, 0x8086, 1, 0, 3);
    // Carries the wanted id as its second hardware id, so a search through the whole list would
    // wrongly remove it.
    SimDevice secondIdOnly{u"ROOT\\KVCAP\\0000", {u"ROOT\\KVCAP", u"PCI\\VEN_1C97&DEV_5631"}};
    // A hardware-id list longer than the 300 bytes read: no id, no match.
    SimDevice longList = Card(4);
    // Eight strings of 20 characters with their terminators are 168 characters, or 336 bytes in
    // UTF-16. That exceeds 300 bytes even before the card's own ids are counted.
    longList.hardwareIds.insert(longList.hardwareIds.end(), 8, std::u16string(20, u'X'));
    SimAddDevice(present, true);
    SimAddDevice(leftover, false);
    SimAddDevice(other, true);
    SimAddDevice(secondIdOnly, true);
    SimAddDevice(longList, true);
    OpenLog();
    // Each flag starts at the opposite of the expected answer, so a call that never ran cannot
    // look like a success.
    bool presentFound = false, absentFound = true, removed = false;
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        // A search with true must leave the device in place, or the removal in the third call
        // would find nothing.
        presentFound = dialog.FindAndRemoveTheDevice(u"pci\\ven_1c97&dev_5631", true);
        // Differs from the card's id in the last digit alone, so a comparison that stopped at the
        // vendor would be caught.
        absentFound = dialog.FindAndRemoveTheDevice(u"PCI\\VEN_1C97&DEV_5632", true);
        removed = dialog.FindAndRemoveTheDevice(u"pci\\ven_1c97&dev_5631", false);
    });
    const std::string log = CloseLog();
    EXPECT_TRUE(presentFound);
    EXPECT_FALSE(absentFound);
    EXPECT_TRUE(removed);
    // Both the present card and the one an earlier installation left are
    // gone; the device whose first id differs and the long list stay.
    EXPECT_THAT(SimDeviceInstances(), ::testing::UnorderedElementsAre(other.instanceId, secondIdOnly.instanceId,
                                                                      longList.instanceId));
    // The enumerated id is longer than the one searched for: a device matches when its first id
    // begins with the configured vendor and device, whatever subsystem and revision follow.
    EXPECT_TRUE(Contains(log, "FindAndRemoveTheDevice - Enumerated item [PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97&REV_01]"));
    EXPECT_TRUE(Contains(log, "FindAndRemoveTheDevice - Device to be removed [pci\\ven_1c97&dev_5631]"));
    EXPECT_TRUE(Contains(log, "FindAndRemoveTheDevice - Enumerated item []")) << "the list that did not fit";
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

// --- install and install check -------------------------------------------------

TEST_F(InstallFixture, InstallOn64BitWindows7RunsTheInstallerRescansAndFindsTheCard) {
    LayOutPackage();
    SimAttachDevice(Card());
    // A marker in the 32-bit folder. A driver written through the redirected view would overwrite
    // this text, which is read back below.
    SimWriteFile(u"C:\\Windows\\SysWOW64\\Drivers\\kvcap.sys", "32-bit view");
    OpenLog();
    bool installed = false;
    uint64_t start = 0, end = 0;
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        // The clock is read around both operations, so the difference covers the installer run,
        // the rescans and the wait.
        start = ocq::platform::ClockNowNs();
        installed = dialog.PerformDPInst();
        dialog.PerformInstallCheck();
        end = ocq::platform::ClockNowNs();
    });
    const std::string log = CloseLog();
    EXPECT_TRUE(installed);
    const std::u16string driver = kBase + u"Driver64\\";
    // The installer comes first, then one rescan for each [RescanDevice] entry in configured
    // order. The asterisk added to each id lets it cover the longer ids of real devices, which go
    // on with subsystem and revision.
    EXPECT_THAT(SimJournalCommandLines(),
                ElementsAre(u"\"" + driver + u"dpinst.exe\" /q /se",
                            u"\"" + driver + u"devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5631*",
                            u"\"" + driver + u"devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5632*"));
    // A journal entry of another kind passes unchecked, as the window setting matters just for
    // program starts.
    for (const auto& entry : SimJournal())
        EXPECT_TRUE(entry.kind != SimJournalEntry::Start || entry.showWindow == SW_HIDE) << "runs hidden";
    EXPECT_GE(end - start, 30'000'000'000ull) << "30 s pass before the presence test";

    // The installer put the driver on the native system and bound the card.
    EXPECT_TRUE(SimDevicePresent(Card().instanceId));
    // The card is bound to the INF under its installed name, oem0.inf, and not under kvcap.inf as
    // the package calls it.
    EXPECT_EQ(SimDeviceDriverInf(Card().instanceId), u"oem0.inf");
    std::string sys;
    EXPECT_TRUE(SimReadFile(u"C:\\Windows\\System32\\Drivers\\kvcap.sys", &sys));
    EXPECT_EQ(sys, "driver image");
    EXPECT_TRUE(SimReadFile(u"C:\\Windows\\SysWOW64\\Drivers\\kvcap.sys", &sys));
    EXPECT_EQ(sys, "32-bit view");
    EXPECT_TRUE(SimExists(u"C:\\Windows\\System32\\kvcapui.dll"));

    // The first line announces that driver and device are being checked, the second that the
    // product is ready for use. The product name comes from Product in the configuration.
    EXPECT_THAT(statusLines, ElementsAre(u"ドライバーとデバイスの確認中。。。", u"Kalvo Captureを使用する準備ができました！"));
    // The two operations together move the progress bar by one step.
    EXPECT_EQ(progress, 1);
    // With the card attached from the start, the user is not asked to connect it.
    EXPECT_TRUE(SimMessageBoxes().empty());
    EXPECT_TRUE(Contains(log, "PerformDPInst - Execute command: [\"C:\\Users\\user\\AppData\\Local\\Temp\\"
                              "kvTempInst1234\\Driver64\\dpinst.exe\" /q /se]"));
    EXPECT_TRUE(Contains(log, "PerformInstallCheck"));
    EXPECT_TRUE(Contains(log, "\\devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5631*\r\n"));
    EXPECT_FALSE(Contains(log, "Perform driver install")) << "a brief entry, written at log mode 1 only";
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

// The check repeats rescan, wait and search until the card is found or the user cancels. One pass
// ends each way, and each has its own closing status line.
TEST_F(InstallFixture, ACardNotAttachedIsAskedForUntilTheUserCancels) {
    LayOutPackage();
    struct Pass {
        int answer;
        bool attachFirst;
        std::u16string result;
    };
    const Pass cases[] = {{IDOK, true, u"Kalvo Captureを使用する準備ができました！"},
                          {IDCANCEL, false, u"Kalvo Captureを検出できませんでしたが、ドライバのインストールは完了いたしました。"}};
    for (const Pass& pass : cases) {
        SCOPED_TRACE(pass.answer);
        // Starts each pass from a fresh system, because the message boxes and command lines
        // counted below must be those of this pass alone.
        Reinstall({});
        std::vector<uint64_t> boxTimes;
        SimSetMessageBoxResponder([&](const SimMessageBox&) {
            boxTimes.push_back(ocq::platform::ClockNowNs());
            // The card appears while the box is still open, so the search after this OK is the
            // first that can find it.
            if (pass.attachFirst && boxTimes.size() == 1) {
                SimAttachDevice(Card()); // the user plugs the card in, then clicks OK
                return IDOK;
            }
            // In the second pass box 1 is answered with OK although no card is there, and box 2
            // with Cancel. This proves that OK without a card leads to another question.
            return boxTimes.size() < 2 ? IDOK : pass.answer;
        });
        uint64_t start = 0;
        RunInDialog([&](CkvDrvMgrDlg& dialog) {
            start = ocq::platform::ClockNowNs();
            dialog.PerformInstallCheck();
        });
        const auto boxes = SimMessageBoxes();
        ASSERT_EQ(boxes.size(), pass.attachFirst ? 1u : 2u);
        for (const auto& box : boxes) {
            // The box must belong to the dialog, so that the dialog is blocked while the question
            // is open.
            EXPECT_EQ(box.owner, dialogWindow);
            EXPECT_EQ(box.text, u"Kalvo Captureを接続してください。\n\n接続した後「OK」ボタンをクリックしてください。");
            EXPECT_EQ(box.caption, u"デバイスの検出");
            EXPECT_EQ(box.style, UINT(MB_OKCANCEL | MB_ICONEXCLAMATION));
        }
        // The first question may come no sooner than 30 s after the check began.
        EXPECT_GE(boxTimes[0] - start, 30'000'000'000ull);
        ASSERT_FALSE(statusLines.empty());
        EXPECT_EQ(statusLines.back(), pass.result);
        // Two rescan ids and two rounds give four commands in both passes. The first pass finds
        // the card in round two, the second is cancelled at the end of round two.
        EXPECT_EQ(SimJournalCommandLines().size(), 4u) << "each pass rescans again";
        EXPECT_EQ(SimOpenHandleCount(), 0u);
    }
}

TEST_F(InstallFixture, WindowsXpRunsTheInstallerAgainFromDriverXp) {
    struct System {
        DWORD minor;
        bool wow64;
        bool twice;
    };
    // Version 5.1 without WOW64 gets the second installer run; version 5.2 under WOW64 shares the
    // major number but does not.
    for (const System& system : {System{1, false, true}, System{2, true, false}}) {
        SCOPED_TRACE(system.minor);
        SimOptions options;
        options.version.major = 5;
        options.version.minor = system.minor;
        options.wow64 = system.wow64;
        // Has to come before the package is laid out, because the driver folder and the devcon
        // file are chosen by whether the system is WOW64.
        Reinstall(options);
        LayOutPackage();
        // Present on both systems, so a missing second run on 5.2 comes from the version test and
        // not from a missing file.
        SimWriteFile(kBase + u"DriverXP\\dpinst.exe", SimProgramFile(u"dpinst"));
        OpenLog();
        bool installed = false;
        RunInDialog([&](CkvDrvMgrDlg& dialog) { installed = dialog.PerformDPInst(); });
        const std::string log = CloseLog();
        EXPECT_TRUE(installed);
        std::vector<std::u16string> expected = {u"\"" + kBase + DriverFolderName(system.wow64) + u"\\dpinst.exe\" /q /se"};
        if (system.twice) expected.push_back(u"\"" + kBase + u"DriverXP\\dpinst.exe\" /q /se");
        EXPECT_EQ(SimJournalCommandLines(), expected);
        EXPECT_EQ(Contains(log, "XP OS detected. Performing additional installation"), system.twice);
    }
}

TEST_F(InstallFixture, AnInstallerThatDoesNotStartGivesFalse) {
    LayOutPackage();
    // Overwrites the installer with an empty file: it exists at the right path but cannot be
    // started.
    SimWriteFile(kBase + u"Driver64\\dpinst.exe", "");
    // Makes each start of devcon64 fail with access denied, so the install check meets commands
    // that do not run.
    SimSetProgramSwitches(u"devcon64", {ERROR_ACCESS_DENIED});
    const std::u16string dpinst = kBase + u"Driver64\\dpinst.exe";
    std::vector<bool> results;
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        results.push_back(dialog.PerformDPInst()); // not a program
        DeleteFileW(dpinst.c_str());
        results.push_back(dialog.PerformDPInst()); // missing
        // Without device ids the search has nothing to find, so the check has to ask the user. The
        // answer queued next ends it.
        dialog.m_config.DeviceIds.clear();
        SimQueueMessageBoxAnswer(IDCANCEL);
        results.push_back(dialog.PerformInstallCheck()); // the rescans do not start: skipped
    });
    // The two installer runs give false, but the check gives true even though its rescans failed
    // and the user cancelled.
    EXPECT_THAT(results, ElementsAre(false, false, true));
    EXPECT_TRUE(SimJournal().empty());
    EXPECT_EQ(statusLines.back(), u"Kalvo Captureを検出できませんでしたが、ドライバのインストールは完了いたしました。");
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

// The installer is started by its quoted path in the package: an extraction
// folder with a space in its path runs the package's installer, never a
// program named by the path's first word.
TEST_F(InstallFixture, TheInstallerStartsByItsQuotedPathInThePackage) {
    LayOutPackage();
    const std::u16string spaced = u"C:\\Temp Files\\kvTempInst7\\";
    SimWriteFile(spaced + u"Driver64\\dpinst.exe", SimProgramFile(u"dpinst"));
    // Unquoted, the command line would be cut at the blank and Windows would try C:\Temp.exe
    // first. This decoy makes such a mistake visible.
    SimWriteFile(u"C:\\Temp.exe", SimProgramFile(u"devcon64"));
    bool started = false;
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        // Changed after the dialog has read its configuration from the usual folder, so just the
        // path of the installer moves.
        dialog.m_config.BaseFolder = spaced;
        started = dialog.PerformDPInst();
    });
    EXPECT_TRUE(started);
    EXPECT_THAT(SimJournalCommandLines(), ElementsAre(u"\"" + spaced + u"Driver64\\dpinst.exe\" /q /se"));
    const auto journal = SimJournal();
    // Must stop the test if nothing ran, since the next line reads the first journal entry.
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal[0].simulator, u"dpinst") << "the package's installer ran, not C:\\Temp.exe";
}

// Without rescan ids the install check still gives the system 30 s before it
// looks for the device, and starts no command.
TEST_F(InstallFixture, WithoutRescanIdsTheCheckStillWaitsBeforeItLooks) {
    LayOutPackage();
    std::vector<uint64_t> boxTimes;
    // No card is attached, so the check ends up asking. The time of the question marks the moment
    // the wait and the search were over.
    SimSetMessageBoxResponder([&](const SimMessageBox&) {
        boxTimes.push_back(ocq::platform::ClockNowNs());
        return IDCANCEL;
    });
    uint64_t start = 0;
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        dialog.m_config.RescanDeviceIds.clear();
        start = ocq::platform::ClockNowNs();
        dialog.PerformInstallCheck();
    });
    // With the list of rescan ids empty no program may start, so the wait cannot hang on a rescan
    // having run.
    EXPECT_TRUE(SimJournal().empty());
    ASSERT_EQ(boxTimes.size(), 1u);
    EXPECT_GE(boxTimes[0] - start, 30'000'000'000ull);
}

// At log mode 1 the operations write their brief entries and none of their
// detailed ones; the rescan command lines are written at every mode.
TEST_F(InstallFixture, LogModeOneWritesTheBriefEntriesOnly) {
    std::string config = kConfig;
    config.replace(config.find("Log=2"), 5, "Log=1");
    LayOutPackage(config);
    SimAttachDevice(Card());
    // OpenLog is not called here: the dialog opens the log itself because the configuration asks
    // for mode 1.
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        ASSERT_EQ(dialog.m_config.LogMode, 1);
        std::u16string version;
        dialog.PerformDrvVerVerification(&version);
        dialog.PerformDPInst();
        dialog.PerformInstallCheck();
    });
    // The file is read without CloseLog, so the finishing line expected at the end must have been
    // written when the dialog closed.
    std::string log;
    ASSERT_TRUE(SimReadFile(kLogPath, &log));
    EXPECT_TRUE(Contains(log, "*** Log Started at "));
    EXPECT_TRUE(Contains(log, "Perform driver install\r\n"));
    EXPECT_TRUE(Contains(log, "\\devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5631*\r\n"));
    for (const char* detailed :
         {"PerformDrvVerVerification - ", "PerformDPInst - Execute command", "PerformInstallCheck\r\n"})
        EXPECT_FALSE(Contains(log, detailed)) << detailed;
    EXPECT_TRUE(Contains(log, "*** Log Finished at "));
}

// Names from outside reach the tools as the arguments they are, and reach the
// log as text, never as a format.
TEST_F(InstallFixture, OutsideTextCannotChangeACommandOrTheLog) {
    LayOutPackage();
    OpenLog();
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        // The first id holds format conversions but can stand as one argument. The second has a
        // blank and would add /remove as an argument of its own, and the third has a quote.
        dialog.m_config.RescanDeviceIds = {u"PCI\\VEN_1C97&DEV_5631%s%n", u"PCI\\VEN_1C97 /remove", u"A\"B"};
        SimQueueMessageBoxAnswer(IDCANCEL); // the one rescan run matches nothing
        dialog.PerformInstallCheck();
    });
    const std::string log = CloseLog();
    // The two refused ids are skipped without stopping the loop, and the accepted one reaches the
    // tool unchanged apart from the added asterisk.
    EXPECT_THAT(SimJournalCommandLines(),
                ElementsAre(u"\"" + kBase + u"Driver64\\devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5631%s%n*"));
    // Had the id been used as a log format, %s and %n would not appear here literally.
    EXPECT_TRUE(Contains(log, "/rescan PCI\\VEN_1C97&DEV_5631%s%n*\r\n"));
    EXPECT_TRUE(Contains(log, "Rescan id cannot be put on a command line: [PCI\\VEN_1C97 /remove]"));
    EXPECT_TRUE(Contains(log, "Rescan id cannot be put on a command line: [A\"B]"));
}

} // namespace
} // namespace ocq::utility_tests
