// CDialog of the MFC stand-in: a dialog from a template of the program's
// resources, run modally.
#pragma once

#include "platform/win32/afx/wnd.h"

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);

    // Creates the dialog, runs its modal loop until EndDialog, destroys it and
    // answers EndDialog's result (-1 when it could not be created). The loop
    // passes every message it takes to the thread's PreTranslateMessage
    // (the application's on its thread), then dispatches it.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    BOOL PreTranslateMessage(MSG* msg) override;
    virtual BOOL OnInitDialog();

    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

protected:
    virtual void OnOK();
    virtual void OnCancel();
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void RunModalLoop();

    int m_nModalResult = -1;
    bool m_bContinueModal = false;

    static INT_PTR CALLBACK AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};
