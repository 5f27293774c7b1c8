// CWnd of the MFC stand-in: a C++ object attached to a window, whose window
// procedure routes messages through the object's message map.
#pragma once

#include "platform/win32/afx/cmdtarget.h"
#include "platform/win32/user.h"

class CWnd;

// Dialog data exchange: binds controls to members and moves their values.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)

public:
    CWnd() = default;
    ~CWnd() override; // destroys a window that is still attached
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object attached to a window (null when none is).
    static CWnd* FromHandlePermanent(HWND window);
    static CWnd* FromHandle(HWND window) { return FromHandlePermanent(window); }
    BOOL Attach(HWND window);
    HWND Detach();
    // Attaches and routes the window's messages through this object.
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void SetWindowText(LPCWSTR text);
    int GetWindowText(LPWSTR text, int size) const;
    int GetWindowTextLength() const;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);
    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    CWnd* GetLastActivePopup() const;
    void BringWindowToTop() const;
    BOOL SetForegroundWindow();
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);
    // Moves data between the controls and the members (DoDataExchange).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual BOOL DestroyWindow();

    // Called with each message a message loop takes from the queue before it
    // is dispatched; TRUE keeps it from being dispatched.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Offers the message to the objects of its window and of each parent up to
    // (and including) stop.
    static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

    // The window procedure of attached windows.
    static LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual void DoDataExchange(CDataExchange* dx) {}
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void PostNcDestroy() {}
    // The default handling of the message being handled.
    LRESULT Default();
    afx_msg void OnTimer(UINT_PTR id) { Default(); }

    WNDPROC m_pfnSuper = nullptr;

    DECLARE_MESSAGE_MAP()
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
