// CWnd: the permanent map of attached windows and the message routing.
#include "platform/win32/afx/app.h"
#include "platform/win32/afx/wnd.h"

#include <map>
#include <mutex>

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

namespace {

// The mutex is allocated once and never deleted, so a CWnd destroyed during static teardown at
// exit can still lock it.
std::mutex& MapLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Callers hold MapLock() around each use. The map stores plain pointers and does not own the CWnd
// objects.
std::map<HWND, CWnd*>& Permanent() {
    static auto* map = new std::map<HWND, CWnd*>;
    return *map;
}

// The message being handled on this thread, for CWnd::Default.
thread_local MSG t_lastMessage{};

} // namespace

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // For a subclassed window this re-enters AfxWndProc, whose WM_NCDESTROY step detaches the
    // object. The derived parts are already gone here, so virtual calls reach CWnd's own versions.
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    // A window joined through Attach alone does not pass through AfxWndProc, so its handle is
    // still set. Detach removes the map entry that would otherwise point at a dead object.
    if (m_hWnd) Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
    std::lock_guard<std::mutex> guard(MapLock());
    auto it = Permanent().find(window);
    return it == Permanent().end() ? nullptr : it->second;
}

BOOL CWnd::Attach(HWND window) {
    // One CWnd holds one handle at a time. A window already mapped to another CWnd is accepted,
    // and its entry is replaced.
    if (!window || m_hWnd) return FALSE;
    std::lock_guard<std::mutex> guard(MapLock());
    Permanent()[window] = this;
    m_hWnd = window;
    return TRUE;
}

HWND CWnd::Detach() {
    const HWND window = m_hWnd;
    if (window) {
        std::lock_guard<std::mutex> guard(MapLock());
        auto it = Permanent().find(window);
        // Another CWnd may have attached to the same handle since, and its entry must survive.
        if (it != Permanent().end() && it->second == this) Permanent().erase(it);
    }
    m_hWnd = nullptr;
    return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
    // The map entry must exist before the procedure is swapped: AfxWndProc sends messages for
    // unmapped windows to DefWindowProcW, bypassing the control's own procedure.
    if (!Attach(window)) return FALSE;
    // The previous procedure is kept so that DefWindowProc can pass on unhandled messages and the
    // control keeps its built-in behaviour.
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND control = ::GetDlgItem(parent->m_hWnd, int(id));
    return control ? SubclassWindow(control) : FALSE;
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = FromHandlePermanent(window);
    if (!wnd) return ::DefWindowProcW(window, message, wParam, lParam);
    // A handler can send another message to a window on this thread and re-enter here. Restoring
    // the outer message afterwards lets a later Default() in that handler forward the right one.
    const MSG saved = t_lastMessage;
    t_lastMessage = MSG{window, message, wParam, lParam, 0, {}};
    const LRESULT result = wnd->WindowProc(message, wParam, lParam);
    t_lastMessage = saved;
    // WM_NCDESTROY is the last message a window gets. Detach comes before PostNcDestroy because an
    // override may delete the object, so wnd must not be touched after that call.
    if (message == WM_NCDESTROY) {
        wnd->Detach();
        wnd->PostNcDestroy();
    }
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        // An unmatched command returns FALSE, so WindowProc still hands it to DefWindowProc.
        if (!OnCommand(wParam, lParam)) return FALSE;
        *result = 1;
        return TRUE;
    }
    // The zeros are placeholders; FindMessageEntry compares code and id for WM_COMMAND only.
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0);
    if (!entry) return FALSE;
    *result = entry->pfn(this, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The high word is the notification code and the low word the id: 0x03000065 gives code 0x300
    // and id 101.
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, HIWORD(wParam), LOWORD(wParam));
    if (!entry) return FALSE;
    entry->pfn(this, wParam, lParam);
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    // The parameters are those that arrived, even if the handler changed its own copies.
    return DefWindowProc(t_lastMessage.message, t_lastMessage.wParam, t_lastMessage.lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

// The result is null when the window exists but has no CWnd attached; no temporary wrapper is
// made. GetParent and GetLastActivePopup do the same.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandlePermanent(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandlePermanent(::GetParent(m_hWnd)); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
int CWnd::GetWindowText(LPWSTR text, int size) const { return ::GetWindowTextW(m_hWnd, text, size); }
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
    return ::SetTimer(m_hWnd, id, elapse, proc);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}
HICON CWnd::GetIcon(BOOL bigIcon) const {
    return reinterpret_cast<HICON>(SendMessage(WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL));
}
DWORD CWnd::GetStyle() const { return DWORD(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return DWORD(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    const DWORD style = GetStyle();
    // Bits are removed before others are added, so a bit in both masks ends up set: style 5,
    // remove 1, add 3 gives 4 | 3 = 7.
    const DWORD next = (style & ~remove) | add;
    if (next == style) return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(next));
    return TRUE;
}
CWnd* CWnd::GetLastActivePopup() const { return FromHandlePermanent(::GetLastActivePopup(m_hWnd)); }
void CWnd::BringWindowToTop() const { ::BringWindowToTop(m_hWnd); }
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return ::MessageBoxW(m_hWnd, text, caption, type);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    // m_hWnd is not cleared here; for a subclassed window AfxWndProc does that on WM_NCDESTROY.
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
    // The message is offered to its target first, then to each parent. The stop window gets its
    // turn before the loop breaks, and a stop that is not on the parent chain lets the walk run to
    // the top.
    for (HWND window = msg->hwnd; window; window = ::GetParent(window)) {
        if (CWnd* wnd = FromHandlePermanent(window); wnd && wnd->PreTranslateMessage(msg)) return TRUE;
        if (window == stop) break;
    }
    return FALSE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // DoDataExchange runs on each UpdateData, in both directions, so an attached control is left
    // alone instead of being subclassed again.
    if (!control.m_hWnd) control.SubclassDlgItem(UINT(id), dx->m_pDlgWnd);
}
