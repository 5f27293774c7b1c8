// Message queues of the user32 stand-in: posted messages, messages sent
// across threads, the message loop routines and timers on the platform clock.
#include "platform/win32/internal/Sim.h"
#include "platform/win32/internal/WindowManager.h"
#include "platform/win32/sysinfo.h"

#include "platform/internal/Utf.h"

#include <algorithm>

namespace ocq::win32::wm {

// Runs the messages other threads sent to this one.
void RunSentMessages(ThreadQueue& me) {
    for (;;) {
        SentMessage* sent;
        {
            Guard guard(S().lock);
            if (me.sent.empty()) return;
            sent = me.sent.front();
            me.sent.pop_front();
        }
        auto w = Find(sent->msg.hwnd);
        const LRESULT result = w ? CallProc(w, sent->msg.message, sent->msg.wParam, sent->msg.lParam) : 0;
        Guard guard(S().lock);
        sent->result = result;
        sent->done = true;
        sent->sender->wake.Set();
    }
}

void EndSendsToLocked(HWND window) {
    for (auto& [thread, q] : S().queues) {
        std::erase_if(q->sent, [&](SentMessage* sent) {
            if (sent->msg.hwnd != window) return false;
            sent->result = 0;
            sent->done = true;
            sent->sender->wake.Set();
            return true;
        });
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

} // namespace ocq::win32::wm

using namespace ocq::win32;
using namespace ocq::win32::wm;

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
        // Queued only while the window lives, under the lock its destruction
        // takes: DestroyWindow ends every send still queued for the window
        // (result 0, the sender woken), as Windows does. The owner may stop
        // pumping once it has destroyed the window (a dialog that ended while
        // a worker was enabling one of its buttons, its thread then waiting
        // for that worker): a send left queued for a dead window would keep
        // the sender asleep for good.
        Guard guard(S().lock);
        if (!FindLocked(window)) return 0;
        auto owner = QueueOfLocked(w->thread);
        owner->sent.push_back(&sent);
        owner->wake.Set();
    }
    for (;;) {
        RunSentMessages(*myQueue);
        {
            Guard guard(S().lock);
            if (sent.done) return sent.result;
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

