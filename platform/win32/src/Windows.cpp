// Windows, per-thread message queues, sent messages across threads, timers
// on the platform clock, dialogs and the built-in controls.
#include "platform/win32/commctrl.h"
#include "platform/win32/internal/PlatformWait.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/internal/Windows.h"
#include "platform/win32/resources.h"
#include "platform/win32/sysinfo.h"

#include "platform/device/Clock.h"
#include "platform/internal/Utf.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace ocq::win32 {

namespace {

// A message sent from another thread, run by the owner of the window.
struct SentMessage {
    MSG msg{};
    LRESULT result = 0;
    bool taken = false; // the owner has begun to run it
    bool done = false;
    struct ThreadQueue* sender = nullptr;
};

struct ThreadQueue {
    WakeEvent wake;
    std::deque<MSG> posted;         // guarded by State().lock
    std::deque<SentMessage*> sent;  // guarded by State().lock
    bool quit = false;
    int quitCode = 0;
    HWND focus = nullptr;
};

struct TimerKey {
    HWND window;
    UINT_PTR id;
    bool operator<(const TimerKey& o) const {
        return window != o.window ? window < o.window : id < o.id;
    }
};

struct Timer {
    UINT elapse = 0;
    DWORD thread = 0;
    TIMERPROC proc = nullptr;
    ocq::platform::ClockEventId event = 0;
    uint64_t generation = 0;
    bool queued = false; // a WM_TIMER of it waits in the queue
};

struct State {
    std::mutex lock; // guards everything here; never held while a window procedure runs
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    uintptr_t nextHandle = 0x10010;
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::map<TimerKey, Timer> timers;
    uint64_t timerGeneration = 0;
    UINT_PTR nextThreadTimer = 1;
    std::map<std::u16string, WNDPROC> classes; // registered classes, by upper-cased name
    std::map<std::u16string, UINT> registeredMessages;
    UINT nextRegisteredMessage = 0xC000;
    HWND foreground = nullptr;
};

State& S() {
    static auto* state = new State;
    return *state;
}

using Guard = std::unique_lock<std::mutex>;

std::shared_ptr<ThreadQueue> QueueOfLocked(DWORD thread) {
    auto& q = S().queues[thread];
    if (!q) q = std::make_shared<ThreadQueue>();
    return q;
}

std::shared_ptr<ThreadQueue> MyQueue() {
    Guard guard(S().lock);
    return QueueOfLocked(CurrentThreadId());
}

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

LRESULT CallProc(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        Guard guard(S().lock);
        proc = w->proc;
    }
    return proc ? proc(w->handle, message, wParam, lParam) : 0;
}

// Runs the messages other threads sent to this one.
void RunSentMessages(ThreadQueue& me) {
    for (;;) {
        SentMessage* sent;
        {
            Guard guard(S().lock);
            if (me.sent.empty()) return;
            sent = me.sent.front();
            me.sent.pop_front();
            sent->taken = true;
        }
        auto w = Find(sent->msg.hwnd);
        const LRESULT result = w ? CallProc(w, sent->msg.message, sent->msg.wParam, sent->msg.lParam) : 0;
        Guard guard(S().lock);
        sent->result = result;
        sent->done = true;
        sent->sender->wake.Set();
    }
}

void PostLocked(ThreadQueue& q, const MSG& msg) {
    q.posted.push_back(msg);
    q.wake.Set();
}

bool MatchesFilter(const MSG& msg, HWND window, UINT min, UINT max) {
    if (window && msg.hwnd != window) {
        // A window's filter takes its children's messages too.
        auto w = FindLocked(msg.hwnd);
        if (!w || w->parent != window) return false;
    }
    if (min == 0 && max == 0) return true;
    return msg.message >= min && msg.message <= max;
}

// Takes the first matching posted message (WM_QUIT when quit was posted and
// nothing else is waiting).
bool TakePosted(ThreadQueue& me, LPMSG msg, HWND window, UINT min, UINT max, bool remove) {
    Guard guard(S().lock);
    for (auto it = me.posted.begin(); it != me.posted.end(); ++it) {
        if (!MatchesFilter(*it, window, min, max)) continue;
        *msg = *it;
        if (remove) {
            if (it->message == WM_TIMER) {
                auto t = S().timers.find(TimerKey{it->hwnd, it->wParam});
                if (t != S().timers.end()) t->second.queued = false;
            }
            me.posted.erase(it);
        }
        return true;
    }
    if (me.quit) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = WPARAM(me.quitCode);
        if (remove) me.quit = false;
        return true;
    }
    return false;
}

void ScheduleTimerLocked(const TimerKey& key, Timer& timer);

void FireTimer(TimerKey key, uint64_t generation) {
    Guard guard(S().lock);
    auto it = S().timers.find(key);
    if (it == S().timers.end() || it->second.generation != generation) return;
    Timer& timer = it->second;
    if (!timer.queued) {
        MSG msg{};
        msg.hwnd = key.window;
        msg.message = WM_TIMER;
        msg.wParam = key.id;
        msg.lParam = reinterpret_cast<LPARAM>(timer.proc);
        timer.queued = true;
        PostLocked(*QueueOfLocked(timer.thread), msg);
    }
    ScheduleTimerLocked(key, timer);
}

void ScheduleTimerLocked(const TimerKey& key, Timer& timer) {
    const uint64_t generation = timer.generation;
    const uint64_t due = ocq::platform::ClockNowNs() + uint64_t(std::max<UINT>(timer.elapse, 10)) * 1000000;
    timer.event = ocq::platform::ClockScheduleEvent(due, [key, generation] { FireTimer(key, generation); });
}

void RemoveTimersOfLocked(HWND window) {
    for (auto it = S().timers.begin(); it != S().timers.end();) {
        if (it->first.window == window) {
            ocq::platform::ClockCancelEvent(it->second.event);
            it = S().timers.erase(it);
        } else {
            ++it;
        }
    }
}

// --- built-in controls ------------------------------------------------------

LRESULT CopyText(const std::u16string& text, WPARAM size, LPARAM buffer) {
    auto* out = reinterpret_cast<LPWSTR>(buffer);
    if (!out || size == 0) return 0;
    const size_t n = std::min<size_t>(text.size(), size_t(size) - 1);
    text.copy(out, n);
    out[n] = 0;
    return LRESULT(n);
}

LRESULT CALLBACK ButtonProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case BM_CLICK: {
        HWND parent;
        int id;
        {
            Guard guard(S().lock);
            auto w = FindLocked(h);
            if (!w || (w->style & WS_DISABLED)) return 0;
            parent = w->parent;
            id = w->id;
        }
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(h));
        return 0;
    }
    case BM_GETCHECK: {
        Guard guard(S().lock);
        auto w = FindLocked(h);
        return w ? w->check : 0;
    }
    case BM_SETCHECK: {
        Guard guard(S().lock);
        if (auto w = FindLocked(h)) w->check = int(wParam);
        return 0;
    }
    default:
        return DefWindowProcW(h, message, wParam, lParam);
    }
}

LRESULT CALLBACK ListBoxProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard guard(S().lock);
    auto w = FindLocked(h);
    if (!w) return LB_ERR;
    auto& items = w->items;
    const int count = int(items.size());
    switch (message) {
    case LB_ADDSTRING:
        items.push_back(reinterpret_cast<LPCWSTR>(lParam));
        return count;
    case LB_INSERTSTRING: {
        const int index = int(wParam) < 0 || int(wParam) > count ? count : int(wParam);
        items.insert(items.begin() + index, reinterpret_cast<LPCWSTR>(lParam));
        return index;
    }
    case LB_DELETESTRING:
        if (int(wParam) < 0 || int(wParam) >= count) return LB_ERR;
        items.erase(items.begin() + int(wParam));
        if (w->curSel >= int(items.size())) w->curSel = -1;
        return LRESULT(items.size());
    case LB_RESETCONTENT:
        items.clear();
        w->curSel = -1;
        return 0;
    case LB_SETCURSEL:
        // Selecting a line also scrolls it into view.
        if (int(wParam) < -1 || int(wParam) >= count) {
            w->curSel = -1;
            return LB_ERR;
        }
        w->curSel = int(wParam);
        return w->curSel < 0 ? LB_ERR : w->curSel;
    case LB_GETCURSEL:
        return w->curSel < 0 ? LB_ERR : w->curSel;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXTLEN:
        return int(wParam) < 0 || int(wParam) >= count ? LB_ERR : LRESULT(items[wParam].size());
    case LB_GETTEXT: {
        if (int(wParam) < 0 || int(wParam) >= count) return LB_ERR;
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        items[wParam].copy(out, items[wParam].size());
        out[items[wParam].size()] = 0;
        return LRESULT(items[wParam].size());
    }
    case LB_GETTOPINDEX:
        return 0;
    default:
        guard.unlock();
        return DefWindowProcW(h, message, wParam, lParam);
    }
}

LRESULT CALLBACK ProgressProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard guard(S().lock);
    auto w = FindLocked(h);
    if (!w) return 0;
    auto clamp = [&](int v) { return std::clamp(v, w->rangeMin, std::max(w->rangeMin, w->rangeMax)); };
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        const LRESULT old = MAKELONG(WORD(w->rangeMin), WORD(w->rangeMax));
        if (message == PBM_SETRANGE) {
            w->rangeMin = int(LOWORD(lParam));
            w->rangeMax = int(HIWORD(lParam));
        } else {
            w->rangeMin = int(wParam);
            w->rangeMax = int(lParam);
        }
        w->pos = clamp(w->pos);
        return old;
    }
    case PBM_GETRANGE: {
        if (auto* range = reinterpret_cast<PPBRANGE>(lParam)) *range = PBRANGE{w->rangeMin, w->rangeMax};
        return wParam ? w->rangeMin : w->rangeMax;
    }
    case PBM_SETPOS: {
        const int old = w->pos;
        w->pos = clamp(int(wParam)); // beyond the range: a full (or empty) bar
        return old;
    }
    case PBM_DELTAPOS: {
        const int old = w->pos;
        w->pos = clamp(old + int(wParam));
        return old;
    }
    case PBM_GETPOS:
        return w->pos;
    case PBM_SETSTEP: {
        const int old = w->step;
        w->step = int(wParam);
        return old;
    }
    case PBM_STEPIT: {
        const int old = w->pos;
        int next = old + w->step;
        if (next > w->rangeMax) next = w->rangeMin + (next - w->rangeMax);
        w->pos = clamp(next);
        return old;
    }
    case PBM_SETMARQUEE:
        if (!(w->style & PBS_MARQUEE)) return FALSE;
        w->marquee = wParam != 0;
        w->marqueeMs = lParam ? UINT(lParam) : 30;
        return TRUE;
    default:
        guard.unlock();
        return DefWindowProcW(h, message, wParam, lParam);
    }
}

WNDPROC BuiltInProc(const std::u16string& className) {
    const std::u16string name = ocq::platform::Upcase(className);
    if (name == u"BUTTON") return ButtonProc;
    if (name == u"LISTBOX") return ListBoxProc;
    if (name == u"MSCTLS_PROGRESS32") return ProgressProc;
    if (name == u"STATIC" || name == u"#32770") return DefWindowProcW;
    auto it = S().classes.find(name);
    return it == S().classes.end() ? nullptr : it->second;
}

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
            if (c && IsClass(*c, u"Button") && (c->style & 0xF) == BS_DEFPUSHBUTTON) return c->id;
        }
    }
    return IDOK;
}

bool IsWithin(HWND window, HWND ancestor) {
    Guard guard(S().lock);
    for (auto w = FindLocked(window); w; w = FindLocked(w->parent))
        if (w->handle == ancestor) return true;
    return false;
}

} // namespace

void ResetWindows() {
    Guard guard(S().lock);
    for (auto& [key, timer] : S().timers) ocq::platform::ClockCancelEvent(timer.event);
    S().timers.clear();
    for (auto& [handle, w] : S().windows) w->destroyed = true;
    S().windows.clear();
    for (auto& [thread, q] : S().queues) {
        q->posted.clear();
        q->quit = false;
        q->focus = nullptr;
    }
    S().foreground = nullptr;
}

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

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Guard guard(S().lock);
    S().classes[ocq::platform::Upcase(windowClass->lpszClassName)] = windowClass->lpfnWndProc;
    return ATOM(0xC000 + S().classes.size());
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int, int, int,
                     int, HWND parent, HMENU menuOrId, HINSTANCE, LPVOID) {
    auto w = std::make_shared<Window>();
    {
        Guard guard(S().lock);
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
        w->id = (style & WS_CHILD) ? int(reinterpret_cast<intptr_t>(menuOrId)) : 0;
        w->thread = CurrentThreadId();
        S().windows.emplace(reinterpret_cast<uintptr_t>(w->handle), w);
        if (auto p = FindLocked(parent)) p->children.push_back(w->handle);
    }
    CallProc(w, WM_CREATE, 0, 0);
    return w->handle;
}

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
        children = w->children;
    }
    for (HWND child : children) DestroyWindow(child);
    CallProc(w, WM_NCDESTROY, 0, 0);
    Guard guard(S().lock);
    w->destroyed = true;
    RemoveTimersOfLocked(window);
    if (auto p = FindLocked(w->parent)) std::erase(p->children, window);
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

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    Guard guard(S().lock);
    auto w = FindLocked(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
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
    if (wasDisabled != !enable) CallProc(w, WM_ENABLE, WPARAM(enable ? TRUE : FALSE), 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    auto w = Find(window);
    return w && !(w->style & WS_DISABLED);
}

BOOL ShowWindow(HWND window, int command) {
    Guard guard(S().lock);
    auto w = FindLocked(window);
    if (!w) return FALSE;
    const BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE) w->style &= ~DWORD(WS_VISIBLE);
    else w->style |= WS_VISIBLE;
    if (command == SW_RESTORE || command == SW_SHOWNORMAL) w->style &= ~DWORD(0x20000000L); // WS_MINIMIZE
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
    me->focus = FindLocked(window) ? window : nullptr;
    return old;
}

HWND GetFocus() {
    Guard guard(S().lock);
    return QueueOfLocked(CurrentThreadId())->focus;
}

BOOL SetForegroundWindow(HWND window) {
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

BOOL BringWindowToTop(HWND window) { return IsWindow(window); }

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
        HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
        const HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    case WM_CLOSE:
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

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = Find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const DWORD me = CurrentThreadId();
    if (w->thread == me) return CallProc(w, message, wParam, lParam);
    // Another thread's window: its owner runs the message; meanwhile this
    // thread runs what is sent to it, so two threads sending to each other
    // do not lock up.
    auto myQueue = MyQueue();
    SentMessage sent;
    sent.msg = MSG{window, message, wParam, lParam, 0, {}};
    sent.sender = myQueue.get();
    {
        Guard guard(S().lock);
        auto owner = QueueOfLocked(w->thread);
        owner->sent.push_back(&sent);
        owner->wake.Set();
    }
    for (;;) {
        RunSentMessages(*myQueue);
        {
            Guard guard(S().lock);
            if (sent.done) return sent.result;
            if (!sent.taken && !FindLocked(window)) {
                // The window went away before its owner ran the message.
                auto owner = QueueOfLocked(w->thread);
                std::erase(owner->sent, &sent);
                return 0;
            }
        }
        myQueue->wake.Wait();
    }
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard guard(S().lock);
    DWORD thread = CurrentThreadId();
    if (window) {
        auto w = FindLocked(window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        thread = w->thread;
    }
    PostLocked(*QueueOfLocked(thread), MSG{window, message, wParam, lParam, 0, {}});
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard guard(S().lock);
    PostLocked(*QueueOfLocked(threadId), MSG{nullptr, message, wParam, lParam, 0, {}});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    Guard guard(S().lock);
    auto me = QueueOfLocked(CurrentThreadId());
    me->quit = true;
    me->quitCode = exitCode;
    me->wake.Set();
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    auto me = MyQueue();
    RunSentMessages(*me);
    return TakePosted(*me, msg, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0);
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    auto me = MyQueue();
    for (;;) {
        RunSentMessages(*me);
        if (TakePosted(*me, msg, window, filterMin, filterMax, true)) return msg->message != WM_QUIT;
        me->wake.Wait();
    }
}

BOOL WaitMessage() {
    auto me = MyQueue();
    RunSentMessages(*me);
    {
        Guard guard(S().lock);
        if (!me->posted.empty() || me->quit) return TRUE;
    }
    me->wake.Wait();
    RunSentMessages(*me);
    return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    auto w = Find(msg->hwnd);
    return w ? CallProc(w, msg->message, msg->wParam, msg->lParam) : 0;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Guard guard(S().lock);
    auto& id = S().registeredMessages[ocq::platform::Upcase(name)];
    if (!id) id = S().nextRegisteredMessage++;
    return id;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    Guard guard(S().lock);
    if (window && !FindLocked(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!window) id = S().nextThreadTimer++;
    const TimerKey key{window, id};
    Timer& timer = S().timers[key];
    if (timer.event) ocq::platform::ClockCancelEvent(timer.event);
    timer.elapse = elapse;
    timer.thread = window ? FindLocked(window)->thread : CurrentThreadId();
    timer.proc = proc;
    timer.generation = ++S().timerGeneration;
    ScheduleTimerLocked(key, timer);
    return window ? 1 : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    Guard guard(S().lock);
    auto it = S().timers.find(TimerKey{window, id});
    if (it == S().timers.end()) return FALSE;
    ocq::platform::ClockCancelEvent(it->second.event);
    auto q = QueueOfLocked(it->second.thread);
    std::erase_if(q->posted, [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == window && m.wParam == id; });
    S().timers.erase(it);
    return TRUE;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

// --- dialogs -------------------------------------------------------------------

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
        w->proc = DefDlgProcW;
        w->dlgProc = proc;
    }
    HWND firstTabStop = nullptr;
    for (size_t i = 0; i < t->itemCount; ++i) {
        const DLGITEM_SCRIPT& item = t->items[i];
        HWND control = CreateWindowExW(item.exStyle, item.className, item.text,
                                       item.style | WS_CHILD | WS_VISIBLE, item.x, item.y, item.cx,
                                       item.cy, dialog, reinterpret_cast<HMENU>(intptr_t(item.id)),
                                       instance, nullptr);
        if (control && !firstTabStop && (item.style & WS_TABSTOP)) firstTabStop = control;
    }
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam) && firstTabStop)
        SetFocus(firstTabStop);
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
        w->msgResult = 0;
    }
    const INT_PTR handled = proc ? proc(dialog, message, wParam, lParam) : FALSE;
    if (message == WM_INITDIALOG) return handled;
    if (handled) return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
    switch (message) {
    case WM_CLOSE:
        // Closing a dialog is its Cancel.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return 0;
    case DM_GETDEFID: {
        Guard guard(S().lock);
        auto d = FindLocked(dialog);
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
    if (!msg || !IsWithin(msg->hwnd, dialog)) return FALSE;
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        const int id = msg->wParam == VK_RETURN ? EnterCommandId(dialog) : IDCANCEL;
        HWND control = GetDlgItem(dialog, id);
        if (control && !IsWindowEnabled(control)) return TRUE; // a disabled default button does nothing
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        return TRUE;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}
