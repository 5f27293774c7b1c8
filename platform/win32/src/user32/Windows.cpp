// Windows of the user32 stand-in: creation, destruction and properties.
#include "platform/win32/internal/Sim.h"
#include "platform/win32/internal/WindowManager.h"
#include "platform/win32/sysinfo.h"

#include "platform/internal/Utf.h"

#include <algorithm>

namespace ocq::win32 {

namespace wm {

// Keeps the simulated windows in one shared State: a handle table, a message queue per thread,
// timers, classes and the foreground window, guarded by a single lock. A call turns its handle
// into a shared Window with Find or FindLocked and then reads or changes that record. Functions
// with Locked in their name expect the caller to hold the lock. Creation, destruction and enabling
// release it before a window procedure runs, because procedures call back into these functions.
// Text calls travel as messages and reach the stored text through DefWindowProcW. The State is
// allocated once and never deleted, so it outlives static destructors.
State& S() {
    static auto* state = new State;
    return *state;
}

// Makes the queue on a thread's first use, so callers never get null. The shared pointer stays
// valid after the lock is released, but the queue's fields are still changed under that lock.
std::shared_ptr<ThreadQueue> QueueOfLocked(DWORD thread) {
    auto& q = S().queues[thread];
    if (!q) q = std::make_shared<ThreadQueue>();
    return q;
}

std::shared_ptr<ThreadQueue> MyQueue() {
    Guard guard(S().lock);
    return QueueOfLocked(CurrentThreadId());
}

// A window flagged destroyed counts as missing, even while someone still holds a pointer to it.
std::shared_ptr<Window> FindLocked(HWND handle) {
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(handle));
    if (it == S().windows.end() || it->second->destroyed) return nullptr;
    return it->second;
}

std::shared_ptr<Window> Find(HWND handle) {
    Guard guard(S().lock);
    return FindLocked(handle);
}

bool IsClass(const Window& w, const char16_t* name) {
    return ocq::platform::EqualNoCase(w.className, name);
}

// Copies the procedure under the lock and calls it without, so the procedure may take the lock
// itself or be replaced by SetWindowLongPtrW meanwhile. It runs on the calling thread, whichever
// thread owns the window.
LRESULT CallProc(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        Guard guard(S().lock);
        proc = w->proc;
    }
    return proc ? proc(w->handle, message, wParam, lParam) : 0;
}

// The size counts the terminator: "hello" with size 4 copies "hel", ends it with a zero and
// returns 3. Size 0 must leave early, since size - 1 would wrap to a huge count.
LRESULT CopyText(const std::u16string& text, WPARAM size, LPARAM buffer) {
    auto* out = reinterpret_cast<LPWSTR>(buffer);
    if (!out || size == 0) return 0;
    const size_t n = std::min<size_t>(text.size(), size_t(size) - 1);
    text.copy(out, n);
    out[n] = 0;
    return LRESULT(n);
}

} // namespace wm

using namespace wm;

// Drops all windows without sending them any message. Clock events are cancelled before the timer
// table that holds them is cleared. Queues are emptied rather than erased, since threads may share
// them, and nextHandle is left as it is, so new windows don't repeat old handles.
void ResetWindows() {
    Guard guard(S().lock);
    for (auto& [key, timer] : S().timers) ocq::platform::ClockCancelEvent(timer.event);
    S().timers.clear();
    // Other holders of the shared pointer can still see from the flag that the window is gone.
    for (auto& [handle, w] : S().windows) w->destroyed = true;
    S().windows.clear();
    for (auto& [thread, q] : S().queues) {
        q->posted.clear();
        q->quit = false;
        q->focus = nullptr;
    }
    S().foreground = nullptr;
}

// Returns a copy taken under the lock, which later changes don't affect; an unknown handle gives a
// default Window.
Window WindowState(HWND window) {
    Guard guard(S().lock);
    auto w = FindLocked(window);
    return w ? *w : Window{};
}

std::vector<HWND> AllWindows() {
    Guard guard(S().lock);
    std::vector<HWND> out;
    for (auto& [handle, w] : S().windows)
        if (!w->destroyed) out.push_back(w->handle);
    return out;
}

} // namespace ocq::win32

using namespace ocq::win32;
using namespace ocq::win32::wm;

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Guard guard(S().lock);
    // The upcased name is the key, so names differing only in case share one entry and the later
    // procedure replaces the earlier.
    S().classes[ocq::platform::Upcase(windowClass->lpszClassName)] = windowClass->lpfnWndProc;
    return ATOM(0xC000 + S().classes.size());
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int, int, int,
                     int, HWND parent, HMENU menuOrId, HINSTANCE, LPVOID) {
    auto w = std::make_shared<Window>();
    {
        Guard guard(S().lock);
        // The procedure is looked up first, so a null or unknown class fails before a handle is
        // used up or the table changes.
        if (!className || !(w->proc = BuiltInProc(className))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (parent && !FindLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        w->handle = reinterpret_cast<HWND>(S().nextHandle);
        S().nextHandle += 0x10;
        w->className = className;
        w->text = windowName ? windowName : u"";
        w->style = style;
        w->exStyle = exStyle;
        w->parent = parent;
        // The menu argument has two meanings: a child window passes its control id there, so 42
        // cast to HMENU gives id 42. For other windows it is ignored and the id is 0.
        w->id = (style & WS_CHILD) ? int(reinterpret_cast<intptr_t>(menuOrId)) : 0;
        w->thread = CurrentThreadId();
        S().windows.emplace(reinterpret_cast<uintptr_t>(w->handle), w);
        if (auto p = FindLocked(parent)) p->children.push_back(w->handle);
    }
    // By now the window is in the table and in its parent's list, so the procedure can use its
    // handle. The result of WM_CREATE is not looked at.
    CallProc(w, WM_CREATE, 0, 0);
    return w->handle;
}

// Destroys the tree from the top: WM_DESTROY reaches a window while its children still exist,
// WM_NCDESTROY after they are gone. Only then is the record removed, so the handle stays usable in
// both messages.
BOOL DestroyWindow(HWND window) {
    auto w = Find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    CallProc(w, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        Guard guard(S().lock);
        // A copy is needed because each child's destruction erases it from this very list.
        children = w->children;
    }
    for (HWND child : children) DestroyWindow(child);
    CallProc(w, WM_NCDESTROY, 0, 0);
    Guard guard(S().lock);
    w->destroyed = true;
    RemoveTimersOfLocked(window);
    EndSendsToLocked(window);
    if (auto p = FindLocked(w->parent)) std::erase(p->children, window);
    // Every thread's queue is searched, since messages may be posted from, and focus held by,
    // threads other than the caller's.
    for (auto& [thread, q] : S().queues) {
        std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == window; });
        if (q->focus == window) q->focus = nullptr;
    }
    if (S().foreground == window) S().foreground = nullptr;
    S().windows.erase(reinterpret_cast<uintptr_t>(window));
    return TRUE;
}

BOOL IsWindow(HWND window) { return Find(window) != nullptr; }

HWND GetParent(HWND window) {
    auto w = Find(window);
    return w ? w->parent : nullptr;
}

// Searches direct children only, in creation order; with duplicate ids the first one wins. A
// missing control sets the same error as a bad dialog handle.
HWND GetDlgItem(HWND dialog, int id) {
    Guard guard(S().lock);
    auto d = FindLocked(dialog);
    if (d) {
        for (HWND child : d->children) {
            auto c = FindLocked(child);
            if (c && c->id == id) return child;
        }
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    auto w = Find(window);
    return w ? w->id : 0;
}

LONG GetWindowLongW(HWND window, int index) { return LONG(GetWindowLongPtrW(window, index)); }

// Success leaves the last error untouched, so a caller who must tell a stored 0 from a failure has
// to clear it beforehand.
LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    Guard guard(S().lock);
    auto w = FindLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    // Going through LONG sign-extends the value: style 0x80000000 comes back negative where
    // LONG_PTR is 64 bits wide.
    case GWL_STYLE: return LONG_PTR(LONG(w->style));
    case GWL_EXSTYLE: return LONG_PTR(LONG(w->exStyle));
    case GWL_ID: return w->id;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case DWLP_MSGRESULT: return w->msgResult;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
    return LONG(SetWindowLongPtrW(window, index, value));
}

// Swaps the value under one lock and returns the old one. No message is sent, so changing
// WS_DISABLED through GWL_STYLE skips the WM_ENABLE that EnableWindow sends.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    Guard guard(S().lock);
    auto w = FindLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
    case GWL_STYLE: old = LONG(w->style); w->style = DWORD(value); break;
    case GWL_EXSTYLE: old = LONG(w->exStyle); w->exStyle = DWORD(value); break;
    case GWL_ID: old = w->id; w->id = int(value); break;
    case GWLP_WNDPROC: old = reinterpret_cast<LONG_PTR>(w->proc); w->proc = reinterpret_cast<WNDPROC>(value); break;
    case DWLP_MSGRESULT: old = w->msgResult; w->msgResult = value; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
    return old;
}

// Sent as a message so that a replaced window procedure sees the change too.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int size) {
    return int(SendMessageW(window, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window) { return int(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }

BOOL EnableWindow(HWND window, BOOL enable) {
    std::shared_ptr<Window> w;
    BOOL wasDisabled;
    {
        Guard guard(S().lock);
        w = FindLocked(window);
        if (!w) return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable) w->style &= ~DWORD(WS_DISABLED);
        else w->style |= WS_DISABLED;
    }
    // Notifies only on a real change. A disabled window being enabled compares 1 with 0 and sends;
    // one already enabled compares 0 with 0 and stays silent. The lock is released by now, as the
    // receiving procedure may need it.
    if (wasDisabled != !enable) {
        // WM_ENABLE runs on the window's own thread: a worker that enables a
        // dialog's button waits while the dialog's thread runs it, as on
        // Windows (and that thread's loop wakes up to it).
        if (w->thread == CurrentThreadId()) CallProc(w, WM_ENABLE, WPARAM(enable ? TRUE : FALSE), 0);
        else SendMessageW(window, WM_ENABLE, WPARAM(enable ? TRUE : FALSE), 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    auto w = Find(window);
    return w && !(w->style & WS_DISABLED);
}

BOOL ShowWindow(HWND window, int command) {
    // Recorded before the lookup, so calls on unknown handles appear in the record too.
    RecordWindowCall(u"ShowWindow", window, command);
    Guard guard(S().lock);
    auto w = FindLocked(window);
    if (!w) return FALSE;
    const BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
    // Every command but SW_HIDE sets the visible bit, SW_MINIMIZE included; a minimized window is
    // therefore both visible and iconic.
    if (command == SW_HIDE) w->style &= ~DWORD(WS_VISIBLE);
    else w->style |= WS_VISIBLE;
    if (command == SW_RESTORE || command == SW_SHOWNORMAL) w->style &= ~DWORD(0x20000000L); // WS_MINIMIZE
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) w->style |= DWORD(0x20000000L);
    return wasVisible;
}

BOOL IsWindowVisible(HWND window) {
    auto w = Find(window);
    return w && (w->style & WS_VISIBLE);
}

BOOL IsIconic(HWND window) {
    auto w = Find(window);
    return w && (w->style & 0x20000000L);
}

HWND SetFocus(HWND window) {
    Guard guard(S().lock);
    auto me = QueueOfLocked(CurrentThreadId());
    const HWND old = me->focus;
    // Only the calling thread's focus changes, and no focus messages are sent. An unknown handle
    // clears the focus.
    me->focus = FindLocked(window) ? window : nullptr;
    return old;
}

HWND GetFocus() {
    Guard guard(S().lock);
    return QueueOfLocked(CurrentThreadId())->focus;
}

BOOL SetForegroundWindow(HWND window) {
    RecordWindowCall(u"SetForegroundWindow", window, 0);
    Guard guard(S().lock);
    if (!FindLocked(window)) return FALSE;
    S().foreground = window;
    return TRUE;
}

HWND GetForegroundWindow() {
    Guard guard(S().lock);
    return S().foreground;
}

HWND GetLastActivePopup(HWND window) { return window; }

// No stacking order is kept: the call is recorded and only the handle is checked.
BOOL BringWindowToTop(HWND window) {
    RecordWindowCall(u"BringWindowToTop", window, 0);
    return IsWindow(window);
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    auto w = Find(window);
    if (processId) *processId = w ? GetCurrentProcessId() : 0;
    return w ? w->thread : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard guard(S().lock);
    auto w = FindLocked(window);
    if (!w) return 0;
    switch (message) {
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        return TRUE;
    case WM_GETTEXT:
        return CopyText(w->text, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return LRESULT(w->text.size());
    case WM_SETICON: {
        // Any wParam other than ICON_BIG selects the small icon. The previous handle is returned
        // and not destroyed here.
        HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
        const HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    case WM_CLOSE:
        // DestroyWindow takes the lock itself and calls window procedures, so it must be released
        // first.
        guard.unlock();
        DestroyWindow(window);
        return 0;
    default:
        return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

