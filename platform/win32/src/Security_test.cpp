// Security descriptors, tokens, renames and thread-local slots of the Win32
// stand-in.
#include "platform/win32/fileapi.h"
#include "platform/win32/sddl.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/testing/SimSecurity.h"
#include "platform/win32/testing/SimTrust.h"
#include "platform/win32/threadlocal.h"

#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

namespace ocq::win32 {
namespace {

using Win32Security = SimFixture;

// Exercises access checks, renames and thread-local slots through the public Win32 calls. The file
// tests run on the SimFixture install, where objects are created with the fixture's own token and
// a scoped SimRunAs then repeats the operations as a standard user. The thread-local test needs no
// install and uses a plain second thread instead.
TEST_F(Win32Security, AProtectedFolderPassesItsEntriesToWhatItHolds) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // System and administrators get full access, users only read and execute. OICI hands the
    // entries on to both files and folders.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)", SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES security{SECURITY_ATTRIBUTES_SIZE, descriptor, FALSE};
    ASSERT_TRUE(CreateDirectoryW(u"C:\\safe", &security));
    security.nLength = sizeof(SECURITY_ATTRIBUTES);
    EXPECT_FALSE(CreateDirectoryW(u"C:\\other", &security)) << "the 64-bit host's size";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Freed before the access checks, so these also show that the folder keeps its own copy.
    LocalFree(descriptor);
    // Created without a descriptor, so access to it and its file is decided by the entries of
    // C:\safe.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\safe\\sub", nullptr));
    HANDLE file = CreateFileW(u"C:\\safe\\sub\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    {
        // From here to the end of the block the thread is a standard user, to whom only the FRFX
        // entry applies; whatever needs write or delete rights must fail.
        SimRunAs user(SimToken::StandardUser);
        EXPECT_EQ(CreateFileW(u"C:\\safe\\sub\\f.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_EQ(CreateFileW(u"C:\\safe\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_FALSE(SetFileAttributesW(u"C:\\safe\\sub\\f.txt", FILE_ATTRIBUTE_HIDDEN));
        EXPECT_FALSE(MoveFileW(u"C:\\safe\\sub\\f.txt", u"C:\\f.txt"));
        EXPECT_FALSE(RemoveDirectoryW(u"C:\\safe\\sub\\"));
        EXPECT_TRUE(CreateDirectoryW(u"C:\\open", nullptr)) << "outside the protected folder";
    }
    // The override ended with the block, so the same move that was refused above now succeeds.
    EXPECT_TRUE(MoveFileW(u"C:\\safe\\sub\\f.txt", u"C:\\safe\\g.txt"));
    EXPECT_TRUE(SimExists(u"C:\\safe\\g.txt"));
    EXPECT_TRUE(DeleteFileW(u"C:\\safe\\g.txt"));

    // In order: an unknown trustee, an unknown entry type, an unknown right, no D: part, and a
    // missing closing bracket.
    const char16_t* bad[] = {u"D:(A;;FA;;;XX)", u"D:(Q;;FA;;;BA)", u"D:(A;;ZZ;;;BA)", u"O:BA", u"D:(A;;FA;;;BA"};
    for (const char16_t* text : bad) {
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr));
    }
    // The one successful conversion was freed above, and the refused texts must not have allocated
    // anything.
    EXPECT_EQ(SimLocalAllocCount(), 0u);
}

TEST_F(Win32Security, RenamingAFileHeldWithoutDeleteSharingFails) {
    SimWriteFile(u"C:\\a.txt", "a");
    // Shares reading but not deletion, and a rename needs the latter from every open handle.
    HANDLE held = CreateFileW(u"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\b.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(held);
    SimWriteFile(u"C:\\c.txt", "c");
    // The handle is closed by now, so the existing target is the only obstacle left.
    EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\c.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // The read-only attribute must not stop a rename.
    SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(MoveFileW(u"C:\\a.txt", u"C:\\b.txt"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\b.txt"), DWORD(FILE_ATTRIBUTE_READONLY)) << "attributes move along";
}

TEST(Win32ThreadLocal, SlotsHoldOneValuePerThread) {
    const DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 0, theirs = 0;
    EXPECT_TRUE(TlsSetValue(slot, &mine));
    // Starts out non-null, so the null expected below can only come from the other thread's
    // TlsGetValue.
    void* seen = &theirs;
    ocq::platform::TestThread other("other", [&] { seen = TlsGetValue(slot); });
    other.Join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_FALSE(TlsSetValue(slot, &mine));
    // The new slot may reuse the freed index, where the old value must not show through.
    const DWORD again = TlsAlloc();
    EXPECT_EQ(TlsGetValue(again), nullptr) << "a slot allocated anew starts empty";
    TlsFree(again);
}

} // namespace
} // namespace ocq::win32
