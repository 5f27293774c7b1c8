#include "utility/app/WinAppEx.h"

#include "platform/win32/windows.h"

IMPLEMENT_DYNCREATE(CWinAppEx, CWinApp)

CWinAppEx::CWinAppEx(LPCWSTR appName) : CWinApp(appName) {}

CWinAppEx::~CWinAppEx() { m_nInstanceMessage = 0; }

BOOL CWinAppEx::PreTranslateMessage(MSG* msg) {
    if (m_nInstanceMessage && msg->message == m_nInstanceMessage) return OnAnotherInstance(msg);
    return CWinApp::PreTranslateMessage(msg);
}

BOOL CWinAppEx::CheckSingleInstance(LPCWSTR instanceName) {
    if (!instanceName) return CWinApp::InitInstance();
    m_nInstanceMessage = RegisterWindowMessageW(instanceName);
    if (!IsInstanceRunning(instanceName)) return CWinApp::InitInstance();

    // Another copy runs: every start ends here, whatever the shell asked
    // for, so that two installers never run side by side. Only a file to
    // open travels, as an atom the running copy deletes.
    CCommandLineInfo info;
    ParseCommandLine(info);
    ATOM atom = 0;
    if (info.m_nShellCommand == CCommandLineInfo::FileOpen) atom = GlobalAddAtomW(info.m_strFileName.c_str());
    if (!NotifyRunningInstance(WPARAM(atom), 0) && atom) GlobalDeleteAtom(atom); // nobody will take it
    return FALSE;
}

BOOL CWinAppEx::IsInstanceRunning(LPCWSTR instanceName) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, instanceName);
    const DWORD error = GetLastError();
    if (!mutex) return FALSE; // e.g. not ours to open: this copy starts normally
    ReleaseMutex(mutex);      // not owned: changes nothing
    return error == ERROR_ALREADY_EXISTS;
}

BOOL CWinAppEx::NotifyRunningInstance(WPARAM wParam, LPARAM lParam) {
    DWORD recipients = BSM_APPLICATIONS;
    if (EnablePrivilege(SE_TCB_NAME, TRUE)) recipients |= BSM_ALLDESKTOPS;
    const long result = BroadcastSystemMessageW(BSF_IGNORECURRENTTASK | BSF_POSTMESSAGE | BSF_FORCEIFHUNG, &recipients,
                                                m_nInstanceMessage, wParam, lParam);
    return result != -1;
}

BOOL CWinAppEx::EnablePrivilege(LPCWSTR privilegeName, BOOL enable) {
    if (GetVersion() & 0x80000000u) return FALSE; // the Windows 95 family has no tokens
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return FALSE;
    BOOL adjusted = FALSE;
    TOKEN_PRIVILEGES privileges{};
    if (LookupPrivilegeValueW(nullptr, privilegeName, &privileges.Privileges[0].Luid)) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
        // A privilege the token lacks still "succeeds", with
        // ERROR_NOT_ALL_ASSIGNED.
        if (AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr) &&
            GetLastError() == ERROR_SUCCESS)
            adjusted = TRUE;
    }
    CloseHandle(token);
    return adjusted;
}

BOOL CWinAppEx::OnAnotherInstance(const MSG* msg) {
    // The utility keeps no documents: the file name is not used, only freed.
    if (msg->wParam) GlobalDeleteAtom(ATOM(msg->wParam));
    if (m_pMainWnd && m_pMainWnd->m_hWnd) {
        const HWND main = m_pMainWnd->m_hWnd;
        const HWND popup = GetLastActivePopup(main);
        BringWindowToTop(popup);
        if (!IsWindowVisible(main)) ShowWindow(main, SW_SHOWNORMAL);
        else if (IsIconic(main)) ShowWindow(main, SW_RESTORE);
        BringWindowToTop(popup);
        SetForegroundWindow(popup);
    }
    return TRUE;
}
