// CWinThread and CWinApp of the MFC stand-in, and the framework's globals.
#pragma once

#include "platform/win32/afx/wnd.h"

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)

public:
    CWnd* m_pMainWnd = nullptr;
    DWORD m_nThreadID = 0;
    MSG m_msgCur{};

    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return int(m_msgCur.wParam); }
    // The thread's message loop, until WM_QUIT.
    virtual int Run();
    // The framework's filter of every message a loop takes on this thread:
    // walks the window tree from the message's window up to the main window.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL PumpMessage();
};

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)

public:
    // The one application object of the program registers itself.
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    LPCWSTR m_pszAppName;
    HINSTANCE m_hInstance = nullptr;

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
