/*
 * Drives the trace log against a simulated Windows and compares the bytes that reach the file. The
 * fixture fixes the local clock, so whole entries, time stamps included, can be compared as
 * literal text. The log's stream and threshold are process-wide, so the fixture puts both back
 * after each test. Most tests open the log, write through it and close it before they read the
 * file; the others check what happens when opening fails or is never asked for.
 */
#include "utility/log/TraceLog.h"

#include "utility/config/PackageConfig.h"

#include "platform/win32/testing/SimFixture.h"

namespace {

using namespace ocq::win32;

const char16_t kLog[] = u"C:\\Users\\user\\Documents\\kvDrvUtilLog.txt";
// The start entry's own text ends with two line feeds, so WriteEntry adds none. The stream writes
// each as CR LF, which gives the blank line after the banner.
const char kStart[] = "INFO\t03/15/10 10:00:00:\r\n\t\t*** Log Started at 03/15/10 10:00:00 ***\r\n\r\n";

class TraceLog : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        SimSetLocalTime(2010, 3, 15, 10, 0, 0);
    }
    // Closes the log while the simulated system still exists, which also covers a test that
    // stopped at a failed assertion. The threshold goes back to its program-start value because
    // OpenTraceLog leaves it at LOG_DEBUG.
    void TearDown() override {
        TraceLog_Close();
        TraceLog_SetThreshold(LOG_INFO);
        SimFixture::TearDown();
    }
    static std::string Read(const char16_t* path = kLog) {
        std::string bytes;
        EXPECT_TRUE(SimReadFile(path, &bytes));
        return bytes;
    }
};

TEST_F(TraceLog, EntriesCarryLevelAndLocalTimeBetweenStartAndFinish) {
    OpenTraceLog(nullptr);
    ASSERT_TRUE(TraceLog_IsOpen());
    EXPECT_EQ(SimOpenHandleCount(), 1u);
    // The "%s" at the end of the argument must come out unchanged: only the format string is
    // interpreted, not the text put into it.
    TraceLog_Write(LOG_INFO, u"PerformDPInst - Execute command: [%s]", u"C:\\x\\dpinst.exe /q 100%s");
    // An entry that already ends with a line feed gets no second one.
    TraceLog_Write(LOG_DEBUG, u"ends with a line feed\n");
    TraceLog_Write(LOG_ERROR, u"%d", 7);
    // OpenTraceLog set the threshold to LOG_DEBUG (3), so level 9 is dropped before LevelText
    // could name it. Level -1 becomes 4294967295 as unsigned and is dropped the same way.
    TraceLog_Write(9, u"unknown level");
    TraceLog_Write(-1, u"never: above any threshold as unsigned");
    // The first character has a two-byte form in the simulated ANSI code page; the second has none
    // and is written as "?".
    TraceLog_Write(LOG_WARNING, u"\x65e5 \x00e9");
    TraceLog_Close();
    EXPECT_FALSE(TraceLog_IsOpen());
    EXPECT_EQ(SimOpenHandleCount(), 0u);
    EXPECT_EQ(Read(), std::string(kStart) +
                          "INFO\t03/15/10 10:00:00:\r\nPerformDPInst - Execute command: [C:\\x\\dpinst.exe /q 100%s]\r\n"
                          "DEBUG\t03/15/10 10:00:00:\r\nends with a line feed\r\n"
                          "ERROR\t03/15/10 10:00:00:\r\n7\r\n"
                          "WARNING\t03/15/10 10:00:00:\r\n\x93\xfa ?\r\n"
                          "INFO\t03/15/10 10:00:00:\r\n\r\n\t\t*** Log Finished at 03/15/10 10:00:00 ***\r\n");
    TraceLog_Write(LOG_INFO, u"dropped: the log is closed");
}

TEST_F(TraceLog, ThresholdFiltersAllButTheAlwaysWrittenEntries) {
    ASSERT_TRUE(TraceLog_Open(u"C:\\own.txt"));
    // Must follow the open only in the sense that TraceLog_Open leaves the threshold alone.
    // LOG_INFO (2) is now above LOG_WARNING (1), so TraceLog_Write drops it, while TraceLog_Info
    // never looks at the threshold.
    TraceLog_SetThreshold(LOG_WARNING);
    TraceLog_Write(LOG_INFO, u"filtered");
    TraceLog_Info(u"always");
    TraceLog_Close();
    EXPECT_EQ(Read(u"C:\\own.txt").find("filtered"), std::string::npos);
    EXPECT_NE(Read(u"C:\\own.txt").find("always"), std::string::npos);
}

TEST_F(TraceLog, BriefAndDetailedEntriesFollowTheLogMode) {
    for (int mode : {1, 2, 3}) {
        // Each pass relies on OpenTraceLog deleting the previous pass's file, since the exclusive
        // create fails on an existing one.
        OpenTraceLog(nullptr);
        TraceLog_Brief(mode, u"Perform driver install");
        TraceLog_Detailed(mode, u"PerformDPInst - Execute command: [%s]", u"x");
        TraceLog_Close();
        const std::string log = Read();
        EXPECT_EQ(log.find("Perform driver install") != std::string::npos, mode == 1) << mode;
        EXPECT_EQ(log.find("Execute command") != std::string::npos, mode == 2) << mode;
        if (mode == 3) {
            EXPECT_EQ(log, std::string(kStart) +
                               "INFO\t03/15/10 10:00:00:\r\n\r\n\t\t*** Log Finished at 03/15/10 10:00:00 ***\r\n");
        }
    }
}

// The main dialog opens the log only for a non-zero [Setting] Log, and
// nothing else of the utility touches the documents folder.
TEST_F(TraceLog, ALogModeOfZeroLeavesTheDocumentsFolderAlone) {
    SimWriteFile(kLog, "an earlier run's log");
    PackageConfig config;
    config.BaseFolder = u"C:\\Temp\\pkg\\";
    SimWriteFile(u"C:\\Temp\\pkg\\Driver64\\config.ini",
                 "[Setting]\nLog=0\nTitle=T\nProduct=P\nDriverVer=03/15/2010,1\n"
                 "[Installer]\nParam=\n[Uninstaller]\nParam=\n");
    ASSERT_TRUE(ReadConfig(&config, TRUE));
    ASSERT_EQ(config.LogMode, 0);
    // Repeats the main dialog's condition, so with mode 0 the log is never opened and the close
    // below returns at once.
    if (config.LogMode) OpenTraceLog(nullptr);
    TraceLog_Brief(config.LogMode, u"never");
    TraceLog_Detailed(config.LogMode, u"never");
    TraceLog_Close();
    EXPECT_EQ(Read(), "an earlier run's log");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\Users\\user\\Documents\\*.txt", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // A second match would mean that another text file had appeared beside the earlier log.
    EXPECT_FALSE(FindNextFileW(find, &data));
    FindClose(find);
}

TEST_F(TraceLog, EachRunReplacesThePreviousLog) {
    // The old text is longer than the new log, so overwriting in place would leave a tail of it
    // behind.
    SimWriteFile(kLog, "an old log, longer than the new one will be ................................................");
    OpenTraceLog(nullptr);
    TraceLog_Close();
    EXPECT_EQ(Read().rfind(kStart, 0), 0u);
    EXPECT_EQ(Read().find("old"), std::string::npos);
    EXPECT_TRUE(SimMessageBoxes().empty());
}

TEST_F(TraceLog, ARootDocumentsFolderTakesTheLogWithoutADoubledBackslash) {
    SimOptions options;
    options.documentsFolder = u"C:\\";
    Install(options);
    // The clock is set again for the newly installed system, because kStart contains the time.
    SimSetLocalTime(2010, 3, 15, 10, 0, 0);
    OpenTraceLog(nullptr);
    TraceLog_Close();
    EXPECT_EQ(Read(u"C:\\kvDrvUtilLog.txt").rfind(kStart, 0), 0u);
}

TEST_F(TraceLog, AnOldLogThatCannotGoShowsTheNoticeAndStaysAsItWas) {
    SimWriteFile(kLog, "old");
    // The read-only attribute makes the delete fail. OpenTraceLog goes on regardless, and the
    // exclusive create then fails because the file is still there.
    ASSERT_TRUE(SetFileAttributesW(kLog, FILE_ATTRIBUTE_READONLY));
    OpenTraceLog(nullptr);
    EXPECT_FALSE(TraceLog_IsOpen());
    EXPECT_EQ(Read(), "old");
    const auto boxes = SimMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, u"Failed to open LOG file");
    EXPECT_EQ(boxes[0].caption, u"Notice");
    EXPECT_EQ(boxes[0].style, UINT(MB_OK | MB_SETFOREGROUND));
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(TraceLog, NoDocumentsFolderMeansTheNoticeAndNoLog) {
    SimOptions options;
    options.documentsFolder.clear();
    Install(options);
    OpenTraceLog(nullptr);
    EXPECT_FALSE(TraceLog_IsOpen());
    // When the folder lookup fails, OpenTraceLog shows the notice itself and returns before
    // TraceLog_Open, so there is one box and not two.
    ASSERT_EQ(SimMessageBoxes().size(), 1u);
    EXPECT_EQ(SimMessageBoxes()[0].text, u"Failed to open LOG file");
}

TEST_F(TraceLog, AFilePlacedAfterTheDeleteIsNotTruncated) {
    // TraceLog_Open itself creates the file exclusively: whatever is at the
    // path when it runs (a planted file, a link) stays untouched.
    SimWriteFile(u"C:\\planted.txt", "keep");
    EXPECT_FALSE(TraceLog_Open(u"C:\\planted.txt"));
    EXPECT_EQ(Read(u"C:\\planted.txt"), "keep");
}

} // namespace
