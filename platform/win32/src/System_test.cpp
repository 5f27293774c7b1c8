// The simulated system's answers: version record, modules, folders, profile
// files, code pages, the run-time library's strings and times, and the clocks.
#include "platform/win32/crt.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/windows.h"

#include "platform/device/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

namespace ocq::win32 {
namespace {

// Calls the public Win32 and run-time functions against a simulated install and checks results,
// output buffers and last errors together. A test that needs a different system fills a SimOptions
// and calls Install, after which the same functions answer from the new options. Files are written
// through SimWriteFile and time moves through SimSetLocalTime and Sleep, so the expected values
// are exact.
class Win32System : public SimFixture {};

TEST_F(Win32System, VersionRecordsOfTheTwoSizesOnly) {
    SimOptions options;
    // Platform 2, version 5.1, build 2600; the service pack is given both as text and as numbers.
    options.version = SimVersion{2, 5, 1, 2600, u"Service Pack 3", 3, 0, 0x100, 1};
    Install(options);
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 5u);
    EXPECT_EQ(ex.dwMinorVersion, 1u);
    EXPECT_EQ(ex.wServicePackMajor, 3);
    EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 3");
    OSVERSIONINFOW plain{};
    // The two accepted records are 276 and 284 bytes long, so 280 lies between them and matches
    // neither.
    plain.dwOSVersionInfoSize = 280;
    EXPECT_FALSE(GetVersionExW(&plain));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // 2600 is 0x0A28 in the high word; below it come minor version 1 and major version 5.
    EXPECT_EQ(GetVersion(), 0x0A280105u);

    options.version = SimVersion{1, 4, 10, 2222, u" A ", 0, 0, 0, 0};
    Install(options);
    plain.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    ASSERT_TRUE(GetVersionExW(&plain));
    // Major 4 and minor 10 fill the two upper bytes as 04 and 0A, and build 2222 is 0x08AE.
    EXPECT_EQ(plain.dwBuildNumber, 0x040A08AEu) << "the Windows 95 family's build carries the version";
    EXPECT_EQ(GetVersion() & 0x80000000u, 0x80000000u);
}

TEST_F(Win32System, ModulesComeFromTheSimulatedSystem) {
    SimUnregisterModule(u"Cabinet.dll"); // the install's own, for a system without it
    EXPECT_EQ(LoadLibraryW(u"Cabinet.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // Static, because a lambda can become a plain function pointer only if it captures nothing.
    static int calls;
    calls = 0; // a repeated run starts the count again
    SimRegisterModule(u"Cabinet.dll", {{"FDICreate", reinterpret_cast<FARPROC>(+[] { ++calls; })}});
    // The folder and the different case must not matter, since lookup goes by base name.
    HMODULE cab = LoadLibraryW(u"C:\\Windows\\system32\\CABINET.DLL");
    ASSERT_NE(cab, nullptr);
    // The table also holds kernel32, but nothing has loaded it, so it is not counted.
    EXPECT_EQ(SimLoadedModuleCount(), 1u);
    GetProcAddress(cab, "FDICreate")();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(GetProcAddress(cab, "FDICopy"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(cab));
    // The first call already brought the load count to zero.
    EXPECT_FALSE(FreeLibrary(cab));
    EXPECT_EQ(SimLoadedModuleCount(), 0u);

    SimOptions old;
    old.kernel32HasWow64Functions = false;
    // A new install empties the module table, so kernel32 is built again from the changed option.
    Install(old);
    HMODULE kernel32 = LoadLibraryW(u"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"), nullptr);
    BOOL wow64 = FALSE;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    // Running under WOW64 is a separate option from having the redirection routines, so a system
    // can have the first without the second.
    EXPECT_TRUE(wow64);
}

TEST_F(Win32System, FoldersAndTheProgramsPath) {
    WCHAR buffer[MAX_PATH];
    // The count includes the trailing backslash but not the null.
    EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 33u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\user\\AppData\\Local\\Temp\\");
    EXPECT_EQ(GetTempPathW(10, buffer), 34u) << "a short buffer learns the size it needs";
    EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH), 38u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Program Files\\kvDrvMgr\\kvDrvMgr.exe");
    // Seven characters and the null fill the buffer, and the return value is the buffer size.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 8), 8u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(buffer), u"C:\\Prog");
    // With FALSE for create the folder has to exist already; the install made it.
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PERSONAL, FALSE));
    EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\user\\Documents");

    SimOptions noDocuments;
    // With no documents folder set, the lookup has nothing to return and has to fail.
    noDocuments.documentsFolder.clear();
    Install(noDocuments);
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PERSONAL, FALSE));
}

// Writes the FF FE mark and then each unit with its low byte first, so T becomes 54 00.
void WriteUtf16(const std::u16string& path, const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    SimWriteFile(path, bytes);
}

// The cases fix these rules: names ignore case, the first of two equal keys wins, a second section
// of the same name is not searched, one pair of quotes around the whole value is dropped, and a
// semicolon inside a value is plain text.
TEST_F(Win32System, ProfileFilesFollowTheProfileRules) {
    SimWriteFile(u"C:\\p.ini",
                 "; comment\r\n"
                 "[Setting]\r\n"
                 "  Title =  \"Quoted value\"  \r\n"
                 "Plain=a \"b\" c ; not a comment\n"
                 "Empty=\n"
                 "Dup=first\n"
                 "dup=second\n"
                 "Number= 0x1F\n"
                 "Negative=-3\n"
                 "Junk=12abc\n"
                 "Single='x'\n"
                 "[setting]\n"
                 "Later=ignored\n"
                 "[Other]\n"
                 "Title=other\n");
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* expected;
    } cases[] = {
        {u"SETTING", u"title", u"Quoted value"},
        {u"Setting", u"Plain", u"a \"b\" c ; not a comment"},
        {u"Setting", u"Empty", u""},
        {u"Setting", u"DUP", u"first"},
        {u"Setting", u"Single", u"x"},
        {u"Setting", u"Later", u"-9999"},
        {u"Setting", u"Missing", u"-9999"},
        {u"Missing", u"Title", u"-9999"},
        {u"Other", u"Title", u"other"},
    };
    WCHAR buffer[64];
    for (const auto& c : cases) {
        // The default ends in blanks while the expected text does not: trailing blanks of a
        // default are dropped.
        GetPrivateProfileStringW(c.section, c.key, u"-9999  ", buffer, 64, u"C:\\p.ini");
        // The first letter of the key labels a failing case.
        EXPECT_EQ(std::u16string(buffer), c.expected) << std::string(c.key, c.key + 1);
    }
    // Six places hold five characters and the null, and the result counts the five.
    EXPECT_EQ(GetPrivateProfileStringW(u"Setting", u"Title", u"", buffer, 6, u"C:\\p.ini"), 5u);
    EXPECT_EQ(std::u16string(buffer), u"Quote");
    EXPECT_EQ(GetPrivateProfileIntW(u"Setting", u"Number", 7, u"C:\\p.ini"), 31u);
    // The function returns an unsigned value, so the cast brings the sign back.
    EXPECT_EQ(int(GetPrivateProfileIntW(u"Setting", u"Negative", 7, u"C:\\p.ini")), -3);
    // Reading stops at the first character that is not a digit.
    EXPECT_EQ(GetPrivateProfileIntW(u"Setting", u"Junk", 7, u"C:\\p.ini"), 12u);
    // A value that is present but not a number gives 0, whereas a missing or empty one gives the
    // default.
    EXPECT_EQ(GetPrivateProfileIntW(u"Setting", u"Title", 7, u"C:\\p.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Setting", u"Missing", 7, u"C:\\p.ini"), 7u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Setting", u"Empty", 7, u"C:\\p.ini"), 7u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Setting", u"Missing", 7, u"C:\\none.ini"), 7u);

    // UTF-16 with its byte-order mark, and the ANSI code page, read alike.
    WriteUtf16(u"C:\\u.ini", u"[S]\r\nT=\x65e5\x672c\r\n");
    // The same two characters in code page 932, two bytes each, which the default install uses as
    // its ANSI code page.
    SimWriteFile(u"C:\\a.ini", "[S]\r\nT=\x93\xfa\x96\x7b\r\n");
    for (const char16_t* file : {u"C:\\u.ini", u"C:\\a.ini"}) {
        GetPrivateProfileStringW(u"S", u"T", u"", buffer, 64, file);
        EXPECT_EQ(std::u16string(buffer), u"\x65e5\x672c");
    }
    // A bare name is looked for in the Windows folder.
    SimWriteFile(u"C:\\Windows\\win.ini", "[S]\nT=win\n");
    GetPrivateProfileStringW(u"S", u"T", u"", buffer, 64, u"win.ini");
    EXPECT_EQ(std::u16string(buffer), u"win");
    // Every profile call above has to have closed the file it opened, including those that found
    // nothing.
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(Win32System, AnsiCodePageConversions) {
    char text[16];
    BOOL usedDefault = FALSE;
    // Four characters become five bytes: the kanji takes two, and the letter that the code page
    // lacks becomes a single question mark.
    const int n = WideCharToMultiByte(CP_ACP, 0, u"A\x65e5\x00e9Z", 4, text, sizeof(text), nullptr, &usedDefault);
    EXPECT_EQ(std::string(text, size_t(n)), "A\x93\xfa?Z") << "code page 932 has no e-acute";
    EXPECT_TRUE(usedDefault);
    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(932, 0, "\x93\xfa", 2, wide, 8), 1);
    EXPECT_EQ(wide[0], u'\x65e5');

    SimOptions western;
    western.ansiCodePage = 1252;
    Install(western);
    EXPECT_EQ(GetACP(), 1252u);
    // Here the roles are reversed: e-acute is the one byte E9 and the kanji has no code. Passing
    // null for the used-default flag is allowed.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\x00e9\x65e5", 2, text, sizeof(text), nullptr, nullptr), 2);
    EXPECT_EQ(std::string(text, 2), "\xe9?");
}

TEST_F(Win32System, RuntimeLibraryStringsKeepWindowsSemantics) {
    EXPECT_EQ(_wcsicmp(u"Config.INI", u"config.ini"), 0);
    // By code value B (0x42) comes before a (0x61); the order holds only if case is folded first.
    EXPECT_LT(_wcsicmp(u"a", u"B"), 0);
    // An array and not a pointer to a literal, because _wcsupr changes the text in place.
    WCHAR upper[] = u"pci\\ven_abcd&\x00e9";
    EXPECT_EQ(std::u16string(_wcsupr(upper)), u"PCI\\VEN_ABCD&\x00e9") << "only a-z change";

    struct Case {
        const char16_t* text;
        LONG value;
        // Counted from the start of the text, leading blanks included: the first case stops at x
        // after 5. When nothing converts, the end pointer stays at the start, and an overflowing
        // number is still read to its last digit.
        size_t consumed;
    } cases[] = {
        {u"  -12x", -12, 5}, {u"+7", 7, 2}, {u"abc", 0, 0}, {u"03", 3, 2},
        {u" 2010,2.0", 2010, 5}, {u"99999999999", LONG(INT32_MAX), 11}, {u"", 0, 0},
    };
    for (const auto& c : cases) {
        WCHAR* end = nullptr;
        EXPECT_EQ(wcstol(c.text, &end, 10), c.value);
        EXPECT_EQ(size_t(end - c.text), c.consumed);
    }

    WCHAR buffer[32];
    // In these wide formats %s takes wide text and %S narrow text, and the precision in %5.5s cuts
    // eight letters to five.
    EXPECT_EQ(swprintf_s(buffer, 32, u"%s|%S|%d|%x|%5.5s", u"w", "n", -4, 0x201u, u"abcdefgh"), 16);
    EXPECT_EQ(std::u16string(buffer), u"w|n|-4|201|abcde");
    // With _TRUNCATE the text is cut to five characters plus the null and the result is -1. The
    // percent sign is in the argument, so it is not read as a format.
    EXPECT_EQ(_snwprintf_s(buffer, 6, _TRUNCATE, u"%s", u"100%ok done"), -1);
    EXPECT_EQ(std::u16string(buffer), u"100%o");

    WCHAR drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT], path[MAX_PATH];
    ASSERT_EQ(_wsplitpath_s(u"C:\\Windows\\INF\\oem1.inf", drive, _MAX_DRIVE, dir, _MAX_DIR, name,
                            _MAX_FNAME, ext, _MAX_EXT), 0);
    // The folder keeps both its backslashes and the extension its dot, so _wmakepath_s can join
    // the parts again.
    EXPECT_EQ(std::u16string(dir), u"\\Windows\\INF\\");
    EXPECT_EQ(std::u16string(ext), u".inf");
    ASSERT_EQ(_wmakepath_s(path, MAX_PATH, drive, dir, name, u".pnf"), 0);
    EXPECT_EQ(std::u16string(path), u"C:\\Windows\\INF\\oem1.pnf");
}

TEST_F(Win32System, TimesFollowTheSimulatedZoneAndClock) {
    SimSetLocalTime(2010, 3, 15, 10, 0, 0);
    const __time64_t now = _time64(nullptr);
    EXPECT_EQ(now, 1268614800) << "10:00 in UTC+9 is 01:00 UTC";
    struct tm local;
    ASSERT_EQ(_localtime64_s(&local, &now), 0);
    WCHAR text[64];
    ASSERT_EQ(wcsftime(text, 64, u"%c", &local), 17u);
    EXPECT_EQ(std::u16string(text), u"03/15/10 10:00:00");
    // The text needs 18 places with its null, so 5 are too few and the result is 0.
    EXPECT_EQ(wcsftime(text, 5, u"%c", &local), 0u);

    struct tm midnight = {};
    // Years count from 1900 and months from 0, so this is February 2010.
    midnight.tm_year = 110;
    midnight.tm_mon = 1;
    midnight.tm_mday = 31; // 31 February: normalised into March
    midnight.tm_isdst = -1;
    // Local midnight of 3 March in UTC+9, which is 15:00 UTC on 2 March.
    EXPECT_EQ(_mktime64(&midnight), 1267542000);
    EXPECT_EQ(midnight.tm_mon, 2);
    EXPECT_EQ(midnight.tm_mday, 3);
    struct tm early = {};
    early.tm_year = 70;
    early.tm_mday = 1;
    EXPECT_EQ(_mktime64(&early), -1) << "local midnight 1970-01-01 in UTC+9 lies before the epoch";

    const DWORD before = GetTickCount();
    Sleep(1500);
    EXPECT_EQ(GetTickCount() - before, 1500u);
    // One and a half seconds have passed, and whole seconds round down.
    EXPECT_EQ(_time64(nullptr), now + 1);
    // The offset cancels the clock's present milliseconds and takes off 5 more, so the unsigned
    // tick count sits just below its wrap and reads as -5 when signed.
    SimSetTickOffset(-int64_t(ocq::platform::ClockNowNs() / 1000000) - 5);
    EXPECT_EQ(LONG(GetTickCount()), -5);
}

} // namespace
} // namespace ocq::win32
