// kvdrvmgr's runs: the install and uninstall on the build's package, a
// refused install, packages the check or the extraction refuses, packages
// that are no regular file or too large, and a kept sandbox used again; the
// tools' exit codes read by their fields.
#include "tools/kvdrvmgr/KvSession.h"

#include "tools/kvdrvmgr/KvExitCodes.h"

#include "utility/app/kvDrvMgrApp.h"
#include "utility/log/TraceLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ocq::tools {
namespace {

// Takes each run the way the command line does: Run parses the arguments, makes an application
// object, runs it on the build's fixtures and keeps the report for Has and At to search.
class KvDrvMgrRun : public ::testing::Test {
protected:
    int Run(const std::vector<const char*>& args, std::string* message = nullptr) {
        // The parser starts at argv[1], so the program's name has to fill the first place.
        std::vector<const char*> argv = {"kvdrvmgr"};
        argv.insert(argv.end(), args.begin(), args.end());
        KvOptions options;
        std::string error;
        EXPECT_TRUE(ParseKvOptions(int(argv.size()), argv.data(), &options, &error)) << error;
        // RunKvDrvMgr finds this object through AfxGetApp, so it has to exist before the call.
        // Each run gets a new one, with no state from the run before.
        CkvDrvMgrApp app;
        std::ostringstream out;
        const int code = RunKvDrvMgr(options, BuildKvFixtures(), out, &error);
        text = out.str();
        if (message) *message = error;
        return code;
    }
    bool Has(const std::string& part) const { return text.find(part) != std::string::npos; }
    // Where part first appears (npos when it does not).
    size_t At(const std::string& part) const { return text.find(part); }

    // The report of the last run only, since each Run replaces it. It is empty after a run that
    // ended with exit code 2.
    std::string text;
};

TEST_F(KvDrvMgrRun, InstallsOnWindows7WithTheCard) {
    EXPECT_EQ(Run({"--card", "--installed", "11/20/2009,1.0.0.5"}), 0) << text;
    EXPECT_TRUE(Has("package check: 0x0 (verified and unpacked)")) << text;
    // Lines 131, 139, 133, 135 in order.
    const size_t installing = At("ドライバーインストール中。。。");
    const size_t finished = At("ドライバーのインストールが終了しました");
    const size_t checking = At("ドライバーとデバイスの確認中。。。");
    const size_t ready = At("OCQel HCapを使用する準備ができました！");
    // Checking the last position is enough. npos is the largest size_t, so if an earlier text were
    // absent, the comparison with the text after it would fail.
    ASSERT_NE(ready, std::string::npos) << text;
    EXPECT_LT(installing, finished);
    EXPECT_LT(finished, checking);
    EXPECT_LT(checking, ready);
    // The step count ends one past the range, at 10, while the bar stands at its upper end, 9.
    EXPECT_TRUE(Has("progress: step 10, bar 9 (range 0 to 9)")) << text;
    // The old package's uninstall, the removals and deletions, then the install and the rescan 30 s later.
    const size_t uninstall = At("dpinst.exe\" /u \"");
    // The line feed in the text ties the match to the end of the command, so nothing may follow
    // /sw.
    const size_t install = At("dpinst.exe\" /q /se /sw\n");
    const size_t rescan = At("devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5631*");
    ASSERT_NE(rescan, std::string::npos) << text;
    EXPECT_LT(uninstall, install);
    EXPECT_LT(install, rescan);
    EXPECT_TRUE(Has("file deleted: C:\\Windows\\INF\\oem7.inf")) << text;
    EXPECT_TRUE(Has("file deleted: C:\\Windows\\INF\\oem7.PNF")) << text;
    // The old file is removed and the package puts a new one under the same name. It is therefore
    // in both snapshots with another identity and appears as replaced, not as deleted, which the
    // check on the driver file below confirms.
    EXPECT_TRUE(Has("file replaced: C:\\Windows\\System32\\OCQelHCapUi.dll")) << text;
    EXPECT_TRUE(Has("file replaced: C:\\Windows\\System32\\Drivers\\OCQelHCap.sys")) << "installed again";
    EXPECT_FALSE(Has("file deleted: C:\\Windows\\System32\\Drivers\\OCQelHCap.sys")) << "it exists at the end";
    // The tools' exit codes by their fields, and what the run achieved last.
    EXPECT_TRUE(Has("dpinst ended with exit 1 (0x00000001: success, 1 package installed on a device)")) << text;
    EXPECT_TRUE(Has("devcon64 ended with exit 0 (success)")) << text;
    // One string over three lines, so they must follow each other directly. The INF's name changes
    // from the prepared oem7 to the oem0 of the new installation.
    EXPECT_TRUE(Has("card's driver: before the run 11/20/2009,1.0.0.5 (C:\\Windows\\INF\\oem7.inf); after it "
                    "03/15/2010,2.0.0.1 (C:\\Windows\\INF\\oem0.inf)\ncard: present, bound to oem0.inf\n"
                    "result: the sequence ran to its end\n"))
        << text;
    EXPECT_TRUE(Has("file created: C:\\Users\\user\\Documents\\kvDrvUtilLog.txt"));
    EXPECT_TRUE(Has("device made present: PCI\\VEN_1C97&DEV_5631")) << text;
    EXPECT_TRUE(Has("Log Started")) << text;
    EXPECT_TRUE(Has("extraction folder: removed"));
    EXPECT_TRUE(Has("result: the sequence ran to its end"));
}

TEST_F(KvDrvMgrRun, TheUserConnectsTheCardWhenAsked) {
    // Runs without --card, so the card arrives only when the responder answers the first connect
    // prompt.
    EXPECT_EQ(Run({"--os", "7", "--answer", "ok"}), 0) << text;
    EXPECT_TRUE(Has("caption \"デバイスの検出\" [149: Device detection], style 0x00000031, answer OK")) << text;
    // The gloss translates the string as the resources hold it, so it still has %s where the
    // message shows a name.
    EXPECT_TRUE(Has("    [134: Please connect the %s. Once it is connected, click the OK button.]\n")) << text;
    EXPECT_TRUE(Has("ドライバーインストール中。。。  [131: Installing the driver...]\n")) << text;
    // This does not match devcon64.exe, since the 64 stands between the name and the extension.
    EXPECT_TRUE(Has("devcon.exe\" /rescan")) << "the 32-bit tool on 32-bit Windows";
    EXPECT_TRUE(Has("OCQel HCapを使用する準備ができました！")) << text;
}

TEST_F(KvDrvMgrRun, UninstallEndsAtSeven) {
    // Without --card the card is not plugged in, but --installed still adds it to the device list,
    // so there is an entry to remove.
    EXPECT_EQ(Run({"--action", "uninstall", "--installed", "11/20/2009,1.0.0.5", "--os", "xp"}), 0) << text;
    EXPECT_TRUE(Has("ドライバーアンインストール中。。。"));
    EXPECT_TRUE(Has("OCQel HCapのドライバーがアンインストールされました"));
    // The uninstall has a shorter range than the install, 0 to 7 instead of 0 to 9.
    EXPECT_TRUE(Has("progress: step 7, bar 7 (range 0 to 7)")) << text;
    // Nothing installs the driver again here, so the file is in the first snapshot only and counts
    // as deleted.
    EXPECT_TRUE(Has("file deleted: C:\\Windows\\System32\\Drivers\\OCQelHCap.sys")) << text;
    EXPECT_TRUE(Has("device removed: PCI\\VEN_1C97&DEV_5631")) << text;
}

TEST_F(KvDrvMgrRun, ANewerDriverRefusesTheInstall) {
    // One day and one version step later than the package's 03/15/2010,2.0.0.1. The refusal comes
    // through a status line in the main dialog, which makes the exit code 1.
    EXPECT_EQ(Run({"--card", "--installed", "03/16/2010,2.0.0.2"}), 1) << text;
    EXPECT_TRUE(Has("[Ver 2.0.0.2]")) << text;
    EXPECT_TRUE(Has("インストールできません"));
    // The bar goes to its end on a refusal too.
    EXPECT_TRUE(Has("bar 9 (range 0 to 9)")) << text;
    EXPECT_FALSE(Has("dpinst.exe")) << "nothing started";
    EXPECT_FALSE(Has("file deleted:")) << text;
    EXPECT_TRUE(Has("result: refused"));
}

TEST_F(KvDrvMgrRun, RefusedPackagesStartNothing) {
    const struct {
        const char* fixture;
        const char* code;
    } cases[] = {{"altered.dat", "(0x103)"}, {"escape.dat", "(0x202)"}};
    for (const auto& c : cases) {
        const std::string path = std::string(OcqKvdrvmgrFixtures) + "/" + c.fixture;
        // Only the pointer is passed on, so path has to live until Run returns.
        EXPECT_EQ(Run({"--package", path.c_str()}), 1) << text;
        // The parentheses matter: the report's own package check line prints the code without
        // them, so the match has to come from the utility's message.
        EXPECT_TRUE(Has(c.code)) << text;
        EXPECT_TRUE(Has("caption \"エラー\" [148: Error], style 0x00000000, answer OK")) << text;
        EXPECT_TRUE(Has("main dialog: not shown"));
        // The sandbox's prepared files do not show up here, because they are written before the
        // first snapshot.
        EXPECT_FALSE(Has("file created:")) << "C:\\ unchanged: " << text;
        EXPECT_FALSE(Has("file deleted:"));
        // The two lines are adjacent only if no command, device event or file change was printed
        // between them.
        EXPECT_TRUE(Has("commands started:\nlog: none")) << "no command started";
        EXPECT_TRUE(Has("extraction folder: removed"));
    }
}

TEST_F(KvDrvMgrRun, BadOptionsAreNamed) {
    // Values outside the accepted ones, a version without its date, an option without its value,
    // and an unknown option. The message has to name the option itself, which is the first
    // argument of each case.
    const std::vector<std::vector<const char*>> bad = {
        {"--os", "win10"}, {"--installed", "2.0"}, {"--action", "repair"}, {"--answer"}, {"--frobnicate"}};
    for (const auto& args : bad) {
        std::vector<const char*> argv = {"kvdrvmgr"};
        argv.insert(argv.end(), args.begin(), args.end());
        KvOptions options;
        std::string error;
        EXPECT_FALSE(ParseKvOptions(int(argv.size()), argv.data(), &options, &error)) << args[0];
        EXPECT_NE(error.find(args[0]), std::string::npos) << error;
    }
}

TEST(KvExitCodesTest, TheToolsCodesAreReadByTheirFields) {
    // The dpinst cases show the fields. In 0x40000102 the lowest byte, 02, counts packages
    // installed on a device, the next, 01, those only copied to the store, and the 0x40000000 bit
    // asks for a restart. 0x80010000 has the failure bit and one package not installed. The tool's
    // name is matched whatever its case, and an unknown tool gives an empty meaning.
    const struct {
        const char16_t* tool;
        uint32_t code;
        const char* meaning;
    } kCases[] = {
        {u"dpinst", 0x00000001, "0x00000001: success, 1 package installed on a device"},
        {u"dpinst", 0x80010000, "0x80010000: failure, 1 package not installed"},
        {u"DPINST", 0x40000102, "0x40000102: success, 1 package copied to the driver store only, 2 packages "
                                "installed on a device, restart needed"},
        {u"dpinst", 0, "0x00000000: success, no package installed"},
        {u"devcon64", 1, "success, restart needed"},
        {u"devcon", 3, "bad command line"},
        {u"notepad", 1, ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.meaning, ExitCodeMeaning(c.tool, c.code));
}

// A folder kept with --keep is used again as the earlier run left it: the
// second run meets the driver the first installed. A folder that holds
// anything else, or a link, is refused before anything is written in it.
TEST_F(KvDrvMgrRun, AKeptSandboxIsUsedAgainAndAForeignFolderIsRefused) {
    // The process id keeps test processes that run at the same time out of each other's folders.
    const std::string base = ::testing::TempDir() + "kvdrvmgr_keep_" + std::to_string(::getpid());
    const std::string keep = base + "/sandbox", foreign = base + "/foreign", link = base + "/link";
    std::filesystem::create_directories(foreign);
    std::ofstream(foreign + "/mine.txt") << "the user's";
    // The target is relative to the link's own folder. It does not exist yet; the first run below
    // creates it.
    ASSERT_EQ(0, ::symlink("sandbox", link.c_str()));

    // An assertion, because the later runs need the sandbox this one leaves.
    ASSERT_EQ(Run({"--keep", keep.c_str()}), 0) << text;
    EXPECT_TRUE(Has("earlier driver none")) << text;
    EXPECT_TRUE(Has("sandbox kept in " + keep)) << text;
    ASSERT_EQ(Run({"--card", "--keep", keep.c_str()}), 0) << text;
    EXPECT_TRUE(Has("earlier driver 03/15/2010,2.0.0.1 (C:\\Windows\\INF\\oem0.inf), installed by an earlier run"))
        << text;
    // The second run installs the same version over itself, so the INF keeps its name and gets a
    // new identity, and nothing counts as deleted.
    EXPECT_TRUE(Has("file replaced: C:\\Windows\\INF\\oem0.inf")) << text;
    EXPECT_FALSE(Has("file deleted:")) << text;
    EXPECT_TRUE(Has("card: present, bound to oem0.inf\nresult: the sequence ran to its end")) << text;
    // A kept sandbox with a link planted in it: the run would write through
    // it to the host.
    const std::string planted = base + "/planted";
    // The copy takes the utility's program file along, so the folder passes as a kept sandbox and
    // the planted link alone is left to refuse it.
    std::filesystem::copy(keep, planted, std::filesystem::copy_options::recursive);
    const std::string dll = planted + "/Windows/System32/OCQelHCapUi.dll";
    std::filesystem::remove(dll);
    ASSERT_EQ(0, ::symlink((foreign + "/mine.txt").c_str(), dll.c_str()));

    // Each case meets a different check. The foreign folder, the link and the planted sandbox fail
    // in OpenSandbox; the other two fail in RunKvDrvMgr, once the folder has been accepted. The
    // sandbox is 64-bit because the earlier runs used the default --os.
    const struct {
        std::vector<const char*> args;
        std::string message;
    } kRefused[] = {
        {{"--keep", foreign.c_str()}, "--keep: " + foreign + " holds files of its own and no sandbox of an earlier run"},
        {{"--keep", link.c_str()}, "--keep: " + link + " is a symbolic link"},
        {{"--os", "7", "--keep", keep.c_str()}, "--keep: " + keep + " holds a 64-bit Windows of an earlier run"},
        {{"--installed", "11/20/2009,1.0.0.5", "--keep", keep.c_str()},
         "--installed: " + keep + " already holds the driver an earlier run installed"},
        {{"--keep", planted.c_str()}, "--keep: " + planted + " holds " + planted + "/Windows/System32/OCQelHCapUi.dll, "
                                      "which is not a regular file or folder"},
    };
    for (const auto& c : kRefused) {
        std::string error;
        EXPECT_EQ(2, Run(c.args, &error)) << c.message;
        // Finding the text at position 0 checks how the message begins; some messages go on with
        // advice to the user.
        EXPECT_EQ(0u, error.rfind(c.message, 0)) << error;
        EXPECT_EQ("", text);
    }
    std::ifstream mine(foreign + "/mine.txt");
    // This file is also the planted link's target, so its unchanged text shows that no run wrote
    // through the link.
    EXPECT_EQ("the user's", std::string(std::istreambuf_iterator<char>(mine), {}));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(foreign), {})) << "nothing written beside it";
    std::filesystem::remove_all(base);
}

// --package reads a regular file of at most 64 MB: a pipe (an endless
// source), a folder, a link to a pipe or a larger file ends the run with exit
// 2 before anything is laid out, and leaves them as they were.
TEST_F(KvDrvMgrRun, SpecialAndOversizedPackagesAreRefused) {
    const std::string base = ::testing::TempDir() + "kvdrvmgr_package_" + std::to_string(::getpid());
    std::filesystem::create_directories(base);
    const std::string fifo = base + "/fifo", link = base + "/link", big = base + "/big.dat";
    // No process opens the other end, so an ordinary blocking open for reading would wait without
    // end. The refusal must not depend on such an open.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, ::symlink("fifo", link.c_str()));
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit, 67108865. Setting the length makes the file that large without
    // writing its content.
    ASSERT_EQ(0, ::ftruncate(fd, (64 << 20) + 1));
    ::close(fd);
    const std::pair<std::string, std::string> kCases[] = {
        {fifo, fifo + ": not a regular file"},
        {link, link + ": not a regular file"},
        {base, base + ": not a regular file"},
        {big, big + ": larger than the 64 MB a package may have"},
        {base + "/none", "cannot open " + base + "/none"},
    };
    // The message names the path as it was given, so the link appears under its own name and not
    // its target's. The file that does not exist gets another message behind the same prefix.
    for (const auto& [package, message] : kCases) {
        std::string error;
        EXPECT_EQ(2, Run({"--package", package.c_str()}, &error)) << package;
        EXPECT_EQ("--package: " + message, error);
        EXPECT_EQ("", text) << "nothing laid out or run";
    }
    struct stat info {};
    // lstat looks at the entry itself, and the pipe must still be a pipe after the runs.
    ASSERT_EQ(0, ::lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(0, ::stat(big.c_str(), &info));
    EXPECT_EQ((64 << 20) + 1, info.st_size);
    std::filesystem::remove_all(base);
}

} // namespace
} // namespace ocq::tools
