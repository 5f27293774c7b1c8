// Processes of simulated programs: how a command line is read, what starts,
// waits and exit codes, the switches, and the built-in package tools.
#include "platform/win32/internal/CommandLine.h"
#include "platform/win32/internal/Security.h"
#include "platform/win32/testing/SimDevices.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/testing/SimPrograms.h"
#include "platform/win32/windows.h"

#include "platform/device/Clock.h"

#include <gmock/gmock.h>

#include <cstring>

namespace ocq::win32 {
namespace {

using ::testing::ElementsAre;

// In the third case three backslashes stand before a quote outside quotes: one backslash and a
// literal quote result and the item goes on. In the fourth, two give one backslash and the quote
// closes, so b is an item of its own.
TEST(Win32CommandLine, ArgumentsSplitAsTheRunTimeLibraryDoes) {
    const struct {
        std::u16string line;
        std::vector<std::u16string> argv;
    } cases[] = {
        {u"\"C:\\a b\\x.exe\" /u \"C:\\c d\\e.inf\" /q", {u"C:\\a b\\x.exe", u"/u", u"C:\\c d\\e.inf", u"/q"}},
        {u"x  a\tb ", {u"x", u"a", u"b"}},
        {u"x a\\\\\\\"b", {u"x", u"a\\\"b"}},           // 2n+1 backslashes: n and a quote
        {u"x \"a\\\\\" b", {u"x", u"a\\", u"b"}},        // 2n: n, the quote closes
        {u"x a\\b\\ \"\"", {u"x", u"a\\b\\", u""}},     // plain backslashes; an empty item
        {u"x \"a \"\"b\"\" c\"", {u"x", u"a \"b\" c"}}, // "" inside quotes
        {u"\"C:\\x\\\" y", {u"C:\\x\\", u"y"}},          // the program takes no escapes
    };
    for (const auto& c : cases) EXPECT_EQ(SplitArguments(c.line), c.argv) << ::testing::PrintToString(c.line);
    // A candidate ends at each of the three blanks and at the end of the line, which makes four,
    // shortest first. The last one even takes in the switch.
    EXPECT_THAT(ProgramCandidates(u"C:\\Program Files\\kv tool.exe /q"),
                ElementsAre(u"C:\\Program", u"C:\\Program Files\\kv", u"C:\\Program Files\\kv tool.exe",
                            u"C:\\Program Files\\kv tool.exe /q"));
    // Quotes settle where the name ends: one candidate, without the quotes, and the blank in front
    // is skipped.
    EXPECT_THAT(ProgramCandidates(u" \"C:\\Program Files\\kv tool.exe\" /q"),
                ElementsAre(u"C:\\Program Files\\kv tool.exe"));
}

// Programs are started by command line alone, with no application name, so these tests also go
// through the search for the program file.
class Win32Processes : public SimFixture {
protected:
    // Starts the line hidden; 0 or the error.
    DWORD Start(const std::u16string& commandLine, PROCESS_INFORMATION* info, DWORD cb = STARTUPINFOW_SIZE) {
        STARTUPINFOW startup;
        std::memset(&startup, 0, sizeof(startup));
        startup.cb = cb;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        // CreateProcessW takes a writable buffer, hence the copy of the constant text.
        std::u16string line = commandLine;
        // Cleared first, so a start that fails does not leave the handles of an earlier one in the
        // structure.
        std::memset(info, 0, sizeof(*info));
        return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info)
                   ? 0
                   : GetLastError();
    }
    // Runs the line to its end; its exit code.
    DWORD Run(const std::u16string& commandLine) {
        PROCESS_INFORMATION info;
        EXPECT_EQ(Start(commandLine, &info), 0u);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        // Both handles are closed here, which lets the tests end by checking that no handle is
        // open.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return code;
    }
};

TEST_F(Win32Processes, AnUnquotedPathWithBlanksRunsTheFirstProgramItNames) {
    std::vector<std::u16string> seen;
    SimRegisterProgram(u"recorder", [&](const SimProgramRun& run) {
        seen.push_back(run.programPath);
        // The exit code is the number of arguments, so Run() shows how the line was split while
        // the vector shows which file was started.
        return DWORD(run.argv.size());
    });
    SimWriteFile(u"C:\\Program Files\\kv tool\\setup.exe", SimProgramFile(u"recorder"));
    // C:\Program.exe and C:\Program Files\kv.exe do not exist, so the third candidate is the one
    // found. The split at blanks knows nothing of that: C:\Program, Files\kv, tool\setup.exe and
    // /q make four.
    EXPECT_EQ(Run(u"C:\\Program Files\\kv tool\\setup.exe /q"), 4u) << "argv: C:\\Program, Files\\kv, ...";
    // Someone places C:\Program.exe: the unquoted line now runs it.
    SimWriteFile(u"C:\\Program.exe", SimProgramFile(u"recorder"));
    // Still four arguments, as the line is the same; only the recorded path tells that the first
    // candidate, completed with .exe, now wins.
    EXPECT_EQ(Run(u"C:\\Program Files\\kv tool\\setup.exe /q"), 4u);
    EXPECT_EQ(Run(u"\"C:\\Program Files\\kv tool\\setup.exe\" /q"), 2u);
    EXPECT_THAT(seen, ElementsAre(u"C:\\Program Files\\kv tool\\setup.exe", u"C:\\Program.exe",
                                  u"C:\\Program Files\\kv tool\\setup.exe"));
    // A bare name is looked up in the current folder, then the system folders.
    SimWriteFile(u"C:\\Windows\\System32\\tool.exe", SimProgramFile(u"recorder"));
    // With the tool in both folders the lookup succeeds with or without redirection; the path
    // recorded is the System32 one in either case.
    SimWriteFile(u"C:\\Windows\\SysWOW64\\tool.exe", SimProgramFile(u"recorder"));
    EXPECT_EQ(Run(u"tool"), 1u);
    EXPECT_EQ(seen.back(), u"C:\\Windows\\System32\\tool.exe");
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(Win32Processes, AChildActsWithItsParentsToken) {
    std::vector<SimToken> tokens;
    SimRegisterProgram(u"who", [&](const SimProgramRun&) {
        // Called on the program's own thread, so it shows what ProgramMain set up there, not what
        // the test's thread holds.
        tokens.push_back(CallerToken());
        return DWORD(0);
    });
    SimWriteFile(u"C:\\who.exe", SimProgramFile(u"who"));
    Run(u"C:\\who.exe");
    {
        // Applies to the end of this block only; the first run, outside it, has the fixture's
        // elevated token.
        SimRunAs user(SimToken::StandardUser);
        Run(u"C:\\who.exe");
    }
    EXPECT_THAT(tokens, ElementsAre(SimToken::ElevatedAdministrator, SimToken::StandardUser));
}

TEST_F(Win32Processes, WhatDoesNotStart) {
    // Without contents there is nothing to tell which simulator the file stands for.
    SimWriteFile(u"C:\\tools\\empty.exe", "");
    SimWriteFile(u"C:\\tools\\unknown.exe", SimProgramFile(u"nothing-of-that-name"));
    SimWriteFile(u"C:\\tools\\dpinst.exe", SimProgramFile(u"dpinst"));
    // The first switch is the start error. The name is in upper case here and in lower case in the
    // file, so the match must ignore case.
    SimSetProgramSwitches(u"DPINST", {ERROR_ACCESS_DENIED});
    PROCESS_INFORMATION info;
    EXPECT_EQ(Start(u"\"C:\\tools\\missing.exe\"", &info), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Start(u"\"C:\\nowhere\\x.exe\"", &info), DWORD(ERROR_PATH_NOT_FOUND));
    // Writing a file below it makes folder.exe a folder.
    SimWriteFile(u"C:\\tools\\folder.exe\\inside", "");
    EXPECT_EQ(Start(u"C:\\tools\\folder.exe", &info), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Start(u"C:\\tools\\empty.exe", &info), DWORD(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(Start(u"C:\\tools\\unknown.exe", &info), DWORD(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(Start(u"C:\\tools\\dpinst.exe", &info), DWORD(ERROR_ACCESS_DENIED)) << "the switch";
    // Default switches lift the refusal, so the next start can fail only because of its cb.
    SimSetProgramSwitches(u"dpinst", {});
    EXPECT_EQ(Start(u"C:\\tools\\dpinst.exe", &info, 72), DWORD(ERROR_INVALID_PARAMETER)) << "a 64-bit cb";
    // The failures above came before JournalStart, so not even a start entry is there.
    EXPECT_TRUE(SimJournal().empty());
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(Win32Processes, AHeldProgramKeepsItsWaitersUntilReleased) {
    SimWriteFile(u"C:\\tools\\devcon.exe", SimProgramFile(u"devcon"));
    // No start error, hold on, and the exit code forced to 0x1234.
    SimSetProgramSwitches(u"devcon", {0, true, true, 0x1234});
    PROCESS_INFORMATION info;
    ASSERT_EQ(Start(u"C:\\tools\\devcon.exe /rescan", &info), 0u);
    // The thread handle waits on the same event as the process handle, and that is not set while
    // the program is held.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 600000), WAIT_TIMEOUT);
    EXPECT_EQ(SimHeldProgramCount(), 1u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // Until the program ends, the stored code is the one that means it is still running.
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_FALSE(GetExitCodeProcess(info.hThread, &code)) << "a thread handle is no process handle";
    // Taken before the release, so the rescan entry can be no older than this unless the program
    // ran while it was held.
    const uint64_t released = ocq::platform::ClockNowNs();
    SimReleasePrograms();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    // No waiting is needed: both handles share one state, which has already ended.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0x1234u);
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_FAILED);
    const auto journal = SimJournal();
    // The start, the rescan and the exit. The last text shows the forced code, 0x1234 or 4660, not
    // the 0 that the device console returned.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].kind, SimJournalEntry::Start);
    EXPECT_EQ(journal[0].text, u"C:\\tools\\devcon.exe /rescan");
    EXPECT_EQ(journal[0].showWindow, SW_HIDE);
    EXPECT_GE(journal[1].timeNs, released) << "it worked only after the release";
    EXPECT_EQ(journal[2].text, u"exit 4660");
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

// The package installer and the device console on a 64-bit system.
TEST_F(Win32Processes, PackageToolsInstallRescanAndUninstall) {
    // The plain [Models] section names an id that neither device has, so a binding proves that
    // [Models.NTamd64] was chosen. The blank after "Install," and the comment behind the id check
    // the trimming. absent.dll is listed but not put into the package.
    const std::string inf =
        "[Version]\r\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\r\nDriverVer=03/15/2010,2.0.0.1\r\n"
        "[Manufacturer]\r\n%M%=Models,NTamd64\r\n"
        "[Models]\r\n%D%=Install,PCI\\VEN_1C97&DEV_0000\r\n"
        "[Models.NTamd64]\r\n%D%=Install, PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97 ; the card\r\n"
        "[SourceDisksFiles.amd64]\r\nkv.sys=1\r\nkv.dll=1\r\nabsent.dll=1\r\n";
    SimWriteFile(u"C:\\pkg\\kv.inf", inf);
    SimWriteFile(u"C:\\pkg\\kv.sys", "sys");
    SimWriteFile(u"C:\\pkg\\kv.dll", "dll");
    SimWriteFile(u"C:\\pkg\\dpinst.exe", SimProgramFile(u"dpinst"));
    SimWriteFile(u"C:\\pkg\\devcon64.exe", SimProgramFile(u"devcon64"));
    // Takes the lowest number, so the package has to become oem1.inf.
    SimWriteFile(u"C:\\Windows\\INF\\oem0.inf", "taken");
    const SimDevice card = SimPciDevice(0x1C97, 0x5631, 0x1C97, 1, 1, 2);
    // Differs from the card in its device id only, which neither models section names.
    const SimDevice other = SimPciDevice(0x1C97, 0x5632, 0x1C97, 1, 1, 3);
    SimAddDevice(card, false);
    SimAttachDevice(other);

    // One INF failed and none succeeded: the top bit plus 1 in bits 16 to 23. The checks below
    // show that the rest of the install was done all the same.
    EXPECT_EQ(Run(u"\"C:\\pkg\\dpinst.exe\" /q /se"), 0x80010000u) << "a file it names is missing";
    EXPECT_EQ(Run(u"\"C:\\pkg\\dpinst.exe\" /q"), 0x80010000u) << "installed again under its name";
    std::string copy;
    EXPECT_TRUE(SimReadFile(u"C:\\Windows\\INF\\oem1.inf", &copy));
    EXPECT_EQ(copy, inf);
    EXPECT_TRUE(SimExists(u"C:\\Windows\\INF\\oem1.PNF"));
    // The second run found its own contents in oem1.inf and took no new number.
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem2.inf"));
    EXPECT_TRUE(SimExists(u"C:\\Windows\\System32\\Drivers\\kv.sys"));
    EXPECT_TRUE(SimExists(u"C:\\Windows\\System32\\kv.dll"));
    // The installer runs with redirection off, so its System32 is the real one and nothing lands
    // in the 32-bit folder.
    EXPECT_FALSE(SimExists(u"C:\\Windows\\SysWOW64\\kv.dll"));
    EXPECT_EQ(SimDeviceDriverInf(card.instanceId), u"oem1.inf") << "bound though not present";

    EXPECT_FALSE(SimDevicePresent(other.instanceId));
    EXPECT_FALSE(SimDeviceEnumerated(other.instanceId));
    // This pattern fits the card's id and not the other's, so the attached device stays unseen
    // until the next rescan.
    EXPECT_EQ(Run(u"C:\\pkg\\devcon64.exe /rescan PCI\\VEN_1C97&DEV_5631*"), 0u);
    EXPECT_FALSE(SimDevicePresent(other.instanceId));
    // The pattern is in lower case and still matches.
    EXPECT_EQ(Run(u"C:\\pkg\\devcon64.exe /rescan pci\\ven_1c97&dev_5632*"), 0u);
    EXPECT_TRUE(SimDevicePresent(other.instanceId));
    EXPECT_EQ(SimDeviceDriverInf(other.instanceId), u"") << "no installed INF names it";
    EXPECT_EQ(Run(u"C:\\pkg\\devcon64.exe remove *"), 3u) << "a command it does not know: a bad command line";

    // One success and no failure give 1. The argument right after /u is the path; the /q behind it
    // is ignored.
    EXPECT_EQ(Run(u"\"C:\\pkg\\dpinst.exe\" /u \"C:\\pkg\\kv.inf\" /q"), 1u);
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem1.inf"));
    EXPECT_FALSE(SimExists(u"C:\\Windows\\INF\\oem1.PNF"));
    EXPECT_EQ(SimDeviceDriverInf(card.instanceId), u"");
    // The package's INF can still be read, but no installed copy equals it, so the run counts one
    // failure.
    EXPECT_EQ(Run(u"\"C:\\pkg\\dpinst.exe\" /u \"C:\\pkg\\kv.inf\""), 0x80010000u) << "not installed any more";
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

} // namespace
} // namespace ocq::win32
