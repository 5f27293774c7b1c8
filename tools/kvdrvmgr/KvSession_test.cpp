// kvdrvmgr's runs: the install and uninstall on the build's package, a
// refused install, and packages the check or the extraction refuses.
#include "tools/kvdrvmgr/KvSession.h"

#include "utility/app/kvDrvMgrApp.h"
#include "utility/log/TraceLog.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ocq::tools {
namespace {

class KvDrvMgrRun : public ::testing::Test {
protected:
    int Run(const std::vector<const char*>& args) {
        std::vector<const char*> argv = {"kvdrvmgr"};
        argv.insert(argv.end(), args.begin(), args.end());
        KvOptions options;
        std::string error;
        EXPECT_TRUE(ParseKvOptions(int(argv.size()), argv.data(), &options, &error)) << error;
        CkvDrvMgrApp app;
        std::ostringstream out;
        const int code = RunKvDrvMgr(options, BuildKvFixtures(), out, &error);
        text = out.str();
        return code;
    }
    bool Has(const std::string& part) const { return text.find(part) != std::string::npos; }
    // Where part first appears (npos when it does not).
    size_t At(const std::string& part) const { return text.find(part); }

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
    ASSERT_NE(ready, std::string::npos) << text;
    EXPECT_LT(installing, finished);
    EXPECT_LT(finished, checking);
    EXPECT_LT(checking, ready);
    EXPECT_TRUE(Has("progress: step 10, bar 9 (range 0 to 9)")) << text;
    // The old package's uninstall, the removals and deletions, then the install and the rescan 30 s later.
    const size_t uninstall = At("dpinst.exe\" /u \"");
    const size_t install = At("dpinst.exe\" /q /se /sw\n");
    const size_t rescan = At("devcon64.exe\" /rescan PCI\\VEN_1C97&DEV_5631*");
    ASSERT_NE(rescan, std::string::npos) << text;
    EXPECT_LT(uninstall, install);
    EXPECT_LT(install, rescan);
    EXPECT_TRUE(Has("file deleted: C:\\Windows\\INF\\oem7.inf")) << text;
    EXPECT_TRUE(Has("file deleted: C:\\Windows\\INF\\oem7.PNF")) << text;
    EXPECT_TRUE(Has("file deleted: C:\\Windows\\System32\\OCQelHCapUi.dll")) << text;
    EXPECT_TRUE(Has("file created: C:\\Windows\\System32\\Drivers\\OCQelHCap.sys")) << "installed again";
    EXPECT_TRUE(Has("file created: C:\\Users\\user\\Documents\\kvDrvUtilLog.txt"));
    EXPECT_TRUE(Has("device made present: PCI\\VEN_1C97&DEV_5631")) << text;
    EXPECT_TRUE(Has("Log Started")) << text;
    EXPECT_TRUE(Has("extraction folder: removed"));
    EXPECT_TRUE(Has("result: the sequence ran to its end"));
}

TEST_F(KvDrvMgrRun, TheUserConnectsTheCardWhenAsked) {
    EXPECT_EQ(Run({"--os", "7", "--answer", "ok"}), 0) << text;
    EXPECT_TRUE(Has("style 0x00000031, answer OK")) << text;
    EXPECT_TRUE(Has("devcon.exe\" /rescan")) << "the 32-bit tool on 32-bit Windows";
    EXPECT_TRUE(Has("OCQel HCapを使用する準備ができました！")) << text;
}

TEST_F(KvDrvMgrRun, UninstallEndsAtSeven) {
    EXPECT_EQ(Run({"--action", "uninstall", "--installed", "11/20/2009,1.0.0.5", "--os", "xp"}), 0) << text;
    EXPECT_TRUE(Has("ドライバーアンインストール中。。。"));
    EXPECT_TRUE(Has("OCQel HCapのドライバーがアンインストールされました"));
    EXPECT_TRUE(Has("progress: step 7, bar 7 (range 0 to 7)")) << text;
    EXPECT_TRUE(Has("file deleted: C:\\Windows\\System32\\Drivers\\OCQelHCap.sys")) << text;
    EXPECT_TRUE(Has("device removed: PCI\\VEN_1C97&DEV_5631")) << text;
}

TEST_F(KvDrvMgrRun, ANewerDriverRefusesTheInstall) {
    EXPECT_EQ(Run({"--card", "--installed", "03/16/2010,2.0.0.2"}), 1) << text;
    EXPECT_TRUE(Has("[Ver 2.0.0.2]")) << text;
    EXPECT_TRUE(Has("インストールできません"));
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
        const std::string path = std::string(OCQ_KVDRVMGR_FIXTURES) + "/" + c.fixture;
        EXPECT_EQ(Run({"--package", path.c_str()}), 1) << text;
        EXPECT_TRUE(Has(c.code)) << text;
        EXPECT_TRUE(Has("caption \"エラー\", style 0x00000000, answer OK")) << text;
        EXPECT_TRUE(Has("main dialog: not shown"));
        EXPECT_FALSE(Has("file created:")) << "C:\\ unchanged: " << text;
        EXPECT_FALSE(Has("file deleted:"));
        EXPECT_FALSE(Has("    [")) << "no command started";
        EXPECT_TRUE(Has("extraction folder: removed"));
    }
}

TEST_F(KvDrvMgrRun, BadOptionsAreNamed) {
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

} // namespace
} // namespace ocq::tools
