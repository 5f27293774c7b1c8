// Named mutexes, global atoms, the token's privileges, system broadcasts,
// device notifications, the framework's worker threads and command-line
// parsing of the Win32 stand-in.
#include "platform/win32/afxwin.h"
#include "platform/win32/dbt.h"
#include "platform/win32/testing/SimApplication.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/testing/SimSecurity.h"
#include "platform/win32/windows.h"

#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using namespace ocq::win32;
using NamedObjects = SimFixture;

// Follows one name through creation, a second open, denial and release. The spellings differ in
// case on purpose, as all of them must reach the same object.
TEST_F(NamedObjects, ASecondMutexOfTheNameFindsTheFirst) {
    HANDLE first = CreateMutexW(nullptr, FALSE, u"{Copy}");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE second = CreateMutexW(nullptr, FALSE, u"{COPY}");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "names ignore case";
    // Both handles were made with initialOwner FALSE, so no thread owns the mutex and releasing it
    // must fail.
    EXPECT_FALSE(ReleaseMutex(second)) << "not owned";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    // The first mutex is still open at this point, which is what makes the denial take effect on
    // the next call.
    SimDenyNamedObject(u"{copy}");
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"{copy}"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(first);
    CloseHandle(second);
    // The last handle closed: the name is free again.
    HANDLE again = CreateMutexW(nullptr, TRUE, u"{Copy}");
    // The name is still on the denied list, yet creation succeeds, because denial applies only
    // while a mutex of that name exists.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // Created with initialOwner TRUE, so this thread holds it once and may release it once.
    EXPECT_TRUE(ReleaseMutex(again));
    CloseHandle(again);
}

TEST_F(NamedObjects, AtomsAreCountedAndNamed) {
    const ATOM atom = GlobalAddAtomW(u"C:\\file.txt");
    EXPECT_GE(atom, 0xC000);
    // The same atom in another case adds a second reference, which is why two deletes are needed
    // below.
    EXPECT_EQ(GlobalAddAtomW(u"c:\\FILE.txt"), atom);
    WCHAR name[64] = {};
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(GlobalGetAtomNameW(atom, name, 64), 11u);
    // The first spelling is kept; the later one in different case does not replace it.
    EXPECT_EQ(std::u16string(name), u"C:\\file.txt");
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(SimGlobalAtoms().size(), 1u) << "one reference left";
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_TRUE(SimGlobalAtoms().empty());
    // GlobalDeleteAtom returns 0 on success and the atom itself on failure, so getting the atom
    // back shows that it no longer exists.
    EXPECT_EQ(GlobalDeleteAtom(atom), atom) << "gone";
    EXPECT_EQ(GlobalAddAtomW(u"#123"), 123) << "an integer atom";
    EXPECT_EQ(GlobalAddAtomW(std::u16string(256, u'x').c_str()), 0) << "longer than 255";
}

// Runs the same request to enable one privilege under different process tokens, then checks an
// unknown privilege name and a handle opened without the right to adjust.
TEST_F(NamedObjects, PrivilegesFollowTheToken) {
    const struct {
        SimToken token;
        const char16_t* privilege;
        DWORD error;
    } cases[] = {
        {SimToken::ElevatedAdministrator, SE_TCB_NAME, ERROR_NOT_ALL_ASSIGNED},
        {SimToken::ElevatedAdministrator, SE_DEBUG_NAME, ERROR_SUCCESS},
        {SimToken::StandardUser, SE_DEBUG_NAME, ERROR_NOT_ALL_ASSIGNED},
        {SimToken::StandardUser, SE_SHUTDOWN_NAME, ERROR_SUCCESS},
        {SimToken::System, SE_TCB_NAME, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SimSetProcessToken(c.token);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, c.privilege, &privileges.Privileges[0].Luid));
        // The call succeeds even when the token lacks the privilege, so the difference between the
        // cases shows only in GetLastError. It has to be read before CloseHandle or any other call
        // can change it.
        EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        CloseHandle(token);
    }
    LUID luid{};
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SUCH_PRIVILEGE));
    HANDLE queryOnly = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    TOKEN_PRIVILEGES privileges{};
    // Refused for the handle's access alone: TOKEN_QUERY does not include TOKEN_ADJUST_PRIVILEGES,
    // whatever the token holds.
    EXPECT_FALSE(AdjustTokenPrivileges(queryOnly, FALSE, &privileges, sizeof(privileges), nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(queryOnly);
}

// A second thread plays the other program. The broadcast must reach its top-level window only,
// leaving out its child window and the window of the calling thread.
TEST_F(NamedObjects, BroadcastsPostToOtherProgramsTopLevelWindows) {
    // Another program: a thread with a top-level window and its child.
    HWND other = nullptr;
    // Doubles as the ready signal. It is stored after other, so once the main thread sees it set,
    // both windows exist and other can be read.
    std::atomic<HWND> child{nullptr};
    MSG received{};
    ocq::platform::TestThread program("other program", [&] {
        other = CreateWindowExW(0, u"Static", u"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        child = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 1, 1, other, reinterpret_cast<HMENU>(5), nullptr,
                                nullptr);
        // Skips unrelated messages and stops at the broadcast, which stays in received for the
        // checks after Join.
        while (GetMessageW(&received, nullptr, 0, 0) && received.message != WM_APP + 1) {}
    });
    while (!child) Sleep(1);
    HWND mine = CreateWindowExW(0, u"Static", u"mine", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DWORD recipients = BSM_APPLICATIONS;
    EXPECT_EQ(BroadcastSystemMessageW(BSF_IGNORECURRENTTASK | BSF_POSTMESSAGE | BSF_FORCEIFHUNG, &recipients,
                                      WM_APP + 1, 7, 8),
              1);
    // The thread writes received, so it must have ended before the main thread looks at it.
    program.Join();
    EXPECT_EQ(received.hwnd, other);
    EXPECT_EQ(received.wParam, WPARAM(7));
    ASSERT_EQ(SimBroadcasts().size(), 1u);
    EXPECT_EQ(SimBroadcasts()[0].windowsReached, 1u) << "neither the child nor the caller's window";
    MSG none{};
    // Confirms from the receiving side that BSF_IGNORECURRENTTASK kept the message from the
    // caller's own window.
    EXPECT_FALSE(PeekMessageW(&none, mine, 0, 0, PM_REMOVE));
    EXPECT_EQ(BroadcastSystemMessageW(BSF_POSTMESSAGE, nullptr, WM_APP, 0, 0), -1);
    DestroyWindow(mine);
}

// Registers once with a correct filter, then spoils one thing at a time so that each refusal has a
// single cause.
TEST_F(NamedObjects, DeviceNotificationsCheckTheirFilter) {
    HWND window = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    const DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES;
    HDEVNOTIFY handle = RegisterDeviceNotificationW(window, &filter, flags);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SimDeviceNotificationCount(), 1u);
    EXPECT_TRUE(UnregisterDeviceNotification(handle));
    // The handle was used up by the first call, so a second one must fail.
    EXPECT_FALSE(UnregisterDeviceNotification(handle));
    filter.dbcc_size = 28;
    EXPECT_EQ(RegisterDeviceNotificationW(window, &filter, flags), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    // Restored so that the next refusal can only come from the window handle, not from the size.
    filter.dbcc_size = sizeof(filter);
    EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HWND>(0x1234), &filter, flags), nullptr);
    // Window and filter are valid again here, so the error seen below is the one requested by this
    // call.
    SimFailDeviceNotifications(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(RegisterDeviceNotificationW(window, &filter, flags), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    DestroyWindow(window);
}

// Writes 1 when it finds its own thread object and -1 when it does not, so a result still at 0
// means that it never got that far.
UINT Worker(LPVOID parameter) {
    Sleep(1000);
    *static_cast<int*>(parameter) = AfxGetThread() ? 1 : -1;
    return 5;
}

TEST_F(NamedObjects, WorkerThreadsRunOnTheClock) {
    int result = 0;
    CWinThread* thread = AfxBeginThread(Worker, &result);
    ASSERT_NE(thread, nullptr);
    // The worker writes to a local of this test, so it must be waited for before result is read or
    // goes out of scope.
    EXPECT_EQ(SimWaitForAfxThreads(), 1u);
    EXPECT_EQ(result, 1) << "AfxGetThread is the worker's object";
    // The finished worker was counted by the first wait and is not reported again.
    EXPECT_EQ(SimWaitForAfxThreads(), 0u);
}

// Each row gives a command line with the shell command and file name expected from it. Between
// them the rows cover an empty line, a quoted path with a space, both switch characters and
// differing case.
TEST_F(NamedObjects, CommandLinesGiveTheShellCommand) {
    const struct {
        const char16_t* line;
        int command;
        const char16_t* file;
    } cases[] = {
        {u"", CCommandLineInfo::FileNew, u""},
        {u"\"C:\\My Files\\a.txt\"", CCommandLineInfo::FileOpen, u"C:\\My Files\\a.txt"},
        {u"/p b.txt", CCommandLineInfo::FilePrint, u"b.txt"},
        {u"/dde", CCommandLineInfo::FileDDE, u""},
        {u"-Register", CCommandLineInfo::AppRegister, u""},
        {u"/unregserver", CCommandLineInfo::AppUnregister, u""},
        {u"/Embedding", CCommandLineInfo::FileNothing, u""},
    };
    CWinApp app;
    for (const auto& c : cases) {
        // m_lpCmdLine takes a pointer to writable text, so the constant is copied; the copy has to
        // live until parsing is done.
        std::u16string line = c.line;
        app.m_lpCmdLine = line.data();
        // A fresh object for every row, so a command or file name from the row before cannot leak
        // into this one.
        CCommandLineInfo info;
        app.ParseCommandLine(info);
        EXPECT_EQ(int(info.m_nShellCommand), c.command) << int(c.command);
        EXPECT_EQ(info.m_strFileName, c.file);
    }
}

} // namespace
