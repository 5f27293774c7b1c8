// CWinThread and CWinApp of the MFC stand-in, and the framework's globals.
#pragma once

#include "platform/win32/afx/wnd.h"

#include <string>

#define AFX_CDECL

typedef UINT(AFX_CDECL* AFX_THREADPROC)(LPVOID);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)

public:
    CWinThread() = default;
    // A worker thread that will run proc (see AfxBeginThread).
    CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
    ~CWinThread() override; // closes m_hThread

    CWnd* m_pMainWnd = nullptr;
    DWORD m_nThreadID = 0;
    MSG m_msgCur{};
    // A worker's handle (signalled when it ends); the object deletes itself
    // when the worker ends while m_bAutoDelete is set.
    HANDLE m_hThread = nullptr;
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;

    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return int(m_msgCur.wParam); }
    // The thread's message loop, until WM_QUIT.
    virtual int Run();
    // The framework's filter of every message a loop takes on this thread:
    // walks the window tree from the message's window up to the main window.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL PumpMessage();
};

// The shell command a program was started for, from its command line:
// nothing named is FileNew, a file name FileOpen, "/p" FilePrint, "/pt"
// FilePrintTo, "/dde" FileDDE, "/register" or "/regserver" AppRegister,
// "/unregister" or "/unregserver" AppUnregister.
class CCommandLineInfo : public CObject {
public:
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 } m_nShellCommand = FileNew;
    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    std::u16string m_strFileName;
    std::u16string m_strPrinterName;
    std::u16string m_strDriverName;
    std::u16string m_strPortName;

    // One item of the command line (flag: it began with '/' or '-', which is
    // taken off; last: the line's last item).
    virtual void ParseParam(const WCHAR* param, BOOL flag, BOOL last);
};

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)

public:
    // The one application object of the program registers itself.
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    LPCWSTR m_pszAppName;
    HINSTANCE m_hInstance = nullptr;
    // The command line after the program's name, and the show state, as the
    // framework's start hands them over.
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = 1; // SW_SHOWNORMAL

    // Splits m_lpCmdLine by the run-time library's rules and hands each item
    // to the record's ParseParam.
    void ParseCommandLine(CCommandLineInfo& info);

    HICON LoadIcon(UINT id) const;
    virtual BOOL InitApplication() { return TRUE; }
    BOOL InitInstance() override { return TRUE; }
};

CWinApp* AfxGetApp();
// The CWinThread of the calling thread: the application on the thread that
// runs AfxWinMain (or constructed the application), null elsewhere.
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// Offers a message to the calling thread's PreTranslateMessage.
BOOL AfxPreTranslateMessage(MSG* msg);
void AfxEnableControlContainer();
// The framework's start: InitInstance of the application, then its message
// loop when it answered TRUE, else ExitInstance. Answers the exit code.
int AfxWinMain();
// The same with the start's arguments: the command line after the program's
// name (null: the rest of GetCommandLineW) and the show state.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

#define THREAD_PRIORITY_NORMAL 0
// Starts a worker thread, registered with the platform clock, that runs
// proc(param) and ends with its answer; the CWinThread answered belongs to
// the thread (m_bAutoDelete). Priority, stack size and flags are taken as
// given (every worker starts at once). Null when the thread could not be made.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
