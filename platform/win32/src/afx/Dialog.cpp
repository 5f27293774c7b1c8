// CDialog: creation from the template, the modal loop and the default
// commands.
#include "platform/win32/afx/app.h"
#include "platform/win32/afx/dialog.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/testing/SimulatedWindows.h"

#include <mutex>

// Runs a dialog modally: DoModal disables the parent, creates the window from its template and
// pumps messages until EndDialog clears m_bContinueModal. The object meets its window in
// AfxDlgProc, through a thread-local pointer set just before creation. IDOK and IDCANCEL reach
// OnOK and OnCancel by the message map, and the result they give EndDialog is what DoModal
// returns. When the queue is empty, the loop calls a process-wide hook before it waits.
IMPLEMENT_DYNAMIC(CDialog, CWnd)

namespace {

// The dialog whose window CreateDialogParamW is making on this thread.
thread_local CDialog* t_creating = nullptr;

std::mutex& HookLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Read or replaced only with HookLock held.
std::function<void(HWND)>& IdleHook() {
    static auto* hook = new std::function<void(HWND)>;
    return *hook;
}

} // namespace

namespace ocq::win32 {

void SimSetModalIdleHook(std::function<void(HWND)> hook) {
    std::lock_guard<std::mutex> guard(HookLock());
    IdleHook() = std::move(hook);
}

} // namespace ocq::win32

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDHelp(templateId), m_pParentWnd(parent) {}

INT_PTR CALLBACK CDialog::AfxDlgProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) return FALSE;
    CWnd* wnd = CWnd::FromHandlePermanent(window);
    if (!wnd && t_creating) {
        // The first message of the new window: attach the dialog object and
        // route the window's messages through it.
        wnd = t_creating;
        // Cleared before OnInitDialog runs, so a dialog opened from there can set the pointer for
        // itself.
        t_creating = nullptr;
        wnd->SubclassWindow(window);
    }
    auto* dialog = dynamic_cast<CDialog*>(wnd);
    return dialog ? dialog->OnInitDialog() : TRUE;
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

INT_PTR CDialog::DoModal() {
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    // A parent that was already disabled, perhaps by an outer dialog, must not be enabled at the
    // end.
    const bool parentEnabled = parent && ::IsWindowEnabled(parent);
    if (parentEnabled) ::EnableWindow(parent, FALSE);
    m_nModalResult = -1;
    // Set before creation, because OnInitDialog may already call EndDialog; the loop is then
    // skipped and the result kept.
    m_bContinueModal = true;
    t_creating = this;
    HWND window = ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDHelp), parent,
                                       &CDialog::AfxDlgProc, 0);
    // Covers a creation that failed before WM_INITDIALOG had used the pointer.
    t_creating = nullptr;
    if (window && m_bContinueModal) {
        ::ShowWindow(window, SW_SHOW);
        RunModalLoop();
    }
    // Enabled before the dialog goes away, so that Windows can give the activation back to the
    // parent.
    if (parentEnabled) ::EnableWindow(parent, TRUE);
    if (window && ::IsWindow(window)) {
        ::ShowWindow(window, SW_HIDE);
        ::DestroyWindow(window);
    }
    if (m_hWnd) Detach();
    return window ? m_nModalResult : -1;
}

void CDialog::RunModalLoop() {
    MSG msg;
    while (m_bContinueModal) {
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            std::function<void(HWND)> hook;
            {
                std::lock_guard<std::mutex> guard(HookLock());
                // Copied so that the hook runs without the lock and may itself call
                // SimSetModalIdleHook.
                hook = IdleHook();
            }
            if (hook) {
                hook(m_hWnd);
                if (!m_bContinueModal) break;
                // Looks without removing: if the hook left a message, the loop takes it at once
                // instead of waiting.
                if (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) continue;
            }
            ::WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) {
            // Leave the loop and hand the quit on to the outer loop.
            m_bContinueModal = false;
            ::PostQuitMessage(int(msg.wParam));
            break;
        }
        if (!AfxPreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

// Only records the result and stops the loop; DoModal destroys the window afterwards.
void CDialog::EndDialog(int result) {
    m_nModalResult = result;
    m_bContinueModal = false;
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0); // wake the loop
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    // Keys become the dialog's commands (Enter: OK, Esc: Cancel).
    if (msg->message >= WM_KEYDOWN && msg->message <= 0x0109 /* WM_KEYLAST */)
        return ::IsDialogMessageW(m_hWnd, msg);
    return FALSE;
}

BOOL CDialog::OnInitDialog() {
    // FALSE moves data from the members to the controls.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // TRUE reads the controls back into the members; if that fails, the dialog stays open.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

// No data exchange here, so the members keep the values they had.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }
