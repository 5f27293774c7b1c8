// The uninstall side: earlier versions uninstalled with the package
// installer, then devices, INF files and system files removed.
#include "utility/install/tests/InstallFixture.h"

#include <gmock/gmock.h>

#include <fstream>

namespace ocq::utility_tests {
namespace {

using ::testing::ElementsAre;

// Driver64 is the driver folder name under WOW64, which is what the fixture's default system is.
// On a system without WOW64 the folder would have another name and these files would not be found.
const std::u16string kUninst = kBase + u"Driver64\\Uninst\\";

// An earlier version's INF, installed on the system as oemN.inf.
std::string OldInf(int n) { return DriverInf("01/0" + std::to_string(n) + "/2009,1." + std::to_string(n)); }

// The installer must run once for each INF that sits directly in a Ver* folder, whether or not
// that version is installed at the moment.
TEST_F(InstallFixture, EveryInfOfTheVersionFoldersIsUninstalledInNameOrder) {
    LayOutPackage();
    // Folders and files are created in reverse, Ver2 before Ver1 and b before a, so the order of
    // the commands cannot come from the order of creation. OldInf(4) is dated 01/04/2009 with
    // version 1.4; the number must be a single digit, as a zero is put before it.
    SimWriteFile(kUninst + u"Ver2\\b.INF", OldInf(4));
    SimWriteFile(kUninst + u"Ver2\\a.inf", OldInf(3));
    SimWriteFile(kUninst + u"Ver1\\kvcap2.INF", OldInf(2));
    SimWriteFile(kUninst + u"Ver1\\kvcap1.INF", OldInf(1));
    // Three things must bring no command: a file that is no INF, a plain file matching Ver*, and a
    // folder whose name does not begin with Ver.
    SimWriteFile(kUninst + u"Ver1\\readme.txt", "not an INF");
    SimWriteFile(kUninst + u"VerZ", "a plain file listed after the folders");
    SimWriteFile(kUninst + u"Other\\c.INF", OldInf(5));
    // Two of them are installed, the first with the card bound to it.
    SimWriteFile(u"C:\\Windows\\INF\\oem1.inf", OldInf(1));
    SimWriteFile(u"C:\\Windows\\INF\\oem1.PNF", "compiled");
    // Its content equals that of Ver2\a.inf, as oem1.inf equals Ver1\kvcap1.INF. The other two
    // version INF files have no installed counterpart, yet the installer is run for them too.
    SimWriteFile(u"C:\\Windows\\INF\\oem2.inf", OldInf(3));
    SimWriteFile(u"C:\\Windows\\INF\\machine.inf", "[Version]\r\n");
    SimAttachDevice(Card());
    // The rescan binds the card to its INF. The assertion below makes sure of it, since otherwise
    // the unbinding at the end would prove nothing.
    SimRescanDevices(u"");
    ASSERT_EQ(SimDeviceDriverInf(Card().instanceId), u"oem1.inf");
    RunInDialog([&](CkvDrvMgrDlg& dialog) { EXPECT_TRUE(dialog.PerformDPUninst()); });
    const std::u16string dpinst = u"\"" + kBase + u"Driver64\\dpinst.exe\" /u \"";
    EXPECT_THAT(SimJournalCommandLines(), ElementsAre(dpinst + kUninst + u"Ver1\\kvcap1.INF\" /q",
                                                      dpinst + kUninst + u"Ver1\\kvcap2.INF\" /q",
                                                      dpinst + kUninst + u"Ver2\\a.inf\" /q",
                                                      dpinst + kUninst + u"Ver2\\b.INF\" /q"));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem1.inf"));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem1.PNF"));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem2.inf"));
    EXPECT_TRUE(SimExists(u"C:\\Windows\\INF\\machine.inf"));
    EXPECT_EQ(SimDeviceDriverInf(Card().instanceId), u"") << "unbound with its INF";
    // This step takes away the driver and leaves the device itself; removing devices is the work
    // of PerformUninstCleanUp.
    EXPECT_TRUE(SimDevicePresent(Card().instanceId));
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(InstallFixture, APlainFileListedFirstStopsTheUninstallStep) {
    LayOutPackage();
    // Matches Ver* and sorts before Ver1, so it is the first entry the search returns, and the
    // directory test is made on that one.
    SimWriteFile(kUninst + u"Ver0.txt", "listed before the folder");
    SimWriteFile(kUninst + u"Ver1\\a.INF", OldInf(1));
    OpenLog();
    RunInDialog([&](CkvDrvMgrDlg& dialog) { EXPECT_TRUE(dialog.PerformDPUninst()); });
    const std::string log = CloseLog();
    // Ver1 holds an INF that would otherwise be uninstalled, so the empty journal shows that the
    // step stopped before reaching it.
    EXPECT_TRUE(SimJournal().empty());
    EXPECT_TRUE(Contains(log, "PerformDPUninst - Searching for dir [C:\\Users\\user\\AppData\\Local\\Temp\\"
                              "kvTempInst1234\\Driver64\\Uninst\\Ver*]"));
    EXPECT_FALSE(Contains(log, "Found dir"));
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

// The brief log has the brief entries, the detailed log the detailed ones.
TEST_F(InstallFixture, TheLogModeChoosesBriefOrDetailedEntries) {
    // Written once for both modes; inside the loop LayOutPackage replaces just the package files,
    // among them the configuration with its Log value.
    SimWriteFile(kUninst + u"Ver1\\a.INF", OldInf(1));
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        std::string config = kConfig;
        config.replace(config.find("Log=2"), 5, "Log=" + std::to_string(mode));
        LayOutPackage(config);
        OpenLog();
        RunInDialog([&](CkvDrvMgrDlg& dialog) { dialog.PerformDPUninst(); });
        const std::string log = CloseLog();
        EXPECT_EQ(Contains(log, "INFO\t"), true);
        // Brief and detailed entries exclude each other: mode 2 does not add to mode 1 but writes
        // its own set instead.
        EXPECT_EQ(Contains(log, "\r\nPerform driver uninstall\r\n"), mode == 1);
        EXPECT_EQ(Contains(log, "PerformDPUninst - Found dir [Ver1]"), mode == 2);
        EXPECT_EQ(Contains(log, "PerformDPUninst - Searching for file [C:\\Users\\user\\AppData\\Local\\Temp\\"
                                "kvTempInst1234\\Driver64\\Uninst\\Ver1\\*.INF]"),
                  mode == 2);
        EXPECT_EQ(Contains(log, "PerformDPUninst - Execute command [\"C:\\"), mode == 2);
    }
}

// A file name from the package cannot break out of its quotes.
TEST_F(InstallFixture, AnInfNameThatCannotBeQuotedIsNotRun) {
    LayOutPackage();
    SimWriteFile(kUninst + u"Ver1\\y.INF", OldInf(2));
    // No Windows name holds a quote; the host's can.
    const std::string folder = SimHostPath(kUninst + u"Ver1");
    ASSERT_FALSE(folder.empty());
    // The name is x" "z.INF. Put between quotes unchecked, the first quote would end the path and
    // the rest would reach the installer as a second argument.
    std::ofstream(folder + "/x\" \"z.INF") << OldInf(1);
    OpenLog();
    RunInDialog([&](CkvDrvMgrDlg& dialog) { dialog.PerformDPUninst(); });
    const std::string log = CloseLog();
    // The ordinary INF beside it is still uninstalled, so one refused name does not end the loop.
    EXPECT_THAT(SimJournalCommandLines(),
                ElementsAre(u"\"" + kBase + u"Driver64\\dpinst.exe\" /u \"" + kUninst + u"Ver1\\y.INF\" /q"));
    EXPECT_TRUE(Contains(log, "PerformDPUninst - Path cannot be put on a command line"));
}

// --- clean-up --------------------------------------------------------------------

class CleanUp : public InstallFixture {
protected:
    // Puts something to remove next to something to keep in each area: two cards and a foreign
    // device, two package INF files and another card's, and the same system files in the native
    // and the 32-bit folder.
    void LayOutSystem() {
        LayOutPackage();
        SimAddDevice(Card(1), true);
        SimAddDevice(Card(2), false); // left by an earlier installation
        SimAddDevice(SimPciDevice(0x8086, 0x1234, 0x8086, 1, 0, 3), true);
        SimWriteFile(u"C:\\Windows\\INF\\oem3.inf", DriverInf());
        SimWriteFile(u"C:\\Windows\\INF\\oem3.PNF", "compiled");
        // Read-only files cannot be deleted as they are, so this PNF and the INF below go only if
        // their attributes are cleared first.
        SetFileAttributesW(u"C:\\Windows\\INF\\oem3.PNF", FILE_ATTRIBUTE_READONLY);
        // Has an older date and no PNF beside it: the clean-up goes by description and not by
        // version, and must cope with a missing compiled file.
        SimWriteFile(u"C:\\Windows\\INF\\oem4.inf", DriverInf("01/01/2009,1.0"));
        SetFileAttributesW(u"C:\\Windows\\INF\\oem4.inf", FILE_ATTRIBUTE_READONLY);
        SimWriteFile(u"C:\\Windows\\INF\\machine.inf", DriverInf("01/01/2009,1.0", "Another Card"));
        SimWriteFile(u"C:\\Windows\\INF\\machine.PNF", "compiled");
        // Equal names in both folders show which view a deletion really reached.
        for (const char16_t* folder : {u"C:\\Windows\\System32\\", u"C:\\Windows\\SysWOW64\\"}) {
            SimWriteFile(folder + std::u16string(u"kvcapui.dll"), "component");
            SimWriteFile(folder + std::u16string(u"Drivers\\kvcap.sys"), "driver");
        }
        SetFileAttributesW(u"C:\\Windows\\SysWOW64\\Drivers\\kvcap.sys", FILE_ATTRIBUTE_READONLY);
    }
};

// The test process counts as 32-bit on a 64-bit system, so reaching the native System32 files
// depends on the redirection being switched off.
TEST_F(CleanUp, DevicesInfFilesAndNativeSystemFilesGo) {
    LayOutSystem();
    SetFileAttributesW(u"C:\\Windows\\System32\\Drivers\\kvcap.sys", FILE_ATTRIBUTE_READONLY);
    OpenLog();
    bool result = false;
    RunInDialog([&](CkvDrvMgrDlg& dialog) {
        // No such file exists, so this entry takes the path that logs a file as not found and then
        // goes on.
        dialog.m_config.ComponentFiles.push_back(u"gone.dll");
        result = dialog.PerformUninstCleanUp();
    });
    const std::string log = CloseLog();
    EXPECT_TRUE(result);
    // One step each after the devices, the INF files and the component files; the driver files at
    // the end add none.
    EXPECT_EQ(progress, 3);
    EXPECT_THAT(SimDeviceInstances(), ElementsAre(SimPciDevice(0x8086, 0x1234, 0x8086, 1, 0, 3).instanceId));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem3.inf"));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem3.PNF"));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem4.inf")) << "read-only too";
    EXPECT_TRUE(SimExists(u"C:\\Windows\\INF\\machine.inf"));
    EXPECT_TRUE(SimExists(u"C:\\Windows\\INF\\machine.PNF"));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\System32\\kvcapui.dll"));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\System32\\Drivers\\kvcap.sys"));
    EXPECT_TRUE(SimExists(u"C:\\Windows\\SysWOW64\\kvcapui.dll"));
    EXPECT_TRUE(SimExists(u"C:\\Windows\\SysWOW64\\Drivers\\kvcap.sys"));

    // A message and its path are two log entries, so a message is followed by a line break and the
    // next entry's INFO. The PNF path is logged in lower case because it is built from the INF
    // name, although the file on disk is oem3.PNF. Error 0x2 is "file not found".
    for (const char* entry : {
             "PerformUninstCleanUp - FindAndRemoveTheDevice [pci\\ven_1c97&dev_5631] device deleted \r\n",
             "PerformUninstCleanUp - Start delete INF files",
             "Deleted INF File\r\nINFO",
             "C:\\Windows\\INF\\oem3.inf\r\n",
             "Deleted PNF File\r\nINFO",
             "C:\\Windows\\INF\\oem3.pnf\r\n",
             "Delete PNF File failed [0x2]:\r\nINFO", // oem4 has no PNF
             "PerformUninstCleanUp - End delete INF files",
             "Component File to be deleted found:\r\nINFO",
             "C:\\Windows\\SYSTEM32\\kvcapui.dll\r\n",
             "Deleted Component File\r\n",
             "Component File to be deleted NOT found:\r\nINFO",
             "C:\\Windows\\SYSTEM32\\gone.dll\r\n",
             "Driver File to be deleted found:\r\nINFO",
             "C:\\Windows\\SYSTEM32\\Drivers\\kvcap.sys\r\n",
             "Deleted Driver File\r\n",
         })
        EXPECT_TRUE(Contains(log, entry)) << entry;
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(CleanUp, WithoutTheRedirectionSwitchNothingIsDeletedInTheSystemFolders) {
    SimOptions options;
    // Takes away the functions that switch the redirection, so on this WOW64 system the native
    // folder cannot be reached.
    options.kernel32HasWow64Functions = false;
    Reinstall(options);
    LayOutSystem();
    std::string config = kConfig;
    config.replace(config.find("Log=2"), 5, "Log=1");
    // Lays the package out a second time to replace the configuration with log mode 1. The
    // messages about the skipped deletions must be written at this mode too.
    LayOutPackage(config);
    OpenLog();
    // Skipped system files do not count as a failure: the result stays true.
    RunInDialog([&](CkvDrvMgrDlg& dialog) { EXPECT_TRUE(dialog.PerformUninstCleanUp()); });
    const std::string log = CloseLog();
    for (const char16_t* file : {u"System32\\kvcapui.dll", u"System32\\Drivers\\kvcap.sys", u"SysWOW64\\kvcapui.dll",
                                 u"SysWOW64\\Drivers\\kvcap.sys"})
        EXPECT_TRUE(SimExists(kWindows + std::u16string(file))) << "kept: " << ::testing::PrintToString(std::u16string(file));
    // The INF folder is the same in both views: its clean-up goes ahead.
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem3.inf"));
    EXPECT_TRUE(Contains(log, "DeleteComponentFiles - WOW64 file system redirection cannot be switched off; "
                              "nothing deleted in [C:\\Windows\\SYSTEM32\\]"));
    EXPECT_TRUE(Contains(log, "DeleteDriverFiles - WOW64 file system redirection cannot be switched off; "
                              "nothing deleted in [C:\\Windows\\SYSTEM32\\Drivers\\]"));
    EXPECT_FALSE(Contains(log, "Start delete INF files")) << "a detailed entry";
}

// The PNF files are left in the folder, but the search is for *.inf and finds nothing, which
// PerformUninstCleanUp reports as false.
TEST_F(CleanUp, AnEmptyInfFolderEndsTheCleanUpEarly) {
    LayOutSystem();
    for (const char16_t* name : {u"oem3.inf", u"oem4.inf", u"machine.inf"}) {
        // Needed for oem4.inf, which LayOutSystem made read-only; DeleteFileW would otherwise
        // leave it there and the folder would not be without INF files.
        SetFileAttributesW((u"C:\\Windows\\INF\\" + std::u16string(name)).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((u"C:\\Windows\\INF\\" + std::u16string(name)).c_str());
    }
    bool result = true;
    RunInDialog([&](CkvDrvMgrDlg& dialog) { result = dialog.PerformUninstCleanUp(); });
    EXPECT_FALSE(result);
    // The single step is the one after the devices; the early return comes before the step for the
    // INF files.
    EXPECT_EQ(progress, 1);
    EXPECT_TRUE(SimExists(u"C:\\Windows\\System32\\kvcapui.dll"));
    // The one left is the foreign device, so both cards were removed although the clean-up ended
    // with false.
    EXPECT_EQ(SimDeviceInstances().size(), 1u) << "the devices went before";
}

} // namespace
} // namespace ocq::utility_tests
