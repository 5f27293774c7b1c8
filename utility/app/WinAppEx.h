// The utility's application base class: one running copy at a time. A copy
// started while another runs hands its file name over (as a global atom in
// a broadcast window message) and ends; the running copy brings its window
// to the front.
#pragma once

#include "platform/win32/afxwin.h"

class CWinAppEx : public CWinApp {
    DECLARE_DYNCREATE(CWinAppEx)

public:
    explicit CWinAppEx(LPCWSTR appName = nullptr);
    ~CWinAppEx() override;

    // Routes the hand-over message to OnAnotherInstance.
    BOOL PreTranslateMessage(MSG* msg) override;

    // TRUE: go on starting. FALSE: another copy runs and has been told.
    virtual BOOL CheckSingleInstance(LPCWSTR instanceName);
    // The running copy's side of the hand-over: drops the atom and brings
    // the main window to the front. Always TRUE (handled).
    virtual BOOL OnAnotherInstance(const MSG* msg);

    // TRUE when the named mutex already existed. The mutex stays open for the
    // rest of the process's life: it is what marks this copy as running.
    BOOL IsInstanceRunning(LPCWSTR instanceName);
    // Broadcasts the hand-over message to the other programs; TRUE when the
    // broadcast was sent.
    BOOL NotifyRunningInstance(WPARAM wParam, LPARAM lParam);
    // TRUE when the process token's privilege was set as asked (FALSE when
    // the token lacks it).
    BOOL EnablePrivilege(LPCWSTR privilegeName, BOOL enable);

    // The registered window message of the hand-over; 0 until registered.
    UINT m_nInstanceMessage = 0;
};
