/*
 * Each test runs against a fresh temporary directory that the fixture installs as the system root
 * and seeds with one 15-byte file. The Open helper turns an NT path into a ZwCreateFile call, and
 * the tests compare the returned status and the Information value with what NT callers expect.
 * Together they cover reads with and without an offset, refused names, create dispositions and
 * drive letters. Teardown also checks that no file was left open, so a test must close each handle
 * it gets.
 */
#include "platform/nt.h"
#include "platform/testing/FileHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace ocq::platform;
namespace fs = std::filesystem;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/ocq-file-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        FileSetSystemRoot(root_);
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before a test opens it. START fills offsets 0 to 4 and the digits offsets 5 to 14.
        std::ofstream(root_ + "/VXB550x.bin", std::ios::binary) << "START0123456789";
    }
    void TearDown() override {
        // A drive mapped by one test must not reach the next: the refusal test counts on C: being
        // unmapped.
        FileResetMappings();
        fs::remove_all(root_);
        EXPECT_EQ(FileOpenCount(), 0u);
    }
    NTSTATUS Open(const char16_t* name, ULONG disposition, ACCESS_MASK access, HANDLE* handle,
                  ULONG_PTR* information = nullptr) {
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        // Zeroed so that Information has a defined value to copy out even if the call fails
        // without setting it.
        IO_STATUS_BLOCK io{};
        // The synchronous option gives the handle a current file position, which reads passing no
        // offset depend on.
        const NTSTATUS status = ZwCreateFile(handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                             FILE_SHARE_READ, disposition,
                                             FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
        if (information) *information = io.Information;
        return status;
    }
    std::string root_;
};

TEST_F(FileTest, SystemRootFilesAreReadWithAndWithoutAnOffset) {
    HANDLE h;
    ULONG_PTR info;
    ASSERT_EQ(Open(u"\\SystemRoot\\vxb550X.BIN", FILE_OPEN, GENERIC_READ, &h, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, ULONG_PTR(FILE_OPENED));
    FILE_STANDARD_INFORMATION standard{};
    IO_STATUS_BLOCK io{};
    ASSERT_EQ(ZwQueryInformationFile(h, &io, &standard, sizeof standard, FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 15);
    char buffer[8] = {};
    ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 5, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::string(buffer, 5), "START");
    // Continues at offset 5, where the first read stopped, and leaves the position at 13.
    ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 8, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 8u);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    LARGE_INTEGER offset;
    offset.QuadPart = 13;
    ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 8, &offset, nullptr), STATUS_SUCCESS);
    // Only offsets 13 and 14 remain, so a short read succeeds with a count of 2.
    EXPECT_EQ(io.Information, 2u);
    // The read with an explicit offset moved the position too, from 13 to 15; otherwise this one
    // would return the last two bytes again.
    EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, 8, nullptr, nullptr), STATUS_END_OF_FILE);
    FILE_POSITION_INFORMATION position{};
    ASSERT_EQ(ZwQueryInformationFile(h, &io, &position, sizeof position, FilePositionInformation), STATUS_SUCCESS);
    EXPECT_EQ(position.CurrentByteOffset.QuadPart, 15);
    EXPECT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, buffer, 1, nullptr, nullptr), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

TEST_F(FileTest, NamesOutsideTheRootsAreRefused) {
    struct Case { const char16_t* name; NTSTATUS expected; };
    // Malformed names are invalid even where resolving them would lead to the seeded file. For
    // well-formed names, an unknown root or missing directory gives a path error, and a missing
    // last component gives a name error.
    const Case cases[] = {
        {u"\\SystemRoot\\..\\etc\\passwd", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\a\\..\\VXB550x.bin", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\.\\VXB550x.bin", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\\\VXB550x.bin", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\a/b", STATUS_OBJECT_NAME_INVALID},
        {u"\\Device\\Harddisk0\\x.bin", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\??\\C:\\x.bin", STATUS_OBJECT_PATH_NOT_FOUND}, // drive not mapped
        {u"\\SystemRoot\\missing\\x.bin", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\SystemRoot\\missing.bin", STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        HANDLE h = nullptr;
        EXPECT_EQ(Open(c.name, FILE_OPEN, GENERIC_READ, &h), c.expected)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
}

TEST_F(FileTest, DispositionsCreateReplaceAndRefuse) {
    HANDLE h;
    ULONG_PTR info;
    ASSERT_EQ(Open(u"\\SystemRoot\\dump.bin", FILE_OVERWRITE_IF, GENERIC_WRITE, &h, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, ULONG_PTR(FILE_CREATED));
    IO_STATUS_BLOCK io{};
    char data[] = "abc";
    ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &io, data, 3, nullptr, nullptr), STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_EQ(Open(u"\\SystemRoot\\dump.bin", FILE_CREATE, GENERIC_WRITE, &h), STATUS_OBJECT_NAME_COLLISION);
    // Superseding discards the three bytes written above, hence the size of 0 checked after the
    // close.
    ASSERT_EQ(Open(u"\\SystemRoot\\dump.bin", FILE_SUPERSEDE, GENERIC_WRITE, &h, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, ULONG_PTR(FILE_SUPERSEDED));
    ZwClose(h);
    EXPECT_EQ(fs::file_size(root_ + "/dump.bin"), 0u);
    // The file is created although the handle asks for read access only.
    ASSERT_EQ(Open(u"\\SystemRoot\\new.bin", FILE_OPEN_IF, GENERIC_READ, &h, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, ULONG_PTR(FILE_CREATED));
    ZwClose(h);
}

TEST_F(FileTest, DrivePathsMapWhenConfigured) {
    FileMapDrive('c', root_);
    HANDLE h;
    EXPECT_EQ(Open(u"\\DosDevices\\C:\\VXB550x.bin", FILE_OPEN, GENERIC_READ, &h), STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_EQ(Open(u"\\??\\c:\\VXB550x.bin", FILE_OPEN, GENERIC_READ, &h), STATUS_SUCCESS);
    ZwClose(h);
}

} // namespace
