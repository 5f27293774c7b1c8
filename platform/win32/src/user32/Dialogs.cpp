// Dialogs of the user32 stand-in: creation from a template of the module's
// resources, the default dialog procedure and the dialog keys.
#include "platform/win32/internal/Sim.h"
#include "platform/win32/internal/WindowManager.h"
#include "platform/win32/resources.h"

namespace ocq::win32::wm {

namespace {

// The dialog's id for Enter: the push button that has the focus, else the
// default push button, else IDOK.
int EnterCommandId(HWND dialog) {
    Guard guard(S().lock);
    auto me = QueueOfLocked(CurrentThreadId());
    if (auto focus = FindLocked(me->focus); focus && focus->parent == dialog && IsClass(*focus, u"Button"))
        return focus->id;
    if (auto d = FindLocked(dialog)) {
        for (HWND child : d->children) {
            auto c = FindLocked(child);
            // The low four bits of the style hold the button's kind, so the mask keeps other style
            // bits from spoiling the comparison.
            if (c && IsClass(*c, u"Button") && (c->style & 0xF) == BS_DEFPUSHBUTTON) return c->id;
        }
    }
    return IDOK;
}

// Climbs from the window through its parents, so a window counts as within itself. A handle that
// is not found ends the climb with false. The lock is held throughout, so the chain cannot change
// midway.
bool IsWithin(HWND window, HWND ancestor) {
    Guard guard(S().lock);
    for (auto w = FindLocked(window); w; w = FindLocked(w->parent))
        if (w->handle == ancestor) return true;
    return false;
}

} // namespace

} // namespace ocq::win32::wm

using namespace ocq::win32;
using namespace ocq::win32::wm;


HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
    const DIALOG_SCRIPT* t = FindDialogScript(instance, templateName);
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Shown once set up, as the template asks.
    const DWORD visible = t->style & WS_VISIBLE;
    HWND dialog = CreateWindowExW(t->exStyle, u"#32770", t->caption, t->style & ~DWORD(WS_VISIBLE), t->x,
                                  t->y, t->cx, t->cy, parent, nullptr, instance, nullptr);
    if (!dialog) return nullptr;
    {
        Guard guard(S().lock);
        auto w = FindLocked(dialog);
        // BuiltInProc gives class #32770 only DefWindowProcW, so the dialog procedure is put in
        // here. It sees nothing of the dialog's own creation, but is in place before the controls
        // are made.
        w->proc = DefDlgProcW;
        w->dlgProc = proc;
    }
    HWND firstTabStop = nullptr;
    for (size_t i = 0; i < t->itemCount; ++i) {
        const DLGITEM_SCRIPT& item = t->items[i];
        // For a child window the menu argument carries the control's id, which GetDlgItem later
        // looks for. A control that cannot be created is passed over and the dialog goes on
        // without it.
        HWND control = CreateWindowExW(item.exStyle, item.className, item.text,
                                       item.style | WS_CHILD | WS_VISIBLE, item.x, item.y, item.cx,
                                       item.cy, dialog, reinterpret_cast<HMENU>(intptr_t(item.id)),
                                       instance, nullptr);
        if (control && !firstTabStop && (item.style & WS_TABSTOP)) firstTabStop = control;
    }
    // Sent once all controls exist, so the dialog procedure can reach them. A nonzero answer asks
    // for the focus on the first tab stop; zero leaves the focus as the procedure set it.
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam) && firstTabStop)
        SetFocus(firstTabStop);
    // The dialog procedure may have destroyed the dialog during WM_INITDIALOG, hence the IsWindow
    // check.
    if (visible && IsWindow(dialog)) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DLGPROC proc = nullptr;
    {
        Guard guard(S().lock);
        auto w = FindLocked(dialog);
        if (!w) return 0;
        proc = w->dlgProc;
        // Cleared for each message, so that a procedure that handles one without setting
        // DWLP_MSGRESULT answers 0 and not an older result.
        w->msgResult = 0;
    }
    const INT_PTR handled = proc ? proc(dialog, message, wParam, lParam) : FALSE;
    // The procedure's own return value goes back directly, since CreateDialogParamW decides about
    // the focus by it.
    if (message == WM_INITDIALOG) return handled;
    if (handled) return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
    switch (message) {
    // Posted rather than sent, so the command arrives through the message loop after WM_CLOSE has
    // returned.
    case WM_CLOSE:
        // Closing a dialog is its Cancel.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return 0;
    case DM_GETDEFID: {
        Guard guard(S().lock);
        auto d = FindLocked(dialog);
        // The list is a copy, empty when the dialog is gone. The answer packs the id in the low
        // word and DC_HASDEFID in the high word; 0 means no default button.
        for (HWND child : d ? d->children : std::vector<HWND>{}) {
            auto c = FindLocked(child);
            if (c && IsClass(*c, u"Button") && (c->style & 0xF) == BS_DEFPUSHBUTTON)
                return MAKELONG(c->id, DC_HASDEFID);
        }
        return 0;
    }
    default:
        return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    // FALSE leaves the message to the caller. TRUE means it has been dealt with here, so the
    // caller must not dispatch it again.
    if (!msg || !IsWithin(msg->hwnd, dialog)) return FALSE;
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        const int id = msg->wParam == VK_RETURN ? EnterCommandId(dialog) : IDCANCEL;
        // The control may be missing: Escape still sends IDCANCEL in a dialog without a Cancel
        // button, with a null control handle.
        HWND control = GetDlgItem(dialog, id);
        if (control && !IsWindowEnabled(control)) return TRUE; // a disabled default button does nothing
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        return TRUE;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

