// Files of the simulated install: names, paths, listing order, attributes
// the stand-in enforces, sharing, the run-time library's descriptors and
// streams, and the WOW64 view of System32.
#include "platform/win32/crt.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/windows.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <vector>

namespace ocq::win32 {
namespace {

using ::testing::ElementsAre;

class Win32Files : public SimFixture {};

// Opens with share mode 0, so the file must be closed again before the caller can open or delete
// it. A failed ASSERT leaves this helper but not the calling test.
void Touch(const char16_t* path, const char* text = "x") {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text, DWORD(strlen(text)), &written, nullptr));
    CloseHandle(h);
}

// Returns the names in the order the search gives them. The error is the one that ended the
// search: ERROR_NO_MORE_FILES after a full listing, or the reason FindFirstFileW failed, in which
// case the list is empty.
std::vector<std::u16string> List(const char16_t* pattern, DWORD* error = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return names;
    }
    do names.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    // Read before FindClose, so that call cannot change it.
    if (error) *error = GetLastError();
    FindClose(find);
    return names;
}

TEST_F(Win32Files, NamesIgnoreCaseAndPathsResolveAsWindowsDoes) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"c:/data/Sub", nullptr));
    Touch(u"C:\\Data\\Sub\\File.TXT");
    // The folder "nothing" does not exist: ".." cancels it in the text of the path before the host
    // is asked. The archive bit is there because creating a file always adds it, while the
    // FILE_ATTRIBUTE_NORMAL that Touch passes is masked out.
    EXPECT_EQ(GetFileAttributesW(u"c:/DATA/./nothing/../SUB//file.txt"), DWORD(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesW(u"C:\\Data\\Sub\\file.txt. "), DWORD(FILE_ATTRIBUTE_ARCHIVE))
        << "trailing dots and spaces are not part of a name";
    // ".." never climbs above C:\.
    EXPECT_NE(GetFileAttributesW(u"C:\\..\\..\\Data\\..\\..\\Windows"), INVALID_FILE_ATTRIBUTES);
    // Relative paths start in the current folder (the program's at start).
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\data"));
    EXPECT_NE(GetFileAttributesW(u"sub\\FILE.txt"), INVALID_FILE_ATTRIBUTES);
    // A leading backslash without a drive starts at the root and not in the current folder
    // C:\data.
    EXPECT_NE(GetFileAttributesW(u"\\Data\\Sub"), INVALID_FILE_ATTRIBUTES);
    // The host keeps the names as they were created.
    EXPECT_TRUE(SimHostPath(u"C:\\DATA\\SUB\\FILE.TXT").ends_with("/Data/Sub/File.TXT"));

    // Each path fails for one reason. A missing last name differs from a missing folder before it,
    // and a file used as a folder counts as a missing path. Wildcards are refused outside a
    // search.
    struct Case {
        const char16_t* path;
        DWORD error;
    } cases[] = {
        {u"C:\\Data\\missing.txt", ERROR_FILE_NOT_FOUND},
        {u"C:\\Nowhere\\file.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\Data\\Sub\\File.TXT\\below", ERROR_PATH_NOT_FOUND},
        {u"D:\\file.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\Data\\a|b", ERROR_INVALID_NAME},
        {u"C:\\Data\\*.txt", ERROR_INVALID_NAME},
        {u"\\\\server\\share\\x", ERROR_BAD_NETPATH},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(Win32Files, FoldersListInUpperCasedNameOrderWithDotEntries) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Pkg", nullptr));
    // Created out of order, so a correct listing cannot come from the order of creation.
    for (const char16_t* name : {u"C:\\Pkg\\b.inf", u"C:\\Pkg\\A.INF", u"C:\\Pkg\\_x.inf", u"C:\\Pkg\\c.txt",
                                 u"C:\\Pkg\\a1.inf"})
        Touch(name);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Pkg\\Ver1", nullptr));

    // Names compare by their upper-cased characters: "." (0x2E) sorts before "1" (0x31), so A.INF
    // precedes a1.inf, and "_" (0x5F) sorts after "Z" (0x5A), so _x.inf comes last. Comparing
    // lower-cased names would put it first.
    EXPECT_THAT(List(u"C:\\pkg\\*.inf"), ElementsAre(u"A.INF", u"a1.inf", u"b.inf", u"_x.inf"));
    EXPECT_THAT(List(u"C:\\Pkg\\*"),
                ElementsAre(u".", u"..", u"A.INF", u"a1.inf", u"b.inf", u"c.txt", u"Ver1", u"_x.inf"));
    // "?" stands for one character here, which leaves out a1.inf and _x.inf.
    EXPECT_THAT(List(u"C:\\Pkg\\?.inf"), ElementsAre(u"A.INF", u"b.inf"));
    EXPECT_THAT(List(u"C:\\Pkg\\ver*"), ElementsAre(u"Ver1"));
    // A pattern without wildcards finds the file whatever its case and returns the name as it was
    // created.
    EXPECT_THAT(List(u"C:\\PKG\\C.TXT"), ElementsAre(u"c.txt"));

    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\Pkg\\Ver1", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // The exact value matters: a new folder has no archive bit, unlike a new file.
    EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(find);

    DWORD error = 0;
    EXPECT_TRUE(List(u"C:\\Pkg\\*.sys", &error).empty());
    EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(List(u"C:\\Missing\\*", &error).empty());
    EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
    List(u"C:\\Pkg\\*.inf", &error);
    EXPECT_EQ(error, DWORD(ERROR_NO_MORE_FILES));
    // The root has no "." and "..".
    EXPECT_EQ(List(u"C:\\*")[0], u"Pkg");
    // Failed searches must not leave a handle behind either.
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(Win32Files, ReadOnlyIsEnforcedWhateverTheHostAllows) {
    Touch(u"C:\\ro.txt");
    // Replaces the whole set, so the archive bit from the creation is gone too. The check for
    // FILE_ATTRIBUTE_NORMAL further down depends on that.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The run-time library meets the same refusal and reports it as EACCES through errno; _wfsopen
    // returns a null stream.
    EXPECT_EQ(_wopen(u"C:\\ro.txt", _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_wfsopen(u"C:\\ro.txt", u"w", _SH_DENYNO), nullptr);
    // Reading is still allowed: the attribute blocks just writing, truncating and deleting.
    HANDLE reader = CreateFileW(u"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);

    ASSERT_EQ(_wchmod(u"C:\\ro.txt", _S_IWRITE), 0);
    // With the read-only bit cleared nothing is left in the set, and an empty set reads as normal.
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));

    // A file the run-time library creates without _S_IWRITE is read-only once
    // made, though the descriptor that made it may write.
    const int fd = _wopen(u"C:\\made.bin", _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD);
    // Descriptors 0 to 2 belong to the standard streams, so a newly opened one is 3 or higher.
    ASSERT_GE(fd, 3);
    EXPECT_EQ(_write(fd, "abc", 3), 3);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\made.bin"), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));

    ASSERT_TRUE(CreateDirectoryW(u"C:\\RoDir", nullptr));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\RoDir", FILE_ATTRIBUTE_READONLY));
    // The folder is empty, so the read-only bit is the sole reason for the refusal.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\RoDir"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(Win32Files, FoldersSharingAndHandleCounts) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
    // Differs from the first name in case alone, so it names the same folder.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\work", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Missing\\Work", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    Touch(u"C:\\Work\\a.txt");
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Work"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(DeleteFileW(u"C:\\Work"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // Shares reading and nothing else, which sets up the refusals that follow: deletion lacks
    // FILE_SHARE_DELETE and a writer lacks FILE_SHARE_WRITE.
    HANDLE open = CreateFileW(u"C:\\Work\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SimOpenHandleCount(), 1u);
    EXPECT_FALSE(DeleteFileW(u"C:\\Work\\a.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(CreateFileW(u"C:\\Work\\a.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // A second reader fits the first one's share mode. The count of 2 shows that a run-time
    // descriptor also holds a handle in the simulated table.
    const int fd = _wopen(u"C:\\Work\\a.txt", _O_RDONLY);
    EXPECT_GE(fd, 3);
    EXPECT_EQ(SimOpenHandleCount(), 2u);
    _close(fd);
    CloseHandle(open);
    EXPECT_FALSE(CloseHandle(open));
    EXPECT_EQ(SimOpenHandleCount(), 0u);
    // With both opens closed the same deletion succeeds, and the folder, now empty, can go as
    // well.
    EXPECT_TRUE(DeleteFileW(u"C:\\work\\A.TXT"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\Work"));
    EXPECT_FALSE(SimExists(u"C:\\Work"));
}

TEST_F(Win32Files, TextModeWritesCrLfAndReadsItBack) {
    const int fd = _wopen(u"C:\\t.txt", _O_RDWR | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 3);
    // The return value counts the caller's 4 characters, although each "\n" becomes two bytes and
    // 6 reach the file. Reading back folds the pairs again and also gives 4.
    EXPECT_EQ(_write(fd, "a\nb\n", 4), 4);
    EXPECT_EQ(_lseek(fd, 0, SEEK_SET), 0);
    char buffer[16] = {};
    ASSERT_EQ(_read(fd, buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 4), "a\nb\n");
    _close(fd);
    std::string bytes;
    // Reads the raw bytes, past the text translation, to show what was really stored.
    ASSERT_TRUE(SimReadFile(u"C:\\t.txt", &bytes));
    EXPECT_EQ(bytes, "a\r\nb\r\n");

    FILE* stream = _wfsopen(u"C:\\s.txt", u"w", _SH_DENYNO);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(SimOpenHandleCount(), 1u);
    fputs("line\n", stream);
    // "w=5" and the newline make 4 characters; the carriage return added on the way out is not
    // counted. In this wide function %s takes a wide string.
    EXPECT_EQ(fwprintf(stream, u"%s=%d\n", u"w", 5), 4);
    // The "C" locale cannot convert a character above 0xFF: output stops there.
    EXPECT_EQ(fputws(u"ok\x65e5no", stream), -1);
    // The file is shared for reading and writing while the stream is open.
    HANDLE reader = CreateFileW(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    fclose(stream);
    EXPECT_EQ(SimOpenHandleCount(), 0u);
    ASSERT_TRUE(SimReadFile(u"C:\\s.txt", &bytes));
    // The "ok" written before the failed conversion stays in the file.
    EXPECT_EQ(bytes, "line\r\nw=5\r\nok");

    const int bin = _wopen(u"C:\\b.bin", _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    // Binary mode stores the newline as a single byte.
    _write(bin, "a\nb", 3);
    _close(bin);
    ASSERT_TRUE(SimReadFile(u"C:\\b.bin", &bytes));
    EXPECT_EQ(bytes, "a\nb");
    EXPECT_EQ(_read(99, buffer, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Win32Files, TimesAreTheSimulatedClocks) {
    // Sets the simulated clock before the file is made, so its creation time is known. File times
    // are kept in UTC, hence the conversion to local time before the hour is compared.
    SimSetLocalTime(2010, 3, 15, 10, 0, 0);
    Touch(u"C:\\t.txt");
    HANDLE h = CreateFileW(u"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME created, written, local;
    ASSERT_TRUE(GetFileTime(h, &created, nullptr, &written));
    ASSERT_TRUE(FileTimeToLocalFileTime(&created, &local));
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
    EXPECT_EQ(st.wYear, 2010);
    EXPECT_EQ(st.wHour, 10);
    FILETIME stamp;
    // DOS dates count years from 1980 and seconds in steps of two: 30 gives 2010, month 6 and day
    // 1 follow, and the time is 12:34 with 28 * 2 = 56 seconds.
    ASSERT_TRUE(DosDateTimeToFileTime(WORD((30 << 9) | (6 << 5) | 1), WORD((12 << 11) | (34 << 5) | 28), &stamp));
    ASSERT_TRUE(SetFileTime(h, &stamp, nullptr, &stamp));
    CloseHandle(h);
    WIN32_FIND_DATAW data;
    // The file's handle is closed by now, so the search shows that the times stay with the path.
    HANDLE find = FindFirstFileW(u"C:\\t.txt", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ(CompareFileTime(&data.ftCreationTime, &stamp), 0);
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &st));
    EXPECT_EQ(st.wYear, 2010);
    EXPECT_EQ(st.wMonth, 6);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wHour, 12);
    EXPECT_EQ(st.wMinute, 34);
    EXPECT_EQ(st.wSecond, 56);
}

TEST_F(Win32Files, Wow64ThreadsSeeSysWow64UntilRedirectionIsOff) {
    // Each file is placed in just one of the two folders, so finding a name tells which folder a
    // lookup of System32 really reached.
    SimWriteFile(u"C:\\Windows\\System32\\Drivers\\native.sys", "64");
    SimWriteFile(u"C:\\Windows\\SysWOW64\\Drivers\\wow.sys", "32");
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\Drivers\\wow.sys"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\system32\\drivers\\native.sys"), INVALID_FILE_ATTRIBUTES);

    HMODULE kernel32 = LoadLibraryW(u"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    auto disable = reinterpret_cast<PFN_Wow64DisableWow64FsRedirection>(
        GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    auto revert = reinterpret_cast<PFN_Wow64RevertWow64FsRedirection>(
        GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
    ASSERT_TRUE(disable && revert);
    PVOID saved = nullptr;
    // Turns redirection off and fills saved, which the revert call needs to restore the earlier
    // state.
    ASSERT_TRUE(disable(&saved));
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\Drivers\\native.sys"), INVALID_FILE_ATTRIBUTES);
    // Deletion follows the switch as well: this removes the file in the real System32.
    EXPECT_TRUE(DeleteFileW(u"C:\\Windows\\System32\\Drivers\\native.sys"));
    ASSERT_TRUE(revert(saved));
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\Drivers\\wow.sys"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(SimExists(u"C:\\Windows\\SysWOW64\\Drivers\\wow.sys"));
    FreeLibrary(kernel32);

    // 32-bit Windows: no redirection, and the switch refuses.
    SimOptions x86;
    x86.wow64 = false;
    // Sets up a 32-bit system in place of the first one, so the file is written and the library
    // loaded anew.
    Install(x86);
    SimWriteFile(u"C:\\Windows\\System32\\Drivers\\native.sys", "32");
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\Drivers\\native.sys"), INVALID_FILE_ATTRIBUTES);
    kernel32 = LoadLibraryW(u"KERNEL32");
    disable = reinterpret_cast<PFN_Wow64DisableWow64FsRedirection>(
        GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    // The function is still exported on 32-bit Windows; it is the call that returns false.
    ASSERT_NE(disable, nullptr);
    EXPECT_FALSE(disable(&saved));
}

} // namespace
} // namespace ocq::win32
